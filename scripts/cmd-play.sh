# usage: play [FILE] [--arch A] [options]
# usage:                       build, register in the project's Wine prefix and play FILE
# usage:                       (default: a 3 s tone) silently through a real graph
# shellcheck shell=bash
# Sourced by ./tacemo with scripts/common.sh; defines tacemo_play_command. Every
# option but --arch goes to tacemo-play.exe (./tacemo play --help lists them).

# tacemo_windows_path PATH: the prefix's Z: drive maps the Unix root, so a Unix
# path needs no Wine process (whose services would hold a pipe open) to convert.
tacemo_windows_path() {
  local full
  full="$(realpath -m -- "$1")"
  printf 'Z:%s' "${full//\//\\}"
}

# tacemo_play_build ARCH: a configured tree builds just the module and the
# player; a fresh one is configured and built whole by tacemo_build.
tacemo_play_build() {
  local dir="$TACEMO_BUILD_DIR/$1"
  if [ ! -f "$dir/Makefile" ]; then
    tacemo_build "$1"
    return
  fi
  cmake --build "$dir" --target Tacemo tacemo-play -j "$TACEMO_JOBS" >"$dir.play-build.log" 2>&1 ||
    { grep -E 'error|Error' "$dir.play-build.log" | head -20 >&2
      tacemo_die "play: building $1 failed; full log: $dir.play-build.log"; }
}

tacemo_play_command() {
  local arch=x64 args=() file_given=0 verbose=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch)
        arch="${2:?--arch needs a value}"
        case "$arch" in x64|x86) ;; *) tacemo_die "play: --arch takes x64 or x86, not '$arch'" ;; esac
        shift 2 ;;
      --arch=*)
        arch="${1#--arch=}"
        case "$arch" in x64|x86) ;; *) tacemo_die "play: --arch takes x64 or x86, not '$arch'" ;; esac
        shift ;;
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
  tacemo_play_build "$arch"
  local dir="$TACEMO_BUILD_DIR/$arch"
  local wine regsvr32
  wine="$(tacemo_wine_for "$arch")"
  if [ "$arch" = x86 ]; then regsvr32='C:\windows\syswow64\regsvr32.exe'; else regsvr32=regsvr32; fi

  # The project's own prefix, kept between runs (the tests use a separate one).
  local prefix="$TACEMO_BUILD_DIR/wineprefix"
  tacemo_wine_prefix "$prefix"
  # Start the services with their output detached, and keep the wineserver up
  # while the player runs: its output then goes straight to the terminal.
  tacemo_wine_start "$prefix"
  trap tacemo_wine_stop EXIT
  # No audio driver: the machine has none, and the driver's probe would print
  # its complaints on the player's standard error.
  if [ ! -f "$prefix/.tacemo-no-audio" ]; then
    "$TACEMO_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f </dev/null >/dev/null 2>&1 &&
      touch "$prefix/.tacemo-no-audio"
  fi

  # Register every time, so that the prefix names this build's module.
  "$wine" "$regsvr32" /s "$(tacemo_windows_path "$dir/Tacemo.ax")" </dev/null >/dev/null 2>&1 ||
    tacemo_die "play: regsvr32 of $dir/Tacemo.ax failed in $prefix"

  # The platform's diagnostics (GStreamer's and Wine's lines on the Unix
  # standard error, which the player cannot redirect) go to a log, named to the
  # player for its failure line; its own lines still reach the terminal.
  local status=0 log="$TACEMO_BUILD_DIR/play-$arch.log"
  if [ "$verbose" = 1 ]; then
    "$wine" "$dir/tacemo-play.exe" "${args[@]}" || status=$?
  else
    TACEMO_PLAY_LOG="$(tacemo_windows_path "$log")" \
      "$wine" "$dir/tacemo-play.exe" "${args[@]}" 2>"$log" || status=$?
    grep -a '^tacemo-play:' "$log" >&2 ||
      { [ "$status" = 0 ] || tacemo_say "play: the player exited $status without a word; see $log"; }
  fi
  tacemo_wine_stop
  trap - EXIT
  return "$status"
}
