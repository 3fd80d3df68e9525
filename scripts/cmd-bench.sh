# usage: bench [--arch A] [--quick] [--only 1,2,...] [--json FILE]   measure the renderer against the platform's floors under Wine, and the player's --jobs (figure 10)
# Sourced by ./tacemo with scripts/common.sh; defines tacemo_bench_command.
# shellcheck source=scripts/bench-jobs.sh
source "$TACEMO_ROOT/scripts/bench-jobs.sh"

# tacemo_bench_media [--quick] WINE EXE: figure 9's files, made once and kept
# in build/bench-media: the bench program writes the WAV, Debian's flac and
# lame encode it (a missing encoder leaves its file out, and the figure says
# so). Prints the files' stem, or nothing when not even the WAV could be made.
tacemo_bench_media() {
  local quick="" seconds=600
  if [ "${1:-}" = --quick ]; then quick=--quick; seconds=30; shift; fi
  local wine="$1" exe="$2" dir="$TACEMO_BUILD_DIR/bench-media"
  local stem="$dir/tacemo-fast-${seconds}s"
  mkdir -p "$dir"
  if [ ! -s "$stem.wav" ]; then
    tacemo_say "bench: writing a ${seconds} s WAV for figure 9"
    "$wine" "$exe" $quick --write-wav "$(tacemo_windows_path "$stem.wav.part")" \
      </dev/null >/dev/null 2>&1 9>&- && mv "$stem.wav.part" "$stem.wav" || rm -f "$stem.wav.part"
  fi
  [ -s "$stem.wav" ] || { tacemo_say "bench: no WAV for figure 9"; return 0; }
  if [ ! -s "$stem.flac" ] && command -v flac >/dev/null; then
    flac -s -f -o "$stem.flac.part" "$stem.wav" && mv "$stem.flac.part" "$stem.flac"
  fi
  if [ ! -s "$stem.mp3" ] && command -v lame >/dev/null; then
    lame --quiet -b 128 "$stem.wav" "$stem.mp3.part" && mv "$stem.mp3.part" "$stem.mp3"
  fi
  printf '%s' "$stem"
}

# tacemo_bench_jobs_figure ARCH PREFIX QUICK: figure 10, its JSON among the
# fragments.
tacemo_bench_jobs_figure() {
  local fragment="$TACEMO_BUILD_DIR/$1.bench-jobs.json"
  rm -f "$fragment"
  tacemo_build_targets "$1" Tacemo tacemo-play
  tacemo_bench_jobs "$1" "$2" "$3" "$fragment"
  [ ! -s "$fragment" ] || fragments+=("$fragment")
}

tacemo_bench_command() {
  TACEMO_COMMAND=bench
  local archs="x64 x86" quick="" json="" only=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_option_arch "$@")"; shift 2 ;;
      --quick) quick="--quick"; shift ;;
      --json) json="$(tacemo_option_value "$@")"; shift 2 ;;
      --only) only="$(tacemo_option_value "$@")"; shift 2 ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  case "$json" in ""|/*) ;; *) json="$PWD/$json" ;; esac
  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  local arch
  # The program and the module only, once the tree is configured (the first
  # time, everything), so that a run needs no test build.
  for arch in $archs; do
    tacemo_say "build: $arch (tacemo-bench and Tacemo.ax)"
    tacemo_build_targets "$arch" tacemo-bench
  done

  local prefix="$TACEMO_BUILD_DIR/wineprefix-bench"
  tacemo_wine_prefix "$prefix"
  tacemo_wine_start "$prefix"
  if [ ! -f "$prefix/.tacemo-bench-ready" ]; then
    # No crash debugger: a program that faults should end, not wait in winedbg.
    local key
    for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
               'HKLM\Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion\AeDebug'; do
      "$TACEMO_WINE64" reg delete "$key" /v Debugger /f </dev/null >/dev/null 2>&1 || true
    done
    touch "$prefix/.tacemo-bench-ready"
  fi

  local media
  media="$(tacemo_bench_media $quick "$(tacemo_wine_for "${archs%% *}")" \
    "$TACEMO_BUILD_DIR/${archs%% *}/tacemo-bench.exe")"

  # Figure 10 is measured here, not by the program.
  local program_only="" figure
  for figure in ${only//,/ }; do
    [ "$figure" = 10 ] || program_only="${program_only:+$program_only,}$figure"
  done
  local status=0 fragments=() out err fragment exe pid rc
  for arch in $archs; do
    if [ -n "$only" ] && [ -z "$program_only" ]; then
      tacemo_bench_jobs_figure "$arch" "$prefix" "$quick"
      continue
    fi
    exe="$TACEMO_BUILD_DIR/$arch/tacemo-bench.exe"
    out="$TACEMO_BUILD_DIR/$arch.bench.txt"
    err="$TACEMO_BUILD_DIR/$arch.bench.log"
    fragment="$TACEMO_BUILD_DIR/$arch.bench.json"
    rm -f "$out" "$err" "$fragment"
    : >"$err"
    tacemo_say "bench: $arch${quick:+ (quick)}"
    # Output to files only: Wine's services keep inherited pipes open. The
    # run id lets the program find its own Linux process for fine-grained
    # processor times.
    "$(tacemo_wine_for "$arch")" "$exe" $quick \
      --run-id "tacemo-bench-$$-$arch-$RANDOM$RANDOM" \
      --json "$(tacemo_windows_path "$fragment")" ${media:+--media "$(tacemo_windows_path "$media")"} \
      ${program_only:+--only "$program_only"} \
      </dev/null >"$out" 2>"$err" &
    pid=$!
    # Progress as it comes, read from the file.
    tail -n +1 -f --pid="$pid" "$err" >&2 || true
    rc=0
    wait "$pid" || rc=$?
    cat "$out"
    if [ "$rc" != 0 ]; then
      tacemo_say "bench: $arch ended with status $rc (see $err)"
      status=1
    fi
    [ -s "$fragment" ] && fragments+=("$fragment")
    case ",${only:-10}," in *,10,*) tacemo_bench_jobs_figure "$arch" "$prefix" "$quick" ;; esac
  done
  tacemo_wine_stop

  if [ -n "$json" ]; then
    local cpu wine_version
    cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
    wine_version="$("$TACEMO_WINE64" --version 2>/dev/null || echo unknown)"
    # The machine, then each architecture's report as the program wrote it.
    jq -n --argjson cores "$(nproc)" --arg cpu "$cpu" --arg wine "$wine_version" \
      --arg date "$(date -u +%Y-%m-%dT%H:%M:%SZ)" \
      --arg mode "$([ -n "$quick" ] && echo quick || echo full)" \
      '{machine: {cores: $cores, cpu: $cpu, wine: $wine}, date: $date, mode: $mode,
        runs: [inputs]}' ${fragments[@]+"${fragments[@]}"} </dev/null >"$json" ||
      tacemo_die "bench: cannot write $json"
    tacemo_say "bench: figures written to $json"
  fi
  [ "$status" = 0 ] || tacemo_die "bench: FAILED (see the logs above)"
}
