#!/usr/bin/env bash
# The Windows Installer package and the developer kit, tried under the
# platform's own msiexec in a prefix of their own (copied from the template),
# one case per run:
#
# msi_test.sh CASE --root SRC --x64 DIR --x86 DIR --version V --work DIR
#   prepare      packs the package of version V and of the next patch
#                version from the two builds, and makes the prefix
#   finish       stops the prefix's wineserver
#   contents     the package's tables: codes, conditions, the registry rows,
#                file versions, the folders, the remembered folder, icon and links
#   same         packing again gives the same bytes (zip and MSI)
#   respin       in a scratch clone: a version whose release tag names other
#                sources (or an earlier version than a tagged one) is refused
#   links        without TACEMO_PROJECT_URL: a warning, and a refusal for a release
#   registry     an install writes in both views what regsvr32 of its modules
#                writes, and its removal takes all of it away
#   install      silent install: files (the 32-bit ones under Program Files
#                (x86)), both registry views, the mapper, both players, the list
#                of installed programs, the remembered folder
#   folder       INSTALLDIR to a folder named outside ASCII (the 32-bit files in
#                its x86\), then upgrade, repair and uninstall with no property
#                given: nothing left
#   upgrade      the next version over V leaves one installation, in V's
#                folder whatever INSTALLDIR says; V over it is refused
#   standin      STANDIN=1 turns the stand-in on in both views, its removal
#                puts the registry back as it was (a foreign TreatAs too); an
#                install without it leaves it off
#   repair       a repair restores deleted modules and their registration
#   uninstall    leaves nothing: files, folders, either registry view, the mapper
#   over-zip     over a zip installation, and what its removal leaves: what
#                the README says, and install.cmd mends it
#   refuse32     32-bit Windows refuses the package (error 1633)
#   kit-example  the kit's example plays through the installed filter
#   kit-module   the example's --module (tacemo_module.h) plays with nothing registered
#   kit-manifest the example plays through its registration-free manifest
#
# The cases after "prepare" share its packages and prefix, so CTest runs them
# one at a time; each starts and ends with nothing installed.
set -euo pipefail

case_name="${1:?usage: msi_test.sh CASE --root SRC --x64 DIR --x86 DIR --version V --work DIR}"
shift
# shellcheck source=package_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/package_test_lib.sh"
package_test_setup msi_test "$@"
shared="$work"

# Without wixl or msitools the package cannot be made: a failure that names them.
if ! tools_message="$( (tacemo_dist_msi_tools) 2>&1)"; then
  echo "FAIL: $tools_message"
  exit 1
fi

next_version="${version%.*}.$((${version##*.} + 1))"
msi="$shared/out/tacemo-$version-windows-x64.msi"
next_msi="$shared/out/tacemo-$next_version-windows-x64.msi"
prefix="$shared/prefix"
work="$shared/$case_name"
out="$work/last-output.txt"
wav="$shared/silence.wav"
upgrade_code='{C4216858-1C78-48A4-AC35-B102E3BC2D03}'
product_code="{$(tacemo_dist_product_code "$version")}"
next_product_code="{$(tacemo_dist_product_code "$next_version")}"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
remembered_key='HKLM\Software\Velostra\Tacemo'
default_dir='C:\Program Files\Velostra Tacemo'
default_dir32='C:\Program Files (x86)\Velostra Tacemo'
# Another folder, as an administrator may choose it (INSTALLDIR=...), in a
# folder of theirs that the test makes and removes.
other_parent='C:\Tools Ω 日本 & (x86)'
other_dir="$other_parent\\Velostra Tacemo Ω"
# Every GUID the kit declares: keys of the interfaces (a proxy/stub's) name them.
kit_guids="$(grep -oE '\{[0-9A-F-]{36}\}' "$root/include/tacemo/tacemo.h" | tr -d '{}' | paste -sd'|')"

# The installed folders as Unix paths.
unix_dir() { local p="${1#C:\\}"; printf '%s/drive_c/%s' "$WINEPREFIX" "${p//\\//}"; }

# dir32 DIR: where the 32-bit files of an installation into DIR are: under
# Program Files (x86) by default, else in DIR's x86\.
dir32() {
  if [ "$1" = "$default_dir" ]; then echo "$default_dir32"; else echo "$1\\x86"; fi
}
# dir_of ARCH DIR: the folder of that architecture's module and player.
dir_of() {
  if [ "$1" = x86 ]; then dir32 "$2"; else echo "$2\\x64"; fi
}

# msiexec ARGS...: Wine's msiexec, silent, with its log in $out. The exit
# code reaches the shell as its low byte: 1603 as 67, 1605 as 69, 1633 as 97.
msiexec() {
  "$wine64" msiexec "$@" /qn /l*v "$(winpath "$out")" </dev/null >/dev/null 2>&1
}

expect_msiexec() {
  local want="$1" rc=0
  shift
  msiexec "$@" || rc=$?
  [ "$rc" = "$want" ] || fail "msiexec $* exited with $rc, not $want"
}

# The package of this version or the next is removed, whichever is installed.
remove_any() {
  msiexec /x "$msi" || true
  msiexec /x "$next_msi" || true
}

# packed_guid {GUID}: the form Windows Installer's own keys are named in.
packed_guid() {
  local g="${1//[\{\}-]/}" packed i
  packed="$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")"
  for ((i = 16; i < 32; i += 2)); do packed+="${g:i+1:1}${g:i:1}"; done
  echo "$packed"
}

# A persistent wineserver for the prefix, and its services started with their
# output detached (they keep what they inherit open, and a pipe would not end).
start_wineserver() {
  wineserver -p </dev/null >/dev/null 2>&1 || true
  "$wine64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# Everything that names the product, the filter or the package's codes, in
# the prefix's registry files (both views and the user's): the wineserver
# writes them as it exits.
registry_mentions() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  grep -i -h -E "tacemo|velostra|${kit_guids}|${upgrade_code//[\{\}]/}|$(packed_guid "$upgrade_code")|$(packed_guid "$product_code")|$(packed_guid "$next_product_code")" \
    "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" || true
  start_wineserver
}

# expect_listed VERSION CODE [DIR]: one entry in the list of installed
# programs, of that version, installed in DIR (the default folder), with the
# icon and the links, in the 64-bit view; none in the 32-bit one.
expect_listed() {
  local listing entry dir="${3:-$default_dir}"
  listing="$(reg_export "$uninstall_key" 64)" || fail "no Uninstall key"
  [ "$(grep -cxF '"DisplayName"="Velostra Tacemo"' <<<"$listing")" = 1 ] ||
    fail "the installed programs list Velostra Tacemo $(grep -cxF '"DisplayName"="Velostra Tacemo"' <<<"$listing") times"
  entry="$(reg_export "$uninstall_key\\$2" 64)" || fail "no Uninstall entry $2"
  grep -qxF '"DisplayName"="Velostra Tacemo"' <<<"$entry" || fail "Uninstall entry: $entry"
  grep -qxF "\"DisplayVersion\"=\"$1\"" <<<"$entry" || fail "Uninstall entry: $entry"
  grep -qxF '"Publisher"="Velostra"' <<<"$entry" || fail "Uninstall entry: $entry"
  grep -qxF "\"InstallLocation\"=$(quoted "$dir\\")" <<<"$entry" || fail "Uninstall entry: $entry"
  grep -qxF "\"URLInfoAbout\"=\"$TACEMO_DIST_URL\"" <<<"$entry" || fail "Uninstall entry: $entry"
  grep -qxF "\"HelpLink\"=\"$TACEMO_DIST_URL\"" <<<"$entry" || fail "Uninstall entry: $entry"
  # The list shows the product's icon, which Windows Installer keeps in its
  # cache under the product's code.
  local icon
  icon="$(reg_export "HKLM\\Software\\Classes\\Installer\\Products\\$(packed_guid "$2")" 64 |
    sed -n 's/^"ProductIcon"="\(.*\)"$/\1/p')"
  [ "$icon" = "C:\\\\windows\\\\Installer\\\\$2\\\\tacemo.ico" ] || fail "product icon: '$icon'"
  cmp -s "$root/packaging/tacemo.ico" "$WINEPREFIX/drive_c/windows/Installer/$2/tacemo.ico" ||
    fail "the cached icon is not the package's"
  [ "$(reg_export "$remembered_key" 64 | grep -c '^"InstallDir"=')" = 1 ] || fail "no remembered folder"
  grep -qxF "\"InstallDir\"=$(quoted "$dir\\")" <<<"$(reg_export "$remembered_key" 64)" ||
    fail "remembered folder: $(reg_export "$remembered_key" 64)"
  "$wine64" reg query "$uninstall_key\\$2" /v UninstallString </dev/null >"$out" 2>&1 ||
    fail "no UninstallString"
  grep -qiF "MsiExec.exe /X$2" "$out" || fail "UninstallString: $(cat "$out")"
  if reg_export "$uninstall_key" 32 | grep -qF 'Velostra'; then
    fail "an Uninstall entry in the 32-bit view"
  fi
}

# expect_installed_registration [DIR]: the filter is registered in both views
# at the modules installed in DIR, and the platform's mapper of each
# architecture offers it once.
expect_installed_registration() {
  local probe arch listing dir="${1:-$default_dir}"
  expect_registered 64 "$dir\\x64\\Tacemo.ax"
  expect_registered 32 "$(dir32 "$dir")\\Tacemo.ax"
  for arch in x64 x86; do
    probe="$x64_build/tacemo_mapper_probe.exe"
    [ "$arch" = x86 ] && probe="$x86_build/tacemo_mapper_probe.exe"
    local wine="$wine64"
    [ "$arch" = x86 ] && wine="$wine32"
    "$wine" "$probe" </dev/null >"$work/mapper.txt" 2>"$out" || fail "the $arch mapper probe failed"
    listing="$(tr -d '\r' <"$work/mapper.txt")"
    [ "$(grep -cxF "$clsid Velostra Tacemo" <<<"$listing")" = 1 ] ||
      fail "the $arch mapper does not list the filter once among the PCM renderers: $listing"
  done
}

expect_players_play() {
  local dir="${1:-$default_dir}" arch
  for arch in x64 x86; do
    expect_played_with "$arch" "$(dir_of "$arch" "$dir")\\tacemo-play.exe" "$wav" \
      "$(dir_of "$arch" "$dir")\\Tacemo.ax"
  done
}

# same_module A B: the two modules differ at most in what strip rewrites in
# the PE header each time: the time stamp (8 past the "PE" signature, whose
# offset is at 0x3C) and the checksum (88 past it).
same_module() {
  local header
  [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ] || return 1
  header="$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')"
  # cmp counts bytes from 1.
  [ -z "$(cmp -l "$1" "$2" | awk -v t=$((header + 9)) -v c=$((header + 89)) \
    '($1 < t || $1 > t + 3) && ($1 < c || $1 > c + 3)')" ]
}

# expect_installed_modules [DIR]: the modules of an installation into DIR
# are the packed builds'.
expect_installed_modules() {
  local dir="${1:-$default_dir}"
  x86_64-w64-mingw32-strip --strip-debug -o "$work/x64.ax" "$x64_build/Tacemo.ax"
  i686-w64-mingw32-strip --strip-debug -o "$work/x86.ax" "$x86_build/Tacemo.ax"
  same_module "$work/x64.ax" "$(unix_dir "$dir")/x64/Tacemo.ax" || fail "$dir\\x64\\Tacemo.ax is not the x64 module"
  same_module "$work/x86.ax" "$(unix_dir "$(dir32 "$dir")")/Tacemo.ax" ||
    fail "$(dir32 "$dir")\\Tacemo.ax is not the x86 module"
}

# expect_nothing_left: no file or folder of the product, no key or value in
# either registry view or the user's (server keys, mapper entries, the
# remembered folder, the installed-programs entry), nothing in the
# installer's cache beyond what $before listed.
expect_nothing_left() {
  local dir left after mentions
  for dir in "$default_dir" "$other_dir" "$default_dir32"; do
    [ ! -e "$(unix_dir "$dir")" ] || fail "$dir is left"
  done
  left="$(find "$WINEPREFIX/drive_c" \( -iname '*tacemo*' -o -iname '*velostra*' \) -print)"
  [ -z "$left" ] || fail "left: $left"
  after="$(find "$WINEPREFIX/drive_c/windows/Installer" 2>/dev/null | LC_ALL=C sort)"
  [ "$before" = "$after" ] || fail "the installer's cache keeps: $(comm -13 <(echo "$before") <(echo "$after"))"
  expect_absent 64 32
  mentions="$(registry_mentions)"
  [ -z "$mentions" ] || fail "the registry still names the product: $mentions"
}

# example ARCH ARGS...: the kit's example of that architecture, output in $out.
example() {
  local arch="$1" wine="$wine64" exe="$x64_build/play_with_stats.exe"
  shift
  [ "$arch" = x86 ] && { wine="$wine32"; exe="$x86_build/play_with_stats.exe"; }
  [ $# -gt 0 ] && [ "${1:0:1}" = / ] && exe="$1" && shift
  (cd "$work" && "$wine" "$(winpath "$exe")" "$@" </dev/null >"$out" 2>&1)
}

# The example reached the end of the stream and printed the statistics, or
# said why there are none.
expect_example_played() {
  expect_output "EC_COMPLETE after 0.500 s of media"
  if ! grep -qF "statistics: unavailable (this Tacemo.ax has no ITacemoRendererStats)" "$out"; then
    grep -qE '^samples rendered: [1-9][0-9]*' "$out" || fail "no statistics and no reason"
  fi
}

# ---------------------------------------------------------------------------

if [ "$case_name" = prepare ]; then
  rm -rf "$shared"
  mkdir -p "$shared"
  work="$shared"
  out="$shared/last-output.txt"
  begin "pack the package of $version and of $next_version"
  made="$(tacemo_dist_msi "$x64_build" "$x86_build" "$shared/out" 2>"$out")" || fail "packing failed"
  [ "$made" = "$msi" ] || fail "package named $made"
  made="$(tacemo_dist_msi "$x64_build" "$x86_build" "$shared/out" "$next_version" 2>"$out")" ||
    fail "packing $next_version failed"
  [ "$made" = "$next_msi" ] || fail "package named $made"
  write_wav "$wav"
  begin "a prefix of the package tests' own"
  tacemo_wine_prefix "$prefix" fresh
  tacemo_wine_env "$prefix"
  start_wineserver
  echo "the packages and their prefix are ready"
  exit 0
fi

if [ "$case_name" = finish ]; then
  tacemo_wine_end_server "$prefix"
  exit 0
fi

rm -rf "$work"
mkdir -p "$work"
{ [ -f "$msi" ] && [ -f "$next_msi" ]; } || fail "no packages in $shared/out (the prepare case makes them)"

if [ "$case_name" = contents ]; then
  begin "summary: a 64-bit package"
  msiinfo suminfo "$msi" >"$out" 2>&1 || fail "msiinfo failed"
  expect_output "Template: x64;1033"
  begin "properties: codes, version, publisher, per machine"
  table() { msiinfo export "$1" "$2" 2>/dev/null | tr -d '\r'; }
  properties="$(table "$msi" Property)"
  for row in "ProductCode	$product_code" "UpgradeCode	$upgrade_code" "ProductVersion	$version" \
    "Manufacturer	Velostra" "ProductName	Velostra Tacemo" "ALLUSERS	1"; do
    grep -qxF "$row" <<<"$properties" || fail "no property row '$row' in: $properties"
  done
  next_properties="$(table "$next_msi" Property)"
  grep -qxF "ProductCode	$next_product_code" <<<"$next_properties" || fail "$next_version: $next_properties"
  grep -qxF "UpgradeCode	$upgrade_code" <<<"$next_properties" || fail "$next_version: $next_properties"
  [ "$product_code" != "$next_product_code" ] || fail "both versions have product code $product_code"
  begin "launch conditions: no downgrade, and no 64-bit one that 32-bit Windows would never show"
  conditions="$(table "$msi" LaunchCondition)"
  grep -qE '^NOT WIX_DOWNGRADE_DETECTED	' <<<"$conditions" || fail "no downgrade condition: $conditions"
  if grep -q VersionNT64 <<<"$conditions"; then fail "a dead 64-bit condition: $conditions"; fi
  grep -qE "^$upgrade_code		$version	" <<<"$(table "$msi" Upgrade)" || fail "no upgrade of earlier versions"
  begin "no self-registration: registry rows of each module's component instead"
  if table "$msi" SelfReg | grep -q .; then fail "a SelfReg table: $(table "$msi" SelfReg)"; fi
  sequence="$(table "$msi" InstallExecuteSequence)"
  if grep -qE '^Self(Unreg|Reg)Modules	' <<<"$sequence"; then fail "self-registration in: $sequence"; fi
  registry="$(table "$msi" Registry)"
  for row in "CLSID\\$clsid\\InprocServer32		[#Tacemo64]	Module64" \
    "CLSID\\$clsid\\InprocServer32		[#Tacemo32]	Module32" \
    "CLSID\\$clsid\\InprocServer32	ThreadingModel	Both	Module64" \
    "CLSID\\$clsid\\InprocServer32	ThreadingModel	Both	Module32"; do
    grep -qE "^[^	]+	2	Software\\\\Classes\\\\$(sed 's/[][\\.{}()#]/\\&/g' <<<"$row")\$" <<<"$registry" ||
      fail "no registry row '$row' in: $registry"
  done
  for component in Module64 Module32; do
    # The mapper's entry (binary FilterData), the audio output, the
    # interfaces, the proxy/stub and the type library, in each view.
    for key in "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$clsid	FilterData	#x" \
      "CLSID\\{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\\Instance\\Velostra Tacemo	FriendlyName	" \
      'Interface\{819E6C05-09A9-4B4B-8679-826F47452B6A}\ProxyStubClsid32		' \
      'TypeLib\{C34528C3-64AF-4DFC-8A80-854D671DDF18}\1.0\0\win64		[#Tacemo64]'; do
      awk -F '\t' -v OFS='\t' -v c="$component" '$6 == c { print $3, $4, $5 }' <<<"$registry" |
        grep -qiF "Software\\Classes\\$key" || fail "no row of $key for $component: $registry"
    done
  done
  begin "the stand-in: STANDIN=1 runs each module's DllInstall, deferred; no TreatAs row"
  # The stand-in's class is registered as the filter is; what turns it on is not.
  switch='\\TreatAs	|\\Velostra\\Tacemo\\StandIn|Default DirectSound Device'
  if grep -qiE "$switch" <<<"$registry"; then
    fail "the Registry table writes the stand-in's switch: $(grep -iE "$switch" <<<"$registry")"
  fi
  actions="$(table "$msi" CustomAction)"
  for row in 'StandInOn64	3106	X64Dir	"[System64Folder]regsvr32.exe" /s /n /i:standin "[#Tacemo64]"' \
    'StandInOn32	3106	X86Dir	"[SystemFolder]regsvr32.exe" /s /n /i:standin "[#Tacemo32]"' \
    'StandInRollback64	3426	X64Dir	"[System64Folder]regsvr32.exe" /u /s /n /i:standin "[#Tacemo64]"' \
    'StandInOff32	3170	X86Dir	"[SystemFolder]regsvr32.exe" /u /s /n /i:standin "[#Tacemo32]"'; do
    grep -qxF "$row	" <<<"$actions" || fail "no custom action '$row' in: $actions"
  done
  # On after the rows, its rollback before it; off before the rows and files go.
  for row in 'StandInOn64	STANDIN=1 AND NOT REMOVE	5003' 'StandInRollback32	STANDIN=1 AND NOT REMOVE	5002' \
    'StandInOff64	REMOVE="ALL"	2596' 'StandInOff32	REMOVE="ALL"	2597' \
    'WriteRegistryValues		5000' 'RemoveRegistryValues		2600'; do
    grep -qxF "$row" <<<"$sequence" || fail "no sequence row '$row' in: $sequence"
  done
  grep -qE '^SecureCustomProperties	([^	]*;)?STANDIN(;[^	]*)?$' <<<"$properties" ||
    fail "STANDIN is not a secure property: $(grep SecureCustomProperties <<<"$properties")"
  begin "the 64-bit module's component is 64-bit, the 32-bit one's is not"
  components="$(table "$msi" Component)"
  grep -qE '^Module64	\{3E0B6A55-2D4C-4F9B-9E0A-7C1D5B8F2A61\}	X64Dir	256		Tacemo64$' \
    <<<"$components" || fail "components: $components"
  grep -qE '^Module32	\{8F4C2B17-61D3-4A0E-B5C9-2E7A9D04F3B8\}	X86Dir	0		Tacemo32$' \
    <<<"$components" || fail "components: $components"
  begin "the 32-bit files under Program Files (x86), or in a chosen folder's x86\\"
  directories="$(table "$msi" Directory)"
  grep -qE '^X64Dir	INSTALLDIR	x64$' <<<"$directories" || fail "$directories"
  grep -qE '^X86Dir	ProgramFilesFolder	Velostra Tacemo$' <<<"$directories" || fail "$directories"
  grep -qE '^INSTALLDIR	ProgramFiles64Folder	Velostra Tacemo$' <<<"$directories" || fail "$directories"
  grep -qxF 'SetX86Dir	35	X86Dir	[INSTALLDIR]x86	' <<<"$(table "$msi" CustomAction)" ||
    fail "$(table "$msi" CustomAction)"
  grep -qxF 'SetX86Dir	INSTALLDIR ~<> DefaultInstallDir	1002' <<<"$sequence" || fail "sequence: $sequence"
  begin "file versions of the modules and players, as their version resources give them"
  files="$(table "$msi" File)"
  for id in Tacemo64 Tacemo32 Player64 Player32; do
    grep -qE "^$id	[^	]*	[^	]*	[0-9]+	$version\\.0	" <<<"$files" ||
      fail "no version $version.0 for $id: $(grep "^$id	" <<<"$files")"
  done
  grep -qE '^LicenseTxt	License	[^	]*LICENSE\.txt	[0-9]+		' <<<"$files" || fail "no license: $files"
  begin "INSTALLDIR is remembered by a component's value and read back by AppSearch"
  grep -qxF "INSTALLDIR	RememberedInstallDir" <<<"$(table "$msi" AppSearch)" || fail "$(table "$msi" AppSearch)"
  # Type 2 (raw) + 16 (the 64-bit view).
  grep -qxF 'RememberedInstallDir	2	Software\Velostra\Tacemo	InstallDir	18' <<<"$(table "$msi" RegLocator)" ||
    fail "RegLocator: $(table "$msi" RegLocator)"
  grep -qE '^[^	]+	2	Software\\Velostra\\Tacemo	InstallDir	\[INSTALLDIR\]	InstallDirValue$' \
    <<<"$(table "$msi" Registry)" || fail "Registry: $(table "$msi" Registry)"
  grep -qE '^InstallDirValue	\{[0-9A-F-]+\}	INSTALLDIR	260		' <<<"$components" ||
    fail "the remembered folder's component is not a 64-bit registry key path: $components"
  begin "the installed programs' icon and links"
  for row in "ARPPRODUCTICON	tacemo.ico" "ARPURLINFOABOUT	$TACEMO_DIST_URL" "ARPHELPLINK	$TACEMO_DIST_URL"; do
    grep -qxF "$row" <<<"$properties" || fail "no property row '$row' in: $properties"
  done
  grep -qE '^tacemo\.ico	' <<<"$(cd "$work" && table "$msi" Icon)" || fail "no icon tacemo.ico"
  echo "the package's tables are as installed Windows expects them"
  exit 0
fi

if [ "$case_name" = refuse32 ]; then
  # A 32-bit prefix, made once: what a 32-bit Windows is to msiexec.
  prefix32="$TACEMO_BUILD_DIR/wineprefix-win32"
  if [ ! -f "$prefix32/.tacemo-ready" ]; then
    rm -rf "$prefix32"
    (tacemo_wine_env "$prefix32"; export WINEARCH=win32
     "$wine32" wineboot -i </dev/null >/dev/null 2>&1 && wineserver -w) || fail "no 32-bit prefix"
    touch "$prefix32/.tacemo-ready"
  fi
  tacemo_wine_env "$prefix32"
  export WINEARCH=win32
  trap 'wineserver -k 2>/dev/null || true' EXIT
  begin "32-bit Windows refuses the package (unsupported platform) and installs nothing"
  rc=0
  "$wine32" msiexec /i "$(winpath "$msi")" /qn </dev/null >"$out" 2>&1 || rc=$?
  [ "$rc" = 97 ] || fail "msiexec exited with $rc, not 97 (1633: platform not supported)"
  [ ! -e "$prefix32/drive_c/Program Files/Velostra Tacemo" ] || fail "files were installed"
  if "$wine32" reg query "HKCR\\CLSID\\$clsid" </dev/null >/dev/null 2>&1; then fail "registered"; fi
  echo "32-bit Windows refuses the 64-bit package"
  exit 0
fi

if [ "$case_name" = same ]; then
  begin "the package of the same builds and commit, packed again: the same bytes"
  # Past the two seconds of the zip's and the cabinet's times.
  sleep 2
  made="$(tacemo_dist_msi "$x64_build" "$x86_build" "$work/again" 2>"$out")" || fail "packing failed"
  cmp "$msi" "$made" >"$out" 2>&1 || fail "the second package differs"
  zip="$(tacemo_dist_package "$x64_build" "$x86_build" "$work/zip1" 2>"$out")" || fail "zip failed"
  sleep 2
  again="$(tacemo_dist_package "$x64_build" "$x86_build" "$work/zip2" 2>"$out")" || fail "zip failed"
  cmp "$zip" "$again" >"$out" 2>&1 || fail "the second zip differs"
  begin "their times are the commit's; the package code is the content's"
  epoch="$(git -C "$root" log -1 --format=%ct)"
  msiinfo suminfo "$msi" >"$out" 2>&1 || fail "msiinfo failed"
  expect_output "Created: $(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')"
  expect_output "Last saved: $(LC_ALL=C TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')"
  code="$(sed -n 's/^Revision number (UUID): //p' "$out")"
  next_code="$(msiinfo suminfo "$next_msi" | sed -n 's/^Revision number (UUID): //p')"
  [[ "$code" =~ ^\{[0-9A-F]{8}-[0-9A-F]{4}-5[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\}$ ]] ||
    fail "package code $code is not a name-based GUID"
  [ "$code" != "$next_code" ] || fail "the packages of $version and $next_version share package code $code"
  TZ=UTC unzip -Z -T "$zip" | grep -v '/$' >"$out"
  # Zip keeps even seconds.
  down="$(TZ=UTC date -d "@$((epoch / 2 * 2))" '+%Y%m%d.%H%M%S')"
  up="$(TZ=UTC date -d "@$(((epoch + 1) / 2 * 2))" '+%Y%m%d.%H%M%S')"
  if awk -v down="$down" -v up="$up" '/^[-d]/ && $7 != down && $7 != up' "$out" | grep -q .; then
    fail "zip entries not at the commit's time"
  fi
  for arch in x64 x86; do
    unzip -p "$zip" "$arch/Tacemo.ax" >"$work/$arch.ax"
    stamp="$(od -An -tu4 -j $(($(od -An -tu4 -j60 -N4 "$work/$arch.ax") + 8)) -N4 "$work/$arch.ax" | tr -d ' ')"
    [ "$stamp" = "$epoch" ] || fail "the $arch module's PE time stamp is $stamp, not $epoch"
  done
  echo "packing again gives the same packages"
  exit 0
fi

if [ "$case_name" = respin ]; then
  # A clone of the sources of its own: tags are made there, never in $root.
  clone="$work/clone"
  root_tags="$(git -C "$root" tag)"
  git clone -q "$root" "$clone" 2>"$out" || fail "git clone failed"
  in_clone() { git -C "$clone" -c user.name=Tests -c user.email=tests@tacemo.invalid "$@" >>"$out" 2>&1; }
  # pack DIR [VERSION]: the package of the builds from the clone's sources.
  pack() { (TACEMO_ROOT="$clone"; tacemo_dist_msi "$x64_build" "$x86_build" "$work/$1" ${2:+"$2"}) 2>"$out"; }
  begin "no release tag: packed"
  made="$(pack untagged)" || fail "packing failed"
  begin "a tag of $version on these sources: packed, twice alike"
  in_clone tag "v$version" || fail "git tag failed"
  made="$(pack tagged)" || fail "packing failed"
  again="$(pack tagged-again)" || fail "packing again failed"
  cmp -s "$made" "$again" || fail "two packages of the tagged sources differ"
  begin "uncommitted changes with a tag of $version: refused, nothing written"
  echo "changed" >>"$clone/packaging/LICENSE.txt"
  if made="$(pack dirty)"; then fail "packed $made"; fi
  expect_output "release $version is tagged (v$version), and the tree has uncommitted changes"
  [ ! -e "$work/dirty" ] || fail "left: $(ls -A "$work/dirty")"
  begin "a commit after the tag of $version (the plain form $version too): refused"
  in_clone commit -q -a -m "A change after the release" || fail "git commit failed"
  for tag in "v$version" "$version"; do
    in_clone tag -d "v$version" || true
    in_clone tag -d "$version" || true
    in_clone tag "$tag" HEAD~1 || fail "git tag failed"
    if made="$(pack moved)"; then fail "packed $made"; fi
    expect_output "tacemo: dist: release $version is tagged ($tag) from other sources than HEAD"
    expect_output "Raise the version in project() of CMakeLists.txt"
    [ ! -e "$work/moved" ] || fail "left: $(ls -A "$work/moved")"
  done
  begin "a later version's tag and none of $version: refused as a downgrade; $next_version packed"
  in_clone tag -d "$version" || fail "git tag -d failed"
  in_clone tag "v$next_version" HEAD~1 || fail "git tag failed"
  if made="$(pack earlier)"; then fail "packed $made"; fi
  expect_output "release $next_version is tagged, and $version is earlier"
  in_clone tag -d "v$next_version" || fail "git tag -d failed"
  in_clone tag "v$version" HEAD~1 || fail "git tag failed"
  made="$(pack later "$next_version")" || fail "packing $next_version failed"
  begin "without git (a source tarball): said, and packed"
  mkdir -p "$work/tarball"
  git -C "$clone" archive HEAD | tar -x -C "$work/tarball"
  made="$( (TACEMO_ROOT="$work/tarball"; tacemo_dist_msi "$x64_build" "$x86_build" "$work/from-tarball") 2>"$out")" ||
    fail "packing from the tarball failed"
  expect_output "is not a git checkout: whether a release of $version was tagged from other sources cannot be checked; packing anyway"
  [ "$(git -C "$root" tag)" = "$root_tags" ] || fail "the tags of $root changed"
  echo "a version already released from other sources is refused"
  exit 0
fi

if [ "$case_name" = links ]; then
  pack_links() { (tacemo_dist_msi "$x64_build" "$x86_build" "$work/$1") 2>"$out"; }
  begin "without TACEMO_PROJECT_URL: packed, with a warning on a line of its own"
  made="$(unset TACEMO_PROJECT_URL TACEMO_RELEASE; pack_links plain)" || fail "packing failed"
  grep -qxF "tacemo: warning: TACEMO_PROJECT_URL is not set: the installed program's links are the placeholder https://tacemo.example.invalid/; set it for a release: TACEMO_PROJECT_URL=https://... ./tacemo dist" "$out" ||
    fail "no warning line"
  begin "a release (TACEMO_RELEASE=1) without it: refused, nothing written"
  if made="$(unset TACEMO_PROJECT_URL; export TACEMO_RELEASE=1; pack_links release)"; then fail "packed $made"; fi
  expect_output "TACEMO_PROJECT_URL is not set: a release needs the project's page"
  [ ! -e "$work/release" ] || fail "left: $(ls -A "$work/release")"
  begin "a release with it: the links are the project's, and no warning"
  made="$(export TACEMO_PROJECT_URL=https://velostra.example/tacemo TACEMO_RELEASE=1
    pack_links url)" || fail "packing failed"
  if grep -q warning "$out"; then fail "a warning: $(cat "$out")"; fi
  properties="$(msiinfo export "$made" Property | tr -d '\r')"
  grep -qxF "ARPURLINFOABOUT	https://velostra.example/tacemo" <<<"$properties" || fail "$properties"
  begin "./tacemo dist --release without it: refused before building"
  rc=0
  (unset TACEMO_PROJECT_URL; "$root/tacemo" dist --release --out "$work/dist") >"$out" 2>&1 || rc=$?
  [ "$rc" = 20 ] || fail "./tacemo dist --release exited with $rc, not 20"
  expect_output "TACEMO_PROJECT_URL is not set"
  if grep -q "building" "$out"; then fail "it built first"; fi
  echo "a release refuses the placeholder links, and a build warns about them"
  exit 0
fi

tacemo_wine_env "$prefix"
tacemo_wine_prefix_ok "$prefix" || fail "no prefix at $prefix (the prepare case makes it)"
start_wineserver
trap 'remove_any' EXIT
remove_any

# view_rows VIEW NAME: HKLM\Software\Classes of that view as rows in
# $work/NAME-VIEW.rows (class_rows).
view_rows() { class_rows "$1" "$work/$2-$1.rows"; }

case "$case_name" in
  registry)
    # added VIEW BEFORE AFTER X64 X86: the rows AFTER adds to BEFORE, the
    # modules' paths as MODULE64 and MODULE32 and their folders (with or
    # without the trailing backslash) as FOLDER64 and FOLDER32; fails when a
    # row of BEFORE was changed or removed.
    added() {
      local changed
      changed="$(LC_ALL=C comm -23 "$work/$2-$1.rows" "$work/$3-$1.rows")"
      [ -z "$changed" ] || fail "$3 changed or removed in the $1-bit view: $changed"
      LC_ALL=C comm -13 "$work/$2-$1.rows" "$work/$3-$1.rows" |
        X64="$4" X86="$5" awk -F '\t' -v OFS='\t' '
          BEGIN { x64 = "sz:" ENVIRON["X64"]; x86 = "sz:" ENVIRON["X86"] }
          function folder(path) { sub(/\\[^\\]*$/, "", path); return path }
          {
            if ($3 == x64) $3 = "MODULE64"
            else if ($3 == x86) $3 = "MODULE32"
            else if ($3 == folder(x64) || $3 == folder(x64) "\\") $3 = "FOLDER64"
            else if ($3 == folder(x86) || $3 == folder(x86) "\\") $3 = "FOLDER32"
            print
          }' | LC_ALL=C sort
    }
    begin "install: what it adds to each view"
    view_rows 64 before
    view_rows 32 before
    expect_msiexec 0 /i "$(winpath "$msi")"
    view_rows 64 installed
    view_rows 32 installed
    for view in 64 32; do
      added "$view" before installed "$default_dir\\x64\\Tacemo.ax" "$default_dir32\\Tacemo.ax" \
        >"$work/msi-$view.added"
    done
    begin "uninstall: the registry as before the install"
    expect_msiexec 0 /x "$(winpath "$msi")"
    view_rows 64 removed
    view_rows 32 removed
    for view in 64 32; do
      diff "$work/before-$view.rows" "$work/removed-$view.rows" >"$out" ||
        fail "the uninstall left the $view-bit view otherwise than before the install"
    done
    begin "regsvr32 of the package's own modules, in a fresh prefix"
    modules="$work/modules"
    msiextract -C "$modules" "$msi" >"$out" 2>&1 || fail "msiextract failed"
    module64="$modules/Velostra Tacemo/x64/Tacemo.ax"
    module32="$modules/Program Files/Velostra Tacemo/Tacemo.ax"
    [ -f "$module64" ] && [ -f "$module32" ] || fail "no modules in: $(cat "$out")"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    template="$(tacemo_wine_template)" || fail "no template prefix"
    mkdir -p "$work/prefix"
    cp -a "$template/." "$work/prefix/" || fail "copying the template prefix failed"
    tacemo_wine_env "$work/prefix"
    trap 'wineserver -k 2>/dev/null || true; tacemo_wine_env "$prefix"; remove_any' EXIT
    start_wineserver
    view_rows 64 unregistered
    view_rows 32 unregistered
    "$wine64" regsvr32 /s "$(winpath "$module64")" </dev/null >"$out" 2>&1 || fail "regsvr32 (64-bit) failed"
    "$wine32" 'C:\windows\syswow64\regsvr32.exe' /s "$(winpath "$module32")" </dev/null >"$out" 2>&1 ||
      fail "regsvr32 (32-bit) failed"
    view_rows 64 registered
    view_rows 32 registered
    begin "both views: what the install added is what regsvr32 added"
    for view in 64 32; do
      added "$view" unregistered registered "$(winpath "$module64")" "$(winpath "$module32")" \
        >"$work/regsvr32-$view.added"
      [ -s "$work/regsvr32-$view.added" ] || fail "regsvr32 added nothing to the $view-bit view"
      diff "$work/regsvr32-$view.added" "$work/msi-$view.added" >"$out" ||
        fail "the $view-bit view after the install differs from regsvr32's (< regsvr32, > install)"
    done
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work/prefix"
    tacemo_wine_env "$prefix"
    start_wineserver
    ;;
  standin)
    # same_views NAME: both views as they were in $work/before-VIEW.rows.
    same_views() {
      for view in 64 32; do
        view_rows "$view" "$1"
        diff "$work/before-$view.rows" "$work/$1-$view.rows" >"$out" ||
          fail "the $view-bit view differs from before the install (< before, > $1)"
      done
    }
    dsound_treat_as='HKLM\Software\Classes\CLSID\{79376820-07D0-11CF-A24D-0020AFD79767}\TreatAs'
    foreign='{7A3C9E10-5D21-4B8A-9F6E-2C4D8B1A0E01}'
    trap 'remove_any; for v in 64 32; do "$wine64" reg delete "$dsound_treat_as" /f "/reg:$v" </dev/null >/dev/null 2>&1 || true; done' EXIT
    begin "before: the platform's classes are not the stand-in"
    view_rows 64 before
    view_rows 32 before
    expect_standin off x64 x86
    begin "install with STANDIN=1: each view's platform classes create the stand-in"
    expect_msiexec 0 /i "$(winpath "$msi")" STANDIN=1
    expect_standin on x64 x86
    TACEMO_PLAY_PREFIX="$prefix" "$root/tacemo" standin status </dev/null >"$out" 2>&1 ||
      fail "./tacemo standin status failed"
    for arch in x64 x86; do expect_output "$arch: on"; done
    begin "uninstall: off first, and both views as before"
    expect_msiexec 0 /x "$(winpath "$msi")"
    expect_standin off x64 x86
    same_views removed
    begin "install without STANDIN: off"
    expect_msiexec 0 /i "$(winpath "$msi")"
    expect_standin off x64 x86
    expect_msiexec 0 /x "$(winpath "$msi")"
    same_views plain
    begin "STANDIN=1 over a foreign TreatAs in both views: put back on removal"
    for view in 64 32; do
      "$wine64" reg add "$dsound_treat_as" /ve /d "$foreign" /f "/reg:$view" </dev/null >/dev/null 2>&1 ||
        fail "reg add failed"
      view_rows "$view" before
    done
    expect_msiexec 0 /i "$(winpath "$msi")" STANDIN=1
    expect_standin on x64 x86
    expect_msiexec 0 /x "$(winpath "$msi")"
    same_views foreign
    ;;
  install)
    begin "silent install"
    expect_msiexec 0 /i "$(winpath "$msi")"
    begin "files under Program Files, the 32-bit ones under Program Files (x86)"
    files="$(cd "$(unix_dir "$default_dir")" && find . -type f | LC_ALL=C sort | tr '\n' ' ')"
    [ "$files" = "./LICENSE.txt ./examples/CMakeLists.txt ./examples/README.txt ./examples/capture_wav.cpp ./examples/example_graph.h ./examples/example_output.h ./examples/hand_built_graph.cpp ./examples/play_with_stats.cpp ./examples/play_with_stats.exe.manifest ./examples/play_with_stats_c.c ./include/tacemo/tacemo.h ./include/tacemo/tacemo.idl ./include/tacemo/tacemo_module.h ./lib/cmake/Tacemo/TacemoConfig.cmake ./lib/cmake/Tacemo/TacemoConfigVersion.cmake ./lib/pkgconfig/tacemo.pc ./x64/Tacemo.ax ./x64/tacemo-play.exe " ] ||
      fail "$default_dir holds: $files"
    files="$(cd "$(unix_dir "$default_dir32")" && find . | LC_ALL=C sort | tr '\n' ' ')"
    [ "$files" = ". ./Tacemo.ax ./tacemo-play.exe " ] || fail "$default_dir32 holds: $files"
    expect_installed_modules
    for file in "${TACEMO_DIST_KIT[@]}" packaging/LICENSE.txt; do
      sed 's/\r*$/\r/' "$root/$file" | cmp -s - "$(unix_dir "$default_dir")/${file#packaging/}" ||
        fail "the installed $file is not the kit's"
    done
    begin "both registry views point at the installed modules; the mapper lists the filter"
    expect_installed_registration
    begin "each player plays a WAV through the registered module"
    expect_players_play
    begin "the list of installed programs"
    expect_listed "$version" "$product_code"
    ;;
  folder)
    mkdir -p "$(unix_dir "$other_parent")"
    trap 'remove_any; rm -rf "$(unix_dir "$other_parent")"' EXIT
    before="$(find "$WINEPREFIX/drive_c/windows/Installer" 2>/dev/null | LC_ALL=C sort)"
    begin "install into $other_dir (INSTALLDIR)"
    # At a prompt: INSTALLDIR="C:\...". Wine quotes an argument with spaces
    # whole, which msiexec takes as the same.
    expect_msiexec 0 /i "$(winpath "$msi")" "INSTALLDIR=$other_dir"
    for dir in "$default_dir" "$default_dir32"; do
      [ ! -e "$(unix_dir "$dir")" ] || fail "files under $dir"
    done
    [ -f "$(unix_dir "$other_dir")/x86/tacemo-play.exe" ] || fail "no 32-bit player in $other_dir\\x86"
    expect_installed_modules "$other_dir"
    expect_installed_registration "$other_dir"
    expect_players_play "$other_dir"
    expect_listed "$version" "$product_code" "$other_dir"
    begin "upgrade to $next_version with no property: the same folder"
    expect_msiexec 0 /i "$(winpath "$next_msi")"
    [ ! -e "$(unix_dir "$default_dir")" ] || fail "files under $default_dir"
    expect_installed_modules "$other_dir"
    expect_installed_registration "$other_dir"
    expect_players_play "$other_dir"
    expect_listed "$next_version" "$next_product_code" "$other_dir"
    begin "repair with no property: the same folder"
    rm "$(unix_dir "$other_dir")/x64/Tacemo.ax" "$(unix_dir "$other_dir")/x86/Tacemo.ax"
    [ ! -e "$(unix_dir "$default_dir32")" ] || fail "files under $default_dir32 after the upgrade"
    "$wine64" reg delete "HKCR\\CLSID\\$clsid" /f /reg:64 </dev/null >/dev/null 2>&1 ||
      fail "reg delete failed"
    expect_msiexec 0 /i "$(winpath "$next_msi")" REINSTALL=ALL REINSTALLMODE=omus
    [ ! -e "$(unix_dir "$default_dir")" ] || fail "files under $default_dir"
    expect_installed_modules "$other_dir"
    expect_installed_registration "$other_dir"
    expect_listed "$next_version" "$next_product_code" "$other_dir"
    begin "uninstall by product code with no property: nothing left"
    expect_msiexec 0 /x "$next_product_code"
    expect_nothing_left
    [ -d "$(unix_dir "$other_parent")" ] || fail "the administrator's own $other_parent was removed"
    ;;
  over-zip)
    zip_dir="$work/zip Ω"
    zip_script() {
      (cd "$work" && "$wine64" cmd.exe /c call "$(winpath "$zip_dir/$1")" </dev/null >"$out" 2>&1)
    }
    trap '[ ! -f "$zip_dir/uninstall.cmd" ] || zip_script uninstall.cmd || true; remove_any' EXIT
    begin "the zip, installed with its install.cmd"
    zip="$(tacemo_dist_package "$x64_build" "$x86_build" "$work/out" 2>"$out")" || fail "packing failed"
    mkdir -p "$zip_dir"
    unzip -q "$zip" -d "$zip_dir"
    expect_success zip_script install.cmd
    expect_registered 64 "$zip_dir/x64/Tacemo.ax"
    begin "the package over it takes the registration over"
    expect_msiexec 0 /i "$(winpath "$msi")"
    expect_installed_registration
    begin "its removal leaves the zip's modules unregistered"
    expect_msiexec 0 /x "$(winpath "$msi")"
    expect_absent 64 32
    begin "install.cmd of the zip registers them again"
    expect_success zip_script install.cmd
    expect_registered 64 "$zip_dir/x64/Tacemo.ax"
    expect_registered 32 "$zip_dir/x86/Tacemo.ax"
    expect_success zip_script uninstall.cmd
    expect_absent 64 32
    ;;
  upgrade)
    begin "install $version"
    expect_msiexec 0 /i "$(winpath "$msi")"
    expect_listed "$version" "$product_code"
    begin "install $next_version over it: the remembered folder wins over INSTALLDIR"
    expect_msiexec 0 /i "$(winpath "$next_msi")" "INSTALLDIR=$other_dir"
    [ ! -e "$(unix_dir "$other_dir")" ] || fail "files under $other_dir"
    [ ! -e "$(unix_dir "$default_dir")/x86" ] || fail "32-bit files under $default_dir"
    expect_listed "$next_version" "$next_product_code"
    if reg_export "$uninstall_key\\$product_code" 64 >/dev/null; then fail "$version is still listed"; fi
    msiexec /x "$(winpath "$msi")" && fail "msiexec /x of $version succeeded: it is not installed"
    expect_listed "$next_version" "$next_product_code"
    expect_installed_modules
    expect_installed_registration
    expect_players_play
    begin "$version over $next_version is refused"
    expect_msiexec 67 /i "$(winpath "$msi")"  # 1603, from the downgrade condition
    expect_listed "$next_version" "$next_product_code"
    expect_installed_registration
    ;;
  repair)
    begin "install, then lose both modules and the 64-bit registration"
    expect_msiexec 0 /i "$(winpath "$msi")"
    rm "$(unix_dir "$default_dir")/x64/Tacemo.ax" "$(unix_dir "$default_dir32")/Tacemo.ax"
    "$wine64" reg delete "HKCR\\CLSID\\$clsid" /f /reg:64 </dev/null >/dev/null 2>&1 ||
      fail "reg delete failed"
    begin "repair"
    # What "msiexec /f" asks for; this msiexec takes the repair only in this form.
    expect_msiexec 0 /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=omus
    expect_installed_modules
    expect_installed_registration
    expect_players_play
    expect_listed "$version" "$product_code"
    ;;
  uninstall)
    begin "install: the registry and the installer's cache name the product"
    before="$(find "$WINEPREFIX/drive_c/windows/Installer" 2>/dev/null | LC_ALL=C sort)"
    expect_msiexec 0 /i "$(winpath "$msi")"
    mentions="$(registry_mentions)"
    for name in "$clsid" "Velostra Tacemo" "$(packed_guid "$product_code")" "$(packed_guid "$upgrade_code")"; do
      grep -qiF "$name" <<<"$mentions" || fail "after install, the registry has no $name"
    done
    begin "silent uninstall"
    expect_msiexec 0 /x "$(winpath "$msi")"
    begin "nothing left: files, folders, the installer's cache, either registry view"
    expect_nothing_left
    begin "a player finds no filter any more"
    rc=0
    play_with x64 "$x64_build/tacemo-play.exe" "$wav" || rc=$?
    [ "$rc" = 5 ] || fail "the x64 player exited with $rc, not 5 (filter not registered)"
    ;;
  kit-example)
    begin "install"
    expect_msiexec 0 /i "$(winpath "$msi")"
    for arch in x64 x86; do
      begin "the $arch example plays through the registered filter"
      expect_success example "$arch" "$(winpath "$wav")"
      expect_output "filter: Velostra Tacemo by its CLSID"
      expect_example_played
    done
    ;;
  kit-module)
    begin "nothing is registered"
    expect_absent 64 32
    expect_failure example x64 "$(winpath "$wav")"
    expect_output "Velostra Tacemo is not registered"
    for arch in x64 x86; do
      build="$x64_build"
      [ "$arch" = x86 ] && build="$x86_build"
      # Outside any ANSI code page: the examples print such paths in full.
      dir="$work/unregistered [$arch] & kit Ω 日本"
      mkdir -p "$dir"
      cp "$build/Tacemo.ax" "$dir/"
      begin "the $arch example loads Tacemo.ax by its full path and frees it at the end"
      expect_success example "$arch" --module "$(winpath "$dir/Tacemo.ax")" "$(winpath "$wav")"
      expect_output "filter: $(winpath "$dir/Tacemo.ax"), not registered"
      expect_example_played
      expect_output "module: unloaded"
      begin "the $arch capture example writes to a file named outside ASCII and says so"
      expect_success example "$arch" "$build/capture_wav.exe" --module "$(winpath "$dir/Tacemo.ax")" \
        "$(winpath "$wav")" "$(winpath "$dir/captured Ω.wav")"
      expect_output "captured 22050 bytes into $(winpath "$dir/captured Ω.wav")"
      # Its header may spell the format longer (WAVEFORMATEX); the samples are the same.
      cmp -s <(tail -c 22050 "$wav") <(tail -c 22050 "$dir/captured Ω.wav") ||
        fail "the captured file does not end with the played samples"
    done
    begin "a relative path, a missing file and the other architecture's module are refused, in words"
    expect_code_described() {
      grep -qE "^play_with_stats: Tacemo.ax cannot be loaded from that path \($1\): [^ ].*" "$out" ||
        fail "no system message beside $1"
    }
    expect_failure example x64 --module Tacemo.ax "$(winpath "$wav")"
    expect_code_described 0x80070057
    expect_failure example x64 --module "$(winpath "$work/none/Tacemo.ax")" "$(winpath "$wav")"
    expect_code_described 0x8007007E
    expect_failure example x64 --module "$(winpath "$work/unregistered [x86] & kit Ω 日本/Tacemo.ax")" "$(winpath "$wav")"
    expect_code_described 0x800700C1
    begin "still nothing registered"
    expect_absent 64 32
    ;;
  kit-manifest)
    begin "nothing is registered"
    expect_absent 64 32
    for arch in x64 x86; do
      build="$x64_build"
      [ "$arch" = x86 ] && build="$x86_build"
      dir="$work/manifest $arch"
      mkdir -p "$dir"
      cp "$build/play_with_stats.exe" "$build/Tacemo.ax" "$root/examples/play_with_stats.exe.manifest" "$dir/"
      begin "the $arch example creates the filter by CLSID through its manifest"
      expect_success example "$arch" "$dir/play_with_stats.exe" "$(winpath "$wav")"
      expect_output "filter: Velostra Tacemo by its CLSID"
      expect_example_played
      begin "without the manifest, the $arch example finds no filter"
      rm "$dir/play_with_stats.exe.manifest"
      expect_failure example "$arch" "$dir/play_with_stats.exe" "$(winpath "$wav")"
      expect_output "Velostra Tacemo is not registered"
    done
    expect_absent 64 32
    ;;
  *) echo "msi_test: unknown case $case_name" >&2; exit 2 ;;
esac

step="done"
echo "$case_name: passed"
