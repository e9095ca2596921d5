#!/usr/bin/env bash
# Two ranges that share the work to the end, against `aria2c -x2 -s2` (which
# also splits again) and our own single stream, on packages served by nginx
# on 127.0.0.1 through the "/software/222" redirect, the commands interleaved
# round by round, medians with min and max:
#   - uneven connections: the connection that asks for the second half gets
#     4 MB/s (a busy edge node), every other one 20 MB/s ([size] MiB);
#   - even connections: 20 MB/s each ([size] MiB);
#   - no limit, 64 MiB.
#   bash bench/download_split_bench.sh [build-dir] [size-MiB] [rounds]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build/native}
SIZE=${2:-256}
ROUNDS=${3:-3}
. "$ROOT/bench/serve.sh"

publish "$work/big" "$SIZE"; BIG_MD5=$MD5
publish "$work/small" 64; SMALL_MD5=$MD5
half=$((SIZE * 1024 * 1024 / 2))
serve 3 "$work/big" 20m "$BIG_MD5" "^bytes=$half-" 4m; UNEVEN=$URL/software/222
serve 4 "$work/big" 20m "$BIG_MD5"; EVEN=$URL/software/222
serve 5 "$work/small" 0 "$SMALL_MD5"; FREE=$URL/software/222
mkdir -p "$work/out"
: > "$work/results"

now() { date +%s.%N; }
timed() {  # timed <label> <md5> <command...>
  local label=$1 md5=$2 s; shift 2
  rm -rf "$work/out/"*
  s=$(now)
  "$@" > /dev/null 2> "$work/err" || { echo "$label failed: $(tail -n 3 "$work/err")" >&2; exit 1; }
  echo "$label $(echo "$(now) - $s" | bc -l)" >> "$work/results"
  [ "$(md5sum "$work/out/$NAME" | cut -d' ' -f1)" = "$md5" ] || { echo "$label: wrong file" >&2; exit 1; }
}
aria() { aria2c -q -x2 -s2 --allow-overwrite=true --auto-file-renaming=false --file-allocation=none \
  -d "$work/out" -o "$NAME" "$1"; }

for _ in $(seq "$ROUNDS"); do
  for scenario in uneven even free; do
    case $scenario in
      uneven) url=$UNEVEN md5=$BIG_MD5 ;;
      even) url=$EVEN md5=$BIG_MD5 ;;
      free) url=$FREE md5=$SMALL_MD5 ;;
    esac
    timed "$scenario-two" "$md5" "$BIN" get 3 "$url" "$work/out/$NAME"
    timed "$scenario-single" "$md5" "$BIN" get 1 "$url" "$work/out/$NAME"
    timed "$scenario-aria2c" "$md5" aria "$url"
  done
done

stats() {  # median min max of a label
  awk -v k="$1" '$1 == k { print $2 }' "$work/results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan nan nan"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f", m, v[1], v[NR] }'
}
median() { stats "$1" | cut -d' ' -f1; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

echo "two ranges sharing the work: ${SIZE} MiB (64 MiB unlimited), ${ROUNDS} rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-40s %8s %8s %8s\n' "command (seconds)" "median" "min" "max"
for s in uneven even free; do
  for c in two single aria2c; do printf '%-40s %8s %8s %8s\n' "$s-$c" $(stats "$s-$c"); done
done
echo
echo "uneven 20m/4m: two ranges / aria2c -x2 -s2 (time):  $(ratio "$(median uneven-two)" "$(median uneven-aria2c)")  (target <= 1.00)"
echo "uneven 20m/4m: two ranges / one stream (time):      $(ratio "$(median uneven-two)" "$(median uneven-single)")  (target <= 1.00)"
echo "even 20m: two ranges speed / one stream:            $(ratio "$(median even-single)" "$(median even-two)")  (target >= 1.85)"
echo "even 20m: two ranges speed / aria2c -x2 -s2:        $(ratio "$(median even-aria2c)" "$(median even-two)")  (target >= 1.00)"
echo "64 MiB unlimited: two ranges / one stream (time):   $(ratio "$(median free-two)" "$(median free-single)")  (target <= 1.20)"
