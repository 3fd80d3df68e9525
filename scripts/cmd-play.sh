# usage: play [FILE] [--arch A] [options]
# usage:                       build, register in the project's Wine prefix and play FILE
# usage:                       (default: a 3 s tone) silently through a real graph
# shellcheck shell=bash
# Sourced by ./tacemo with scripts/common.sh; defines tacemo_play_command. Every
# option but --arch goes to tacemo-play.exe (./tacemo play --help lists them).
# Plays may run at once, in the same prefix too. TACEMO_PLAY_PREFIX names
# another prefix to play in (the tests play in theirs).

# tacemo_play_arch VALUE: VALUE if it names one architecture.
tacemo_play_arch() {
  case "$1" in x64|x86) echo "$1" ;; *) tacemo_die "play: --arch takes x64 or x86, not '$1'" ;; esac
}

# tacemo_play_register PREFIX WINE REGSVR32 MODULE: registers MODULE in PREFIX,
# one run at a time (regsvr32 of two runs at once may see each other's
# half-written keys).
tacemo_play_register() {
  local prefix="$1" wine="$2" regsvr32="$3" module="$4"
  tacemo_lock "$prefix.lock"
  # No audio driver: the machine has none, and the driver's probe would print
  # its complaints on the player's standard error.
  if [ ! -f "$prefix/.tacemo-no-audio" ]; then
    "$TACEMO_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f </dev/null >/dev/null 2>&1 9>&- &&
      touch "$prefix/.tacemo-no-audio"
  fi
  if ! "$wine" "$regsvr32" /s "$(tacemo_windows_path "$module")" </dev/null >/dev/null 2>&1 9>&-; then
    tacemo_unlock
    tacemo_die "play: regsvr32 of $module failed in $prefix"
  fi
  tacemo_unlock
}

tacemo_play_command() {
  TACEMO_COMMAND=play
  local arch=x64 args=() file_given=0 verbose=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) [ $# -ge 2 ] || tacemo_die "play: --arch needs a value"; arch="$(tacemo_play_arch "$2")"; shift 2 ;;
      --arch=*) arch="$(tacemo_play_arch "${1#--arch=}")"; shift ;;
      # The player's options that take a value: pass both words on unchanged.
      --module|--start|--stop|--rate|--pause|--pause-at|--loop|--timeout|--stream|--test-bar-columns|--test-start-late)
        [ $# -ge 2 ] || tacemo_die "play: $1 needs a value"
        if [ "$1" = --module ]; then
          args+=("$1" "$(tacemo_windows_path "$2")")
        else
          args+=("$1" "$2")
        fi
        shift 2 ;;
      --module=*) args+=("--module" "$(tacemo_windows_path "${1#--module=}")"); shift ;;
      --) shift; [ $# -gt 0 ] && { args+=(-- "$(tacemo_windows_path "$1")"); file_given=1; shift; } ;;
      --verbose) verbose=1; args+=("$1"); shift ;;
      -*) args+=("$1"); shift ;;
      *)
        [ "$file_given" = 0 ] || tacemo_die "play: more than one media file given"
        args+=("$(tacemo_windows_path "$1")")
        file_given=1
        shift ;;
    esac
  done

  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  tacemo_build_targets "$arch" Tacemo tacemo-play
  local dir="$TACEMO_BUILD_DIR/$arch"
  local wine regsvr32
  wine="$(tacemo_wine_for "$arch")"
  if [ "$arch" = x86 ]; then regsvr32='C:\windows\syswow64\regsvr32.exe'; else regsvr32=regsvr32; fi

  # The project's own prefix, kept between runs (the tests use a separate one).
  local prefix="${TACEMO_PLAY_PREFIX:-$TACEMO_BUILD_DIR/wineprefix}"
  tacemo_wine_prefix "$prefix"
  # The prefix's services start with their output detached, and the wineserver
  # stays up while the player runs: its output then goes straight to the terminal.
  tacemo_wine_start "$prefix"
  # Register every time, so that the prefix names this build's module.
  tacemo_play_register "$prefix" "$wine" "$regsvr32" "$dir/Tacemo.ax"

  # The platform's diagnostics (GStreamer's and Wine's lines on the Unix
  # standard error, which the player cannot redirect) go to a log, named to the
  # player for its failure line; its own lines still reach the terminal.
  # One log a run, so that plays at once keep their own; a successful run's
  # log goes (--verbose shows the diagnostics live).
  local status=0 log
  if [ "$verbose" = 1 ]; then
    "$wine" "$dir/tacemo-play.exe" "${args[@]}" || status=$?
  else
    mkdir -p "$TACEMO_BUILD_DIR/play-logs"
    log="$TACEMO_BUILD_DIR/play-logs/play-$arch-$$.log"
    TACEMO_PLAY_LOG="$(tacemo_windows_path "$log")" \
      "$wine" "$dir/tacemo-play.exe" "${args[@]}" 2>"$log" || status=$?
    grep -a '^tacemo-play:' "$log" >&2 ||
      { [ "$status" = 0 ] || tacemo_say "play: the player exited $status without a word; see $log"; }
    [ "$status" != 0 ] || rm -f "$log"
  fi
  tacemo_wine_stop
  # The player's exit code is the command's, unchanged.
  TACEMO_PASS_STATUS="$status"
  return "$status"
}
