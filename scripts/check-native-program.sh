#!/usr/bin/env bash
# Checks the Linux installer program as built for release:
#   check-native-program.sh RELEASE
# - stack protection and the checked C library calls are linked in;
# - relocations read-only and bound at start (RELRO, BIND_NOW), position
#   independent;
# - libcurl is not among the libraries loaded at start;
# - no path of the machine that built it (VANTELO_BUILD_PATHS, the source and
#   build folders, colon-separated).
set -uo pipefail
RELEASE=$1
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}
dynamic=$(readelf --dyn-syms -W "$RELEASE")
headers=$(readelf -l -d -h -W "$RELEASE")
check "stack protection" grep -q ' __stack_chk_fail' <<<"$dynamic"
check "checked C library calls (fortified)" grep -qE ' __[a-z]+_chk(@| )' <<<"$dynamic"
check "read-only relocations" grep -q 'GNU_RELRO' <<<"$headers"
check "bound at start" grep -qE 'BIND_NOW|FLAGS_1.*NOW' <<<"$headers"
check "position independent" grep -q 'DYN (Position-Independent' <<<"$headers"
# libcurl and the thirty libraries below it load when the first transfer
# starts, not before the first window.
check "libcurl not loaded at start" bash -c '! grep -q "NEEDED.*libcurl" <<<"$1"' _ "$headers"
no_build_paths() {
  local text dir clean=0
  text=$(strings -a "$RELEASE")
  IFS=: read -ra dirs <<<"${VANTELO_BUILD_PATHS:-}"
  for dir in "${dirs[@]}"; do
    [ -n "$dir" ] || continue
    if grep -qF "$dir" <<<"$text"; then echo "  holds $dir"; clean=1; fi
  done
  return $clean
}
check "holds no build folder path" no_build_paths
[ $failures -eq 0 ]
