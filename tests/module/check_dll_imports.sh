#!/usr/bin/env bash
# usage: check_dll_imports.sh OBJDUMP MODULE
# The module exports exactly its five entry points, by undecorated name, and
# imports nothing but the system DLLs it is allowed: a user installs the one
# file, with no compiler runtime beside it, and the automation library is
# loaded only at run time. rpcrt4 runs the proxy/stub of the kit's interfaces.
set -euo pipefail
objdump="$1"
module="$2"

dump="$("$objdump" -p "$module")" || { echo "FAIL: $objdump -p $module failed"; exit 1; }
status=0

exports="$(awk '/^\[Ordinal\/Name Pointer\] Table/ {inside = 1; next}
                inside && /^[[:space:]]*$/ {exit}
                inside {print $NF}' <<<"$dump" | sort)"
expected="$(printf '%s\n' DllCanUnloadNow DllGetClassObject DllInstall DllMain \
            DllRegisterServer DllUnregisterServer | sort)"
if [ "$exports" != "$expected" ]; then
  echo "FAIL: exports of $module are:"
  echo "${exports:-<none>}"
  echo "expected exactly:"
  echo "$expected"
  status=1
fi

imports="$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump" | tr -d '\r')"
if [ -z "$imports" ]; then
  echo "FAIL: no import table found in $module"
  status=1
fi
while read -r dll; do
  [ -n "$dll" ] || continue
  case "${dll,,}" in
    kernel32.dll | user32.dll | advapi32.dll | ole32.dll | rpcrt4.dll | winmm.dll | msvcrt.dll) ;;
    *)
      echo "FAIL: $module imports $dll (allowed: kernel32, user32, advapi32, ole32, rpcrt4, winmm, msvcrt)"
      status=1
      ;;
  esac
done <<<"$imports"

if [ $status = 0 ]; then
  echo "$module: exports" $exports
  echo "$module: imports" $imports
fi
exit $status
