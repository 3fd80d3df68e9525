# usage: stress [--ops N] [--seed S] [--graphs G] [--arch A]
#                       build and run tacemo-stress.exe under Wine for both architectures:
#                       N seeded operations on one renderer (default 10000), then G renderers
#                       at once (default 64, each N operations), with clocks swapped (most
#                       of them poisoned) and the statistics read while they stream; prints
#                       the figures, all 0 to pass (a use of a freed clock counts as a crash)
# Sourced by ./tacemo; scripts/common.sh is loaded.

# The figures of tacemo-stress.exe's "figures:" line, in the order printed.
TACEMO_STRESS_FIGURES=(operations hangs crashes lost_samples doubled_samples extra_complete
  missing_complete early_complete leaked_objects events_after_leave period_imbalance
  unexpected_results failed_checks)

# tacemo_stress_figure LINE NAME: the value of NAME=... in LINE (empty when absent).
tacemo_stress_figure() {
  sed -nE "s/.*[ :]$2=([-+0-9.]+).*/\1/p" <<<"$1"
}

# tacemo_stress_run ARCH OPS SEED GRAPHS OUT: one run of the exerciser, its output in OUT.
# Prints its "figures:" line, made up from the exit status when the program could
# not print one (killed by the outer time limit: a hang; gone without a word: a crash).
tacemo_stress_run() {
  local arch="$1" ops="$2" seed="$3" graphs="$4" out="$5" dir="$TACEMO_BUILD_DIR/$1" status=0
  local wine limit
  wine="$(tacemo_wine_for "$arch")"
  # Far beyond any run's length: the program's own watchdog reports a hang long before.
  limit=$(( 600 + ops * graphs / 200 ))
  ( cd "$dir" && timeout --kill-after=10 "$limit" "$wine" tacemo-stress.exe --ops "$ops" \
      --seed "$seed" --graphs "$graphs" </dev/null >"$out" 2>&1 ) || status=$?
  local line
  line="$(grep -E '^figures: ' "$out" | tail -1 || true)"
  if [ -z "$line" ]; then
    case "$status" in
      124|137) line="figures: operations=0 hangs=1 crashes=0" ;;
      *) line="figures: operations=0 hangs=0 crashes=1" ;;
    esac
  fi
  printf '%s\n' "$line"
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
  local count out line name value row bad exercised
  for arch in $archs; do
    for count in $runs; do
      out="$TACEMO_BUILD_DIR/$arch.stress-$count.txt"
      tacemo_say "stress: $arch, $count renderer(s), $ops operations each, seed $seed"
      line="$(tacemo_stress_run "$arch" "$ops" "$seed" "$count" "$out")"
      row="$arch $count"
      bad=0
      for name in "${TACEMO_STRESS_FIGURES[@]}"; do
        value="$(tacemo_stress_figure "$line" "$name")"
        [ -n "$value" ] || value=0
        row="$row $value"
        [ "$name" = operations ] || [ "$value" = 0 ] || bad=1
      done
      rows+=("$row")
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
  printf '%-5s %9s %10s %5s %7s %6s %7s %8s %8s %6s %7s %11s %8s %10s %6s\n' \
    arch renderers operations hangs crashes lost doubled "extra EC" "missing" early leaked \
    "after-leave" period unexpected checks
  for row in "${rows[@]}"; do
    # shellcheck disable=SC2086
    set -- $row
    printf '%-5s %9s %10s %5s %7s %6s %7s %8s %8s %6s %7s %11s %8s %10s %6s\n' \
      "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9" "${10}" "${11}" "${12}" "${13}" "${14}" "${15}"
  done
  [ "$failed" = 0 ] ||
    tacemo_die "stress: FAILED; replay with ./tacemo stress --seed $seed --ops $ops --graphs $graphs"
  tacemo_say "stress: every figure is 0"
}
