# shellcheck shell=bash
# What the release packages' tests share: their options and set-up, steps and
# failures, Windows paths, registry reads in either view, and a WAV to play.
# Sourced; the test sets $work and $out (the last command's output) before
# the steps.

clsid='{5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}'
mapper_key="HKCR\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\$clsid"
# Where applications that let the user choose an audio output look.
outputs_key='HKCR\CLSID\{E0F158E1-CB04-11D0-BD4E-00A0C911CE86}\Instance'
step="setup"

# package_test_setup NAME ARGS...: reads the options --root SRC --x64 DIR
# --x86 DIR --version V --work DIR (and --query EXE), sources the scripts
# that make the packages, and exits 77 (skipped) without an x86 build.
package_test_setup() {
  local name="$1"
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --root) root="$2" ;;
      --x64) x64_build="$2" ;;
      --x86) x86_build="$2" ;;
      --version) version="$2" ;;
      --query) query_exe="$2" ;;
      --work) work="$2" ;;
      *) echo "$name: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
  done
  export TACEMO_ROOT="$root"
  TACEMO_BUILD_DIR="$(dirname "$x64_build")"
  # shellcheck source=../../scripts/common.sh
  source "$root/scripts/common.sh"
  # shellcheck source=../../scripts/cmd-dist.sh
  source "$root/scripts/cmd-dist.sh"
  if [ ! -f "$x86_build/Tacemo.ax" ]; then
    echo "skipped: no x86 build at $x86_build (build both architectures)"
    exit 77
  fi
  wine64="$TACEMO_WINE64"
  wine32="$TACEMO_WINE32"
}

fail() {
  echo "FAIL [$step]: $*"
  if [ -s "$out" ]; then
    echo "--- output of the last command:"
    cat "$out"
  fi
  exit 1
}

begin() {
  step="$1"
  echo "== $step"
}

# The Z: drive maps the Unix root.
winpath() { tacemo_windows_path "$1"; }

expect_output() {
  grep -qF -- "$1" "$out" || fail "the output lacks: $1"
}

# reg_export KEY VIEW: the key and its subkeys as UTF-8 text; fails when absent.
reg_export() {
  local file="$work/export.reg"
  rm -f "$file"
  "$wine64" reg export "$1" "$(winpath "$file")" "/reg:$2" /y </dev/null >/dev/null 2>&1 || return 1
  iconv -f UTF-16LE -t UTF-8 "$file" | tr -d '\r'
}

# A string as .reg files and JSON write it: quoted, backslashes and quotes escaped.
quoted() { local s="${1//\\/\\\\}"; printf '"%s"' "${s//\"/\\\"}"; }

# expect_registered VIEW MODULE: the view's server key and mapper entry are
# the filter's, at MODULE (a Unix path, or a Windows one as an installer writes it).
expect_registered() {
  local view="$1" module="$2" keys mapper
  [[ "$module" == /* ]] && module="$(winpath "$module")"
  keys="$(reg_export "HKCR\\CLSID\\$clsid" "$view")" || fail "no CLSID key in the $view-bit view"
  grep -qxF "@=\"Velostra Tacemo\"" <<<"$keys" || fail "CLSID key of the $view-bit view: $keys"
  grep -qxF "@=$(quoted "$module")" <<<"$keys" ||
    fail "the $view-bit InprocServer32 is not $module: $keys"
  mapper="$(reg_export "$mapper_key" "$view")" || fail "no filter mapper entry in the $view-bit view"
  grep -qxF '"FriendlyName"="Velostra Tacemo"' <<<"$mapper" ||
    fail "mapper entry of the $view-bit view: $mapper"
  grep -qxF "\"CLSID\"=\"$clsid\"" <<<"$mapper" || fail "mapper entry of the $view-bit view: $mapper"
}

# expect_absent VIEW...: no key of the filter's registration is left in those
# views: its server key, its mapper entries (the DirectShow filters' category
# and the audio renderers', by CLSID or friendly name), the mapper's key, nor
# an interface key of any IID that tacemo.h declares.
expect_absent() {
  local view key iid keys=("HKCR\\CLSID\\$clsid" "$mapper_key" "HKCR\\Filter\\$clsid"
    "$outputs_key\\$clsid" "$outputs_key\\Velostra Tacemo")
  # The header names each interface's IID in the comment above it.
  for iid in $(grep -oE '^/\* \{[0-9A-F-]{36}\}: I[A-Za-z]+\.' "$root/include/tacemo/tacemo.h" |
    grep -oE '[0-9A-F-]{36}'); do
    keys+=("HKCR\\Interface\\{$iid}")
  done
  for view in "$@"; do
    for key in "${keys[@]}"; do
      if reg_export "$key" "$view" >/dev/null; then fail "$key is left in the $view-bit view"; fi
    done
  done
}

expect_success() { "$@" || fail "exit code $? (expected 0)"; }

expect_failure() { if "$@"; then fail "exit code 0 (expected a failure)"; fi; }

# A short silent PCM file: 16-bit mono at 22050 Hz, half a second.
write_wav() {
  local data=22050
  {
    printf 'RIFF'; le $((36 + data)) 4; printf 'WAVEfmt '; le 16 4
    le 1 2; le 1 2; le 22050 4; le 44100 4; le 2 2; le 16 2
    printf 'data'; le "$data" 4
    head -c "$data" /dev/zero
  } >"$1"
}

# le VALUE BYTES: VALUE as a little-endian binary number.
le() {
  local i
  for ((i = 0; i < $2; i++)); do printf '%b' "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"; done
}

# play_with ARCH PLAYER WAV: that architecture's player (a Unix or Windows
# path) on the WAV, with its JSON report in $work/play.json; the exit code is
# the player's.
play_with() {
  local wine="$wine64" player="$2"
  [ "$1" = x86 ] && wine="$wine32"
  [[ "$player" == /* ]] && player="$(winpath "$player")"
  (cd "$work" && "$wine" "$player" --json "$(winpath "$3")" </dev/null >"$work/play.json" 2>"$out")
}

# expect_played_with ARCH PLAYER WAV MODULE: the player reached EC_COMPLETE
# through the registered module at MODULE (Unix or Windows path).
expect_played_with() {
  local module="$4" report
  [[ "$module" == /* ]] && module="$(winpath "$module")"
  expect_success play_with "$1" "$2" "$3"
  report="$(cat "$work/play.json")"
  grep -qF '"result":"complete"' <<<"$report" || fail "$1 player report: $report"
  grep -qF "\"module\":{\"source\":\"registered\",\"path\":$(quoted "$module")}" <<<"$report" ||
    fail "the $1 player did not use the registered module $module: $report"
}

standin_clsid='{C4D51094-45B3-46EE-870F-5274FCE97D61}'
standin_state='HKLM\Software\Velostra\Tacemo\StandIn'

# class_rows VIEW FILE: HKLM\Software\Classes of that view as sorted rows in
# FILE, without the installer's own keys and (in the 64-bit view) without the
# 32-bit one: what turning the stand-in on and off writes and puts back.
class_rows() {
  local export="$work/class-rows.reg"
  "$wine64" reg export 'HKLM\Software\Classes' "$(winpath "$export")" "/reg:$1" /y </dev/null \
    >/dev/null 2>&1 || fail "reg export of the $1-bit view failed"
  iconv -f UTF-16LE -t UTF-8 "$export" | tr -d '\r' |
    awk -v skip='Software\Classes\Wow6432Node' -f "$root/scripts/reg-rows.awk" |
    grep -viE '^Software\\Classes\\Installer(\\|	)' | LC_ALL=C sort >"$2" ||
    fail "the $1-bit view could not be read"
  rm -f "$export"
}

# expect_standin on|off ARCH...: whether creating each platform renderer by
# class id gives the stand-in in that architecture, and its state is there.
expect_standin() {
  local want="$1" arch wine build view lines
  shift
  for arch in "$@"; do
    wine="$wine64" build="$x64_build" view=64
    [ "$arch" = x86 ] && wine="$wine32" build="$x86_build" view=32
    "$wine" "$build/tacemo_standin_probe.exe" </dev/null >"$work/standin-probe.txt" 2>"$out" ||
      fail "the $arch stand-in probe failed"
    lines="$(tr -d '\r' <"$work/standin-probe.txt")"
    if [ "$want" = on ]; then
      for name in DSoundRender AudioRender; do
        grep -qxF "$name $standin_clsid" <<<"$lines" ||
          fail "the $arch $name does not create the stand-in: $lines"
      done
      reg_export "$standin_state" "$view" >/dev/null || fail "no stand-in state in the $view-bit view"
    else
      if grep -qF "$standin_clsid" <<<"$lines"; then fail "the $arch stand-in is on: $lines"; fi
      if reg_export "$standin_state" "$view" >/dev/null; then
        fail "a stand-in state in the $view-bit view"
      fi
    fi
  done
}
