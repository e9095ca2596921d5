#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang in build/fuzz and runs
# them, in one of two ways:
#
#   bash scripts/fuzz.sh [seconds] [harness ...]
#     The search: each harness for the given time (default 60 s, at most 10
#     million executions) with a random seed, from its seeds in
#     fuzz/corpus/<name> (and the installer's own skins for the markup) plus
#     what earlier searches kept in build/fuzz/corpus/<name>. Whatever it
#     finds belongs in fuzz/corpus/<name> and in a regression test.
#
#   bash scripts/fuzz.sh --fixed [harness ...]
#     The check of the test command: each harness replays its committed seeds
#     and then makes a fixed number of executions (FIXED_RUNS below) with a
#     fixed seed, from a fresh copy of the seeds only, so one commit gets one
#     verdict on every machine.
#
# A crash, a leak, a sanitizer report or a broken check leaves its input in
# build/fuzz/artifacts/ and fails the run. Prints one line per harness with
# executions and coverage, then "fuzz: N passed, N failed".
set -uo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/fuzz"
FIXED=0
if [ "${1:-}" = --fixed ]; then
  FIXED=1
  shift
  SECONDS_EACH=0
else
  SECONDS_EACH="${1:-60}"
  shift || true
fi
ALL=(console_protocol command_line ini image_description markup png skin_archive staging_file
     persistence_file url_digest http_header)
HARNESSES=("$@")
[ ${#HARNESSES[@]} -gt 0 ] || HARNESSES=("${ALL[@]}")

# Executions of each harness in the fixed check, after its seeds: a few
# seconds each on a quiet 2-core machine (the ini and persistence harnesses
# write and flush a file per input, the tracker's also starts a tracker).
declare -A FIXED_RUNS=(
  [console_protocol]=20000 [command_line]=30000 [ini]=1000 [image_description]=30000
  [markup]=3000 [png]=40000 [skin_archive]=10000 [staging_file]=3000
  [persistence_file]=150 [url_digest]=30000 [http_header]=20000)
FIXED_SEED=20261212

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTELO_FUZZ=ON -DVANTELO_TESTS=OFF >/dev/null || { echo "fuzz: configure failed"; exit 1; }
targets=()
for h in "${HARNESSES[@]}"; do targets+=("${h}_fuzz"); done
cmake --build "$BUILD" --target "${targets[@]}" -- -j2 || { echo "fuzz: build failed"; exit 1; }

mkdir -p "$BUILD/artifacts" "$BUILD/logs"
# Leaks count; what fontconfig keeps for the process is not ours.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:${LSAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

passed=0
failed=0
printf '%-18s %12s %8s %8s %8s  %s\n' harness executions cov ft corpus result
for h in "${HARNESSES[@]}"; do
  if [ $FIXED -eq 1 ]; then
    # Only the committed seeds: what earlier searches kept here would make
    # the verdict depend on the machine's history.
    corpus="$BUILD/fixed-corpus/$h"
    rm -rf "$corpus"
  else
    corpus="$BUILD/corpus/$h"
  fi
  mkdir -p "$corpus"
  cp -n "$ROOT/fuzz/corpus/$h/"* "$corpus/" 2>/dev/null
  if [ "$h" = markup ]; then
    cp -n "$ROOT"/installer/res/*.xml "$ROOT"/installer/src/skin/testdata/package/*.xml "$corpus/" 2>/dev/null
  fi
  if [ $FIXED -eq 1 ]; then
    # A slow machine takes longer, never gets another verdict: no time limit,
    # and a generous limit for one input.
    limits=(-runs="$(( $(ls "$corpus" | wc -l) + ${FIXED_RUNS[$h]:-10000} ))" -seed="$FIXED_SEED" -timeout=300)
  else
    limits=(-max_total_time="$SECONDS_EACH" -runs=10000000 -timeout=30)
  fi
  log="$BUILD/logs/$h.log"
  # Harnesses that need files make them under TMPDIR; a crash skips their
  # clean-up, so each run gets a fresh one here.
  export TMPDIR="$BUILD/tmp/$h"
  rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
  # close_fd_mask=3: the trace and the analytics messages would drown the
  # output; the sanitizers' reports still reach the log.
  # libarchive's 7z reader asks for what a damaged header's counts claim
  # (7 GB from 138 bytes) before it finds that the data runs out. On Windows
  # such a request fails and the reader gives up; here the allocator is made
  # to fail it the same way, so the harness follows that path instead of
  # spending its time on the reservation.
  extra_env=()
  [ "$h" = skin_archive ] && extra_env=(ASAN_OPTIONS="max_allocation_size_mb=2048:$ASAN_OPTIONS")
  env "${extra_env[@]}" "$BUILD/fuzz/${h}_fuzz" "${limits[@]}" -close_fd_mask=3 \
    -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$BUILD/artifacts/$h-" "$corpus" >"$log" 2>&1
  rc=$?
  rm -rf "$TMPDIR"
  [ $FIXED -eq 1 ] && rm -rf "$corpus"
  stats=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  runs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}')
  cov=$(echo "$stats" | sed -nE 's/.* cov: ([0-9]+).*/\1/p')
  ft=$(echo "$stats" | sed -nE 's/.* ft: ([0-9]+).*/\1/p')
  corp=$(echo "$stats" | sed -nE 's/.* corp: ([0-9]+).*/\1/p')
  if [ $rc -eq 0 ]; then
    result=ok
    passed=$((passed + 1))
  else
    artifact=$(grep -oE "Test unit written to [^ ]+" "$log" | tail -n 1 | sed 's/Test unit written to //')
    result="FAILED (exit $rc) ${artifact:-see $log}"
    failed=$((failed + 1))
  fi
  printf '%-18s %12s %8s %8s %8s  %s\n' "$h" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
  if [ $rc -ne 0 ]; then
    grep -E 'ERROR: |SUMMARY: |fuzz check failed|runtime error' "$log" | head -n 5 | sed 's/^/    /'
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
