#!/usr/bin/env bash
# ./tacemo play in a real terminal (a tmux pane), ended every way a user ends
# it: Ctrl-C at points through its first seconds (before, during and after
# registering the module), while it plays and while it is paused, the
# terminal closing (with standard error on it too), and a crash. Each must
# give its exit code, its one line, its JSON report, and leave no file or
# process behind. Also: a resized terminal never wraps the bar, nor leaves
# stale characters at its end.
#
# endings_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

command -v tmux >/dev/null || fail "tmux is not installed (apt-get install tmux)"
socket="tacemo-endings-$$"
tmux_() { tmux -L "$socket" -f /dev/null "$@"; }
# The server leaves its socket behind.
trap 'tmux_ kill-server 2>/dev/null || true; rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$socket";
      tacemo_wine_stop' EXIT

# Records the exit code of a command that a Ctrl-C or a hang-up must not take
# with it: the recorder ignores both, the command gets them as from the
# terminal.
# (Perl: Debian always has it.)
cat >"$work/exit-code.pl" <<'EOF'
my $file = shift @ARGV;
$SIG{HUP} = $SIG{INT} = 'IGNORE';
my $pid = fork();
if ($pid == 0) { $SIG{HUP} = $SIG{INT} = 'DEFAULT'; exec @ARGV; exit 127; }
waitpid($pid, 0);
my $code = $? & 127 ? 128 + ($? & 127) : $? >> 8;
open(my $out, '>', $file) or die; print $out "$code\n"; close($out);
EOF

# start NAME ARGS...: ./tacemo play ARGS in a new 100-column terminal, its
# standard output and error in $work/NAME.out and .err, its exit code in
# $work/NAME.code once it ends.
start() {
  local name="$1" quoted
  shift
  rm -f "$work/$name".*
  quoted="$(printf '%q ' "$root/tacemo" play --arch "$arch" "$@")"
  tmux_ new-session -d -s "$name" -x 100 -y 30 \
    "cd $(printf %q "$work") && env WINEPREFIX=$(printf %q "$WINEPREFIX") \
       TACEMO_TEST_PLAY=$(printf %q "${TACEMO_TEST_PLAY:-}") \
       TACEMO_PLAY_TEST=$(printf %q "${TACEMO_PLAY_TEST:-}") \
       TACEMO_PLAY_PREFIX=$(printf %q "$WINEPREFIX") TACEMO_BUILD_DIR=$(printf %q "$build") \
       perl exit-code.pl $name.code $quoted >$name.out 2>$name.err; sleep 600"
}

# wait_for TEXT FILE SECONDS: until FILE holds TEXT.
wait_for() {
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qaF -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no '$1' in $2 after $3 s: $(cat "$2" 2>/dev/null)"
}

# finish NAME: waits for the play's exit code and closes its terminal.
finish() {
  local i
  for ((i = 0; i < 600; i++)); do
    [ -s "$work/$1.code" ] && break
    sleep 0.1
  done
  [ -s "$work/$1.code" ] || fail "$1 did not end in 60 s: $(cat "$work/$1.err")"
  tmux_ kill-session -t "$1" 2>/dev/null || true
}

# Wine processes of the prefix that belong to a play: the player, regsvr32
# and the console host they start.
leftovers() {
  local pid
  for pid in $(pgrep -f 'tacemo-play\.exe|regsvr32|conhost\.exe' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
  ls "$WINEPREFIX"/drive_c/users/*/Temp/tacemo-play-*-tone.wav 2>/dev/null || true
}

# expect NAME CODE RESULT LINE: the play ended with CODE, one tacemo-play:
# line holding LINE, a report whose result is RESULT on its last line of
# standard output, and nothing left behind.
expect() {
  local name="$1" code="$2" result="$3" line="$4" report lines left i
  [ "$(cat "$work/$name.code")" = "$code" ] ||
    fail "$name exited $(cat "$work/$name.code"), not $code: $(cat "$work/$name.err")"
  lines="$(grep -a '^tacemo-play: ' "$work/$name.err" || true)"
  [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] || fail "$name: not one tacemo-play: line: $lines"
  [[ "$lines" == *"$line"* ]] || fail "$name: the line says: $lines"
  report="$(tr '\r' '\n' <"$work/$name.out" | grep -a '^{' | tail -1)"
  [ "$(jq -r .result <<<"$report")" = "$result" ] || fail "$name: no $result report: $report"
  [ "$(jq -r .exitCode <<<"$report")" = "$code" ] || fail "$name: the report's code: $report"
  [ "tacemo-play: $(jq -r .error <<<"$report")" = "$lines" ] || fail "$name: report and line differ"
  # The player's Wine processes take a moment to go once it has exited.
  for ((i = 0; i < 50; i++)); do
    left="$(leftovers)"
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || fail "$name left behind: $left"
}

long="$work/long.wav"
write_wav "$long" 100

begin "Ctrl-C before the player runs"
start early --json "$long"
sleep 0.3
tmux_ send-keys -t early C-c
finish early
expect early 130 interrupted "interrupted before the player ran"

# The first seconds pass through setting up, starting Wine, registering the
# module and starting the player; a Ctrl-C anywhere among them is reported.
begin "Ctrl-C at points through the first seconds"
for delay in 0.5 0.8 1.0 1.2 1.4 1.7 2.0; do
  name="at-${delay/./-}"
  start "$name" --json "$long"
  sleep "$delay"
  tmux_ send-keys -t "$name" C-c
  finish "$name"
  expect "$name" 130 interrupted "interrupted "
done

# processes_of NAME PATTERN: whether a process of the play started as NAME
# (its environment names its output) runs a command matching PATTERN.
processes_of() {
  local pid
  for pid in $(pgrep -f "$2" || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "TACEMO_TEST_PLAY=$1" && return 0
  done
  return 1
}
begin "Ctrl-C while regsvr32 registers the module, and as the player starts"
for when in regsvr32 tacemo-play; do
  name="during-$when"
  TACEMO_TEST_PLAY="$name" start "$name" --json "$long"
  for ((i = 0; i < 1200; i++)); do
    processes_of "$name" "$when" && break
    sleep 0.02
  done
  processes_of "$name" "$when" || fail "$name: no $when ran"
  tmux_ send-keys -t "$name" C-c
  finish "$name"
  expect "$name" 130 interrupted "interrupted "
done

begin "Ctrl-C while it plays"
TACEMO_PLAY_TEST=bar-columns=80 start playing --json "$long"
wait_for "[" "$work/playing.out" 60
sleep 0.5
tmux_ send-keys -t playing C-c
finish playing
expect playing 130 interrupted "interrupted at "

begin "Ctrl-C while it is paused"
TACEMO_PLAY_TEST=bar-columns=80 start paused --json --pause 30 --pause-at 0.5 "$long"
wait_for "paused" "$work/paused.out" 60
tmux_ send-keys -t paused C-c
finish paused
expect paused 130 interrupted "interrupted at "

begin "the terminal closes"
TACEMO_PLAY_TEST=bar-columns=80 start hangup --json "$long"
wait_for "[" "$work/hangup.out" 60
sleep 0.5
tmux_ kill-session -t hangup
finish hangup
expect hangup 129 interrupted "interrupted at "

# Standard error on the closing terminal: what the script writes there after
# the player fails, and no write may change the code the report gives.
begin "the terminal closes with standard error on it"
rm -f "$work/hangup-err".*
tmux_ new-session -d -s hangup-err -x 100 -y 30 \
  "cd $(printf %q "$work") && env WINEPREFIX=$(printf %q "$WINEPREFIX") \
     TACEMO_PLAY_PREFIX=$(printf %q "$WINEPREFIX") TACEMO_BUILD_DIR=$(printf %q "$build") \
     TACEMO_PLAY_TEST=bar-columns=80 \
     perl exit-code.pl hangup-err.code $(printf '%q ' "$root/tacemo" play --arch "$arch" --json \
       "$long") >hangup-err.out; sleep 600"
wait_for "[" "$work/hangup-err.out" 60
sleep 0.5
tmux_ kill-session -t hangup-err
finish hangup-err
report="$(tr '\r' '\n' <"$work/hangup-err.out" | grep -a '^{' | tail -1)"
[ "$(jq -r .result <<<"$report")" = interrupted ] || fail "no interrupted report: $report"
[ "$(jq -r .exitCode <<<"$report")" = "$(cat "$work/hangup-err.code")" ] ||
  fail "exited $(cat "$work/hangup-err.code"), the report says $(jq -r .exitCode <<<"$report")"
[ "$(cat "$work/hangup-err.code")" = 129 ] || fail "a hang-up exited $(cat "$work/hangup-err.code")"

begin "a crash, playing the built-in tone"
start crash --json --module "$build/$arch/faulting_module.ax"
finish crash
expect crash 10 crashed "crashed: access violation"

begin "a resized terminal"
rm -f "$work/resized".*
tmux_ new-session -d -s resized -x 100 -y 30 \
  "env WINEPREFIX=$(printf %q "$WINEPREFIX") TACEMO_PLAY_PREFIX=$(printf %q "$WINEPREFIX") \
     TACEMO_BUILD_DIR=$(printf %q "$build") $(printf '%q ' "$root/tacemo" play --arch "$arch" "$long" --stop 4); \
     echo \$? >$(printf %q "$work/resized.code"); sleep 600"
for ((i = 0; i < 600; i++)); do
  tmux_ capture-pane -p -t resized | grep -q 'elapsed' && break
  sleep 0.1
done
sleep 0.5
tmux_ resize-window -t resized -x 50 -y 30
for ((i = 0; i < 600; i++)); do
  [ -s "$work/resized.code" ] && break
  sleep 0.1
done
[ "$(cat "$work/resized.code" 2>/dev/null)" = 0 ] || fail "the resized play did not exit 0"
# A drawing wider than the terminal wraps, and each redraw then starts a new
# line of bar; drawn to the new width, it stays on one (tmux rewraps the one
# drawn before the resize).
screen="$(tmux_ capture-pane -p -t resized)"
tmux_ kill-session -t resized
bars="$(grep -c '^\[[#-]*\]' <<<"$screen" || true)"
[ "$bars" -le 3 ] || fail "the bar wrapped after the resize ($bars lines of it): $screen"

# resized NAME WIDTH WIDTH...: plays in a terminal of the first width, resized
# to each of the others in turn once the bar shows; then the screen.
resized() {
  local name="$1" first="$2" width i
  shift 2
  rm -f "$work/$name".*
  tmux_ new-session -d -s "$name" -x "$first" -y 30 \
    "env WINEPREFIX=$(printf %q "$WINEPREFIX") TACEMO_PLAY_PREFIX=$(printf %q "$WINEPREFIX") \
       TACEMO_BUILD_DIR=$(printf %q "$build") $(printf '%q ' "$root/tacemo" play --arch "$arch" \
       "$long" --stop 6); echo \$? >$(printf %q "$work/$name.code"); sleep 600"
  for ((i = 0; i < 600; i++)); do
    tmux_ capture-pane -p -t "$name" | grep -q '^\[' && break
    sleep 0.1
  done
  for width in "$@"; do
    sleep 0.5
    tmux_ resize-window -t "$name" -x "$width" -y 30
  done
  for ((i = 0; i < 600; i++)); do
    [ -s "$work/$name.code" ] && break
    sleep 0.1
  done
  [ "$(cat "$work/$name.code" 2>/dev/null)" = 0 ] || fail "$name did not exit 0"
  tmux_ capture-pane -p -t "$name"
  tmux_ kill-session -t "$name"
}

begin "a terminal narrowed, then widened: no stale characters"
screen="$(resized narrowed-widened 100 50 120)"
# The last bar, drawn at 120 columns: nothing after its figures.
last="$(grep '^\[[#-]*\]' <<<"$screen" | tail -n 1)"
[[ "$last" =~ ^\[[#-]+\]\ +[0-9.]+\ /\ [0-9.]+\ s\ \ elapsed\ +[0-9.]+\ s$ ]] ||
  fail "the bar's line: '$last' in: $screen"

begin "a terminal widened beyond the width it started with"
screen="$(resized widened 40 120)"
bars="$(grep -c '^\[[#-]*\]' <<<"$screen" || true)"
[ "$bars" -le 2 ] || fail "the bar wrapped after the resize ($bars lines of it): $screen"

step="done"
echo "every ending reports and leaves nothing behind"
