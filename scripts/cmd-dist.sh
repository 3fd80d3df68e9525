# usage: dist [--out DIR]      release build of both architectures, packed for Windows
# usage:                       users as dist/tacemo-<version>-windows.zip and, for
# usage:                       64-bit Windows, dist/tacemo-<version>-windows-x64.msi (or in DIR)
# shellcheck shell=bash
#
# Sourced by ./tacemo (with scripts/common.sh) and by the packages' tests, which
# pack the modules of an existing build with tacemo_dist_package and
# tacemo_dist_msi.

# What the package holds besides the modules and players, from packaging/.
TACEMO_DIST_TEXTS=(install.cmd uninstall.cmd tacemo-common.cmd README-Windows.txt LICENSE.txt)
# The developer kit, from the source tree, in both the zip and the MSI.
TACEMO_DIST_KIT=(include/tacemo/tacemo.h include/tacemo/tacemo_module.h
                 examples/README.txt examples/example_output.h examples/play_with_stats.cpp
                 examples/play_with_stats.exe.manifest examples/capture_wav.cpp
                 examples/play_with_stats_c.c examples/CMakeLists.txt)
# The kit's files that a build lays out (cmake/kit.cmake): the IDL beside the
# headers, the CMake package and the pkg-config file, stamped with the version.
TACEMO_DIST_KIT_BUILT=(include/tacemo/tacemo.idl lib/cmake/Tacemo/TacemoConfig.cmake
                       lib/cmake/Tacemo/TacemoConfigVersion.cmake lib/pkgconfig/tacemo.pc)
# The installed-programs entry's links (ARPURLINFOABOUT, ARPHELPLINK). The
# project has no public page yet: set TACEMO_PROJECT_URL for a release.
TACEMO_DIST_URL="${TACEMO_PROJECT_URL:-https://tacemo.example.invalid/}"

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
  tacemo_configure "$dir" "$arch" Release dist -DTACEMO_TESTS=OFF
  tacemo_say "dist: building $arch (Release)"
  tacemo_cmake_build "$dir" "dist: building $arch" Tacemo tacemo-play
}

# tacemo_dist_stage X64_DIR X86_DIR STAGE VERSION: lays out in STAGE what the
# packages hold: x64\ and x86\ (module and player, without debug sections),
# the scripts and the read-me with CRLF, and the developer kit.
tacemo_dist_stage() {
  local x64="$1" x86="$2" stage="$3" version="$4" arch dir file
  for arch in x64 x86; do
    dir="$x64"
    [ "$arch" = x86 ] && dir="$x86"
    for file in Tacemo.ax tacemo-play.exe; do
      [ -f "$dir/$file" ] || tacemo_die "dist: $dir/$file is missing"
    done
  done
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
  for file in "${TACEMO_DIST_KIT[@]}"; do
    mkdir -p "$stage/$(dirname "$file")"
    sed -e 's/\r*$/\r/' "$TACEMO_ROOT/$file" >"$stage/$file"
  done
  for file in "${TACEMO_DIST_KIT_BUILT[@]}"; do
    [ -f "$x64/kit/$file" ] || tacemo_die "dist: $x64/kit/$file is missing"
    mkdir -p "$stage/$(dirname "$file")"
    sed -e 's/\r*$/\r/' "$x64/kit/$file" >"$stage/$file"
  done
  cp "$TACEMO_ROOT/packaging/tacemo.ico" "$stage/"
}

# tacemo_dist_built_version X64_DIR X86_DIR: the version both builds were made with.
tacemo_dist_built_version() {
  local version
  version="$(tacemo_dist_version "$1")"
  [ "$(tacemo_dist_version "$2")" = "$version" ] ||
    tacemo_die "dist: $1 and $2 were built from different versions"
  echo "$version"
}

# tacemo_dist_package X64_DIR X86_DIR OUT_DIR: packs the two builds' modules and
# players with the scripts, the read-me and the developer kit; prints the zip's path.
tacemo_dist_package() {
  local x64="$1" x86="$2" out="$3" version stage zip
  version="$(tacemo_dist_built_version "$x64" "$x86")" || exit "$TACEMO_EXIT_FAILURE"
  mkdir -p "$out"
  stage="$(mktemp -d "${TMPDIR:-/tmp}/tacemo-dist.XXXXXX")"
  (tacemo_dist_stage "$x64" "$x86" "$stage" "$version") || { rm -rf "$stage"; exit "$TACEMO_EXIT_FAILURE"; }
  zip="$out/tacemo-$version-windows.zip"
  rm -f "$zip.part"
  (cd "$stage" && zip -q -X -r "$zip.part" "${TACEMO_DIST_TEXTS[@]}" x64 x86 include lib examples) ||
    { rm -rf "$stage"; tacemo_die "dist: zip failed"; }
  mv -f "$zip.part" "$zip"
  rm -rf "$stage"
  echo "$zip"
}

# Windows Installer package ----------------------------------------------------

# tacemo_dist_msi_tools: dies naming the Debian packages when wixl or msibuild is absent.
tacemo_dist_msi_tools() {
  local missing=""
  command -v wixl >/dev/null || missing+=" wixl (Debian package wixl)"
  command -v msibuild >/dev/null || missing+=" msibuild (Debian package msitools)"
  [ -z "$missing" ] && return 0
  tacemo_die "dist: the MSI needs${missing}: run ./tacemo setup, or apt-get install wixl msitools"
}

# tacemo_dist_product_code VERSION: the package's ProductCode, a name-based
# (SHA-1) GUID of the version: a new one for each version, the same for every
# build of one version.
tacemo_dist_product_code() {
  local hash
  hash="$(printf 'Velostra Tacemo ProductCode %s' "$1" | sha1sum | cut -c1-32)"
  hash="${hash:0:12}5${hash:13:3}$(printf %x $(((0x${hash:16:1} & 3) | 8)))${hash:17:15}"
  printf '%s-%s-%s-%s-%s\n' "${hash:0:8}" "${hash:8:4}" "${hash:12:4}" "${hash:16:4}" \
    "${hash:20:12}" | tr a-f A-F
}

# tacemo_dist_file_version FILE: the file version (a.b.c.d) of FILE's version
# resource, read from its VS_FIXEDFILEINFO as Windows Installer reads it.
tacemo_dist_file_version() {
  local offset words
  offset="$(LC_ALL=C grep -obUaP '\xBD\x04\xEF\xFE' "$1" | head -n 1 | cut -d: -f1)"
  [ -n "$offset" ] || tacemo_die "dist: $1 has no version resource"
  # Past the signature: the structure's version, then FileVersionMS and LS.
  read -r -a words < <(od -An -tu4 -j $((offset + 8)) -N8 "$1")
  echo "$((words[0] >> 16)).$((words[0] & 65535)).$((words[1] >> 16)).$((words[1] & 65535))"
}

# tacemo_dist_check_respin OUT_DIR VERSION: refuses a package of VERSION when
# OUT_DIR already holds one of that version or a later one. Windows Installer
# takes a package of the installed version as the same product (its
# ProductCode comes from the version), so a rebuilt one cannot go over a
# released one (error 1638; Wine's msiexec keeps the old files and exits 0),
# and an earlier one is refused as a downgrade.
tacemo_dist_check_respin() {
  local out="$1" version="$2" package built
  for package in "$out"/tacemo-*-windows-x64.msi; do
    [ -f "$package" ] || continue
    built="${package##*/tacemo-}"
    built="${built%-windows-x64.msi}"
    [ "$(printf '%s\n%s\n' "$built" "$version" | sort -V | tail -n 1)" = "$version" ] &&
      [ "$built" != "$version" ] && continue
    tacemo_die "dist: $package is already built; a package of version $version would not install over it. Raise the version in project() of CMakeLists.txt (or delete that package if it was never released)"
  done
}

# tacemo_dist_msi X64_DIR X86_DIR OUT_DIR [VERSION]: the Windows Installer
# package of the two builds; prints its path. VERSION (the builds' own by
# default) lets a test make a later package of the same files.
tacemo_dist_msi() {
  local x64="$1" x86="$2" out="$3" version="${4:-}" stage msi
  tacemo_dist_msi_tools || exit "$TACEMO_EXIT_FAILURE"
  [ -n "$version" ] || version="$(tacemo_dist_built_version "$x64" "$x86")" || exit "$TACEMO_EXIT_FAILURE"
  (tacemo_dist_check_respin "$out" "$version") || exit "$TACEMO_EXIT_FAILURE"
  mkdir -p "$out"
  stage="$(mktemp -d "${TMPDIR:-/tmp}/tacemo-msi.XXXXXX")"
  (tacemo_dist_stage "$x64" "$x86" "$stage" "$version") || { rm -rf "$stage"; exit "$TACEMO_EXIT_FAILURE"; }
  msi="$out/tacemo-$version-windows-x64.msi"
  rm -f "$msi.part"
  (cd "$stage" && wixl -a x64 -D Version="$version" \
    -D ProductCode="$(tacemo_dist_product_code "$version")" -D ProjectUrl="$TACEMO_DIST_URL" \
    -o "$msi.part" "$TACEMO_ROOT/packaging/tacemo.wxs") >"$stage/wixl.log" 2>&1 ||
    { cat "$stage/wixl.log" >&2; rm -rf "$stage" "$msi.part"; tacemo_die "dist: wixl failed"; }
  # wixl writes no self-registration: DllRegisterServer is what writes the
  # mapper's entry, and it runs in the view of each module's component. Nor
  # does it take SetProperty: the installed programs' entry gets its folder
  # (ARPINSTALLLOCATION) from a type 51 action once the folders are costed.
  # Nor file versions: without them Windows Installer treats the modules as
  # data files in repairs and upgrades, and inventories show none.
  local versions=() entry fileVersion
  for entry in Tacemo64:x64/Tacemo.ax Tacemo32:x86/Tacemo.ax Player64:x64/tacemo-play.exe \
    Player32:x86/tacemo-play.exe; do
    fileVersion="$(tacemo_dist_file_version "$stage/${entry#*:}")" ||
      { rm -rf "$stage" "$msi.part"; exit "$TACEMO_EXIT_FAILURE"; }
    versions+=(-q "UPDATE \`File\` SET \`Version\` = '$fileVersion' WHERE \`File\` = '${entry%%:*}'")
  done
  msibuild "$msi.part" -q "CREATE TABLE \`SelfReg\` (\`File_\` CHAR(72) NOT NULL, \`Cost\` SHORT PRIMARY KEY \`File_\`)" \
    -q "INSERT INTO \`SelfReg\` (\`File_\`, \`Cost\`) VALUES ('Tacemo64', 0)" \
    -q "INSERT INTO \`SelfReg\` (\`File_\`, \`Cost\`) VALUES ('Tacemo32', 0)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SelfUnregModules', 2200)" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SelfRegModules', 6500)" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetInstallLocation', 1001)" \
    "${versions[@]}" \
    >"$stage/msibuild.log" 2>&1 ||
    { cat "$stage/msibuild.log" >&2; rm -rf "$stage" "$msi.part"; tacemo_die "dist: msibuild failed"; }
  mv -f "$msi.part" "$msi"
  rm -rf "$stage"
  echo "$msi"
}

tacemo_dist_command() {
  TACEMO_COMMAND=dist
  local out="$TACEMO_ROOT/dist" arch zip msi
  while [ $# -gt 0 ]; do
    case "$1" in
      --out) out="$(tacemo_option_value "$@")"; shift 2 ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  tacemo_ensure_setup
  tacemo_dist_msi_tools || exit "$TACEMO_EXIT_FAILURE"
  for arch in "${TACEMO_ARCHS[@]}"; do tacemo_dist_build "$arch"; done
  # Before the zip, so that a refused re-spin leaves the output folder as it was.
  (tacemo_dist_check_respin "$out" "$(tacemo_dist_built_version "$TACEMO_BUILD_DIR/release-x64" \
    "$TACEMO_BUILD_DIR/release-x86")") || exit "$TACEMO_EXIT_FAILURE"
  zip="$(tacemo_dist_package "$TACEMO_BUILD_DIR/release-x64" "$TACEMO_BUILD_DIR/release-x86" "$out")"
  tacemo_say "dist: $zip"
  msi="$(tacemo_dist_msi "$TACEMO_BUILD_DIR/release-x64" "$TACEMO_BUILD_DIR/release-x86" "$out")"
  tacemo_say "dist: $msi"
}
