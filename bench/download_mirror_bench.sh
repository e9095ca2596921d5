#!/usr/bin/env bash
# A source that dies at 30 % of the package, with a good mirror behind it:
# both curl downloaders against themselves on the good mirror alone, the
# commands interleaved round by round, medians with min and max, and the
# bytes both servers sent. Both sources send 20 MB/s per connection: the
# dying one is the fault server (it counts what it sends and then refuses
# every request), the good one nginx through the "/software/222" redirect.
#   bash bench/download_mirror_bench.sh [build-dir] [size-MiB] [rounds]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build/native}
SIZE=${2:-256}
ROUNDS=${3:-3}
. "$ROOT/bench/serve.sh"
# The fault server is told to quit before the background processes are waited for.
bench_stop() { [ -n "${FAULT_PORT:-}" ] && curl -s -m 2 "http://127.0.0.1:$FAULT_PORT/_quit" > /dev/null; }

mkdir -p "$work/site/x" "$work/out"
head -c "$((SIZE * 1024 * 1024))" /dev/urandom > "$work/site/$NAME"
MD5=$(md5sum "$work/site/$NAME" | cut -d' ' -f1)
mkdir -p "$work/site/$MD5"; ln "$work/site/$NAME" "$work/site/$MD5/$NAME"
bytes=$((SIZE * 1024 * 1024))
dies_at=$((bytes * 3 / 10))

fifo="$work/ctl"; mkfifo "$fifo"
"$BIN" serve "$work/site" 20m "/$MD5/$NAME" < "$fifo" > "$work/nginx" &
pids+=($!)
exec 3>"$fifo"
for _ in $(seq 100); do [ -s "$work/nginx" ] && break; sleep 0.05; done
GOOD=$(head -n 1 "$work/nginx")/software/222
python3 "$ROOT/testing/fault_server/fault_server.py" --root "$work/site" --port-file "$work/port" > /dev/null 2>&1 3>&- &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
FAULT_PORT=$(cat "$work/port")
: > "$work/results"

now() { date +%s.%N; }
timed() {  # timed <label> <command...>
  local label=$1 s; shift
  rm -rf "$work/out/"*
  s=$(now)
  "$@" > /dev/null 2> "$work/err" || { echo "$label failed: $(tail -n 3 "$work/err")" >&2; exit 1; }
  echo "$label $(echo "$(now) - $s" | bc -l)" >> "$work/results"
  [ "$(md5sum "$work/out/$NAME" | cut -d' ' -f1)" = "$MD5" ] || { echo "$label: wrong file" >&2; exit 1; }
}

serial=0
for _ in $(seq "$ROUNDS"); do
  for type in 1 3; do
    serial=$((serial + 1))
    # A path of its own each time: the fault server's death is per path.
    DYING="http://127.0.0.1:$FAULT_PORT/rate=20971520,dieafter=$dies_at,r$serial/$MD5/$NAME"
    timed "dying-$type" "$BIN" get "$type" "$DYING" "$work/out/$NAME" - - - "$GOOD"
    timed "good-$type" "$BIN" get "$type" "$GOOD" "$work/out/$NAME"
  done
done
exec 3>&-
for _ in $(seq 200); do grep -q '^SENT ' "$work/nginx" && break; sleep 0.05; done
nginx_sent=$(sed -n "s/^SENT //p" "$work/nginx")
[ -n "$nginx_sent" ] || { echo "the good server did not say what it sent: $(cat "$work/nginx")" >&2; exit 1; }
# Bytes the good server sent to the runs with the dying source: all it sent,
# less a package for each run on the good mirror alone.
runs=$((ROUNDS * 2))
good_share=$(echo "($nginx_sent - $runs * $bytes) / $runs" | bc -l)
total_ratio=$(echo "($dies_at + $good_share) / $bytes" | bc -l | xargs printf '%.3f')

stats() {
  awk -v k="$1" '$1 == k { print $2 }' "$work/results" | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) { print "nan nan nan"; exit }
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f", m, v[1], v[NR] }'
}
median() { stats "$1" | cut -d' ' -f1; }
ratio() { echo "$1 / $2" | bc -l | xargs printf '%.2f'; }

echo "a source dying at 30 % of ${SIZE} MiB, a good mirror behind it, 20 MB/s per connection, ${ROUNDS} rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-48s %8s %8s %8s\n' "command (seconds)" "median" "min" "max"
printf '%-48s %8s %8s %8s\n' "single stream, dying source then mirror" $(stats dying-1)
printf '%-48s %8s %8s %8s\n' "single stream, good mirror alone" $(stats good-1)
printf '%-48s %8s %8s %8s\n' "two ranges, dying source then mirror" $(stats dying-3)
printf '%-48s %8s %8s %8s\n' "two ranges, good mirror alone" $(stats good-3)
echo
echo "single stream: with the dying source / good mirror alone (time): $(ratio "$(median dying-1)" "$(median good-1)")  (target <= 1.20)"
echo "two ranges: with the dying source / good mirror alone (time):    $(ratio "$(median dying-3)" "$(median good-3)")  (target <= 1.20)"
echo "bytes both servers sent per run with the dying source / package: $total_ratio  (target <= 1.05)"
