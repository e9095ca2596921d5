#!/usr/bin/env bash
# The skinned window under Wine at 96, 144 and 192 DPI (LogPixels of the
# prefix): the skin viewer's dialog (360 x 180 at 96 DPI) grows with the
# density, and its text is drawn at the density, not enlarged from a 96-DPI
# bitmap.
#   wine-dpi-test.sh BUILD_DIR
# Runs inside the Wine phase of scripts/wine-tests.sh (its Xvfb and home),
# with a prefix of its own: LogPixels holds for every program of a prefix.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VIEWER="$BUILD/tools/skin_viewer/skin_viewer.exe"
[ -f "$VIEWER" ] || { echo "wine-dpi-test: missing $VIEWER"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "wine-dpi-test: no display"; exit 1; }
for tool in xdotool import python3; do
  command -v $tool >/dev/null || { echo "wine-dpi-test: no $tool"; exit 1; }
done

export WINEPREFIX="$BUILD/wineprefix-dpi"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
WORK=$(mktemp -d)
VIEWER_PID=""
cleanup() {
  [ -n "$VIEWER_PID" ] && kill "$VIEWER_PID" 2>/dev/null
  wineserver -k >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT

if [ ! -f "$WINEPREFIX/.vantelo-ready" ]; then
  timeout 300 wineboot -i >/dev/null 2>&1
  # Without a window manager, closing a window stalls unless Wine manages none.
  timeout 60 wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  timeout 120 wineserver -w
  touch "$WINEPREFIX/.vantelo-ready"
fi
# Wine links the prefix's user folders to $HOME's; keep them inside.
find "$WINEPREFIX/drive_c/users" -type l -print0 2>/dev/null |
  while IFS= read -r -d '' link; do rm -f "$link" && mkdir -p "$link"; done
wineserver -p

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
viewer_window() { xdotool search --onlyvisible --name '^skin_viewer$' 2>/dev/null | head -n 1; }
have_viewer() { [ -n "$(viewer_window)" ]; }

# Reads the capture: "WIDTH HEIGHT INK_ROWS SHARPEST SPLIT" of the text
# label's area (30,48)-(330,150) in 96-DPI units; SHARPEST is the largest
# step between neighbours over the text's contrast, SPLIT the share of
# aligned 2x2 blocks with ink that are not one colour.
measure() {  # measure PNG SCALE
  python3 - "$1" "$2" "$ROOT/tools/skin_images" <<'EOF'
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, sys.argv[3])
from pngio import decode_png
width, height, rgba = decode_png(open(sys.argv[1], "rb").read())
scale = float(sys.argv[2])
def grey(x, y):
    i = 4 * (y * width + x)
    return (rgba[i] * 3 + rgba[i + 1] * 6 + rgba[i + 2]) // 10
s = lambda v: int(v * scale + 0.5)
x0, y0, x1, y1 = s(30), s(48), min(width, s(330)), min(height, s(150))
values = [grey(x, y) for y in range(y0, y1) for x in range(x0, x1)]
light, dark = max(values), min(values)
contrast = max(1, light - dark)
ink = light - contrast // 4
rows = [y for y in range(y0, y1) if any(grey(x, y) < ink for x in range(x0, x1))]
steepest = max(abs(grey(x, y) - grey(x + 1, y)) for y in range(y0, y1) for x in range(x0, x1 - 1))
blocks = split = 0
for y in range(y0, y1 - 1, 2):
    for x in range(x0, x1 - 1, 2):
        b = (grey(x, y), grey(x + 1, y), grey(x, y + 1), grey(x + 1, y + 1))
        if min(b) >= ink:
            continue
        blocks += 1
        split += max(b) - min(b) > 8
ink_rows = rows[-1] - rows[0] + 1 if rows else 0
print(width, height, ink_rows, "%.3f" % (steepest / contrast), "%.3f" % (split / blocks if blocks else 0))
EOF
}

base_ink=0
for entry in "96 1.0" "144 1.5" "192 2.0"; do
  read -r dpi scale <<<"$entry"
  timeout 60 wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  timeout 120 wine "$VIEWER" --text "captionLbl=Caption" --text "textLbl=Installer HIGH-DPI text 0123" \
    MessageBox1Wnd.xml >/dev/null 2>&1 &
  VIEWER_PID=$!
  if ! wait_for 90 have_viewer; then
    fail "$dpi DPI: no window"
    kill "$VIEWER_PID" 2>/dev/null; VIEWER_PID=""
    continue
  fi
  window=$(viewer_window)
  want_w=$(python3 -c "print(int(360 * $scale + 0.5))")
  want_h=$(python3 -c "print(int(180 * $scale + 0.5))")
  # Measured once the text has been painted (ink rows found).
  result=""
  for _ in $(seq 1 100); do
    import -window "$window" "png:$WORK/capture-$dpi.png" 2>/dev/null &&
      result=$(measure "$WORK/capture-$dpi.png" "$scale" 2>/dev/null)
    read -r w h ink sharp split <<<"${result:-0 0 0 0 0}"
    [ "$w" = "$want_w" ] && [ "$ink" -gt 5 ] && break
    sleep 0.3
  done
  echo "$dpi DPI: window ${w}x${h}, text ${ink} rows high, sharpest step $sharp, split blocks $split"
  [ "$w" = "$want_w" ] && [ "$h" = "$want_h" ] || fail "$dpi DPI: window ${w}x${h}, expected ${want_w}x${want_h}"
  if [ "$dpi" = 96 ]; then
    base_ink=$ink
  else
    python3 - "$base_ink" "$ink" "$scale" "$sharp" "$split" <<'EOF' || fail "$dpi DPI: text not drawn at the density"
import sys
base, ink, scale, sharp, split = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
ok = abs(ink - base * scale) <= 1 + 0.15 * base * scale and sharp > 0.75 and (scale != 2.0 or split > 0.3)
sys.exit(0 if ok else 1)
EOF
  fi
  kill "$VIEWER_PID" 2>/dev/null
  wait "$VIEWER_PID" 2>/dev/null
  VIEWER_PID=""
  wait_for 30 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^skin_viewer\$' 2>/dev/null)\" ]"
done

[ $failures -eq 0 ] && echo "wine-dpi-test: all passed"
exit $((failures > 0))
