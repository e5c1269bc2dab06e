#!/usr/bin/env bash
# Checks the Windows DLL's surface: it imports only system libraries that
# every Windows has, and exports exactly the four COM server entry points.
# Usage: check-dll.sh Pixolantra.dll
set -euo pipefail
dll=${1:?usage: check-dll.sh DLL}
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
dump=$(LC_ALL=C "$objdump" -p "$dll")  # untranslated field names

allowed='ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL OLEAUT32.DLL USER32.DLL GDI32.DLL MSIMG32.DLL'
status=0
imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u)
for name in $imports; do
  case " $allowed " in
    *" $name "*) ;;
    *) echo "check-dll: $dll imports $name, which is not a system library" >&2; status=1 ;;
  esac
done
if [ -z "$imports" ]; then
  echo "check-dll: no import table found in $dll" >&2
  status=1
fi

# The name table of the export directory: lines "[   n] Name".
exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]\{1,\}\([^[:space:]]*\)$/\1/p' | sort)
expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
if [ "$exports" != "$expected" ]; then
  echo "check-dll: $dll exports:" >&2
  printf '  %s\n' $exports >&2
  echo "check-dll: expected exactly: $(echo $expected)" >&2
  status=1
fi
[ "$status" -eq 0 ] && echo "check-dll: $(basename "$dll"): imports $(echo $imports); exports $(echo $exports)"
exit "$status"
