#!/usr/bin/env bash
# ./tacemo play as users run it beside other Wine programs in one prefix:
# twenty plays in a row, plays started together, plays started while a longer
# one runs, none of them ending the wineserver another program still uses;
# and its exit codes: the player's own pass through, the script's failures
# are 20 with one "tacemo:" line.
#
# plays_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

short="$work/short.wav"
long="$work/long.wav"
write_wav "$short" 3
write_wav "$long" 30

# play NAME FILE: ./tacemo play FILE, its output in $work/NAME.out and .err;
# the exit code is the command's.
play() {
  "$root/tacemo" play --arch "$arch" -q "$2" </dev/null >"$work/$1.out" 2>"$work/$1.err"
}

# expect_played NAME STATUS: the play NAME exited 0 and ./tacemo said nothing.
expect_played() {
  [ "$2" = 0 ] || fail "play $1 exited with $2: $(cat "$work/$1.err")"
  [ -z "$(tacemo_lines "$work/$1.err")" ] || fail "play $1 printed: $(tacemo_lines "$work/$1.err")"
}

# start_together NAME...: starts a play of the short file for each NAME at once.
names=()
pids=()
start_together() {
  local name
  names=("$@")
  pids=()
  for name in "$@"; do
    play "$name" "$short" &
    pids+=("$!")
  done
}
# expect_all_played: waits for the plays of start_together.
expect_all_played() {
  local i rc
  for i in "${!pids[@]}"; do
    rc=0
    wait "${pids[i]}" || rc=$?
    expect_played "${names[i]}" "$rc"
  done
}

# Another Wine program of the prefix that lives through the whole test: no
# play may take the wineserver down under it.
mkfifo "$work/idle.fifo"
"$(tacemo_wine_for x64)" cmd.exe /c pause <>"$work/idle.fifo" >/dev/null 2>&1 &
idle=$!
trap 'kill "$idle" 2>/dev/null || true; tacemo_wine_stop' EXIT
expect_idle_alive() { kill -0 "$idle" 2>/dev/null || fail "a play ended another program of the prefix"; }

begin "twenty plays in a row"
for i in $(seq 1 20); do
  rc=0
  play "row-$i" "$short" || rc=$?
  expect_played "row-$i" "$rc"
done
expect_idle_alive

begin "four plays started together"
start_together one two three four
expect_all_played
expect_idle_alive

begin "three plays started while a longer play runs"
rc=0
play longer "$long" &
longer=$!
sleep 1
start_together five six seven
expect_all_played
wait "$longer" || rc=$?
expect_played longer "$rc"
expect_idle_alive

begin "a play started as the last one ends"
play before "$short" &
before=$!
sleep 1.5
rc=0
play after "$short" || rc=$?
expect_played after "$rc"
rc=0
wait "$before" || rc=$?
expect_played before "$rc"
expect_idle_alive

begin "the player's exit code passes through"
rc=0
play missing "$work/no such file.wav" || rc=$?
[ "$rc" = 3 ] || fail "a missing file gave exit code $rc, not the player's 3: $(cat "$work/missing.err")"
grep -q '^tacemo-play: ' "$work/missing.err" || fail "the player did not say why: $(cat "$work/missing.err")"
[ -z "$(tacemo_lines "$work/missing.err")" ] || fail "./tacemo added: $(tacemo_lines "$work/missing.err")"

begin "two failing plays at once keep their own reasons and logs"
# A play that times out is still running while the other fails and prunes
# the logs, with newer logs of ended runs than its own about: its log is in
# use, and stays for its own report.
logs="$build/play-logs"
mkdir -p "$logs"
head -c 40000 /dev/urandom >"$work/noise.mp3"
write_wav "$work/slow.wav" 300
"$root/tacemo" play --arch "$arch" -q --timeout 8 "$work/slow.wav" </dev/null >"$work/slow.out" \
  2>"$work/slow.err" &
slow=$!
for ((i = 0; i < 1200; i++)); do
  [ -e "$logs/play-$arch-$slow.log" ] && break
  sleep 0.1
done
[ -e "$logs/play-$arch-$slow.log" ] || fail "the slow play made no log"
for i in $(seq 1 12); do : >"$logs/play-$arch-ended$i.log"; done
rc=0
play noise "$work/noise.mp3" || rc=$?
[ "$rc" != 0 ] || fail "random bytes played"
grep -q "^tacemo-play: .*$logs/play-$arch-[0-9]*\.log" "$work/noise.err" ||
  fail "the failing play does not name its log: $(cat "$work/noise.err")"
noise_log="$(grep -o "$logs/play-$arch-[0-9]*\.log" "$work/noise.err" | head -n 1)"
[ -s "$noise_log" ] || fail "the failing play's log $noise_log is gone"
[ -e "$logs/play-$arch-$slow.log" ] || fail "the other play's log was pruned while it ran"
rc=0
wait "$slow" || rc=$?
[ "$rc" = 7 ] || fail "the slow play exited $rc, not 7: $(cat "$work/slow.err")"
grep -q '^tacemo-play: timed out after' "$work/slow.err" ||
  fail "the slow play lost its reason: $(cat "$work/slow.err")"
[ -z "$(tacemo_lines "$work/slow.err")" ] || fail "./tacemo added: $(tacemo_lines "$work/slow.err")"
kept="$(find "$logs" -name 'play-*.log' | wc -l)"
[ "$kept" -le 10 ] || fail "$kept logs kept once both ended"
rm -f "$logs"/play-"$arch"-ended*.log

# expect_script_failure NAME: the command in $work/NAME.err exited 20 and
# said why in exactly one line of its own.
expect_script_failure() {
  [ "$2" = 20 ] || fail "$1 exited with $2, not 20: $(cat "$work/$1.err")"
  [ "$(tacemo_lines "$work/$1.err" | wc -l)" = 1 ] ||
    fail "$1 did not print one tacemo: line: $(cat "$work/$1.err")"
}

begin "the script's own failures exit 20 with one line"
# (A bad --arch is a usage error of the player's: play_script_test.sh.)
rc=0
"$root/tacemo" no-such-command </dev/null >/dev/null 2>"$work/bad-command.err" || rc=$?
expect_script_failure bad-command "$rc"
# A step failing where no message was written for it is still named.
rc=0
TACEMO_BUILD_DIR=/proc/tacemo-test "$root/tacemo" build --arch "$arch" </dev/null >/dev/null \
  2>"$work/unwritable.err" || rc=$?
expect_script_failure unwritable "$rc"
grep -q '^tacemo: build: failed: mkdir' "$work/unwritable.err" ||
  fail "the failing step is not named: $(cat "$work/unwritable.err")"

step="done"
echo "plays in a row and at once all exit 0; exit codes hold"
