#!/usr/bin/env bash
# Beyond the basic download benchmark (download_bench.sh), in one run with the
# commands interleaved round by round, medians and spread reported:
#   - a pinned SHA-256: the single-stream downloader with its MD5 and SHA-256
#     taken while writing, against `curl -L -o`, then `md5sum` and `sha256sum`;
#   - a 64 MiB package, no rate limit: two ranges against one stream;
#   - resume at limit_rate 20m: a download killed (SIGKILL) at half the
#     package, then finished by a second run, against `curl -C -` and
#     `aria2c -c` finishing the same half file.
#   bash bench/download_resume_bench.sh [build-dir] [size-MiB] [rounds]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build/native}
SIZE=${2:-512}
ROUNDS=${3:-3}
. "$ROOT/bench/serve.sh"

publish "$work/big" "$SIZE"; BIG_MD5=$MD5
BIG_SHA=$(sha256sum "$work/big/$BIG_MD5/$NAME" | cut -d' ' -f1)
publish "$work/small" 64; SMALL_MD5=$MD5
serve 3 "$work/big" 0 "$BIG_MD5"; FAST=$URL/software/222
serve 4 "$work/small" 0 "$SMALL_MD5"; SMALL=$URL/software/222
serve 5 "$work/big" 20m "$BIG_MD5"; SLOW=$URL/software/222
mkdir -p "$work/out" "$work/partial"
: > "$work/results"

now() { date +%s.%N; }
record() { echo "$1 $2" >> "$work/results"; }  # label seconds
timed() {  # timed <label> <command...>
  local s; s=$(now)
  "$@" > /dev/null 2> "$work/err" || { echo "$1 failed: $(tail -n 3 "$work/err")" >&2; exit 1; }
  record "$LABEL" "$(echo "$(now) - $s" | bc -l)"
}
fresh() { rm -rf "$work/out/"* "$work/partial/"*; }

# The half file the killed run left, for the peers to finish.
half_bytes=$((SIZE * 1024 * 1024 / 2))

for _ in $(seq "$ROUNDS"); do
  fresh; LABEL=pinned timed "$BIN" get 1 "$FAST" "$work/out/$NAME" "$BIG_SHA"
  fresh; s=$(now)
  curl -sS -L -o "$work/out/$NAME" "$FAST"; md5sum "$work/out/$NAME" > /dev/null; sha256sum "$work/out/$NAME" > /dev/null
  record curl+md5+sha "$(echo "$(now) - $s" | bc -l)"

  fresh; LABEL=single64 timed "$BIN" get 1 "$SMALL" "$work/out/$NAME"
  fresh; LABEL=segmented64 timed "$BIN" get 3 "$SMALL" "$work/out/$NAME"

  # Ours: killed at half the package, then resumed by a second run.
  fresh
  "$BIN" get 1 "$SLOW" "$work/out/$NAME" - "$work/partial" > /dev/null 2>&1 &
  victim=$!
  while [ "$(stat -c %s "$work/partial/$NAME.part" 2>/dev/null || echo 0)" -lt "$half_bytes" ]; do sleep 0.01; done
  kill -9 "$victim"; wait "$victim" 2>/dev/null || true
  at_kill=$(stat -c %s "$work/partial/$NAME.part")
  echo "kept $at_kill" >> "$work/kept"
  LABEL=resume timed "$BIN" get 1 "$SLOW" "$work/out/$NAME" - "$work/partial"
  # The peers finish the same half file.
  fresh; head -c "$at_kill" "$work/big/$BIG_MD5/$NAME" > "$work/out/$NAME"
  LABEL=curl-C timed curl -sS -L -C - -o "$work/out/$NAME" "$SLOW"
  cmp -s "$work/out/$NAME" "$work/big/$BIG_MD5/$NAME" || { echo "curl -C -: wrong file" >&2; exit 1; }
  fresh; head -c "$at_kill" "$work/big/$BIG_MD5/$NAME" > "$work/out/$NAME"
  LABEL=aria2c-c timed aria2c -q -c --allow-overwrite=false --auto-file-renaming=false --file-allocation=none \
    -d "$work/out" -o "$NAME" "$SLOW"
done

# median and spread (min-max) of a label
stats() {
  awk -v k="$1" '$1 == k { print $2 }' "$work/results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan nan nan"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f %.3f", m, v[1], v[NR] }'
}
median() { stats "$1" | cut -d' ' -f1; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

echo "downloads from nginx on 127.0.0.1 via /software/222: ${SIZE} MiB (64 MiB for the ranges), ${ROUNDS} rounds"
printf '%-52s %8s %8s %8s\n' "command" "median" "min" "max"
for k in pinned curl+md5+sha single64 segmented64 resume curl-C aria2c-c; do
  printf '%-52s %8s %8s %8s\n' "$k" $(stats "$k")
done
echo
echo "pinned SHA-256: ours / (curl, md5sum, sha256sum):   $(ratio "$(median pinned)" "$(median curl+md5+sha)")  (target <= 0.90)"
echo "64 MiB unlimited: two ranges / one stream (time):    $(ratio "$(median segmented64)" "$(median single64)")  (target <= 1.20)"
echo "resume after a kill at 50 %, 20m: ours / curl -C -:  $(ratio "$(median resume)" "$(median curl-C)")  (target <= 1.50)"
echo "resume after a kill at 50 %, 20m: ours / aria2c -c:  $(ratio "$(median resume)" "$(median aria2c-c)")  (target <= 1.50)"
