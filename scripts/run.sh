#!/usr/bin/env bash
# The demo: installs the demo product with the real installer, end to end.
#
#   bash scripts/run.sh               the installer window on this display
#                                     (the silent install when there is none)
#   bash scripts/run.sh --silent      the silent install, progress on the terminal
#   bash scripts/run.sh --xvfb        the window under a private Xvfb, clicked
#                                     through a quick install by xdotool, with a
#                                     screenshot of each stage and an animated
#                                     picture in build/demo-run/screenshots
#   bash scripts/run.sh --real-home   (with any of the above) install for the
#                                     real user instead of build/demo-run
#
# Steps: install the Debian packages (scripts/setup.sh), build everything
# natively (build/native), start the demo server (nginx serving the demo
# package behind /software/222, and the analytics collector), run the
# installer against it, show the installed files, the records written and the
# funnel events the collector received, and stop the server.
#
# By default HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and TMPDIR
# point into build/demo-run, so the demo never touches the real user's files.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"

real_home=0
mode=window
dpi=96
for arg in "$@"; do
  case "$arg" in
    --real-home) real_home=1 ;;
    --silent) mode=silent ;;
    --xvfb) mode=xvfb ;;
    --dpi=*) dpi="${arg#--dpi=}" ;;
    *) echo "usage: $0 [--silent|--xvfb [--dpi=N]] [--real-home]" >&2; exit 2 ;;
  esac
done

step() { echo; echo "=== $*"; }

step "Debian packages"
bash scripts/setup.sh

step "native build (build/native)"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j2

BUILD="$ROOT/build/native"
DEMO="$ROOT/build/demo-run"
INSTALLER="$BUILD/installer/src/app/VanteloInstaller"
PACKAGE="$BUILD/demo/VanteloPDFconverter_setup.exe"
rm -rf "$DEMO"
mkdir -p "$DEMO/server"
if [ $real_home -eq 0 ]; then
  mkdir -p "$DEMO/home" "$DEMO/run" "$DEMO/tmp"
  chmod 700 "$DEMO/run"
  export HOME="$DEMO/home"
  export XDG_CONFIG_HOME="$DEMO/home/.config"
  export XDG_DATA_HOME="$DEMO/home/.local/share"
  export XDG_RUNTIME_DIR="$DEMO/run"
  export TMPDIR="$DEMO/tmp"
  PROGRAMS="$DEMO/Programs"
else
  PROGRAMS="${XDG_DATA_HOME:-$HOME/.local/share}/Programs"
fi
# Paths and texts are UTF-8 on this side; a bare C locale would mangle the
# Chinese names.
if ! locale 2>/dev/null | grep -qi 'LC_CTYPE=.*utf-\?8'; then export LC_ALL=C.UTF-8; fi

step "publisher key and signature"
# The demo publisher's key pair is made once (no password) and kept beside
# the build; the demo package is signed with it every time, and the installer
# accepts only a package signed by it.
KEYS="$ROOT/build/demo-keys"
if [ ! -f "$KEYS/demo.key" ] || [ ! -f "$KEYS/demo.pub" ]; then
  mkdir -p "$KEYS"
  minisign -G -f -W -p "$KEYS/demo.pub" -s "$KEYS/demo.key" >/dev/null
fi
minisign -S -s "$KEYS/demo.key" -m "$PACKAGE" -t "VanteloPDF转换器 demo package" >/dev/null
PUBLIC_KEY=$(sed -n 2p "$KEYS/demo.pub")
echo "signed $PACKAGE with the key $PUBLIC_KEY"
minisign -V -q -p "$KEYS/demo.pub" -m "$PACKAGE"

step "demo server"
# 400 KB/s per connection: the 1.4 MB package takes a few seconds, so the
# progress line has something to show.
bash tools/demo_server/demo_server.sh start "$DEMO/server" "$PACKAGE" 400k
# shellcheck disable=SC1091
. "$DEMO/server/server.env"
trap 'bash "$ROOT/tools/demo_server/demo_server.sh" stop "$DEMO/server"' EXIT

display_works() { [ -n "${DISPLAY:-}" ] && xdotool getdisplaygeometry >/dev/null 2>&1; }
if [ "$mode" = window ] && ! display_works; then
  echo
  echo "No display is available (DISPLAY is not set or cannot be opened): running the silent install"
  echo "instead. On a desktop this command opens the installer window; --xvfb shows it on a private"
  echo "Xvfb and saves screenshots."
  mode=silent
fi

status=0
case "$mode" in
  silent)
    step "silent install"
    echo "\$ VanteloInstaller -silent -installdir=$PROGRAMS -downloadurl=$DOWNLOAD_URL -analyticsurl=$COLLECTOR_URL -publickey=$PUBLIC_KEY"
    set +e
    "$INSTALLER" -silent "-installdir=$PROGRAMS" "-downloadurl=$DOWNLOAD_URL" "-analyticsurl=$COLLECTOR_URL" \
      "-publickey=$PUBLIC_KEY" \
      2>"$DEMO/trace.txt"
    status=$?
    set -e
    # The trace goes to standard error; only the installer's own messages are shown.
    grep -v '^<P' "$DEMO/trace.txt" || true
    echo "exit code: $status (full trace: $DEMO/trace.txt)"
    FOLDER="$PROGRAMS/VanteloPDFconverter"
    ;;
  window)
    step "installer window"
    echo "\$ VanteloInstaller -downloadurl=$DOWNLOAD_URL -analyticsurl=$COLLECTOR_URL -publickey=$PUBLIC_KEY"
    echo "(the window opens on $DISPLAY; press 立即安装, or 自定义安装 to choose a folder)"
    set +e
    "$INSTALLER" "-downloadurl=$DOWNLOAD_URL" "-analyticsurl=$COLLECTOR_URL" "-publickey=$PUBLIC_KEY" \
      2>"$DEMO/trace.txt"
    status=$?
    set -e
    echo "exit code: $status (full trace: $DEMO/trace.txt)"
    FOLDER=$(sed -n 's/.*CMainWnd::BeginInstall: \(.*\) desktop=.*/\1/p' "$DEMO/trace.txt" | tail -n 1)
    ;;
  xvfb)
    step "installer window under a private Xvfb, clicked by xdotool"
    SHOTS="$DEMO/screenshots"
    DEMO_DPI="$dpi" bash "$ROOT/scripts/window_demo.sh" "$INSTALLER" "$BUILD/tools/skin_viewer/skin_viewer" "$SHOTS" \
      "$DEMO/trace.txt" "-downloadurl=$DOWNLOAD_URL" "-analyticsurl=$COLLECTOR_URL" \
      "-publickey=$PUBLIC_KEY" "-instcmd=-startupstyle=UserStartup" || status=$?
    echo "exit code: $status (full trace: $DEMO/trace.txt)"
    echo "screenshots: $(ls "$SHOTS" 2>/dev/null | tr '\n' ' ')"
    FOLDER=$(sed -n 's/.*CMainWnd::BeginInstall: \(.*\) desktop=.*/\1/p' "$DEMO/trace.txt" | tail -n 1)
    ;;
esac
[ -n "${FOLDER:-}" ] || FOLDER="$PROGRAMS/VanteloPDFconverter"
step "installed files ($FOLDER)"
ls -la "$FOLDER" 2>/dev/null || echo "(nothing installed)"
DESKTOP="${XDG_DESKTOP_DIR:-$HOME/Desktop}"
if [ -d "$DESKTOP" ]; then echo; echo "desktop shortcut:"; ls "$DESKTOP"; fi
sleep 0.3
if [ -f "$FOLDER/product-started.txt" ]; then
  echo; echo "the product was started: $(cat "$FOLDER/product-started.txt")"
fi

step "install records"
KEYFILE="${XDG_CONFIG_HOME:-$HOME/.config}/Software/KavrinSoft/VanteloPDFconverter.reg"
echo "registry key file $KEYFILE:"; cat "$KEYFILE" 2>/dev/null || echo "(missing)"
echo; echo "$FOLDER/set.ini:"; cat "$FOLDER/set.ini" 2>/dev/null || echo "(missing)"
ANALYTICS_INI="${XDG_DATA_HOME:-$HOME/.local/share}/KavrinData/VanteloPDFconverter/KVUsageAnalytics.ini"
echo; echo "$ANALYTICS_INI:"; cat "$ANALYTICS_INI" 2>/dev/null || echo "(missing)"

step "funnel events the collector received"
bash tools/demo_server/demo_server.sh events "$DEMO/server" |
  sed -n 's/^record //p' | python3 -c '
import json, sys
for line in sys.stdin:
    try:
        record = json.loads(line)
    except ValueError:
        print(line.rstrip()); continue
    props = record.get("properties", {})
    name = props.get("kv_task_name") or props.get("kv_name") or ""
    print("%-14s %-10s %s %s" % (record.get("event", "?"), name,
          props.get("kv_reason", ""), props.get("kvc_ab", "")))
' || true

step "done"
exit $status
