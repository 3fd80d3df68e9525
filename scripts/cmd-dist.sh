# usage: dist [--out DIR] [--release]
# usage:                       release build of both architectures, packed for Windows
# usage:                       users as dist/tacemo-<version>-windows.zip and, for
# usage:                       64-bit Windows, dist/tacemo-<version>-windows-x64.msi (or in
# usage:                       DIR); --release (or TACEMO_RELEASE=1) refuses to pack without
# usage:                       TACEMO_PROJECT_URL
# shellcheck shell=bash
#
# Sourced by ./tacemo (with scripts/common.sh) and by the packages' tests, which
# pack the modules of an existing build with tacemo_dist_package and
# tacemo_dist_msi.

# What the package holds besides the modules and players, from packaging/.
TACEMO_DIST_TEXTS=(install.cmd uninstall.cmd tacemo-common.cmd README-Windows.txt LICENSE.txt)
# The developer kit, from the source tree, in both the zip and the MSI.
TACEMO_DIST_KIT=(include/tacemo/tacemo.h include/tacemo/tacemo_module.h
                 examples/README.txt examples/example_graph.h examples/example_output.h
                 examples/play_with_stats.cpp
                 examples/play_with_stats.exe.manifest examples/capture_wav.cpp
                 examples/hand_built_graph.cpp examples/play_with_stats_c.c
                 examples/CMakeLists.txt)
# The kit's files that a build lays out (cmake/kit.cmake): the IDL beside the
# headers, the CMake package and the pkg-config file, stamped with the version.
TACEMO_DIST_KIT_BUILT=(include/tacemo/tacemo.idl lib/cmake/Tacemo/TacemoConfig.cmake
                       lib/cmake/Tacemo/TacemoConfigVersion.cmake lib/pkgconfig/tacemo.pc)
# The installed-programs entry's links (ARPURLINFOABOUT, ARPHELPLINK) without
# TACEMO_PROJECT_URL: the project has no public page yet.
TACEMO_DIST_PLACEHOLDER_URL=https://tacemo.example.invalid/
TACEMO_DIST_URL="${TACEMO_PROJECT_URL:-$TACEMO_DIST_PLACEHOLDER_URL}"

# tacemo_dist_check_url: without TACEMO_PROJECT_URL, a warning on a line of its
# own, or with TACEMO_RELEASE=1 (dist --release) a refusal.
tacemo_dist_check_url() {
  [ -z "${TACEMO_PROJECT_URL:-}" ] && [ -z "${TACEMO_DIST_URL_CHECKED:-}" ] || return 0
  if [ "${TACEMO_RELEASE:-}" = 1 ]; then
    tacemo_die "dist: TACEMO_PROJECT_URL is not set: a release needs the project's page for the installed program's links. Run TACEMO_PROJECT_URL=https://... ./tacemo dist --release"
  fi
  printf '%s\n' "tacemo: warning: TACEMO_PROJECT_URL is not set: the installed program's links are the placeholder $TACEMO_DIST_PLACEHOLDER_URL; set it for a release: TACEMO_PROJECT_URL=https://... ./tacemo dist" >&2
}

# tacemo_dist_git: whether the sources are a git checkout of their own (a
# source tarball unpacked inside another checkout is not).
tacemo_dist_git() {
  local top
  top="$(git -C "$TACEMO_ROOT" rev-parse --show-toplevel 2>/dev/null)" || return 1
  [ "$(realpath "$top")" = "$(realpath "$TACEMO_ROOT")" ]
}

# tacemo_dist_epoch: the time every packed file, the zip and the MSI carry, so
# that one commit gives the same packages wherever it is built: the commit's
# time, else (a source tarball) SOURCE_DATE_EPOCH or CMakeLists.txt's time.
tacemo_dist_epoch() {
  tacemo_dist_git && git -C "$TACEMO_ROOT" log -1 --format=%ct && return 0
  [ -n "${SOURCE_DATE_EPOCH:-}" ] && { echo "$SOURCE_DATE_EPOCH"; return 0; }
  stat -c %Y "$TACEMO_ROOT/CMakeLists.txt"
}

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
  # The same sources give the same binaries: no link time in the PE headers,
  # no checkout path in the strings (__FILE__), and the type library's time
  # SOURCE_DATE_EPOCH (tacemo_dist_command sets it).
  tacemo_configure "$dir" "$arch" Release dist -DTACEMO_TESTS=OFF \
    "-DTACEMO_WIDL=$TACEMO_ROOT/scripts/widl-at-epoch.sh" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp" \
    "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp" \
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=$TACEMO_ROOT=." "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$TACEMO_ROOT=."
  tacemo_say "dist: building $arch (Release)"
  tacemo_cmake_build "$dir" "dist: building $arch" Tacemo tacemo-play
}

# tacemo_dist_stage X64_DIR X86_DIR STAGE VERSION: lays out in STAGE what the
# packages hold: x64\ and x86\ (module and player, without debug sections),
# the scripts and the read-me with CRLF, and the developer kit; every file and
# folder with the same mode and time (tacemo_dist_epoch).
tacemo_dist_stage() {
  local x64="$1" x86="$2" stage="$3" version="$4" arch dir file epoch
  epoch="$(tacemo_dist_epoch)"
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
  # Debug sections are of no use to users and make up most of a non-release
  # build. strip writes the PE header's time stamp: the epoch's.
  SOURCE_DATE_EPOCH="$epoch" x86_64-w64-mingw32-strip --strip-debug "$stage/x64/"*
  SOURCE_DATE_EPOCH="$epoch" i686-w64-mingw32-strip --strip-debug "$stage/x86/"*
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
  find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  find "$stage" -exec touch -h -d "@$epoch" {} +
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
  # Names in one order and times in UTC (zip writes local times): the same
  # stage gives the same bytes.
  (cd "$stage" && find "${TACEMO_DIST_TEXTS[@]}" x64 x86 include lib examples | LC_ALL=C sort |
    TZ=UTC zip -q -X -@ "$zip.part") || { rm -rf "$stage"; tacemo_die "dist: zip failed"; }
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

# tacemo_dist_name_guid < DATA: a name-based (SHA-1, version 5) GUID of what
# it reads: the same data always gives the same GUID.
tacemo_dist_name_guid() {
  local hash
  hash="$(sha1sum | cut -c1-32)"
  hash="${hash:0:12}5${hash:13:3}$(printf %x $(((0x${hash:16:1} & 3) | 8)))${hash:17:15}"
  printf '%s-%s-%s-%s-%s\n' "${hash:0:8}" "${hash:8:4}" "${hash:12:4}" "${hash:16:4}" \
    "${hash:20:12}" | tr a-f A-F
}

# tacemo_dist_product_code VERSION: the package's ProductCode, a name-based
# GUID of the version: a new one for each version, the same for every build
# of one version.
tacemo_dist_product_code() {
  printf 'Velostra Tacemo ProductCode %s' "$1" | tacemo_dist_name_guid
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

# tacemo_dist_check_respin VERSION: refuses to pack VERSION from other sources
# than those its release tag (vVERSION or VERSION) names: a commit of another
# tree, or uncommitted changes. Windows Installer takes a package of an
# installed version as the same product (its ProductCode comes from the
# version), so a second, different package of a released version would not
# go over it (error 1638; Wine's msiexec keeps the old files and exits 0).
# Without a tag of VERSION, a tag of a later version refuses it too: the
# package would be refused as a downgrade wherever that release is installed.
# The same sources always pack to the same bytes, so packing a tagged
# release again is allowed. Without git (a source tarball) nothing can be
# checked, and it says so.
tacemo_dist_check_respin() {
  local version="$1" tag tags head dirty="" later
  if ! tacemo_dist_git || ! git -C "$TACEMO_ROOT" rev-parse --verify -q HEAD >/dev/null 2>&1; then
    tacemo_say "dist: note: $TACEMO_ROOT is not a git checkout: whether a release of $version was tagged from other sources cannot be checked; packing anyway"
    return 0
  fi
  git -C "$TACEMO_ROOT" diff --quiet HEAD -- 2>/dev/null || dirty=1
  head="$(git -C "$TACEMO_ROOT" rev-parse 'HEAD^{tree}')"
  for tag in "v$version" "$version"; do
    git -C "$TACEMO_ROOT" rev-parse --verify -q "refs/tags/$tag" >/dev/null || continue
    if [ "$(git -C "$TACEMO_ROOT" rev-parse "refs/tags/$tag^{tree}")" != "$head" ]; then
      tacemo_die "dist: release $version is tagged ($tag) from other sources than HEAD: a second, different package of $version would not install over the released one. Raise the version in project() of CMakeLists.txt, or check out $tag to pack that release again"
    fi
    if [ -n "$dirty" ]; then
      tacemo_die "dist: release $version is tagged ($tag), and the tree has uncommitted changes: a package of them would differ from the released one and would not install over it. Commit them under a new version in project() of CMakeLists.txt, or stash them to pack $tag again"
    fi
    return 0
  done
  tags="$(git -C "$TACEMO_ROOT" tag --list 'v[0-9]*' '[0-9]*' | sed 's/^v//' | grep -E '^[0-9]+(\.[0-9]+)*$' || true)"
  later="$(printf '%s\n%s\n' "$tags" "$version" | grep -v '^$' | sort -V | tail -n 1)"
  [ "$later" = "$version" ] ||
    tacemo_die "dist: release $later is tagged, and $version is earlier: Windows Installer would refuse its package as a downgrade. Raise the version in project() of CMakeLists.txt above $later"
}

# tacemo_dist_harvest STAGE: what DllRegisterServer of STAGE's modules writes,
# as Registry table rows (tab-separated, without the Registry and
# Component_ columns) in STAGE/view64.rows and STAGE/view32.rows. Each
# module is registered as install.cmd does it (x64 with the 64-bit regsvr32,
# then x86 with the 32-bit one) in a scratch copy of the pristine prefix,
# and each view's HKLM\Software\Classes is compared before and after: what
# either registration wrote in a view belongs to that view's component
# (the type library key is shared, so the x64 module's path is in both).
# The modules' paths become [#Tacemo64] and [#Tacemo32], their folders
# [X64Dir] and [X86Dir] (with the trailing backslash of a folder property).
tacemo_dist_harvest() {
  local stage="$1" prefix template rc=0 view
  template="$(tacemo_wine_template)" || return 1
  prefix="$(mktemp -d "${TMPDIR:-/tmp}/tacemo-harvest.XXXXXX")"
  cp -a "$template/." "$prefix/"
  (
    tacemo_wine_env "$prefix"
    export_views() {
      for view in 64 32; do
        "$TACEMO_WINE64" reg export 'HKLM\Software\Classes' "$(tacemo_windows_path "$stage/$1-$view.reg")" \
          "/reg:$view" /y </dev/null >/dev/null 2>&1 9>&- || return 1
        # The 64-bit view holds the 32-bit one as Wow6432Node: that is the other view's.
        iconv -f UTF-16LE -t UTF-8 "$stage/$1-$view.reg" | tr -d '\r' |
          awk -v skip='Software\Classes\Wow6432Node' -f "$TACEMO_ROOT/scripts/reg-rows.awk" |
          LC_ALL=C sort >"$stage/$1-$view.rows" || return 1
      done
    }
    wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
    export_views before || exit 1
    "$TACEMO_WINE64" regsvr32 /s "$(tacemo_windows_path "$stage/x64/Tacemo.ax")" </dev/null \
      >/dev/null 2>&1 9>&- || exit 2
    "$TACEMO_WINE32" 'C:\windows\syswow64\regsvr32.exe' /s "$(tacemo_windows_path "$stage/x86/Tacemo.ax")" \
      </dev/null >/dev/null 2>&1 9>&- || exit 2
    export_views after || exit 1
  ) || rc=$?
  tacemo_wine_end_server "$prefix"
  rm -rf "$prefix"
  case "$rc" in
    0) ;;
    2) tacemo_say "dist: regsvr32 of the staged modules failed: nothing to harvest"; return 1 ;;
    *) tacemo_say "dist: exporting the registry of the harvest's prefix failed"; return 1 ;;
  esac
  local x64 x86 changed
  x64="$(tacemo_windows_path "$stage/x64/Tacemo.ax")"
  x86="$(tacemo_windows_path "$stage/x86/Tacemo.ax")"
  for view in 64 32; do
    # A registration that changed or removed a value there before could not
    # be taken back by removing rows.
    changed="$(LC_ALL=C comm -23 "$stage/before-$view.rows" "$stage/after-$view.rows")"
    [ -z "$changed" ] || { tacemo_say "dist: registering changed existing values in the $view-bit view: $changed"; return 1; }
    # Through the environment: awk -v would read the paths' backslashes as escapes.
    LC_ALL=C comm -13 "$stage/before-$view.rows" "$stage/after-$view.rows" |
      X64="$x64" X86="$x86" STAGE="$(tacemo_windows_path "$stage")" awk -F '\t' -v OFS='\t' '
        BEGIN { x64 = ENVIRON["X64"]; x86 = ENVIRON["X86"]; stage = ENVIRON["STAGE"] }
        function folder(path) { sub(/\\[^\\]*$/, "", path); return path }
        function number(hex,   n, i) {
          for (i = 1; i <= length(hex); i++) n = n * 16 + index("0123456789abcdef", tolower(substr(hex, i, 1))) - 1
          return n
        }
        # A key with no values is written only where none of its subkeys has one.
        $2 == "+" { empty[$1] = 1; next }
        { keys[$1] = 1; rows[++n] = $0 }
        END {
          for (key in empty) {
            leaf = 1
            for (other in keys) if (index(other, key "\\") == 1) leaf = 0
            if (leaf) print key, "+", ""
          }
          for (i = 1; i <= n; i++) {
            split(rows[i], f, "\t")
            type = substr(f[3], 1, index(f[3], ":") - 1)
            data = substr(f[3], index(f[3], ":") + 1)
            if (type != "sz" && type != "dword" && type != "hex") {
              print "a value of a type the Registry table is not given here: " rows[i] > "/dev/stderr"; bad = 1
            } else if (type == "dword") value = "#" number(data)
            else if (type == "hex") value = "#x" toupper(data)
            else if (data == x64) value = "[#Tacemo64]"
            else if (data == x86) value = "[#Tacemo32]"
            else if (data == folder(x64)) value = "[X64Dir]"
            else if (data == folder(x86)) value = "[X86Dir]"
            else if (index(tolower(data), tolower(stage)) > 0) {
              print "a value names the staging folder: " rows[i] > "/dev/stderr"; bad = 1
            } else {
              # Formatted text: brackets are escaped, a leading # doubled.
              value = ""
              for (j = 1; j <= length(data); j++) {
                c = substr(data, j, 1)
                value = value (c == "[" ? "[\\[]" : c == "]" ? "[\\]]" : c)
              }
              if (substr(value, 1, 1) == "#") value = "#" value
            }
            print f[1], f[2], value
          }
          exit bad
        }' | LC_ALL=C sort >"$stage/view$view.rows" || return 1
  done
  [ -s "$stage/view64.rows" ] && [ -s "$stage/view32.rows" ] ||
    { tacemo_say "dist: the modules' registration wrote nothing"; return 1; }
}

# tacemo_dist_registry_idt STAGE MSI: the package's Registry table (wixl's
# rows and the harvested ones) as an .idt file in STAGE/Registry.idt.
tacemo_dist_registry_idt() {
  local stage="$1" msi="$2" view component
  (cd "$stage" && msiinfo export "$msi" Registry) | tr -d '\r' >"$stage/Registry.idt" || return 1
  for view in 64 32; do
    component=Module64
    [ "$view" = 32 ] && component=Module32
    # Root 2: HKLM, in the view of the component's architecture.
    awk -F '\t' -v OFS='\t' -v view="$view" -v component="$component" \
      '{ printf "Harvest%s_%03d\t2\t%s\t%s\t%s\t%s\n", view, NR, $1, $2, $3, component }' \
      "$stage/view$view.rows" >>"$stage/Registry.idt"
  done
}

# STANDIN=1 turns each module's stand-in on once its registry rows are
# written, with that module's regsvr32 (DllInstall alone knows what it
# replaces and puts back, so no Registry row writes a TreatAs). Deferred in
# the system's context, since it writes HKLM: the command lines are formatted
# when the script is written. A failed on fails the installation, whose
# rollback turns both off again. The removal turns both off before the
# registry rows and files go, whatever STANDIN was, ignoring a failure: a
# removal must not fail for it, and off is harmless when it is off.
# Type 34 runs an executable from a folder; +64 ignores its exit code, +256
# is a rollback action, +1024 deferred, +2048 without impersonation.
TACEMO_DIST_STANDIN_SEQUENCE=(
  "StandInOff64	REMOVE=\"ALL\"	2596"
  "StandInOff32	REMOVE=\"ALL\"	2597"
  "StandInRollback64	STANDIN=1 AND NOT REMOVE	5001"
  "StandInRollback32	STANDIN=1 AND NOT REMOVE	5002"
  "StandInOn64	STANDIN=1 AND NOT REMOVE	5003"
  "StandInOn32	STANDIN=1 AND NOT REMOVE	5004"
)
tacemo_dist_standin_rows() {
  local on=' /s /n /i:standin ' off=' /u /s /n /i:standin ' row action condition sequence
  local regsvr64='"[System64Folder]regsvr32.exe"' regsvr32='"[SystemFolder]regsvr32.exe"'
  local actions=(
    "StandInOff64	3170	X64Dir	$regsvr64$off\"[#Tacemo64]\""
    "StandInOff32	3170	X86Dir	$regsvr32$off\"[#Tacemo32]\""
    "StandInRollback64	3426	X64Dir	$regsvr64$off\"[#Tacemo64]\""
    "StandInRollback32	3426	X86Dir	$regsvr32$off\"[#Tacemo32]\""
    "StandInOn64	3106	X64Dir	$regsvr64$on\"[#Tacemo64]\""
    "StandInOn32	3106	X86Dir	$regsvr32$on\"[#Tacemo32]\""
  )
  TACEMO_DIST_STANDIN_ROWS=()
  for row in "${actions[@]}"; do
    IFS=$'\t' read -r action type source target <<<"$row"
    TACEMO_DIST_STANDIN_ROWS+=(-q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('$action', $type, '$source', '$target')")
  done
  for row in "${TACEMO_DIST_STANDIN_SEQUENCE[@]}"; do
    IFS=$'\t' read -r action condition sequence <<<"$row"
    TACEMO_DIST_STANDIN_ROWS+=(-q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('$action', '$condition', $sequence)")
  done
}

# tacemo_dist_msi X64_DIR X86_DIR OUT_DIR [VERSION]: the Windows Installer
# package of the two builds; prints its path. VERSION (the builds' own by
# default) lets a test make a later package of the same files. The same
# builds and sources give the same bytes: the package code is a name-based
# GUID of the package's own content, and every time in it is the epoch's.
tacemo_dist_msi() {
  local x64="$1" x86="$2" out="$3" version="${4:-}" stage msi epoch
  tacemo_dist_msi_tools || exit "$TACEMO_EXIT_FAILURE"
  [ -n "$version" ] || version="$(tacemo_dist_built_version "$x64" "$x86")" || exit "$TACEMO_EXIT_FAILURE"
  (tacemo_dist_check_respin "$version") || exit "$TACEMO_EXIT_FAILURE"
  (tacemo_dist_check_url) || exit "$TACEMO_EXIT_FAILURE"
  mkdir -p "$out"
  stage="$(mktemp -d "${TMPDIR:-/tmp}/tacemo-msi.XXXXXX")"
  (tacemo_dist_stage "$x64" "$x86" "$stage" "$version") || { rm -rf "$stage"; exit "$TACEMO_EXIT_FAILURE"; }
  epoch="$(tacemo_dist_epoch)"
  msi="$out/tacemo-$version-windows-x64.msi"
  rm -f "$msi.part"
  # wixl stamps the summary with the time of the build; the cabinet takes the
  # staged files' times.
  (cd "$stage" && TZ=UTC wixl -a x64 -D Version="$version" \
    -D ProductCode="$(tacemo_dist_product_code "$version")" -D ProjectUrl="${TACEMO_PROJECT_URL:-$TACEMO_DIST_PLACEHOLDER_URL}" \
    -o "$msi.part" "$TACEMO_ROOT/packaging/tacemo.wxs") >"$stage/wixl.log" 2>&1 ||
    { cat "$stage/wixl.log" >&2; rm -rf "$stage" "$msi.part"; tacemo_die "dist: wixl failed"; }
  # wixl writes no registry rows of the modules' own registration: they are
  # harvested from it (tacemo_dist_harvest), so that Windows Installer writes,
  # repairs and removes them key by key. Nor does it take SetProperty: the
  # installed programs' entry gets its folder (ARPINSTALLLOCATION) from a
  # type 51 action once the folders are costed, and the 32-bit folder follows
  # a chosen INSTALLDIR (X86Dir, a private property) through a type 35 one
  # after them.
  # Nor file versions: without them Windows Installer treats the modules as
  # data files in repairs and upgrades, and inventories show none.
  tacemo_dist_harvest "$stage" && tacemo_dist_registry_idt "$stage" "$(realpath "$msi.part")" ||
    { rm -rf "$stage" "$msi.part"; tacemo_die "dist: harvesting the modules' registration failed"; }
  local versions=() entry fileVersion sequence
  for entry in Tacemo64:x64/Tacemo.ax Tacemo32:x86/Tacemo.ax Player64:x64/tacemo-play.exe \
    Player32:x86/tacemo-play.exe; do
    fileVersion="$(tacemo_dist_file_version "$stage/${entry#*:}")" ||
      { rm -rf "$stage" "$msi.part"; exit "$TACEMO_EXIT_FAILURE"; }
    versions+=(-q "UPDATE \`File\` SET \`Version\` = '$fileVersion' WHERE \`File\` = '${entry%%:*}'")
  done
  tacemo_dist_standin_rows
  # A property given on the command line reaches the system's part of the
  # installation only when it is listed as secure.
  local secure
  secure="$(msiinfo export "$msi.part" Property | tr -d '\r' |
    awk -F '\t' '$1 == "SecureCustomProperties" { print $2 }')"
  TACEMO_DIST_STANDIN_ROWS+=(-q "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}STANDIN' WHERE \`Property\` = 'SecureCustomProperties'")
  local folders=()
  for sequence in InstallExecuteSequence InstallUISequence; do
    folders+=(-q "INSERT INTO \`$sequence\` (\`Action\`, \`Sequence\`) VALUES ('SetDefaultInstallDir', 990)"
      -q "INSERT INTO \`$sequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('SetX86Dir', 'INSTALLDIR ~<> DefaultInstallDir', 1002)")
  done
  TZ=UTC msibuild "$msi.part" -i "$stage/Registry.idt" "${TACEMO_DIST_STANDIN_ROWS[@]}" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')" \
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetInstallLocation', 1001)" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetDefaultInstallDir', 51, 'DefaultInstallDir', '[ProgramFiles64Folder]Velostra Tacemo\\')" \
    -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetX86Dir', 35, 'X86Dir', '[INSTALLDIR]x86')" \
    "${folders[@]}" "${versions[@]}" >"$stage/msibuild.log" 2>&1 ||
    { cat "$stage/msibuild.log" >&2; rm -rf "$stage" "$msi.part"; tacemo_die "dist: msibuild failed"; }
  # The summary last: its package code is the GUID of the package as it is
  # with a nil one, and both its times are the epoch's.
  tacemo_dist_summary "$stage" "$msi.part" "00000000-0000-0000-0000-000000000000" "$epoch" &&
    tacemo_dist_summary "$stage" "$msi.part" "$(tacemo_dist_name_guid <"$msi.part")" "$epoch" ||
    { cat "$stage/msibuild.log" >&2; rm -rf "$stage" "$msi.part"; tacemo_die "dist: setting the summary failed"; }
  mv -f "$msi.part" "$msi"
  rm -rf "$stage"
  echo "$msi"
}

# tacemo_dist_summary STAGE MSI CODE EPOCH: MSI's summary with package code
# CODE, and created and saved at EPOCH.
tacemo_dist_summary() {
  local stage="$1" msi="$2" time
  time="$(TZ=UTC date -d "@$4" '+%Y/%m/%d %H:%M:%S')"
  mkdir -p "$stage/summary"
  (cd "$stage/summary" && msiinfo export "$(realpath "$msi")" _SummaryInformation) | tr -d '\r' |
    awk -F '\t' -v OFS='\t' -v code="{$3}" -v time="$time" \
      '$1 == 9 { $2 = code } $1 == 12 || $1 == 13 { $2 = time } { print }' \
      >"$stage/summary/_SummaryInformation.idt" || return 1
  TZ=UTC msibuild "$msi" -i "$stage/summary/_SummaryInformation.idt" >"$stage/msibuild.log" 2>&1
}

tacemo_dist_command() {
  TACEMO_COMMAND=dist
  local out="$TACEMO_ROOT/dist" arch zip msi
  while [ $# -gt 0 ]; do
    case "$1" in
      --out) out="$(tacemo_option_value "$@")"; shift 2 ;;
      --release) export TACEMO_RELEASE=1; shift ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  tacemo_ensure_setup
  tacemo_dist_msi_tools || exit "$TACEMO_EXIT_FAILURE"
  (tacemo_dist_check_url) || exit "$TACEMO_EXIT_FAILURE"
  TACEMO_DIST_URL_CHECKED=1  # said once, before the build
  export SOURCE_DATE_EPOCH
  SOURCE_DATE_EPOCH="$(tacemo_dist_epoch)"
  for arch in "${TACEMO_ARCHS[@]}"; do tacemo_dist_build "$arch"; done
  # Before the zip, so that a refused re-spin leaves the output folder as it was.
  (tacemo_dist_check_respin "$(tacemo_dist_built_version "$TACEMO_BUILD_DIR/release-x64" \
    "$TACEMO_BUILD_DIR/release-x86")") || exit "$TACEMO_EXIT_FAILURE"
  zip="$(tacemo_dist_package "$TACEMO_BUILD_DIR/release-x64" "$TACEMO_BUILD_DIR/release-x86" "$out")"
  tacemo_say "dist: $zip"
  msi="$(tacemo_dist_msi "$TACEMO_BUILD_DIR/release-x64" "$TACEMO_BUILD_DIR/release-x86" "$out")"
  tacemo_say "dist: $msi"
}
