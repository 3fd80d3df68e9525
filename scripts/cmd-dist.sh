# usage: dist [--out DIR]      release build of both architectures, packed for Windows
# usage:                       users as dist/tacemo-<version>-windows.zip (or in DIR)
# shellcheck shell=bash
#
# Sourced by ./tacemo (with scripts/common.sh) and by the package's test, which
# packs the modules of an existing build with tacemo_dist_package.

# What the package holds besides the modules and players, from packaging/.
TACEMO_DIST_TEXTS=(install.cmd uninstall.cmd README-Windows.txt)

# tacemo_dist_version BUILD_DIR: the version the binaries in BUILD_DIR were built
# with, from the project() call that CMake recorded.
tacemo_dist_version() {
  local version
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt" 2>/dev/null)"
  [ -n "$version" ] || tacemo_die "dist: no project version in $1/CMakeCache.txt"
  echo "$version"
}

# tacemo_dist_build ARCH: a release build of the shipped targets only, in a
# directory of its own so that the development build keeps its configuration.
tacemo_dist_build() {
  local arch="$1" dir="$TACEMO_BUILD_DIR/release-$1"
  tacemo_configure "$dir" "$arch" Release dist
  tacemo_say "dist: building $arch (Release)"
  tacemo_cmake_build "$dir" "dist: building $arch" Tacemo tacemo-play
}

# tacemo_dist_package X64_DIR X86_DIR OUT_DIR: packs the two builds' modules and
# players with the scripts and the read-me; prints the zip's path.
tacemo_dist_package() {
  local x64="$1" x86="$2" out="$3" version stage arch file zip
  version="$(tacemo_dist_version "$x64")"
  [ "$(tacemo_dist_version "$x86")" = "$version" ] ||
    tacemo_die "dist: $x64 and $x86 were built from different versions"
  for arch in x64 x86; do
    local dir="$x64"
    [ "$arch" = x86 ] && dir="$x86"
    for file in Tacemo.ax tacemo-play.exe; do
      [ -f "$dir/$file" ] || tacemo_die "dist: $dir/$file is missing"
    done
  done
  mkdir -p "$out"
  stage="$(mktemp -d "${TMPDIR:-/tmp}/tacemo-dist.XXXXXX")"
  mkdir -p "$stage/x64" "$stage/x86"
  cp "$x64/Tacemo.ax" "$x64/tacemo-play.exe" "$stage/x64/"
  cp "$x86/Tacemo.ax" "$x86/tacemo-play.exe" "$stage/x86/"
  # Debug sections are of no use to users and make up most of a non-release build.
  x86_64-w64-mingw32-strip --strip-debug "$stage/x64/"*
  i686-w64-mingw32-strip --strip-debug "$stage/x86/"*
  # Windows' own tools want CRLF, whatever line endings the checkout has.
  for file in "${TACEMO_DIST_TEXTS[@]}"; do
    sed -e "s/@TACEMO_VERSION@/$version/g" -e 's/\r*$/\r/' \
      "$TACEMO_ROOT/packaging/$file" >"$stage/$file"
  done
  zip="$out/tacemo-$version-windows.zip"
  rm -f "$zip.part"
  (cd "$stage" && zip -q -X -r "$zip.part" "${TACEMO_DIST_TEXTS[@]}" x64 x86) ||
    { rm -rf "$stage"; tacemo_die "dist: zip failed"; }
  mv -f "$zip.part" "$zip"
  rm -rf "$stage"
  echo "$zip"
}

tacemo_dist_command() {
  TACEMO_COMMAND=dist
  local out="$TACEMO_ROOT/dist" arch zip
  while [ $# -gt 0 ]; do
    case "$1" in
      --out) out="$(tacemo_option_value "$@")"; shift 2 ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  tacemo_ensure_setup
  for arch in "${TACEMO_ARCHS[@]}"; do tacemo_dist_build "$arch"; done
  zip="$(tacemo_dist_package "$TACEMO_BUILD_DIR/release-x64" "$TACEMO_BUILD_DIR/release-x86" "$out")"
  tacemo_say "dist: $zip"
}
