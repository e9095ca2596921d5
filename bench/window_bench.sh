#!/usr/bin/env bash
# The installer window's figures beside peers measured in the same run:
#   first window on screen   the installer vs a bare X11 program mapping one
#                            window (bench/x11_first_window), both under one
#                            Xvfb, timed from outside by bench/map_timer:
#                            wall time and the program's CPU time until the
#                            map, medians of WINDOW_BENCH_ROUNDS (11, at
#                            least 9) rounds taken in turn
#   CPU of the window        the UI thread's CPU seconds while a 512 MiB
#                            download runs, against curl downloading the same
#                            file (its whole CPU)
#   peak memory              the installer's peak resident size during that
#                            download, against curl's
# Usage: bench/window_bench.sh [build-dir] [MiB]   (defaults: build/native, 512)
# Prints a table; never fails the run.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build/native}"
mib="${2:-512}"
installer="$build/installer/src/app/VanteloInstaller"
viewer="$build/tools/skin_viewer/skin_viewer"
fake="$build/testing/fake_child/fake_child"
timer="$build/bench/map_timer"
peer="$build/bench/x11_first_window"
for f in "$installer" "$viewer" "$fake" "$timer" "$peer"; do
  [ -x "$f" ] || { echo "window_bench: build it first (ninja -C $build VanteloInstaller skin_viewer fake_child map_timer x11_first_window)"; exit 0; }
done
tmp="$(mktemp -d)"
xvfb_pid="" inst_pid=""
cleanup() {
  [ -n "$inst_pid" ] && kill "$inst_pid" 2>/dev/null
  [ -n "${keep_trace:-}" ] && cp "$tmp/trace" "$keep_trace" 2>/dev/null
  bash "$root/tools/demo_server/demo_server.sh" stop "$tmp/server" >/dev/null 2>&1
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
keep_trace="${WINDOW_BENCH_TRACE:-}"
exec 8< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 15 number <&8 || { echo "window_bench: no Xvfb"; exit 0; }
export DISPLAY=":$number"
mkdir -p "$tmp/home" "$tmp/run" "$tmp/tmp"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share"
export XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/tmp"

median() { sort -n | awk '{a[NR]=$1} END {if (NR) print a[int((NR+1)/2)]}'; }
# Rounds alternate between the installer and the peer, so that a change in
# the machine's load falls on both; the medians take out the odd slow round.
rounds="${WINDOW_BENCH_ROUNDS:-11}"
[ "$rounds" -ge 9 ] 2>/dev/null || rounds=9
for _ in $(seq "$rounds"); do
  "$timer" "$installer" -isenableappsensors=false -downloadurl=http://127.0.0.1:9/x 2>/dev/null >>"$tmp/ours"
  "$timer" "$peer" 2>/dev/null >>"$tmp/peer"
done
first_ours=$(awk '{print $2}' "$tmp/ours" | median)
first_peer=$(awk '{print $2}' "$tmp/peer" | median)
cpu_ours=$(awk '{print $4}' "$tmp/ours" | median)
cpu_peer=$(awk '{print $4}' "$tmp/peer" | median)
load=$(cut -d' ' -f1-3 /proc/loadavg)

# The package: the fake child padded to the size, answering success.
package="$tmp/package"
cp "$fake" "$package"
head -c $((mib * 1048576)) /dev/zero >>"$package"
bash "$root/tools/demo_server/demo_server.sh" start "$tmp/server" "$package" >/dev/null
# shellcheck disable=SC1091
. "$tmp/server/server.env"
folder="$XDG_DATA_HOME/vantelo/VanteloPDFconverter"
mkdir -p "$folder"
printf 'line Progress=50\nline State=Success\n' >"$folder/__Package_VanteloPDFconverter.exe.script"

# curl on the same file: CPU seconds and peak memory (GNU time).
/usr/bin/time -f '%U %S %M' -o "$tmp/curl.time" curl -s -o "$tmp/curl.out" "$PACKAGE_URL"
read -r cu cs cmax <"$tmp/curl.time"
rm -f "$tmp/curl.out"

"$installer" -isenableappsensors=false "-downloadurl=$DOWNLOAD_URL" 2>"$tmp/trace" &
# (another installer of this user may still be ending)
inst_pid=$!
for _ in $(seq 100); do
  win=$(xdotool search --onlyvisible --classname '^MainWnd$' 2>/dev/null | head -n 1)
  [ -n "$win" ] && break
  sleep 0.1
done
xy=$("$viewer" --render "$tmp/l.png" --tab mainTabLt=0 --list MainWnd.xml |
  awk '$1 == "defaultInstallBtn" { split($3, r, ","); print int((r[1] + r[3]) / 2), int((r[2] + r[4]) / 2) }')
# The UI thread is the process's first thread; its CPU ticks are fields 14, 15.
ticks() { awk '{print $14 + $15}' "/proc/$inst_pid/task/$inst_pid/stat"; }
hz=$(getconf CLK_TCK)
# shellcheck disable=SC2086
xdotool mousemove --window "$win" $xy click 1 mousemove 0 0
for _ in $(seq 100); do grep -q 'DressPage: page 2' "$tmp/trace" && break; sleep 0.05; done
t0=$(date +%s%N); c0=$(ticks)
for _ in $(seq 6000); do grep -q 'DL_CODE_SUCCESS\|DL_CODE_FAIL' "$tmp/trace" && break; sleep 0.1; done
t1=$(date +%s%N); c1=$(ticks)
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$inst_pid/status")
seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
ui_cpu=$(awk -v a="$c0" -v b="$c1" -v hz="$hz" 'BEGIN {printf "%.2f", (b - a) / hz}')
ui_share=$(awk -v c="$ui_cpu" -v s="$seconds" 'BEGIN {if (s > 0) printf "%.1f", 100 * c / s; else print "-"}')
curl_cpu=$(awk -v u="$cu" -v s="$cs" 'BEGIN {printf "%.2f", u + s}')

printf '%-34s %14s %14s %8s\n' "figure" "installer" "peer" "ratio"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
printf '%-34s %14s %14s %8s   peer: bare X11 window; median of %s rounds\n' "first window on screen (ms)" \
  "$first_ours" "$first_peer" "$(ratio "$first_ours" "$first_peer")" "$rounds"
printf '%-34s %14s %14s %8s   (load average %s)\n' "CPU until the first window (ms)" "$cpu_ours" "$cpu_peer" \
  "$(ratio "$cpu_ours" "$cpu_peer")" "$load"
printf '%-34s %14s %14s %8s   peer: curl, whole process\n' "CPU during ${mib} MiB download (s)" "$ui_cpu" "$curl_cpu" \
  "$(ratio "$ui_cpu" "$curl_cpu")"
printf '%-34s %14s %14s %8s   (download took %s s)\n' "UI thread share of one core (%)" "$ui_share" "-" "-" "$seconds"
printf '%-34s %14s %14s %8s   peer: curl\n' "peak memory (MiB)" "$(awk -v k="$peak_kib" 'BEGIN {printf "%.1f", k / 1024}')" \
  "$(awk -v k="$cmax" 'BEGIN {printf "%.1f", k / 1024}')" "$(ratio "$peak_kib" "$cmax")"
exit 0
