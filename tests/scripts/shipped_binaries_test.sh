#!/usr/bin/env bash
# What ships (Tacemo.ax, tacemo-play.exe) carries nothing from tests/: no
# symbol of the doubles' or GoogleTest's `testing` namespaces, in this tree's
# binaries and in a release-style build configured without the tests on a
# machine without GoogleTest (its source folder made not to exist).
#
# shipped_binaries_test.sh --root SRC --tree DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=test_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"
read_options "root tree arch work" "$@"


nm=x86_64-w64-mingw32-nm
[ "$arch" = x86 ] && nm=i686-w64-mingw32-nm
rm -rf "$work"
mkdir -p "$work"

# no_test_symbols DIR: its shipped binaries exist and name nothing in `testing`.
no_test_symbols() {
  local file found
  for file in Tacemo.ax tacemo-play.exe; do
    [ -f "$1/$file" ] || fail "$1/$file is missing"
    found="$("$nm" -C "$1/$file" | grep -E '(^|[^A-Za-z_])testing::' | head -5 || true)"
    [ -z "$found" ] || fail "$file links test code:"$'\n'"$found"
  done
}

begin "this tree's binaries"
no_test_symbols "$tree"

begin "configuring without GoogleTest fails while the tests are on"
configure=(cmake -S "$root" -DCMAKE_BUILD_TYPE=Release
           -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake"
           -DTACEMO_GTEST_SOURCE="$work/no-googletest")
if "${configure[@]}" -B "$work/with-tests" >"$work/with-tests.log" 2>&1; then
  fail "configured with the tests on and no GoogleTest (so the next step proves nothing)"
fi
grep -q 'GoogleTest sources not found' "$work/with-tests.log" ||
  fail "not refused for GoogleTest: $(tail -5 "$work/with-tests.log")"

begin "configuring and building the shipped targets with TACEMO_TESTS=OFF"
"${configure[@]}" -B "$work/release" -DTACEMO_TESTS=OFF >"$work/release.log" 2>&1 ||
  fail "configure failed: $(tail -10 "$work/release.log")"
[ ! -e "$work/release/googletest" ] || fail "GoogleTest was configured all the same"
cmake --build "$work/release" -j "${TACEMO_JOBS:-3}" --target Tacemo tacemo-play \
  >>"$work/release.log" 2>&1 || fail "build failed: $(grep -E 'error' "$work/release.log" | head -5)"
no_test_symbols "$work/release"

rm -rf "$work/with-tests" "$work/release"
echo "PASS"
