#!/usr/bin/env bash
# What ./tacemo play adds to the player: file names Linux allows and Windows
# does not, usage errors of its own reported as the player's, many files and
# lists of them by their Unix paths, the failure line naming the log by its
# Unix path, and the logs of failed runs kept few.
#
# play_script_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

# play NAME ARGS...: ./tacemo play --json ARGS, output in $work/NAME.out and
# .err; the exit code is the command's.
play() {
  local name="$1"
  shift
  "$root/tacemo" play --arch "$arch" --json "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
}

begin "names with the characters Windows forbids"
for name in 'take 10:42:07.wav' 'star*.wav' 'why?.wav' 'say "hi".wav' 'back\slash.wav' \
  'all :*?"\ of them.wav'; do
  write_wav "$work/$name" 5
  rc=0
  play named "$work/$name" || rc=$?
  [ "$rc" = 0 ] || fail "'$name' exited $rc: $(cat "$work/named.err")"
  [ "$(jq -r .unixFile "$work/named.out")" = "$work/$name" ] ||
    fail "'$name' is reported as $(jq -r .unixFile "$work/named.out")"
  [ "$(jq -r .played "$work/named.out")" = 0.5 ] || fail "'$name' played $(jq -r .played "$work/named.out")"
done

begin "names with a tab and a newline, one file and a NUL-separated list"
# Wine gives such a name no Windows name at all; a newline also ends a line
# of a list, so --from0 names them.
mkdir -p "$work/odd"
odd=("$work/odd/tab	in it.wav" "$work/odd/new
line.wav" "$work/odd/dir	with tab/plain.wav")
mkdir -p "$work/odd/dir	with tab"
for name in "${odd[@]}"; do
  write_wav "$name" 5
  rc=0
  play odd "$name" || rc=$?
  [ "$rc" = 0 ] || fail "'$name' exited $rc: $(cat "$work/odd.err")"
  [ "$(jq -r .unixFile "$work/odd.out")" = "$name" ] ||
    fail "'$name' is reported as $(jq -r .unixFile "$work/odd.out")"
done
printf '%s\0' "${odd[@]}" >"$work/odd/list0"
rc=0
play odd-list --fast --from0 "$work/odd/list0" || rc=$?
[ "$rc" = 0 ] || fail "--from0 exited $rc: $(cat "$work/odd-list.err")"
got=()
while IFS= read -r -d '' name; do got+=("$name"); done < <(
  head -n 3 "$work/odd-list.out" | jq -j '.unixFile + "\u0000"')
[ "${#got[@]}" = 3 ] && [ "${got[0]}" = "${odd[0]}" ] && [ "${got[1]}" = "${odd[1]}" ] &&
  [ "${got[2]}" = "${odd[2]}" ] || fail "--from0 played ${got[*]}: $(cat "$work/odd-list.out")"
[ "$(tail -n 1 "$work/odd-list.out" | jq -c '[.files, .passed]')" = '[3,3]' ] ||
  fail "the summary: $(tail -n 1 "$work/odd-list.out")"
# Read from a pipe, as find -print0 gives it.
rc=0
play odd-pipe --fast --from0 <(printf '%s\0' "${odd[1]}") || rc=$?
[ "$rc" = 0 ] && [ "$(head -n 1 "$work/odd-pipe.out" | jq -r .unixFile)" = "${odd[1]}" ] ||
  fail "--from0 from a pipe exited $rc: $(cat "$work/odd-pipe.err")"
# The one line of a failure stays one line.
rc=0
play odd-missing "$work/odd/no
such.wav" || rc=$?
[ "$rc" = 3 ] || fail "a missing name with a newline exited $rc"
[ "$(grep -c . "$work/odd-missing.err")" = 1 ] &&
  grep -qF 'file not found: '"$work"'/odd/no\nsuch.wav' "$work/odd-missing.err" ||
  fail "not one line: $(cat "$work/odd-missing.err")"

begin "what exists and is no file to play says what it is"
mkdir -p "$work/special/a dir.wav"
mkfifo "$work/special/fifo.wav"
for entry in "$work/special/a dir.wav|not a file but a directory" \
  "$work/special/fifo.wav|not a regular file" "/dev/zero|not a regular file" \
  "$work/special/none.wav|file not found"; do
  path="${entry%%|*}"
  rc=0
  play special "$path" || rc=$?
  [ "$rc" = 3 ] || fail "'$path' exited $rc, not 3: $(cat "$work/special.err")"
  grep -qF "tacemo-play: ${entry#*|}" "$work/special.err" ||
    fail "'$path': $(cat "$work/special.err")"
  error="$(jq -r .error "$work/special.out")"
  [[ "$error" == "${entry#*|}"*": $path" ]] || fail "'$path': the report says $error"
done

begin "a TACEMO_PLAY_PREFIX in no directory"
rc=0
TACEMO_PLAY_PREFIX="$work/no such dir/prefix" "$root/tacemo" play --arch "$arch" --json \
  </dev/null >"$work/prefix.out" 2>"$work/prefix.err" || rc=$?
[ "$rc" = 20 ] || fail "exited $rc, not 20: $(cat "$work/prefix.err")"
[ "$(cat "$work/prefix.err")" = "tacemo: play: TACEMO_PLAY_PREFIX=$work/no such dir/prefix: no \
directory $work/no such dir to make the Wine prefix in" ] || fail "it says: $(cat "$work/prefix.err")"
[ ! -e "$work/no such dir" ] || fail "it made the directory"

begin "the script's usage errors are the player's"
write_wav "$work/one.wav" 5
cases=("--start" "--fast --pause 1 $work/one.wav" "--arch arm")
for args in "${cases[@]}"; do
  rc=0
  # shellcheck disable=SC2086
  if [ "$args" = --start ]; then play usage "$work/one.wav" --start || rc=$?; else play usage $args || rc=$?; fi
  [ "$rc" = 2 ] || fail "'$args' exited $rc, not 2: $(cat "$work/usage.err")"
  [ "$(jq -r .result "$work/usage.out")" = usage ] || fail "'$args' gave no usage report: $(cat "$work/usage.out")"
  [ "$(grep -c '^tacemo-play: ' "$work/usage.err")" = 1 ] || fail "'$args': $(cat "$work/usage.err")"
  [ -z "$(tacemo_lines "$work/usage.err")" ] || fail "'$args': ./tacemo added: $(tacemo_lines "$work/usage.err")"
done

begin "many files, from the command line and from lists, by their Unix paths"
# Names Windows forbids, a backslash among them, and a relative path in a
# list read from standard input: each goes through the single file's mapping.
mkdir -p "$work/many"
for name in 'a:1.wav' 'b\2.wav' 'c?3.wav'; do write_wav "$work/many/$name" 3; done
head -c 40000 /dev/urandom >"$work/many/noise.mp3"
printf '%s\n' 'c?3.wav' '' 'noise.mp3' >"$work/many/list.txt"
rc=0
(cd "$work/many" && printf 'b\\2.wav\r\n\n' |
  "$root/tacemo" play --arch "$arch" --json --fast 'a:1.wav' --from list.txt --from - \
    >"$work/many.out" 2>"$work/many.err") || rc=$?
[ "$rc" = 8 ] || fail "many files exited $rc, not 8: $(cat "$work/many.err")"
[ "$(wc -l <"$work/many.out")" = 5 ] || fail "not one line a file and the summary: $(cat "$work/many.out")"
want=("$work/many/a:1.wav" complete "$work/many/c?3.wav" complete "$work/many/noise.mp3" ended-early
  "$work/many/b\2.wav" complete)
got=()
while IFS= read -r line; do got+=("$line"); done < <(head -n 4 "$work/many.out" | jq -r '.unixFile, .result')
[ "${got[*]}" = "${want[*]}" ] || fail "the reports are ${got[*]}, not ${want[*]}"
summary="$(tail -n 1 "$work/many.out" | jq -c '[.summary, .files, .passed, .failed, .exitCode]')"
[ "$summary" = '[true,4,3,{"8":1},8]' ] || fail "the summary is $summary"
[ -z "$(tacemo_lines "$work/many.err")" ] || fail "./tacemo added: $(tacemo_lines "$work/many.err")"

begin "the script's table of options that take a value is the player's"
# A value option the table lacks would pass its value on as a file to play.
# shellcheck source=../../scripts/cmd-play.sh
source "$root/scripts/cmd-play.sh"
rc=0
"$root/tacemo" play --arch "$arch" --help </dev/null >"$work/help.out" 2>"$work/help.err" || rc=$?
[ "$rc" = 0 ] || fail "--help exited $rc: $(cat "$work/help.err")"
# "  --start SECONDS   ...": an option, one space, then its value's name.
listed=()
while IFS= read -r option; do listed+=("$option"); done < <(
  sed -nE 's/^  (--[a-z0-9-]+) [A-Z].*/\1/p' "$work/help.out")
[ "${#listed[@]}" -ge 10 ] || fail "the player's --help lists ${#listed[@]} value options: $(cat "$work/help.out")"
for option in "${listed[@]}"; do
  tacemo_play_value_kind "$option" || fail "the player takes a value for $option; the script's table lacks it"
done
# And the other way: an option the player does not take would be refused.
for entry in "${TACEMO_PLAY_VALUE_OPTIONS[@]}"; do
  option="${entry% *}"
  [ "$option" != --arch ] || continue  # the script's own; not in --help
  printf '%s\n' "${listed[@]}" | grep -qxF -- "$option" ||
    fail "the script's table has $option, which the player's --help does not list with a value"
done

begin "the documentation's table of options is the player's --help"
# Every option --help lists ("  -q, --quiet  ...": its long name) is a row of
# the table in README.md or docs/*.md exactly once, and every option there is
# in --help, but for the rows marked as ./tacemo play's own.
helped=()
while IFS= read -r option; do helped+=("$option"); done < <(
  sed -nE 's/^  (-[a-z], )?(--[a-z0-9-]+).*/\2/p' "$work/help.out")
[ "${#helped[@]}" -ge 20 ] || fail "the player's --help lists ${#helped[@]} options: $(cat "$work/help.out")"
docs=("$root/README.md")
for page in "$root"/docs/*.md; do [ -f "$page" ] && docs+=("$page"); done
documented=()
scripts_own=()
while IFS= read -r row; do
  cell="${row#| }"
  cell="${cell%%|*}"
  while IFS= read -r option; do
    documented+=("$option")
    case "$row" in *'(`./tacemo play`)'*) scripts_own+=("$option") ;; esac
  done < <(grep -oE '`--[a-z0-9][a-z0-9-]*' <<<"$cell" | tr -d '`')
done < <(grep -h '^| `-' "${docs[@]}")
for option in "${helped[@]}"; do
  count="$(printf '%s\n' "${documented[@]}" | grep -cxF -- "$option" || true)"
  [ "$count" = 1 ] || fail "$option of --help is in the documentation's option table $count times"
done
for option in "${documented[@]}"; do
  printf '%s\n' "${helped[@]}" "${scripts_own[@]}" | grep -qxF -- "$option" ||
    fail "the documentation's option table has $option, which the player's --help does not list"
done

begin "a failure names its log by its Unix path, and few logs stay"
logs="$build/play-logs"
mkdir -p "$logs"
for i in $(seq 1 15); do : >"$logs/play-$arch-old$i.log"; touch -d "-$i hours" "$logs/play-$arch-old$i.log"; done
head -c 40000 /dev/urandom >"$work/noise.mp3"
rc=0
play noise "$work/noise.mp3" || rc=$?
[ "$rc" != 0 ] || fail "random bytes played"
grep -q "the platform's diagnostics: $logs/play-$arch-[0-9]*\.log" "$work/noise.err" ||
  fail "the log is not named by its Unix path: $(cat "$work/noise.err")"
kept="$(find "$logs" -name 'play-*.log' | wc -l)"
[ "$kept" -le 10 ] || fail "$kept logs kept"
[ -e "$logs/play-$arch-old15.log" ] && fail "the oldest log was kept"

step="done"
echo "names, usage errors, many files, the value options and logs as the README says"
