# shellcheck shell=bash
# Sourced by scripts/cmd-bench.sh: figure 10, many files through the player
# at once. It runs ./tacemo play as a rig does, in the bench's prefix, over a
# list of 1,000 files of 1 s (100 with --quick) with --fast --jobs N, and
# gives media seconds per clock second against N = 1. It asserts nothing.

# The job counts measured, and the goal: at least 4 times N = 1's speed at 8
# jobs, on a machine with 8 cores or more.
TACEMO_BENCH_JOBS=(1 2 4 8)
TACEMO_BENCH_JOBS_GOAL=4

# tacemo_bench_jobs_wav FILE: 1 s of silence, 48 kHz stereo 16-bit.
tacemo_bench_jobs_wav() {
  local data=192000
  {
    printf 'RIFF'; tacemo_bench_jobs_le $((36 + data)) 4; printf 'WAVEfmt '
    tacemo_bench_jobs_le 16 4; tacemo_bench_jobs_le 1 2; tacemo_bench_jobs_le 2 2
    tacemo_bench_jobs_le 48000 4; tacemo_bench_jobs_le 192000 4; tacemo_bench_jobs_le 4 2
    tacemo_bench_jobs_le 16 2; printf 'data'; tacemo_bench_jobs_le "$data" 4
    head -c "$data" /dev/zero
  } >"$1"
}

tacemo_bench_jobs_le() {
  local i
  for ((i = 0; i < $2; i++)); do printf '%b' "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"; done
}

# tacemo_bench_jobs ARCH PREFIX QUICK JSON_FRAGMENT: prints the figure's
# table; with a fragment path, writes its rows there as JSON.
tacemo_bench_jobs() {
  local arch="$1" prefix="$2" quick="$3" fragment="$4"
  local files=1000 dir="$TACEMO_BUILD_DIR/bench-media" work
  [ -z "$quick" ] || files=100
  mkdir -p "$dir"
  [ -s "$dir/tacemo-jobs-1s.wav" ] || tacemo_bench_jobs_wav "$dir/tacemo-jobs-1s.wav"
  work="$(mktemp -d "$TACEMO_BUILD_DIR/bench-jobs.XXXXXX")"
  local i
  for ((i = 0; i < files; i++)); do printf '%s\n' "$dir/tacemo-jobs-1s.wav"; done >"$work/list"
  local jobs rc base="" rows=() speed wall media ratio
  printf '\n10. %d files of 1 s through ./tacemo play --fast --jobs N (%s, %d cores)\n' \
    "$files" "$arch" "$(nproc)"
  printf '    %-6s %10s %12s %14s %10s\n' jobs "clock s" "media s" "media s / s" "vs 1 job"
  for jobs in "${TACEMO_BENCH_JOBS[@]}"; do
    rc=0
    TACEMO_PLAY_PREFIX="$prefix" "$TACEMO_ROOT/tacemo" play --arch "$arch" --fast --jobs "$jobs" \
      --from "$work/list" --json -q </dev/null >"$work/run.jsonl" 2>"$work/run.err" || rc=$?
    if [ "$rc" != 0 ]; then
      printf '    %-6s failed (exit %s): %s\n' "$jobs" "$rc" "$(tail -n 1 "$work/run.err")"
      continue
    fi
    wall="$(tail -n 1 "$work/run.jsonl" | jq -r .clockTime)"
    media="$(tail -n 1 "$work/run.jsonl" | jq -r .mediaTime)"
    speed="$(jq -n "$media / $wall")"
    [ -n "$base" ] || base="$speed"
    ratio="$(jq -n "$speed / $base")"
    printf '    %-6s %10.2f %12.1f %14.1f %9.2fx\n' "$jobs" "$wall" "$media" "$speed" "$ratio"
    rows+=("{\"jobs\":$jobs,\"clockTime\":$wall,\"mediaTime\":$media,\"speed\":$speed,\"ratio\":$ratio}")
  done
  printf '    goal: %sx at 8 jobs on 8 cores or more (figures vs 1 job)\n' "$TACEMO_BENCH_JOBS_GOAL"
  rm -rf "$work"
  if [ -n "$fragment" ]; then
    local IFS=,
    jq -n --arg arch "$arch" --argjson files "$files" --argjson cores "$(nproc)" \
      --argjson goal "$TACEMO_BENCH_JOBS_GOAL" --argjson rows "[${rows[*]}]" \
      '{arch: $arch, figure: 10, name: "many files at once (--jobs)", files: $files,
        cores: $cores, goalAt8: $goal, rows: $rows}' >"$fragment"
  fi
}
