# usage: stress [--ops N] [--seed S] [--graphs G] [--arch A]
#                       build and run tacemo-stress.exe under Wine for both architectures:
#                       N seeded operations on one renderer (default 10000), then G renderers
#                       at once (default 64, each N operations), with clocks swapped (most
#                       of them poisoned) and the statistics read while they stream; prints
#                       the figures, all 0 to pass (a use of a freed clock counts as a crash)
# Sourced by ./tacemo; scripts/common.sh is loaded.

# The columns of the figures table, the one list of them: each is
# "LABEL|WIDTH|FIELD|MUST", FIELD the jq path in tacemo-stress.exe's "report:"
# line and MUST "0" for a figure that fails the run unless it is 0.
TACEMO_STRESS_COLUMNS=(
  "arch|-5|.arch|"
  "renderers|9|.renderers|"
  "operations|10|.figures.operations|"
  "hangs|5|.figures.hangs|0"
  "crashes|7|.figures.crashes|0"
  "lost|6|.figures.lost_samples|0"
  "doubled|7|.figures.doubled_samples|0"
  "extra EC|8|.figures.extra_complete|0"
  "missing|8|.figures.missing_complete|0"
  "early|6|.figures.early_complete|0"
  "leaked|7|.figures.leaked_objects|0"
  "after-leave|11|.figures.events_after_leave|0"
  "period|8|.figures.period_imbalance|0"
  "unexpected|10|.figures.unexpected_results|0"
  "checks|6|.figures.failed_checks|0"
)

# tacemo_stress_columns PART: that part of every column (1 label, 2 width,
# 3 field, 4 must), one a line.
tacemo_stress_columns() {
  local column
  for column in "${TACEMO_STRESS_COLUMNS[@]}"; do
    cut -d'|' -f"$1" <<<"$column"
  done
}

# tacemo_stress_row REPORT: the report's value of every column, tab-separated
# (a figure the report lacks is 0), then a last field: 1 when a figure that
# must be 0 is not.
tacemo_stress_row() {
  local fields musts
  fields="$(tacemo_stress_columns 3 | sed 's/$/ \/\/ 0/' | paste -sd, -)"
  musts="$(tacemo_stress_columns 4 | jq -R . | paste -sd, -)"
  jq -r --argjson musts "[$musts]" "[$fields] as \$v
    | \$v + [[range(\$v | length) | select(\$musts[.] == \"0\" and \$v[.] != 0)] | if length > 0 then 1 else 0 end]
    | @tsv" <<<"$1"
}

# tacemo_stress_table_line VALUE...: one line of the table, each value at its
# column's width.
tacemo_stress_table_line() {
  local format
  format="$(tacemo_stress_columns 2 | sed 's/.*/%&s/' | paste -sd' ' -)"
  # shellcheck disable=SC2059
  printf "$format\n" "$@"
}

# tacemo_stress_run ARCH OPS SEED GRAPHS OUT: one run of the exerciser, its output in OUT.
# Prints its report (JSON), made up from the exit status when the program could
# not print one (killed by the outer time limit: a hang; gone without a word: a crash).
tacemo_stress_run() {
  local arch="$1" ops="$2" seed="$3" graphs="$4" out="$5" dir="$TACEMO_BUILD_DIR/$1" status=0
  local wine limit
  wine="$(tacemo_wine_for "$arch")"
  # Far beyond any run's length: the program's own watchdog reports a hang long before.
  limit=$(( 600 + ops * graphs / 200 ))
  ( cd "$dir" && timeout --kill-after=10 "$limit" "$wine" tacemo-stress.exe --ops "$ops" \
      --seed "$seed" --graphs "$graphs" </dev/null >"$out" 2>&1 ) || status=$?
  local report
  report="$(sed -n 's/^report: //p' "$out" | tail -1)"
  if [ -z "$report" ] || ! jq -e . >/dev/null 2>&1 <<<"$report"; then
    local failure=crashes
    case "$status" in 124|137) failure=hangs ;; esac
    report="$(jq -cn --arg arch "$arch" --argjson renderers "$graphs" --arg failure "$failure" \
      '{arch: $arch, renderers: $renderers, figures: {operations: 0, ($failure): 1}}')"
  fi
  printf '%s\n' "$report"
  return 0
}

tacemo_stress_command() {
  TACEMO_COMMAND=stress
  local archs="x64 x86" ops=10000 seed="" graphs=64
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_option_arch "$@")"; shift 2 ;;
      --ops) ops="$(tacemo_option_value "$@")"; shift 2 ;;
      --seed) seed="$(tacemo_option_value "$@")"; shift 2 ;;
      --graphs) graphs="$(tacemo_option_value "$@")"; shift 2 ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  ops="$(tacemo_option_count --ops "$ops")"
  graphs="$(tacemo_option_count --graphs "$graphs")"
  # One seed for every run, printed, so that any failure replays.
  [ -n "$seed" ] || seed="$(( $(date +%s) % 1000000007 ))"
  [[ "$seed" =~ ^[0-9]+$ ]] || tacemo_die "stress: --seed takes a whole number"

  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  local arch
  for arch in $archs; do tacemo_build "$arch"; done

  # A clean prefix of its own each time (which also ends a server left running).
  local prefix="$TACEMO_BUILD_DIR/wineprefix-stress"
  tacemo_wine_prefix "$prefix" fresh
  tacemo_wine_start "$prefix"

  local rows=() failed=0 runs="1"
  [ "$graphs" -gt 1 ] && runs="1 $graphs"
  local count out report row bad exercised
  for arch in $archs; do
    for count in $runs; do
      out="$TACEMO_BUILD_DIR/$arch.stress-$count.txt"
      tacemo_say "stress: $arch, $count renderer(s), $ops operations each, seed $seed"
      report="$(tacemo_stress_run "$arch" "$ops" "$seed" "$count" "$out")"
      row="$(tacemo_stress_row "$report")"
      bad="${row##*$'\t'}"
      rows+=("${row%$'\t'*}")
      exercised="$(grep -E '^exercised: ' "$out" | tail -1 || true)"
      [ -n "$exercised" ] && tacemo_say "stress:   ${exercised#exercised: }"
      if [ "$bad" = 1 ]; then
        failed=1
        tacemo_say "stress: $arch with $count renderer(s) failed; its report: $out"
        grep -E '^(FAIL|HANG|CRASH|replay)' "$out" | head -20 >&2 || true
      fi
    done
  done

  printf '\nStress figures (seed %s, %s operations per renderer; machine: %s processors)\n' \
    "$seed" "$ops" "$(nproc)"
  local labels=()
  mapfile -t labels < <(tacemo_stress_columns 1)
  tacemo_stress_table_line "${labels[@]}"
  local values=()
  for row in "${rows[@]}"; do
    IFS=$'\t' read -r -a values <<<"$row"
    tacemo_stress_table_line "${values[@]}"
  done
  [ "$failed" = 0 ] ||
    tacemo_die "stress: FAILED; replay with ./tacemo stress --seed $seed --ops $ops --graphs $graphs"
  tacemo_say "stress: every figure is 0"
}
