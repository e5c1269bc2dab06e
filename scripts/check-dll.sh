#!/usr/bin/env bash
# Checks a Windows binary's surface:
#   - it imports only system libraries that every Windows has;
#   - it imports no function newer than Windows XP SP3: each imported system
#     function must be declared by the mingw-w64 headers with _WIN32_WINNT and
#     WINVER at 0x0501 (XP), and none may be on the list below of later
#     functions that those headers declare for XP anyway; each msvcrt
#     function must be exported by msvcr70.dll, the C runtime of the same
#     version (7.0) as XP's msvcrt.dll, by mingw-w64's import library of it
#     (which lacks, for one, the secure "_s" family that came later);
#   - a DLL exports exactly the four COM server entry points.
# Usage: check-dll.sh BINARY...   (Pixolantra.dll, pixolantra-host.exe, ...)
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: check-dll.sh BINARY..." >&2; exit 2; }
objdump=$(command -v i686-w64-mingw32-objdump || command -v objdump)
cc=$(command -v i686-w64-mingw32-gcc-posix || command -v i686-w64-mingw32-gcc)

allowed='ADVAPI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL OLEAUT32.DLL USER32.DLL GDI32.DLL MSIMG32.DLL VERSION.DLL'
# Vista and later, but declared by the headers at 0x0501 (or reached by name):
# slim reader-writer locks, condition variables, one-time initialisation,
# fiber-local storage, the 64-bit tick count, the thread pool, file
# information by handle, symbolic links, the registry's tree and typed-value
# calls, and the other Vista kernel additions that code of this kind reaches
# for.
later='^(AcquireSRWLock|ReleaseSRWLock|TryAcquireSRWLock|InitializeSRWLock|InitializeConditionVariable|'
later+='SleepConditionVariable|WakeConditionVariable|WakeAllConditionVariable|InitOnce|Fls(Alloc|Free|GetValue|SetValue)$|'
later+='GetTickCount64$|CreateThreadpool|SubmitThreadpool|WaitForThreadpool|CloseThreadpool|SetThreadpool|TrySubmitThreadpool|'
later+='CallbackMayRunLong|FreeLibraryWhenCallbackReturns|GetFinalPathNameByHandle|GetFileInformationByHandleEx$|'
later+='SetFileInformationByHandle$|CreateSymbolicLink|CreateHardLinkTransacted|Reg[A-Za-z]*Tree|RegGetValue|'
later+='RegSetKeyValue|RegDeleteKeyEx|RegDeleteKeyValue|RegLoadMUIString|RegDisablePredefinedCacheEx|'
later+='GetLocaleInfoEx$|LCIDToLocaleName|LocaleNameToLCID|CompareStringEx$|GetUserDefaultLocaleName|'
later+='InterlockedCompareExchange64$|GetErrorMode$|QueryFullProcessImageName|CancelIoEx$|GetQueuedCompletionStatusEx|'
later+='CreateEventEx|CreateMutexEx|CreateSemaphoreEx|InitializeCriticalSectionEx$|GetCurrentProcessorNumber$|'
later+='Wow64DisableWow64FsRedirection|Wow64RevertWow64FsRedirection)'

status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# What XP's msvcrt exports: the names of mingw-w64's msvcr70 import library.
crt70=$("$cc" -print-file-name=libmsvcr70.a)
nm=$(command -v i686-w64-mingw32-nm || command -v nm)
if [ -f "$crt70" ]; then
  "$nm" "$crt70" 2>/dev/null | sed -n 's/^.* I __imp__\(.*\)$/\1/p' | sort -u >"$tmp/crt70"
fi
if [ ! -s "$tmp/crt70" ]; then
  echo "check-dll: no list of the XP C runtime's functions (libmsvcr70.a of the cross compiler)" >&2
  exit 1
fi

# The functions a header set declares, of those named in $1, one a line.
undeclared() {  # names-file version
  local names=$1 version=$2 src=$tmp/probe.c
  {
    printf '#include <windows.h>\n#include <objbase.h>\n#include <oleauto.h>\n#include <tlhelp32.h>\n'
    awk '{ printf "void *px_probe_%d = (void *)&%s;\n", NR, $0 }' "$names"
  } >"$src"
  { "$cc" -fsyntax-only -fmax-errors=0 -w -D_WIN32_WINNT="$version" -DWINVER="$version" "$src" 2>&1 || true; } |
    sed -n "s/^.*error: .\([A-Za-z_][A-Za-z0-9_]*\). undeclared.*$/\1/p" | sort -u
}

for bin in "$@"; do
  dump=$(LC_ALL=C "$objdump" -p "$bin")  # untranslated field names
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u)
  for name in $imports; do
    case " $allowed " in
      *" $name "*) ;;
      *) echo "check-dll: $bin imports $name, which is not a system library" >&2; status=1 ;;
    esac
  done
  if [ -z "$imports" ]; then
    echo "check-dll: no import table found in $bin" >&2
    status=1
    continue
  fi

  # "LIBRARY FUNCTION", one a line, for every function imported by name.
  printf '%s\n' "$dump" | awk '/DLL Name:/ { lib = toupper($3); next }
    /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ { print lib, $3 }' | sort -u >"$tmp/imports"
  awk '$1 != "MSVCRT.DLL" { print $2 }' "$tmp/imports" >"$tmp/system"
  awk '$1 == "MSVCRT.DLL" { print $2 }' "$tmp/imports" >"$tmp/crt"
  count=$(wc -l <"$tmp/imports")

  # Declared for Windows 10 but not for XP: newer than XP. Declared for
  # neither: the headers cannot tell, which is a failure too (name it in the
  # list above or find it declared).
  undeclared "$tmp/system" 0x0501 >"$tmp/not-xp"
  undeclared "$tmp/system" 0x0A00 >"$tmp/not-10"
  while read -r f; do
    [ -n "$f" ] || continue
    if grep -qx "$f" "$tmp/not-10"; then
      echo "check-dll: $bin imports $f, which the system headers do not declare: cannot tell its Windows version" >&2
    else
      echo "check-dll: $bin imports $f, which is newer than Windows XP SP3" >&2
    fi
    status=1
  done <"$tmp/not-xp"
  while read -r f; do
    grep -qx "$f" "$tmp/not-xp" && continue
    echo "check-dll: $bin imports $f, which is newer than Windows XP SP3 (the headers declare it for XP)" >&2
    status=1
  done < <(grep -E "$later" "$tmp/system" || true)
  while read -r f; do
    echo "check-dll: $bin imports $f from msvcrt, which XP's msvcrt lacks" >&2
    status=1
  done < <(sort -u "$tmp/crt" | comm -23 - "$tmp/crt70")

  summary="imports $(echo $imports) ($count functions, none newer than XP SP3)"
  case "$bin" in
    *.dll | *.DLL)
      # The name table of the export directory: lines "[   n] Name".
      exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
                sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]\{1,\}\([^[:space:]]*\)$/\1/p' | sort)
      expected=$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer)
      if [ "$exports" != "$expected" ]; then
        echo "check-dll: $bin exports:" >&2
        printf '  %s\n' $exports >&2
        echo "check-dll: expected exactly: $(echo $expected)" >&2
        status=1
      fi
      summary+="; exports $(echo $exports)"
      ;;
  esac
  [ "$status" -eq 0 ] && echo "check-dll: $(basename "$bin"): $summary"
done
exit "$status"
