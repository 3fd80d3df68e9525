#!/usr/bin/env bash
# The release package, tried as a Windows user would: pack the zip from the
# x64 and x86 builds, unpack it into a folder whose name has spaces, brackets,
# an ampersand and characters outside the ANSI code page, run install.cmd and
# uninstall.cmd with Wine's cmd (64- and 32-bit, from other current
# directories), check both registry views and the filter mapper's entry, play
# a WAV with each player against the registered filter, and read the version
# resources the way the file's properties do.
#
# release_package_test.sh --root SRC --x64 DIR --x86 DIR --version V --query EXE --work DIR
# Runs in the prefix of $WINEPREFIX (./tacemo test sets it), else in the
# build's test prefix. Exits 77 when the x86 build is missing.
set -euo pipefail

# shellcheck source=package_test_lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/package_test_lib.sh"
package_test_setup release_package_test "$@"

cmd32='C:\windows\syswow64\cmd.exe'
step="setup"
out="$work/last-output.txt"

# run_script cmd64|cmd32 CWD SCRIPT [VAR=value...] [OPTION...]: runs a package
# script with that cmd from CWD, as typed at a prompt, with the options.
# Through "cmd /c" alone the quotes of a path with an ampersand are stripped;
# "call" keeps the quoted path whole.
run_script() {
  local cmd="$1" cwd="$2" script="$3" rc=0
  shift 3
  local -a launcher=("$wine64" cmd.exe) vars=()
  [ "$cmd" = cmd32 ] && launcher=("$wine32" "$cmd32")
  while [ $# -gt 0 ] && [[ "$1" == *=* ]]; do vars+=("$1"); shift; done
  (cd "$cwd" && env "${vars[@]}" "${launcher[@]}" /c call "$(winpath "$script")" "$@" </dev/null \
    >"$out" 2>&1) || rc=$?
  return $rc
}

# play ARCH: that architecture's player of the package on the WAV.
play() { play_with "$1" "$package/$1/tacemo-play.exe" "$wav"; }

# The player reached EC_COMPLETE through the module that install.cmd registered.
expect_played_registered() {
  expect_played_with "$1" "$package/$1/tacemo-play.exe" "$wav" "$package/$1/Tacemo.ax"
}

# ---------------------------------------------------------------------------

own_wineserver=""
if [ -z "${WINEPREFIX:-}" ]; then
  tacemo_wine_prefix "$TACEMO_BUILD_DIR/wineprefix-test"
  tacemo_wine_start "$TACEMO_BUILD_DIR/wineprefix-test"
  own_wineserver=1
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

rm -rf "$work"
mkdir -p "$work/elsewhere"
wav="$work/silence.wav"
write_wav "$wav"
package="$work/Velostra Tacemo (x86) & Ω 日本"

treat_as='HKLM\Software\Classes\CLSID\{79376820-07D0-11CF-A24D-0020AFD79767}\TreatAs'

# Whatever happens, the prefix is left without the filter (and the foreign
# TreatAs a step sets) for the other tests.
cleanup() {
  local dir
  "$wine64" reg delete "$treat_as" /f /reg:32 </dev/null >/dev/null 2>&1 || true
  for dir in "$package" "$work/plain" "$work/Broken Ω" "$work/Moved Ω"; do
    if [ -f "$dir/uninstall.cmd" ]; then run_script cmd64 "$work" "$dir/uninstall.cmd" || true; fi
  done
}
trap 'cleanup; [ -z "$own_wineserver" ] || tacemo_wine_stop' EXIT

begin "pack the zip from both builds"
zip="$(tacemo_dist_package "$x64_build" "$x86_build" "$work/out" 2>"$out")" || fail "packing failed"
[ "$zip" = "$work/out/tacemo-$version-windows.zip" ] || fail "zip named $zip"
listing="$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')"
expected="LICENSE.txt README-Windows.txt examples/CMakeLists.txt examples/README.txt examples/capture_wav.cpp examples/example_graph.h examples/example_output.h examples/hand_built_graph.cpp examples/play_with_stats.cpp examples/play_with_stats.exe.manifest examples/play_with_stats_c.c include/tacemo/tacemo.h include/tacemo/tacemo.idl include/tacemo/tacemo_module.h install.cmd lib/cmake/Tacemo/TacemoConfig.cmake lib/cmake/Tacemo/TacemoConfigVersion.cmake lib/pkgconfig/tacemo.pc tacemo-common.cmd uninstall.cmd x64/Tacemo.ax x64/tacemo-play.exe x86/Tacemo.ax x86/tacemo-play.exe "
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
for text in install.cmd uninstall.cmd tacemo-common.cmd README-Windows.txt LICENSE.txt \
  examples/README.txt examples/play_with_stats.cpp include/tacemo/tacemo.h; do
  unzip -p "$zip" "$text" >"$out"
  if grep -q '@TACEMO_VERSION@' "$out"; then fail "$text still has the version placeholder"; fi
  if grep -qv $'\r$' "$out"; then fail "$text has lines without CRLF"; fi
done
unzip -p "$zip" README-Windows.txt >"$out"
grep -qF "Velostra Tacemo $version for Windows" "$out" || fail "the read-me does not name version $version"

begin "unpack into a folder with spaces and non-ANSI characters"
mkdir -p "$package"
unzip -q "$zip" -d "$package"

# Other tests of the prefix leave the build's module registered (each states
# the registration it needs); uninstall.cmd removes it from wherever it is.
begin "uninstall.cmd removes a registration made from another folder"
expect_success run_script cmd64 "$work/elsewhere" "$package/uninstall.cmd"
expect_absent 64 32

begin "uninstall.cmd with nothing installed"
expect_success run_script cmd64 "$work/elsewhere" "$package/uninstall.cmd"
expect_output "The 64-bit filter was not installed."
expect_output "The 32-bit filter was not installed."
expect_output "Velostra Tacemo is not installed any more."

begin "install.cmd /standin: each view's platform classes create the stand-in"
# What an installation without the stand-in leaves is the baseline: the
# stand-in's own keys are what must be gone afterwards.
expect_success run_script cmd64 "$work/elsewhere" "$package/install.cmd"
expect_standin off x64 x86
expect_success run_script cmd64 "$work/elsewhere" "$package/uninstall.cmd"
for view in 64 32; do class_rows "$view" "$work/before-$view.rows"; done
expect_standin off x64 x86
expect_success run_script cmd64 "$work/elsewhere" "$package/install.cmd" /standin
expect_output "Turned the stand-in on for 64-bit programs."
expect_output "Turned the stand-in on for 32-bit programs."
expect_output "Programs that ask for the platform's audio renderers get Velostra Tacemo Stand-in."
expect_registered 64 "$package/x64/Tacemo.ax"
expect_registered 32 "$package/x86/Tacemo.ax"
expect_standin on x64 x86

begin "uninstall.cmd turns it off first: both views as before"
expect_success run_script cmd64 "$work/elsewhere" "$package/uninstall.cmd"
expect_output "Removed the 64-bit filter."
expect_output "Removed the 32-bit filter."
expect_standin off x64 x86
for view in 64 32; do
  class_rows "$view" "$work/after-$view.rows"
  diff "$work/before-$view.rows" "$work/after-$view.rows" >"$out" ||
    fail "the $view-bit view differs from what an installation without the stand-in leaves (< that, > after /standin)"
done

begin "install.cmd /standin on 32-bit Windows: the 32-bit stand-in alone"
printf '@echo off\r\nset PROCESSOR_ARCHITEW6432=\r\ncall %%*\r\n' >"$work/as-32-bit-windows.cmd"
(cd "$work/elsewhere" && "$wine32" "$cmd32" /c call "$(winpath "$work/as-32-bit-windows.cmd")" \
  "$(winpath "$package/install.cmd")" /standin </dev/null >"$out" 2>&1) || fail "exit code $?"
expect_output "Turned the stand-in on for 32-bit programs."
if grep -qF "64-bit programs" "$out"; then fail "a 64-bit stand-in on 32-bit Windows"; fi
expect_standin on x86
expect_standin off x64
expect_success run_script cmd64 "$work/elsewhere" "$package/uninstall.cmd"
expect_standin off x86

begin "install.cmd: its usage, and an unknown option refused before anything is written"
expect_success run_script cmd64 "$work/elsewhere" "$package/install.cmd" '/?'
expect_output "Usage: install.cmd [/standin]"
expect_absent 64 32
# Wine's "cmd /c call" gives 1 for any failure: the code itself through
# "cmd /c" and a copy in a folder whose name that keeps whole.
rm -rf "$work/plain"
cp -r "$package" "$work/plain"
rc=0
(cd "$work/elsewhere" && "$wine64" cmd.exe /c "$(winpath "$work/plain/install.cmd")" /standin /bogus \
  </dev/null >"$out" 2>&1) || rc=$?
[ "$rc" = 2 ] || fail "install.cmd /standin /bogus exited with $rc, not 2"
expect_output "error: install.cmd takes no option /bogus."
expect_output "Usage: install.cmd [/standin]"
expect_absent 64 32
expect_standin off x64 x86

# A TreatAs another program left, too long for the stand-in to save, in the
# 32-bit view only: the 64-bit stand-in is on by then, and must go again.
begin "install.cmd /standin failing for 32-bit programs takes everything back (exit 3)"
"$wine64" reg add "$treat_as" /ve /d "$(printf 'x%.0s' {1..1500})" /f /reg:32 </dev/null >/dev/null 2>&1 ||
  fail "reg add failed"
for view in 64 32; do class_rows "$view" "$work/before-$view.rows"; done
rc=0
(cd "$work/elsewhere" && "$wine64" cmd.exe /c "$(winpath "$work/plain/install.cmd")" /standin \
  </dev/null >"$out" 2>&1) || rc=$?
[ "$rc" = 3 ] || fail "install.cmd /standin exited with $rc, not 3"
expect_output "Turned the stand-in on for 64-bit programs."
expect_output "error: turning the stand-in on failed for 32-bit programs (regsvr32 exit code"
expect_output "The stand-in and the registration were taken back."
expect_output "Installation failed: Velostra Tacemo is not installed."
expect_absent 64 32
expect_standin off x64
for view in 64 32; do
  class_rows "$view" "$work/after-$view.rows"
  diff "$work/before-$view.rows" "$work/after-$view.rows" >"$out" ||
    fail "the $view-bit view differs from before the failed install.cmd /standin (< before, > after)"
done
"$wine64" reg delete "$treat_as" /f /reg:32 </dev/null >/dev/null 2>&1 || fail "reg delete failed"

# A saved state that names a copy of the entry it lacks: off cannot finish.
begin "uninstall.cmd whose 32-bit stand-in cannot be turned off keeps that filter (exit 3)"
expect_success run_script cmd64 "$work/elsewhere" "$work/plain/install.cmd" /standin
set_entry_flag() {
  "$wine64" reg add "$standin_state" /v CategoryEntry /t REG_DWORD /d "$1" /f /reg:32 </dev/null \
    >/dev/null 2>&1 || fail "reg add failed"
}
set_entry_flag 1
rc=0
(cd "$work/elsewhere" && "$wine64" cmd.exe /c "$(winpath "$work/plain/uninstall.cmd")" \
  </dev/null >"$out" 2>&1) || rc=$?
[ "$rc" = 3 ] || fail "uninstall.cmd exited with $rc, not 3"
expect_output "Removed the 64-bit filter."
expect_output "error: turning the stand-in off failed for 32-bit programs (regsvr32 exit code"
expect_output "Removal failed: a stand-in is still on, and its filter stays registered."
expect_registered 32 "$work/plain/x86/Tacemo.ax"
expect_absent 64
set_entry_flag 0
expect_success run_script cmd64 "$work/elsewhere" "$work/plain/uninstall.cmd"
expect_absent 64 32
expect_standin off x64 x86

begin "install.cmd (64-bit cmd, another current directory)"
expect_success run_script cmd64 "$work/elsewhere" "$package/install.cmd"
expect_output "Registered the 64-bit filter"
expect_output "Registered the 32-bit filter"
expect_output "Velostra Tacemo is installed for 64-bit and 32-bit programs."
expect_registered 64 "$package/x64/Tacemo.ax"
expect_registered 32 "$package/x86/Tacemo.ax"

begin "install.cmd again (registration is replaced)"
expect_success run_script cmd64 "$package" "$package/install.cmd"
expect_registered 64 "$package/x64/Tacemo.ax"
expect_registered 32 "$package/x86/Tacemo.ax"

begin "play a WAV with the 64-bit player"
expect_played_registered x64
begin "play a WAV with the 32-bit player"
expect_played_registered x86

begin "uninstall.cmd (64-bit cmd, from the package folder)"
expect_success run_script cmd64 "$package" "$package/uninstall.cmd"
expect_output "Removed the 64-bit filter."
expect_output "Removed the 32-bit filter."
expect_absent 64 32

begin "the players find no filter once it is removed"
for arch in x64 x86; do
  rc=0
  play "$arch" || rc=$?
  [ "$rc" = 5 ] || fail "the $arch player exited with $rc, not 5 (filter not registered)"
done

begin "install.cmd and uninstall.cmd from the 32-bit cmd (Sysnative), in C:\\windows"
expect_success run_script cmd32 "$WINEPREFIX/drive_c/windows" "$package/install.cmd"
expect_registered 64 "$package/x64/Tacemo.ax"
expect_registered 32 "$package/x86/Tacemo.ax"
expect_success run_script cmd32 "$WINEPREFIX/drive_c/windows" "$package/uninstall.cmd"
expect_absent 64 32

# A 32-bit cmd that does not see PROCESSOR_ARCHITEW6432 is what 32-bit Windows
# shows; its System32 regsvr32 is the 32-bit one.
begin "install.cmd and uninstall.cmd on 32-bit Windows"
printf '@echo off\r\nset PROCESSOR_ARCHITEW6432=\r\ncall %%1\r\n' >"$work/as-32-bit-windows.cmd"
as32() {
  (cd "$work/elsewhere" && "$wine32" "$cmd32" /c call "$(winpath "$work/as-32-bit-windows.cmd")" \
    "$(winpath "$1")" </dev/null >"$out" 2>&1)
}
expect_success as32 "$package/install.cmd"
expect_output "This is 32-bit Windows: only the 32-bit filter (x86\\Tacemo.ax) is installed."
expect_output "Velostra Tacemo is installed for 32-bit programs."
expect_registered 32 "$package/x86/Tacemo.ax"
expect_absent 64
expect_success as32 "$package/uninstall.cmd"
expect_output "Removed the 32-bit filter."
expect_absent 64 32

begin "install.cmd stops when a registration fails or a file is missing, and leaves nothing registered"
cp -r "$package" "$work/Broken Ω"
echo "not a module" >"$work/Broken Ω/x86/Tacemo.ax"
expect_failure run_script cmd64 "$work/elsewhere" "$work/Broken Ω/install.cmd"
expect_output "error: registering the 32-bit filter failed"
expect_output "Installation failed: Velostra Tacemo is not installed."
expect_absent 64 32
rm "$work/Broken Ω/x64/Tacemo.ax"
expect_failure run_script cmd64 "$work/elsewhere" "$work/Broken Ω/install.cmd"
expect_output "error: the 64-bit filter is missing"
expect_absent 64 32
rm "$work/Broken Ω/tacemo-common.cmd"
for script in install.cmd uninstall.cmd; do
  expect_failure run_script cmd64 "$work/elsewhere" "$work/Broken Ω/$script"
  expect_output "error: tacemo-common.cmd is missing beside $script."
done
expect_absent 64 32

# Wine runs everything with administrator rights; without net.exe and fltmc.exe
# the check sees what a user without them would.
begin "install.cmd and uninstall.cmd refuse to run without administrator rights"
no_admin="WINEDLLOVERRIDES=$WINEDLLOVERRIDES;net.exe,fltmc.exe=d"
expect_failure run_script cmd64 "$work/elsewhere" "$package/install.cmd" "$no_admin"
expect_output "install.cmd needs administrator rights"
expect_absent 64 32
expect_failure run_script cmd64 "$work/elsewhere" "$package/uninstall.cmd" "$no_admin"
expect_output "uninstall.cmd needs administrator rights"

begin "uninstall.cmd removes the registration of modules that are gone"
cp -r "$package" "$work/Moved Ω"
expect_success run_script cmd64 "$work/elsewhere" "$work/Moved Ω/install.cmd"
expect_registered 64 "$work/Moved Ω/x64/Tacemo.ax"
rm -r "$work/Moved Ω/x64" "$work/Moved Ω/x86"
# What a later module's registration may add, left with the module gone: an
# audio-output entry (by CLSID and by name) and an interface key, in each view.
for view in 64 32; do
  for key in "$outputs_key\\$clsid" "$outputs_key\\Velostra Tacemo" \
    'HKCR\Interface\{819E6C05-09A9-4B4B-8679-826F47452B6A}'; do
    "$wine64" reg add "$key" /v FriendlyName /d "Velostra Tacemo" /f "/reg:$view" </dev/null \
      >/dev/null 2>&1 || fail "reg add $key failed"
  done
done
expect_success run_script cmd64 "$work/elsewhere" "$work/Moved Ω/uninstall.cmd"
expect_output "Removed the 64-bit filter."
expect_output "Removed the 32-bit filter."
expect_absent 64 32

begin "version resources of the modules and players"
expect_value() { grep -qxF "$1" <<<"$2" || fail "expected $1 in: $2"; }
for file in x64/Tacemo.ax x86/Tacemo.ax x64/tacemo-play.exe x86/tacemo-play.exe; do
  : >"$out"
  info="$("$wine64" "$query_exe" "$(winpath "$package/$file")" </dev/null 2>&1)" ||
    fail "$file: no version resource: $info"
  info="$(tr -d '\r' <<<"$info")"
  expect_value "FixedFileVersion=$version.0" "$info"
  expect_value "FixedProductVersion=$version.0" "$info"
  expect_value "FileVersion=$version" "$info"
  expect_value "ProductVersion=$version" "$info"
  expect_value "ProductName=Velostra Tacemo" "$info"
  expect_value "CompanyName=Velostra" "$info"
  expect_value "LegalCopyright=Copyright (C) 2026 Velostra" "$info"
  expect_value "OriginalFilename=$(basename "$file")" "$info"
  grep -qE '^FileDescription=.+' <<<"$info" || fail "$file has no file description: $info"
  case "$file" in
    *.ax) expect_value "FileType=dll" "$info"; expect_value "OLESelfRegister=" "$info" ;;
    *.exe) expect_value "FileType=app" "$info" ;;
  esac
done

step="done"
echo "the release package installs, plays, uninstalls and names version $version"
