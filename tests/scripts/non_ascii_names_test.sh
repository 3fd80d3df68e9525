#!/usr/bin/env bash
# Names outside ASCII and the ANSI code page from a shell with no locale set,
# as in most containers and CI runners, where Wine could not create such a
# file under the C locale: ./tacemo picks a UTF-8 locale (saying so in one
# line, and nothing when the caller's is UTF-8 already); under it the module
# registers from a non-ANSI directory, the release package installs from one
# (x64 tree only: it packs both), and ./tacemo play plays "Música – 日本.wav"
# and names it right in its output and JSON report.
#
# non_ascii_names_test.sh --root SRC --build DIR --arch A --registration EXE --work DIR
#   [--release-x86 DIR --release-query EXE --release-version V]
set -euo pipefail

release_x86=""
# shellcheck source=test_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"
read_options "root build arch registration release-x86 release-query release-version work" "$@"
set --  # script_test_support.sh, sourced below, reads none of them

# No locale at all, whatever the test run has.
unset LANG LANGUAGE LC_ALL
for variable in $(compgen -e); do
  case "$variable" in LC_*) unset "$variable" ;; esac
done

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh"

begin "the shell has no locale"
charmap="$(locale charmap 2>/dev/null)"
[ "$charmap" = ANSI_X3.4-1968 ] || fail "the character set is $charmap, not the C locale's"

# locale_lines NAME VAR=VALUE...: ./tacemo help under that environment; prints
# the lines ./tacemo said about the locale.
locale_lines() {
  local name="$1"
  shift
  env "$@" "$root/tacemo" help </dev/null >/dev/null 2>"$work/$name.err" ||
    fail "./tacemo help failed ($*): $(cat "$work/$name.err")"
  grep -E '^tacemo: locale' "$work/$name.err" || true
}

begin "./tacemo changes a locale that is not UTF-8, in one line"
for setting in "TACEMO_NONE=" "LANG=C" "LC_ALL=POSIX" "LANG=C.UTF-8 LC_ALL=C"; do
  # shellcheck disable=SC2086
  said="$(locale_lines changed $setting)"
  [ "$(wc -l <<<"$said")" = 1 ] && [ -n "$said" ] ||
    fail "with ${setting}: expected one line about the locale, got: $(cat "$work/changed.err")"
done
begin "./tacemo keeps a UTF-8 locale and says nothing"
for setting in "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "LC_CTYPE=C.utf8"; do
  # shellcheck disable=SC2086
  said="$(locale_lines kept $setting)"
  [ -z "$said" ] || fail "with $setting it said: $said"
done

# This process from here on under the locale ./tacemo gives what it starts.
tacemo_utf8_locale 2>/dev/null
[ "$(locale charmap)" = UTF-8 ] || fail "tacemo_utf8_locale left the character set $(locale charmap)"

begin "the module registers from a non-ANSI directory"
(cd "$(dirname "$registration")" &&
  "$(tacemo_wine_for "$arch")" "$registration" \
    --gtest_filter='Locations/RegistrationLocationTest.*/NonAnsiDirectory' \
    </dev/null >"$work/registration.out" 2>&1) ||
  fail "the registration test failed: $(cat "$work/registration.out")"
grep -qF '[  PASSED  ] 1 test.' "$work/registration.out" ||
  fail "the registration test did not run: $(cat "$work/registration.out")"

if [ -n "$release_x86" ]; then
  begin "the release package installs from a non-ANSI folder"
  bash "$root/tests/dist/release_package_test.sh" --root "$root" --x64 "$build/$arch" \
    --x86 "$release_x86" --version "$release_version" --query "$release_query" \
    --work "$work/package" >"$work/package.out" 2>&1 || {
    rc=$?
    [ "$rc" = 77 ] && echo "(skipped: $(tail -1 "$work/package.out"))"
    [ "$rc" = 77 ] || fail "the release package test failed: $(tail -30 "$work/package.out")"
  }
fi

begin "./tacemo play of a file named outside ASCII and the ANSI code page"
name="Música – 日本.wav"
write_wav "$work/$name" 3
windows_name="$(tacemo_windows_path "$work/$name")"
# Started as from a shell with no locale: ./tacemo itself must pick one.
no_locale=(env -u LC_ALL -u LANG -u LC_CTYPE)
rc=0
"${no_locale[@]}" "$root/tacemo" play --arch "$arch" "$work/$name" </dev/null \
  >"$work/play.out" 2>"$work/play.err" || rc=$?
[ "$rc" = 0 ] || fail "./tacemo play exited with $rc: $(cat "$work/play.err")"
[ "$(tacemo_lines "$work/play.err" | wc -l)" = 1 ] ||
  fail "./tacemo play printed other than one locale line: $(cat "$work/play.err")"
# The terminal names the file as the user did; the report gives both names.
grep -qxF "Playing $work/$name through Velostra Tacemo" <(tr -d '\r' <"$work/play.out") ||
  fail "the output does not name the file: $(cat "$work/play.out")"
rc=0
"${no_locale[@]}" "$root/tacemo" play --arch "$arch" --json -q "$work/$name" </dev/null \
  >"$work/play.json" 2>"$work/play-json.err" || rc=$?
[ "$rc" = 0 ] || fail "./tacemo play --json exited with $rc: $(cat "$work/play-json.err")"
json_name="${windows_name//\\/\\\\}"
grep -qF "\"file\":\"$json_name\"" "$work/play.json" ||
  fail "the JSON report does not name the file $json_name: $(cat "$work/play.json")"
grep -qF "\"unixFile\":\"$work/$name\"" "$work/play.json" ||
  fail "the JSON report does not give the Unix name: $(cat "$work/play.json")"
grep -qF '"result":"complete"' "$work/play.json" || fail "the JSON report: $(cat "$work/play.json")"

step="done"
echo "names outside ASCII and ANSI work with no locale set"
