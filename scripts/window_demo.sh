#!/usr/bin/env bash
# Runs the installer window on a private Xvfb and clicks through a quick
# install with xdotool, saving a screenshot of each stage and an animated
# picture of the whole install:
#
#   window_demo.sh INSTALLER SKIN_VIEWER SHOTS_DIR TRACE_FILE [INSTALLER ARGS...]
#
# SHOTS_DIR gets 1-quick-install.png, 2-custom-install.png, 3-progress.png,
# 4-finished.png and quick-install.gif. The control places come from the skin
# viewer's layout of the same skin (--list). Exit code: the installer's.
# DEMO_DPI (default 96) is the screen's density, as Xft.dpi: 144 shows the
# window at 150 %.
set -euo pipefail
INSTALLER=$1 VIEWER=$2 SHOTS=$3 TRACE=$4
shift 4
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "window_demo: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
done
DPI=${DEMO_DPI:-96}
case "$DPI" in ''|*[!0-9]*) echo "window_demo: DEMO_DPI must be a number" >&2; exit 1 ;; esac
if [ "$DPI" != 96 ]; then
  command -v xrdb >/dev/null || { echo "window_demo: xrdb is missing (run scripts/setup.sh)" >&2; exit 1; }
fi
mkdir -p "$SHOTS"
rm -f "$SHOTS"/*.png "$SHOTS"/*.gif
FRAMES=$(mktemp -d)

# A free display of our own.
SCREEN=1024x768x24
[ "$DPI" -le 96 ] || SCREEN=1920x1200x24
exec 8< <(Xvfb -displayfd 1 -noreset -screen 0 "$SCREEN" -nolisten tcp 2>/dev/null)
XVFB_PID=$!
read -r -t 15 number <&8 || { echo "window_demo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
[ "$DPI" = 96 ] || echo "Xft.dpi: $DPI" | xrdb -merge
INSTALLER_PID=""
cleanup() {
  [ -n "$INSTALLER_PID" ] && kill "$INSTALLER_PID" 2>/dev/null || true
  kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$FRAMES"
}
trap cleanup EXIT

"$INSTALLER" "$@" 2>"$TRACE" &
INSTALLER_PID=$!

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
main_window() { xdotool search --onlyvisible --classname '^MainWnd$' 2>/dev/null | head -n 1; }
have_main() { [ -n "$(main_window)" ]; }
traced() { grep -q "$1" "$TRACE"; }
wait_for 30 have_main || { echo "window_demo: no installer window" >&2; exit 1; }
WIN=$(main_window)
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$WIN")"
# The window itself (Xvfb has no compositor to draw the shadow).
CROP="${WIDTH}x${HEIGHT}+${X}+${Y}"
shot() { import -window root -crop "$CROP" +repage "$1"; }

# "name class l,t,r,b visible" for every named control of page $1, in 96-DPI
# units: the window shows them at DPI / 96.
place() {  # place PAGE NAME -> "x y" of the control's centre
  local title=1
  [ "$1" != 3 ] || title=2
  "$VIEWER" --render "$FRAMES/layout.png" --tab "mainTabLt=$1" --tab "titleTabLt=$title" --list MainWnd.xml |
    awk -v name="$2" -v scale="$(awk -v d="$DPI" 'BEGIN { print d / 96 }')" \
      '$1 == name { split($3, r, ","); print int((r[1] + r[3]) / 2 * scale), int((r[2] + r[4]) / 2 * scale); exit }'
}
click() {  # click PAGE NAME
  local xy
  xy=$(place "$1" "$2")
  [ -n "$xy" ] || { echo "window_demo: no control $2" >&2; exit 1; }
  # shellcheck disable=SC2086
  xdotool mousemove --window "$WIN" $xy sleep 0.15 click 1 sleep 0.1 mousemove 0 0
}

shot "$SHOTS/1-quick-install.png"
cp "$SHOTS/1-quick-install.png" "$FRAMES/f000.png"
click 0 customeBtn
wait_for 10 traced "DressPage: page 1" || { echo "window_demo: the custom page did not show" >&2; exit 1; }
sleep 0.3
shot "$SHOTS/2-custom-install.png"
click 1 backBtn
wait_for 10 traced "DressPage: page 0" || { echo "window_demo: back did not lead to the first page" >&2; exit 1; }
sleep 0.2

click 0 defaultInstallBtn
wait_for 30 traced "DressPage: page 2" || { echo "window_demo: the install did not start" >&2; exit 1; }
n=1
# A frame every quarter second until the finish page shows.
while ! traced "DressPage: page 3"; do
  sleep 0.25
  shot "$(printf '%s/f%03d.png' "$FRAMES" $n)"
  n=$((n + 1))
  [ $n -lt 400 ] || { echo "window_demo: the install did not finish" >&2; exit 1; }
  kill -0 "$INSTALLER_PID" 2>/dev/null || break
done
sleep 0.6
shot "$SHOTS/4-finished.png"
for i in 1 2 3 4 5 6; do cp "$SHOTS/4-finished.png" "$(printf '%s/f%03d.png' "$FRAMES" $((n + i)))"; done
# The progress stage: a frame from the middle of the download.
middle=$(printf '%s/f%03d.png' "$FRAMES" $(((n + 1) / 2)))
[ -f "$middle" ] && cp "$middle" "$SHOTS/3-progress.png"
convert -delay 25 -loop 0 "$FRAMES"/f*.png -resize 75% -layers Optimize "$SHOTS/quick-install.gif"

click 3 openProduceBtn
status=0
wait "$INSTALLER_PID" || status=$?
INSTALLER_PID=""
exit $status
