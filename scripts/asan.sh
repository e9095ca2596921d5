#!/usr/bin/env bash
# Builds the whole native suite with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/asan (undefined behaviour stops the
# program) and runs it with CTest; LeakSanitizer checks every test program at
# exit. scripts/test.sh reads the CTest summary line.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/asan"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELO_ASAN=ON >/dev/null ||
  { echo "asan: configure failed"; exit 1; }
cmake --build "$BUILD" -- -j2 || { echo "asan: build failed"; exit 1; }

# Child programs the tests start (the installer, the demo product, fake
# children) carry the sanitizers too and stop on a finding like the tests.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cd "$BUILD" && ctest --output-on-failure -j2
