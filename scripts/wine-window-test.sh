#!/usr/bin/env bash
# The Windows installer program under Wine, driven with xdotool like a person:
#   wine-window-test.sh BUILD_DIR
# 1. a quick install of the Windows demo product to the finish page, after
#    Escape on the first page asked the exit question and a second start
#    brought the window to the front;
# 2. a download that fails (the package is missing on the server): the
#    earlier install of 1 is still whole, the network dialog, "重新安装" once
#    the package is back, the finish page;
# 3. a flood of 100,000 progress lines while the window is dragged by its
#    title band and Enter and Escape are pressed: the keys are taken during
#    the flood and start nothing, and the window stays where the button went
#    up.
# Runs inside the Wine phase of scripts/wine-tests.sh (its prefix, its Xvfb,
# its wineserver). Control places come from the Windows skin viewer's layout.
set -uo pipefail
BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
INSTALLER="$BUILD/installer/src/app/VanteloInstaller.exe"
VIEWER="$BUILD/tools/skin_viewer/skin_viewer.exe"
PACKAGE="$BUILD/demo/VanteloPDFconverter_setup.exe"
: "${VANTELO_WINEPREFIX:?run through scripts/wine-tests.sh}"
export WINEPREFIX="$VANTELO_WINEPREFIX"
for f in "$INSTALLER" "$VIEWER" "$PACKAGE"; do
  [ -f "$f" ] || { echo "wine-window-test: missing $f"; exit 1; }
done
command -v xdotool >/dev/null || { echo "wine-window-test: no xdotool"; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "wine-window-test: no display"; exit 1; }

WORK=$(mktemp -d)
SERVER="$WORK/server"
INSTALLER_PID=""
cleanup() {
  [ -n "$INSTALLER_PID" ] && kill "$INSTALLER_PID" 2>/dev/null
  bash "$ROOT/tools/demo_server/demo_server.sh" stop "$SERVER" >/dev/null 2>&1
  [ -n "${FLOOD_SERVER:-}" ] && bash "$ROOT/tools/demo_server/demo_server.sh" stop "$FLOOD_SERVER" >/dev/null 2>&1
  rm -rf "$WORK"
}
trap cleanup EXIT
bash "$ROOT/tools/demo_server/demo_server.sh" start "$SERVER" "$PACKAGE" >/dev/null || exit 1
# shellcheck disable=SC1091
. "$SERVER/server.env"
SERVED="$SERVER/www/$PACKAGE_MD5/VanteloPDFconverter_setup.exe"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
have_window() { [ -n "$(window_named "$1")" ]; }
traced() { grep -aq "$1" "$TRACE"; }

declare -A PLACES
layout() {  # layout SKIN PAGE: fills PLACES[name]="x y" from the Windows skin viewer
  local line name cls rect
  PLACES=()
  while read -r name cls rect _; do
    IFS=, read -r l t r b <<<"$rect"
    PLACES[$name]="$(((l + r) / 2)) $(((t + b) / 2))"
  done < <(timeout 120 wine "$VIEWER" --render "$(winepath -w "$WORK/layout.png" 2>/dev/null)" \
             --tab "mainTabLt=$2" --list "$1" 2>/dev/null | tr -d '\r')
}
click() {  # click WINDOW SKIN PAGE NAME
  layout "$2" "$3"
  local xy=${PLACES[$4]:-}
  [ -n "$xy" ] || { fail "no control $4 in $2"; return 1; }
  # shellcheck disable=SC2086
  xdotool mousemove --window "$1" $xy sleep 0.2 click 1 sleep 0.2 mousemove 0 0
}

run_installer() {  # run_installer TRACE ARGS...
  TRACE=$1; shift
  # Wine writes the program's OutputDebugString lines on the "seh" channel.
  WINEDEBUG=-all,warn+seh timeout 600 wine "$INSTALLER" "$@" >/dev/null 2>"$TRACE" &
  INSTALLER_PID=$!
}
finish() {  # closes the finish page and waits for the exit code 0
  local main
  main=$(window_named 'VanteloPDF转换器')
  click "$main" MainWnd.xml 3 closebtn
  local status=0
  wait_for 60 bash -c "! kill -0 $INSTALLER_PID 2>/dev/null" || fail "the installer did not end"
  wait "$INSTALLER_PID" || status=$?
  INSTALLER_PID=""
  [ "$status" -eq 0 ] || fail "exit code $status, not 0"
}

# No install recorded by an earlier run in this prefix.
timeout 60 wine reg delete 'HKCU\Software\KavrinSoft\VanteloPDFconverter' /f >/dev/null 2>&1

echo "--- quick install"
run_installer "$WORK/quick.txt" "-downloadurl=$DOWNLOAD_URL" "-analyticsurl=$COLLECTOR_URL" \
  "-instcmd=-startupstyle=NonStartup"
if wait_for 90 have_window 'VanteloPDF转换器'; then
  main=$(window_named 'VanteloPDF转换器')
  # Escape asks the exit question on the first page, as the close button does.
  xdotool windowfocus "$main" 2>/dev/null; xdotool key Escape
  if wait_for 20 have_window '消息框'; then
    click "$(window_named '消息框')" ExitTipWnd.xml -1 cancelBtn  # "否"
    wait_for 20 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^消息框\$' 2>/dev/null)\" ]" ||
      fail "the exit question stayed"
  else
    fail "Escape on the first page asked nothing"
  fi
  # A second start shows the first window and exits with -1, as before.
  xdotool windowfocus "$(xwininfo -root | awk '/Window id:/ {print $4}')" 2>/dev/null  # the focus goes elsewhere
  WINEDEBUG=-all timeout 120 wine "$INSTALLER" >/dev/null 2>&1
  second=$?
  [ "$second" -eq 255 ] || fail "a second start ended with $second, not 255 (-1)"
  if wait_for 20 bash -c "[ \"\$(xdotool getwindowfocus 2>/dev/null)\" = '$main' ]"; then
    echo "ok: a second start brought the window to the front"
  else
    fail "a second start left the focus on $(xdotool getwindowfocus 2>/dev/null), not $main"
  fi
  click "$main" MainWnd.xml 0 defaultInstallBtn
  if wait_for 180 traced "DressPage: page 3"; then
    echo "ok: the finish page shows"
    folder=$(grep -a 'OutputDebugString.*BeginInstall: ' "$TRACE" | tail -n 1 | sed 's/.*BeginInstall: \(.*\) desktop=.*/\1/; s/\\\\/\\/g')
    unix=$(winepath -u "$folder" 2>/dev/null | tr -d '\r')
    if [ -f "$unix/pdfConverterInternal.exe" ]; then echo "ok: installed in $folder"; else fail "nothing in $folder ($unix)"; fi
    finish
  else
    fail "no finish page"; tail -n 30 "$TRACE"
  fi
else
  fail "no installer window"; tail -n 30 "$WORK/quick.txt"
fi

echo "--- download failure and retry"
mv "$SERVED" "$SERVED.away"
run_installer "$WORK/retry.txt" "-downloadurl=$DOWNLOAD_URL" "-analyticsurl=$COLLECTOR_URL" \
  "-instcmd=-startupstyle=NonStartup"
# When the quick install left its record, the start-up question comes
# first: "安装最新版本"; otherwise "立即安装".
if wait_for 90 have_window 'VanteloPDF转换器'; then
  if wait_for 8 have_window '消息框'; then
    click "$(window_named '消息框')" InstalledPathTipWnd.xml -1 okBtn
  else
    click "$(window_named 'VanteloPDF转换器')" MainWnd.xml 0 defaultInstallBtn
  fi
  if wait_for 180 traced "NetworkTipWnd.xml caption"; then
    echo "ok: the network dialog shows"
    # The earlier install goes only once the new package is there.
    if [ -n "${unix:-}" ] && [ ! -f "$unix/pdfConverterInternal.exe" ]; then
      fail "the failed download took the earlier product with it"
    fi
    mv "$SERVED.away" "$SERVED"
    wait_for 20 have_window '消息框' || true
    click "$(window_named '消息框')" NetworkTipWnd.xml -1 okBtn
    if wait_for 180 traced "DressPage: page 3"; then echo "ok: the retry reached the finish page"; finish
    else fail "the retry did not finish"; tail -n 30 "$TRACE"; fi
  else
    fail "no network dialog"; tail -n 30 "$TRACE"
  fi
else
  fail "no installer window"; tail -n 30 "$WORK/retry.txt"
fi

echo "--- a flood of reports while the user drags the window and presses a key"
# The package is the fake child (padded past the downloaders' 1 MiB floor),
# writing 100,000 progress lines as fast as the pipe takes them and then
# waiting for the test. The earlier install of the first scenario is updated.
FLOOD_SERVER="$WORK/flood-server"
FAKE="$BUILD/testing/fake_child/fake_child.exe"
if [ -f "$FAKE" ] && [ -n "${unix:-}" ]; then
  cp "$FAKE" "$WORK/flood_package.exe"
  head -c $((2 << 20)) /dev/zero >>"$WORK/flood_package.exe"
  if bash "$ROOT/tools/demo_server/demo_server.sh" start "$FLOOD_SERVER" "$WORK/flood_package.exe" >/dev/null; then
    FLOOD_URL=$(. "$FLOOD_SERVER/server.env"; echo "$DOWNLOAD_URL")
    printf 'repeat 100000 Progress=50\\n\nwaitfile go\nline State=Success\n' \
      >"$unix/__Package_VanteloPDFconverter.exe.script"
    rm -f "$unix/go"
    run_installer "$WORK/flood.txt" "-downloadurl=$FLOOD_URL" "-analyticsurl=$COLLECTOR_URL" \
      "-instcmd=-startupstyle=NonStartup"
    if wait_for 90 have_window 'VanteloPDF转换器' && wait_for 20 have_window '消息框'; then
      click "$(window_named '消息框')" InstalledPathTipWnd.xml -1 okBtn
      if wait_for 180 traced "IST_CODE_PROGRESS"; then
        main=$(window_named 'VanteloPDF转换器')
        eval "$(xdotool getwindowgeometry --shell "$main")"
        x0=$X; y0=$Y
        xdotool mousemove --window "$main" 20 12 sleep 0.1 mousedown 1 sleep 0.1 \
          mousemove_relative 30 15 sleep 0.05 mousemove_relative 30 15 sleep 0.05 \
          mousemove_relative 30 15 sleep 0.1 mouseup 1 \
          mousemove_relative 200 150 sleep 0.05 mousemove_relative 100 100
        # On the progress page Enter and Escape start nothing and ask nothing.
        xdotool windowfocus "$main" 2>/dev/null; xdotool key Return Return Escape
        if wait_for 30 traced "OnKey: key 27 on page 2"; then echo "ok: the keys were taken during the flood"
        else fail "the keys were not taken during the flood"; fi
        have_window '消息框' && fail "a key on the progress page opened a dialog"
        # Wine may write a trace line more than once: count distinct lines.
        starts=$(grep -ao '<P[0-9]*><T[0-9]*><[^>]*>(CMainWnd::BeginInstall)' "$TRACE" | sort -u | wc -l)
        [ "$starts" -eq 1 ] || { fail "$starts install starts, not 1"; grep -a 'BeginInstall\|OnKey' "$TRACE"; }
        touch "$unix/go"
        if wait_for 180 traced "DressPage: page 3"; then
          eval "$(xdotool getwindowgeometry --shell "$main")"
          if [ "$X" -eq $((x0 + 90)) ] && [ "$Y" -eq $((y0 + 45)) ]; then echo "ok: the drag ended where the button went up"
          else fail "the window is at $X,$Y, not $((x0 + 90)),$((y0 + 45))"; fi
          finish
        else
          fail "the flood did not finish"; tail -n 30 "$TRACE"
        fi
      else
        fail "the flood package did not start"; tail -n 30 "$TRACE"
      fi
    else
      fail "no start-up question for the flood run"; tail -n 30 "$WORK/flood.txt"
    fi
    bash "$ROOT/tools/demo_server/demo_server.sh" stop "$FLOOD_SERVER" >/dev/null 2>&1
  else
    fail "the flood server did not start"
  fi
else
  fail "no fake child ($FAKE) or no earlier install folder"
fi

echo "wine window test: $failures failed"
[ $failures -eq 0 ]
