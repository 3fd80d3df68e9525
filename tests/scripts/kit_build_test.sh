#!/usr/bin/env bash
# The developer kit as its users build with it: the shipped examples
# configured on their own with find_package(Tacemo) from the kit's files,
# the C example compiled with what pkg-config says of tacemo.pc, and both
# programs played through the built Tacemo.ax with nothing registered.
#
# kit_build_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

tree="$build/$arch"
kit="$tree/kit"
triplet=x86_64-w64-mingw32
[ "$arch" = x86 ] && triplet=i686-w64-mingw32
[ -f "$kit/lib/cmake/Tacemo/TacemoConfig.cmake" ] || fail "no kit in $kit"

# As the kit's users have it: its own files and the examples that the packages
# ship (the list ./tacemo dist packs), nothing else of the source tree.
begin "the examples from the kit's CMake package"
# shellcheck source=../../scripts/cmd-dist.sh
source "$root/scripts/cmd-dist.sh"
mkdir -p "$work/examples"
for file in "${TACEMO_DIST_KIT[@]}"; do
  case "$file" in examples/*) cp "$root/$file" "$work/examples/" ;; esac
done
cp -r "$kit" "$work/kit"
cmake -S "$work/examples" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
  -DCMAKE_PREFIX_PATH="$work/kit" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 ||
  fail "configure: $(tail -5 "$work/configure.log")"
cmake --build "$work/build" -j 4 >"$work/build.log" 2>&1 || fail "build: $(grep -m5 error "$work/build.log")"
for exe in play_with_stats play_with_stats_c capture_wav hand_built_graph; do
  [ -f "$work/build/$exe.exe" ] || fail "$exe.exe was not built"
done
echo "ok"

begin "a version the kit is not is refused"
sed -i 's/find_package(Tacemo 1.0 CONFIG REQUIRED)/find_package(Tacemo 2.0 CONFIG REQUIRED)/' \
  "$work/examples/CMakeLists.txt"
if cmake -S "$work/examples" -B "$work/build2" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$arch.cmake" \
  -DCMAKE_PREFIX_PATH="$work/kit" >"$work/configure2.log" 2>&1; then
  fail "a kit of version 1 met a request for 2.0"
fi
echo "ok"

begin "the C example from pkg-config"
command -v pkg-config >/dev/null || fail "pkg-config is missing (./tacemo setup installs it)"
read -r -a flags < <(PKG_CONFIG_PATH="$work/kit/lib/pkgconfig" pkg-config --cflags --libs tacemo)
"$triplet-gcc-posix" -std=c99 -Wall -Wextra -pedantic -Werror -DUNICODE -D_UNICODE -municode -static \
  "$root/examples/play_with_stats_c.c" -o "$work/c.exe" "${flags[@]}" ||
  fail "gcc with $(printf '%s ' "${flags[@]}")"
echo "ok: ${flags[*]}"

begin "both play a WAV through the unregistered module"
write_wav "$work/tone.wav" 5
wine="$(tacemo_wine_for "$arch")"
module="$(winepath -w "$tree/Tacemo.ax" 2>/dev/null)"
for exe in "$work/build/play_with_stats_c.exe" "$work/c.exe" "$work/build/play_with_stats.exe"; do
  status=0
  "$wine" "$exe" --module "$module" "$(winepath -w "$work/tone.wav" 2>/dev/null)" \
    >"$work/out.txt" 2>&1 </dev/null || status=$?
  [ "$status" = 0 ] || fail "${exe##*/}: exit $status: $(cat "$work/out.txt")"
  grep -q "EC_COMPLETE" "$work/out.txt" || fail "${exe##*/}: $(cat "$work/out.txt")"
done
echo "ok"

rm -rf "$work"
echo "PASS"
