#!/usr/bin/env bash
# Checks the Windows installer program as a user receives it:
#   check-win-program.sh PROGRAM.exe RELEASE.exe
# - a GUI program (subsystem 2), 64-bit;
# - resources: the skin archive as "ZIPRES" 147 (a 7z archive), the icon
#   group 145 with its 16, 24, 32, 48 and 256 pixel images, the manifest
#   (administrator rights, per-monitor DPI awareness, common controls 6) and
#   version information naming the product, its version and the installer's
#   as --version prints them, and the shipped file name;
# - imports: only DLLs that every Windows has; no exports;
# - hardening: stack protection, the checked C library calls, address space
#   randomisation (64-bit), no executable data;
# - the stripped release copy stays no larger than 3.5 MB (the skin images
#   for 1.5x and 2x screens take about 0.9 MB of it) and holds no path
#   of the machine that built it.
# The expected values come from the build (CTest's environment):
# VANTELO_PRODUCT_VERSION, VANTELO_INSTALLER_VERSION, VANTELO_SHIPPED_NAME and
# VANTELO_BUILD_PATHS (the source, build and library folders, colon-separated).
set -uo pipefail
EXE=$1 RELEASE=$2
OBJDUMP=x86_64-w64-mingw32-objdump
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

headers=$($OBJDUMP -p "$EXE")
check "GUI subsystem" grep -q 'Subsystem.*00000002' <<<"$headers"

imports=$(sed -n 's/.*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
echo "imports: $(tr '\n' ' ' <<<"$imports")"
allowed_list=" kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll shlwapi.dll
  ws2_32.dll crypt32.dll bcrypt.dll secur32.dll msimg32.dll urlmon.dll netapi32.dll wtsapi32.dll
  msvcrt.dll comctl32.dll iphlpapi.dll wldap32.dll normaliz.dll version.dll uxtheme.dll dwmapi.dll winhttp.dll
  api-ms-win-crt-runtime-l1-1-0.dll ucrtbase.dll"
allowed=" $(echo $allowed_list) "
bad_imports() {
  local dll
  for dll in $imports; do
    case "$allowed" in *" $dll "*) ;; *) echo "  not a system DLL: $dll"; return 0 ;; esac
  done
  return 1
}
if bad_imports; then
  failures=$((failures + 1)); echo "FAILED: imports only system DLLs"
else
  echo "ok: imports only system DLLs"
fi

# The resources, read from the file itself.
resources=$(python3 - "$EXE" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3C)[0]
sections = struct.unpack_from('<H', data, pe + 6)[0]
opt_size = struct.unpack_from('<H', data, pe + 20)[0]
opt = pe + 24
rsrc_rva = struct.unpack_from('<I', data, opt + 112 + 2 * 8)[0]
table = opt + opt_size
def rva_to_off(rva):
    for i in range(sections):
        s = table + 40 * i
        vsize, va, rawsize, raw = struct.unpack_from('<IIII', data, s + 8)
        if va <= rva < va + max(vsize, rawsize):
            return rva - va + raw
    raise ValueError(rva)
base = rva_to_off(rsrc_rva)
def name(entry_name):
    if entry_name & 0x80000000:
        off = base + (entry_name & 0x7FFFFFFF)
        n = struct.unpack_from('<H', data, off)[0]
        return data[off + 2: off + 2 + 2 * n].decode('utf-16-le')
    return str(entry_name)
def entries(off):
    named, ids = struct.unpack_from('<HH', data, off + 12)
    for i in range(named + ids):
        n, target = struct.unpack_from('<II', data, off + 16 + 8 * i)
        yield name(n), target
def leaf(target):
    while target & 0x80000000:
        target = next(entries(base + (target & 0x7FFFFFFF)))[1]
    rva, size = struct.unpack_from('<II', data, base + target)
    return data[rva_to_off(rva): rva_to_off(rva) + size]
types = {'3': 'ICON', '14': 'GROUP_ICON', '16': 'VERSION', '24': 'MANIFEST'}
for tname, tt in entries(base):
    for rname, rt in entries(base + (tt & 0x7FFFFFFF)):
        blob = leaf(rt)
        label = types.get(tname, tname)
        extra = ''
        if label == 'GROUP_ICON':
            count = struct.unpack_from('<H', blob, 4)[0]
            extra = ' sizes=' + ','.join(str(blob[6 + 14 * i] or 256) for i in range(count))
        elif label == 'ZIPRES':
            extra = ' 7z=' + str(blob[:6] == b"7z\xbc\xaf\x27\x1c")
        elif label == 'MANIFEST':
            text = blob.decode('utf-8', 'replace')
            extra = ' admin=' + str('requireAdministrator' in text) + ' permonitor=' + str('PerMonitorV2' in text) + \
                    ' comctl6=' + str('Common-Controls' in text and '6.0.0.0' in text)
        elif label == 'VERSION':
            extra = ' product=' + str('VanteloPDF\u8f6c\u6362\u5668'.encode('utf-16-le') in blob)
            # The fixed part (binary versions) and the strings, walked as the
            # nested records they are.
            def walk(off, end):
                while off + 6 <= end:
                    length, vlen, vtype = struct.unpack_from('<HHH', blob, off)
                    if length == 0:
                        break
                    k = off + 6
                    key_end = k
                    while blob[key_end:key_end + 2] != b'\0\0':
                        key_end += 2
                    key = blob[k:key_end].decode('utf-16-le')
                    v = (key_end + 2 + 3) & ~3
                    if key == 'VS_VERSION_INFO' and vlen >= 52:
                        fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from('<IIII', blob, v + 8)
                        fmt = lambda ms, ls: '%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16)
                        print('VERSIONFIELD binary.FileVersion=' + fmt(fv_ms, fv_ls))
                        print('VERSIONFIELD binary.ProductVersion=' + fmt(pv_ms, pv_ls))
                    value_size = vlen * 2 if vtype == 1 else vlen
                    if vtype == 1 and vlen:
                        print('VERSIONFIELD %s=%s' % (key, blob[v:v + value_size].decode('utf-16-le').rstrip('\0')))
                    child = (v + value_size + 3) & ~3
                    walk(child, off + length)
                    off = (off + length + 3) & ~3
            walk(0, len(blob))
        print('%s %s size=%d%s' % (label, rname, len(blob), extra))
PY
)
echo "$resources"
check "skin archive ZIPRES 147 (7z)" grep -q '^ZIPRES 147 .* 7z=True' <<<"$resources"
check "icon group 145 at 16, 24, 32, 48 and 256 pixels" grep -q '^GROUP_ICON 145 .*sizes=16,24,32,48,256' <<<"$resources"
check "manifest: administrator, per-monitor DPI, common controls 6" \
  grep -q '^MANIFEST 1 .*admin=True permonitor=True comctl6=True' <<<"$resources"
check "version information with the product name" grep -q '^VERSION 1 .*product=True' <<<"$resources"
field() { sed -n "s/^VERSIONFIELD $1=//p" <<<"$resources"; }
expect_field() {  # expect_field NAME VALUE
  local got
  got=$(field "$1")
  if [ "$got" = "$2" ]; then echo "ok: version information $1 is $2"
  else echo "FAILED: version information $1 is '$got', not '$2'"; failures=$((failures + 1)); fi
}
if [ -n "${VANTELO_PRODUCT_VERSION:-}" ]; then
  expect_field ProductVersion "$VANTELO_PRODUCT_VERSION"
  expect_field binary.ProductVersion "$VANTELO_PRODUCT_VERSION"
  expect_field FileVersion "$VANTELO_INSTALLER_VERSION"
  expect_field binary.FileVersion "$VANTELO_INSTALLER_VERSION"
  expect_field OriginalFilename "$VANTELO_SHIPPED_NAME"
fi

# Nothing exported: a program has no business offering functions to others.
no_exports() { ! grep -q -e 'Export Address Table' -e 'The Export Tables' <<<"$headers"; }
check "no exported functions" no_exports

# Hardening: the stack guard and the checked calls are linked in (seen in the
# symbols of the unstripped program), randomisation and no executable data
# are asked of the loader.
symbols=$(x86_64-w64-mingw32-nm "$EXE" 2>/dev/null)
check "stack protection" grep -q ' __stack_chk_fail$' <<<"$symbols"
check "checked C library calls (fortified)" grep -qE ' __(memcpy|memmove|memset|strcpy|strcat|vsnprintf|snprintf)_chk$' <<<"$symbols"
loader_flags() { grep -q HIGH_ENTROPY_VA <<<"$headers" && grep -q DYNAMIC_BASE <<<"$headers" && grep -q NX_COMPAT <<<"$headers"; }
check "address space randomisation with high entropy, no executable data" loader_flags

size=$(stat -c %s "$RELEASE")
echo "release copy: $RELEASE, $size bytes"
check "release copy no larger than 3.5 MB" test "$size" -le 3670016
check "release copy is stripped" bash -c "! $OBJDUMP -h '$RELEASE' | grep -q debug_info"
# No folder of the machine that built it, in either text encoding.
no_build_paths() {
  local text dir clean=0
  text=$( (strings -a "$RELEASE"; strings -a -el "$RELEASE") )
  IFS=: read -ra dirs <<<"${VANTELO_BUILD_PATHS:-}"
  for dir in "${dirs[@]}" "/tmp/vantelo-win-deps"; do
    [ -n "$dir" ] || continue
    if grep -qF "$dir" <<<"$text"; then echo "  holds $dir: $(grep -F "$dir" <<<"$text" | head -n 3 | tr '\n' ' ')"; clean=1; fi
  done
  return $clean
}
check "release copy holds no build folder path" no_build_paths

[ $failures -eq 0 ]
