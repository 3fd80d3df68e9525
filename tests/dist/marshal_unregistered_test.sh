#!/usr/bin/env bash
# The kit's interfaces marshaled from an STA to the MTA with Tacemo.ax not
# registered: by the shipped manifest beside the program, and by
# tacemo_module.h's per-apartment proxy registration.
#
# marshal_unregistered_test.sh --root SRC --build DIR --arch A --work DIR --program EXE
set -euo pipefail

program=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --program) program="$2"; shift 2 ;;
    *) args+=("$1" "$2"); shift 2 ;;
  esac
done
# shellcheck source=../scripts/script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/script_test_support.sh" "${args[@]}"

tree="$build/$arch"
wine="$(tacemo_wine_for "$arch")"
regsvr32=regsvr32
[ "$arch" = x86 ] && regsvr32='C:\windows\syswow64\regsvr32.exe'
winpath() { winepath -w "$1" 2>/dev/null; }

begin "nothing registered"
# Other tests leave the build's module registered; this one needs it gone.
"$wine" "$regsvr32" /u /s "$(winpath "$tree/Tacemo.ax")" </dev/null >/dev/null 2>&1 || true
mkdir -p "$work/app"
cp "$program" "$tree/Tacemo.ax" "$work/app/"
exe="$work/app/${program##*/}"

begin "by the module's per-apartment proxy registration"
status=0
"$wine" "$exe" --module "$(winpath "$work/app/Tacemo.ax")" >"$work/module.out" 2>&1 </dev/null ||
  status=$?
cat "$work/module.out"
[ "$status" = 0 ] || fail "exit $status"

begin "without the manifest, the filter is not even found"
status=0
"$wine" "$exe" --manifest >"$work/none.out" 2>&1 </dev/null || status=$?
[ "$status" != 0 ] || fail "the filter was created with nothing registered and no manifest"

begin "by the shipped manifest beside the program"
cp "$root/examples/play_with_stats.exe.manifest" "$exe.manifest"
status=0
"$wine" "$exe" --manifest >"$work/manifest.out" 2>&1 </dev/null || status=$?
cat "$work/manifest.out"
[ "$status" = 0 ] || fail "exit $status"

rm -rf "$work"
echo "PASS"
