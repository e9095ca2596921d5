#!/usr/bin/env bash
# The suite on a machine that is busy with other work: stress-ng keeps both
# cores loaded while the whole native suite runs three times in a row, and
# then (unless --native) the Windows suite once under Wine. Prints, for each
# pass, its time and its counts, and ends with "loaded: N passed, N failed"
# (passes, not tests). Builds are the ones scripts/test.sh makes; --build
# names another native build folder (build/asan runs the sanitizer build).
#   bash scripts/loaded-tests.sh [--native] [--passes N] [--build DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
passes=3
windows=1
native=build/native
while [ $# -gt 0 ]; do
  case "$1" in
    --native) windows=0 ;;
    --passes) passes=$2; shift ;;
    --build) native=$2; shift ;;
    *) echo "usage: $0 [--native] [--passes N] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done
command -v stress-ng >/dev/null || { echo "stress-ng is missing (scripts/setup.sh installs it)"; exit 1; }
[ -f "$native/CTestTestfile.cmake" ] || { echo "$native is not built (bash scripts/test.sh --native)"; exit 1; }
if [ $windows -eq 1 ] && [ ! -f build/windows/CTestTestfile.cmake ]; then
  echo "build/windows is not built (bash scripts/test.sh --windows), skipping the Wine pass"
  windows=0
fi

mkdir -p build/loaded
# The same sanitizer settings as scripts/asan.sh, for a sanitizer build.
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
stress-ng --cpu 2 --cpu-method matrixprod --timeout 0 --quiet &
stress=$!
trap 'kill "$stress" 2>/dev/null; wait "$stress" 2>/dev/null' EXIT
sleep 1
echo "stress-ng (pid $stress) loads both cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

good=0
bad=0
summary=()
# Runs one pass and records its figures.
run_pass() {
  local name=$1 log=$2
  shift 2
  local t0 t1 line
  t0=$(date +%s)
  "$@" >"$log" 2>&1
  local rc=$?
  t1=$(date +%s)
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  local failing
  failing=$(sed -n 's/^[[:space:]]*[0-9]\+ - \([^ ]*\) .*/\1/p' "$log" | sort -u | tr '\n' ' ')
  summary+=("$(printf '%-18s %5ss  load %-5s  %s%s' "$name" $((t1 - t0)) "$(cut -d' ' -f1 /proc/loadavg)" \
    "${line:-no CTest summary}" "${failing:+  failed: $failing}")")
  if [ $rc -eq 0 ] && [ -n "$line" ]; then good=$((good + 1)); else bad=$((bad + 1)); fi
}

for i in $(seq "$passes"); do
  # VANTELO_CTEST_ARGS adds CTest arguments (e.g. -E to leave a test out).
  run_pass "native pass $i" "build/loaded/native-$i.log" \
    bash -c 'cd "$1" && ctest --output-on-failure -j2 ${VANTELO_CTEST_ARGS:-}' _ "$native"
  echo "${summary[-1]}"
done
if [ $windows -eq 1 ]; then
  run_pass "Wine pass" build/loaded/windows.log bash scripts/wine-tests.sh build/windows
  echo "${summary[-1]}"
fi
echo
echo "figures (logs in build/loaded/):"
printf '  %s\n' "${summary[@]}"
echo "loaded: $good passed, $bad failed"
[ $bad -eq 0 ]
