#!/usr/bin/env bash
# Builds the threaded parts' tests with ThreadSanitizer in build/tsan and runs
# them with CTest: the analytics queue and tracker (records queued from
# several threads while another flushes, the tracker stopped while workers
# still report), the downloaders (worker threads restarted from their own
# callbacks, range and watcher threads), the package run and the uninstall,
# and the controller that chains them. scripts/test.sh reads the CTest
# summary line.
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/tsan"
TARGETS=(usage_collect_test analytics_test
         download_rules_test curl_client_test curl_downloader_test mt_curl_downloader_test
         win_downloader_test download_disk_full_test file_digester_test
         pipeline_test controller_test)

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTELO_TSAN=ON >/dev/null ||
  { echo "tsan: configure failed"; exit 1; }
# The controller's tests download and run the demo product and fake children.
cmake --build "$BUILD" --target "${TARGETS[@]}" -- -j2 || { echo "tsan: build failed"; exit 1; }

# halt_on_error makes any race fail the test program, and so the ctest run.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
regex=$(IFS='|'; echo "^(${TARGETS[*]})\$")
cd "$BUILD" && ctest --output-on-failure -j2 -R "$regex"
