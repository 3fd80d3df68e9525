#!/usr/bin/env bash
# ./tacemo play stopped by a signal with no terminal, as CI runners,
# supervisors and timeout stop it: SIGINT, SIGTERM and SIGHUP, to the script
# alone or to its whole process group, while the player plays and before it
# runs. Each ends with the signal's code (130, 143, 129), one line and a JSON
# report saying so, and leaves no process and no file of the run behind.
#
# signals_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

long="$work/long.wav"
write_wav "$long" 300

# run_processes RUN: the processes of the run started with TACEMO_TEST_RUN=RUN
# (the player, regsvr32, the console host, the script's idle Wine program),
# which all inherit it; not the prefix's own services, which outlive runs.
run_processes() {
  local pid command
  for pid in $(pgrep -f 'tacemo|wine|\.exe' || true); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "TACEMO_TEST_RUN=$1" || continue
    command="$({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null || true)"
    case "$command" in
      "" | *services.exe* | *explorer.exe* | *winedevice.exe* | *plugplay.exe* | *svchost.exe* | \
        *rpcss.exe* | *wineserver*) continue ;;
    esac
    echo "$pid $command"
  done
}

# wait_for_process RUN PATTERN: until a process of RUN runs a command matching PATTERN.
wait_for_process() {
  local i
  for ((i = 0; i < 1200; i++)); do
    run_processes "$1" | grep -q -- "$2" && return 0
    sleep 0.1
  done
  fail "no $2 of the run after 120 s"
}

cases=(
  # name        signal target when
  "int-group    INT    group  playing"
  "int-script   INT    script playing"
  "term-group   TERM   group  playing"
  "term-script  TERM   script playing"
  "hup-group    HUP    group  playing"
  "hup-script   HUP    script playing"
  "int-early    INT    group  starting"
  "term-early   TERM   script starting"
  "hup-early    HUP    group  starting"
)
for entry in "${cases[@]}"; do
  read -r name signal target when <<<"$entry"
  begin "SIG$signal to the $target, $when"
  case "$signal" in INT) code=130 ;; TERM) code=143 ;; HUP) code=129 ;; esac
  # As a script starts a command in the background: SIGINT ignored, and a
  # session of its own, so that its process group is the run's alone.
  TACEMO_TEST_RUN="$name-$$" setsid "$root/tacemo" play --arch "$arch" --json "$long" \
    </dev/null >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  if [ "$when" = playing ]; then
    # Playing, or still building its graph: "interrupted at" or "before the
    # graph ran".
    wait_for_process "$name-$$" 'tacemo-play\.exe'
    expected="interrupted "
  else
    # Setting up, building, starting Wine or registering the module; on a
    # slow machine perhaps as the player starts: the line says which.
    sleep 0.5
    expected="interrupted "
  fi
  if [ "$target" = group ]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" = "$code" ] || fail "exited $rc, not $code: $(cat "$work/$name.err")"
  lines="$(grep -a '^tacemo-play: ' "$work/$name.err" || true)"
  [ "$(printf '%s\n' "$lines" | grep -c .)" = 1 ] || fail "not one tacemo-play: line: $(cat "$work/$name.err")"
  [[ "$lines" == *"$expected"* ]] || fail "the line says: $lines"
  report="$(grep -a '^{' "$work/$name.out" | tail -n 1)"
  [ "$(jq -r .result <<<"$report")" = interrupted ] || fail "no interrupted report: $(cat "$work/$name.out")"
  [ "$(jq -r .exitCode <<<"$report")" = "$code" ] || fail "the report's code: $report"
  [ "tacemo-play: $(jq -r .error <<<"$report")" = "$lines" ] || fail "report and line differ: $report"
  # The run's Wine processes take a moment to go once the script has exited.
  for ((i = 0; i < 100; i++)); do
    left="$(run_processes "$name-$$")"
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || fail "left behind: $left"
  [ ! -e "$build/play-links/$pid" ] || fail "left $build/play-links/$pid: $(ls -A "$build/play-links/$pid")"
done

step="done"
echo "every signal stops the play with its code and report, and leaves nothing behind"
