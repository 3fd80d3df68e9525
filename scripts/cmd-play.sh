# usage: play [FILE...] [--arch A] [options]
# usage:                       build, register in the project's Wine prefix and play each
# usage:                       FILE (default: a 3 s tone) silently through a real graph
# shellcheck shell=bash
# Sourced by ./tacemo with scripts/common.sh; defines tacemo_play_command. Every
# option but --arch goes to tacemo-play.exe (./tacemo play --help lists them).
# Plays may run at once, in the same prefix too. TACEMO_PLAY_PREFIX names
# another prefix to play in (the tests play in theirs).

# How many logs of failed runs build/play-logs keeps.
TACEMO_PLAY_KEPT_LOGS=10
# How long the player gets to stop cleanly after a forwarded interruption
# before it is ended.
TACEMO_PLAY_STOP_LIMIT=20

# The options that take a value, each with what the script does with it; every
# other option is a flag and goes to the player as it is. The pass-through and
# the path conversion below read this table, and tests/scripts/play_script_test.sh
# checks it against the options the player's --help lists.
#   value  both words go to the player unchanged
#   path   a path the player opens: it goes by its Windows name
#   output a path the player writes: by its Windows name too, and refused
#          (exit 2) with a backslash in it, which Wine would take for a folder
#   list   a list of Unix paths (--from): the script reads it
#   arch   the architecture: the script picks the player by it
TACEMO_PLAY_VALUE_OPTIONS=(
  "--arch arch"
  "--from list"
  "--jobs value"
  "--module path"
  "--write output"
  "--timeline output"
  "--report output"
  "--start value"
  "--stop value"
  "--rate value"
  "--pause value"
  "--pause-at value"
  "--loop value"
  "--timeout value"
  "--stream value"
  "--test-bar-columns value"
  "--test-start-late value"
  "--test-worker-files value"
)

# tacemo_play_value_kind NAME: sets TACEMO_PLAY_VALUE_KIND to NAME's kind from
# the table; fails for an option that takes no value.
tacemo_play_value_kind() {
  local entry
  for entry in "${TACEMO_PLAY_VALUE_OPTIONS[@]}"; do
    if [ "${entry% *}" = "$1" ]; then
      TACEMO_PLAY_VALUE_KIND="${entry#* }"
      return 0
    fi
  done
  return 1
}

# State the signal traps read: they may run after tacemo_play_command's locals
# are gone.
TACEMO_PLAY_PID=""
TACEMO_PLAY_SIGNAL=""
TACEMO_PLAY_STAGE="starting"
TACEMO_PLAY_JSON=0
TACEMO_PLAY_ARCH=x64
TACEMO_PLAY_SHOWN_FILE=""
TACEMO_PLAY_LINKS=""

# tacemo_play_shielded COMMAND...: runs a Wine program in a session of its own,
# out of reach of the terminal's Ctrl-C and hang-up: killed half-way, regsvr32
# and its services were left hanging. The script's trap acts once it is done.
tacemo_play_shielded() { setsid -w "$@"; }

# tacemo_play_register PREFIX WINE REGSVR32 MODULE: registers MODULE in PREFIX,
# one run at a time (regsvr32 of two runs at once may see each other's
# half-written keys).
tacemo_play_register() {
  local prefix="$1" wine="$2" regsvr32="$3" module="$4"
  tacemo_lock "$prefix.lock"
  # No audio driver: the machine has none, and the driver's probe would print
  # its complaints on the player's standard error.
  if [ ! -f "$prefix/.tacemo-no-audio" ]; then
    tacemo_play_shielded "$TACEMO_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f \
      </dev/null >/dev/null 2>&1 9>&- && touch "$prefix/.tacemo-no-audio"
  fi
  if ! tacemo_play_shielded "$wine" "$regsvr32" /s "$(tacemo_windows_path "$module")" \
    </dev/null >/dev/null 2>&1 9>&-; then
    tacemo_unlock
    tacemo_die "play: regsvr32 of $module failed in $prefix"
  fi
  tacemo_unlock
}

# The report of a run that ended before the player could write its own.
tacemo_play_early_report() {
  local code="$1" result="$2" message="$3" version
  printf 'tacemo-play: %s\n' "$message" >&2
  [ "$TACEMO_PLAY_JSON" = 1 ] || return 0
  version="$(sed -n 's/^project(Tacemo VERSION \([0-9.]*\).*/\1/p' "$TACEMO_ROOT/CMakeLists.txt")"
  jq -cn --arg version "$version" --arg arch "$TACEMO_PLAY_ARCH" --arg result "$result" \
    --argjson code "$code" --arg error "$message" --arg file "$TACEMO_PLAY_SHOWN_FILE" \
    '{tool: "tacemo-play", version: $version, arch: $arch, result: $result, exitCode: $code,
      error: $error, file: (if $file == "" then null else $file end),
      unixFile: (if $file == "" then null else $file end), builtInTone: ($file == ""),
      module: {source: "registered", path: null}}' || true
}

# Ctrl-C and hang-up. While the player runs, each goes to it as Ctrl-C, which
# Wine turns into the console's interruption: the player stops the graph,
# reports and exits 130, and the script waits for it. Before it runs, the
# script reports and exits 130 itself.
tacemo_play_signal() {
  local signal="$1"
  if [ -n "$TACEMO_PLAY_PID" ]; then
    [ -n "$TACEMO_PLAY_SIGNAL" ] || TACEMO_PLAY_SIGNAL="$signal"
    kill -INT "$TACEMO_PLAY_PID" 2>/dev/null || true
    return 0
  fi
  trap - INT HUP
  tacemo_play_early_report 130 interrupted "interrupted before the player ran, while $TACEMO_PLAY_STAGE"
  TACEMO_PASS_STATUS=130
  exit 130
}

# A run's log goes once it succeeded; of the failed ones the newest few stay.
tacemo_play_prune_logs() {
  local dir="$1" old
  # shellcheck disable=SC2012
  # No log yet is no failure: ls's status must not end the script (pipefail).
  { ls -1t "$dir"/play-*.log 2>/dev/null || true; } | tail -n +$((TACEMO_PLAY_KEPT_LOGS + 1)) |
    while IFS= read -r old; do rm -f -- "$old"; done
}

TACEMO_PLAY_COLUMNS=""
tacemo_play_columns() {
  local size
  size="$(stty size 2>/dev/null </dev/tty)" || return 0
  [ -z "$TACEMO_PLAY_COLUMNS" ] || printf '%s\n' "${size#* }" >"$TACEMO_PLAY_COLUMNS"
}

tacemo_play_cleanup_links() {
  [ -z "$TACEMO_PLAY_LINKS" ] || rm -rf -- "$TACEMO_PLAY_LINKS"
  TACEMO_PLAY_LINKS=""
}

tacemo_play_command() {
  TACEMO_COMMAND=play
  local arch=x64 args=() files=() lists=() module="" verbose=0 json=0 usage_error=0 refused=""
  trap 'tacemo_play_signal INT' INT
  trap 'tacemo_play_signal HUP' HUP
  # A usage error of the script's own goes to the player, which reports it as
  # every usage error: exit 2, and the JSON report when asked for.
  # Standard input is read here: the player runs in the background, where
  # it reads nothing. An unreadable list goes to the player, which says so.
  tacemo_play_add_list() {
    if [ "$1" = - ]; then
      lists+=(-)
    elif [ -r "$1" ] && [ -f "$1" ]; then
      lists+=("$1")
    else
      args+=(--from "$(tacemo_windows_path "$1")")
    fi
  }
  tacemo_play_set_arch() {
    case "$1" in
      x64|x86) arch="$1" ;;
      *) args+=(--arch "$1"); usage_error=1 ;;
    esac
  }
  # tacemo_play_take NAME KIND VALUE: an option's value, as its kind says.
  tacemo_play_take() {
    case "$2" in
      arch) tacemo_play_set_arch "$3" ;;
      list) tacemo_play_add_list "$3" ;;
      path) args+=("$1" "$(tacemo_windows_path "$3")") ;;
      output)
        # A Unix backslash has no Windows name: the player would write into
        # a folder of the name before it, or fail after the play.
        case "$(realpath -m -- "$3")" in
          *\\*)
            [ -n "$refused" ] || refused="$1 $3: the output name holds a backslash, which \
Windows does not allow in a file name and Wine cannot create" ;;
        esac
        args+=("$1" "$(tacemo_windows_path "$3")") ;;
      *) args+=("$1" "$3") ;;
    esac
  }
  local name
  while [ $# -gt 0 ]; do
    case "$1" in
      --) shift; files+=("$@"); break ;;
      --verbose) verbose=1; args+=("$1"); shift ;;
      --json) json=1; args+=("$1"); shift ;;
      --*=*)
        name="${1%%=*}"
        # A plain value stays one word, as given; the player splits it.
        if tacemo_play_value_kind "$name" && [ "$TACEMO_PLAY_VALUE_KIND" != value ]; then
          tacemo_play_take "$name" "$TACEMO_PLAY_VALUE_KIND" "${1#*=}"
        else
          args+=("$1")
        fi
        shift ;;
      -*)
        if ! tacemo_play_value_kind "$1"; then args+=("$1"); shift; continue; fi
        if [ $# -lt 2 ]; then args+=("$1"); usage_error=1; shift; continue; fi
        tacemo_play_take "$1" "$TACEMO_PLAY_VALUE_KIND" "$2"
        shift 2 ;;
      *) files+=("$1"); shift ;;
    esac
  done
  TACEMO_PLAY_JSON="$json"
  TACEMO_PLAY_ARCH="$arch"
  # Many files: each list's lines join the command line's files, in order.
  local many=0 list line
  if [ ${#files[@]} -gt 1 ] || [ ${#lists[@]} -gt 0 ]; then many=1; fi
  for list in "${lists[@]}"; do
    [ "$list" != - ] || list=/dev/stdin
    while IFS= read -r line || [ -n "$line" ]; do
      line="${line%$'\r'}"
      [ -z "${line//[[:space:]]/}" ] || files+=("$line")
    done <"$list"
  done
  if [ "$many" = 0 ] && [ ${#files[@]} = 1 ]; then
    TACEMO_PLAY_SHOWN_FILE="$(realpath -m -- "${files[0]}")"
  fi

  # Before anything plays, as the player refuses the names it cannot write.
  if [ -n "$refused" ]; then
    tacemo_play_early_report 2 usage "$refused"
    TACEMO_PASS_STATUS=2
    return 2
  fi

  TACEMO_PLAY_STAGE="setting up"
  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  TACEMO_PLAY_STAGE="building"
  tacemo_build_targets "$arch" Tacemo tacemo-play
  local dir="$TACEMO_BUILD_DIR/$arch"
  local wine regsvr32
  wine="$(tacemo_wine_for "$arch")"
  if [ "$arch" = x86 ]; then regsvr32='C:\windows\syswow64\regsvr32.exe'; else regsvr32=regsvr32; fi

  # The project's own prefix, kept between runs (the tests use a separate one).
  local prefix="${TACEMO_PLAY_PREFIX:-$TACEMO_BUILD_DIR/wineprefix}"
  TACEMO_PLAY_STAGE="preparing the Wine prefix"
  tacemo_wine_prefix "$prefix"
  # The prefix's services start with their output detached, and the wineserver
  # stays up while the player runs: its output then goes straight to the terminal.
  TACEMO_PLAY_STAGE="starting Wine"
  tacemo_wine_start "$prefix"
  # Register every time, so that the prefix names this build's module; a
  # command line the player refuses needs none.
  TACEMO_PLAY_STAGE="registering the module"
  [ "$usage_error" = 1 ] || tacemo_play_register "$prefix" "$wine" "$regsvr32" "$dir/Tacemo.ax"

  # The file goes by its Unix path, which the player maps with Wine's own
  # conversion. A backslash is the one character Wine gives no Windows name
  # for: such a file goes through a link of a plain name.
  local play_file="" play_name="" play_list="" play_names="" index=0 shown
  TACEMO_PLAY_LINKS="$TACEMO_BUILD_DIR/play-links/$$"
  tacemo_at_exit tacemo_play_cleanup_links
  if [ "$many" = 1 ]; then
    # Many files go by two lists of Unix paths, one a line: what the player
    # opens and what it shows.
    mkdir -p "$TACEMO_PLAY_LINKS"
    play_list="$TACEMO_PLAY_LINKS/files"
    play_names="$TACEMO_PLAY_LINKS/names"
    : >"$play_list"
    : >"$play_names"
  fi
  for shown in "${files[@]}"; do
    index=$((index + 1))
    shown="$(realpath -m -- "$shown")"
    play_file="$shown"
    play_name=""
    case "${shown##*/}" in
      *\\*)
        mkdir -p "$TACEMO_PLAY_LINKS"
        local extension="${shown##*/}"
        case "$extension" in *.*) extension=".${extension##*.}" ;; *) extension="" ;; esac
        ln -sf -- "$shown" "$TACEMO_PLAY_LINKS/media-$index$extension"
        play_name="$shown"
        play_file="$TACEMO_PLAY_LINKS/media-$index$extension" ;;
    esac
    if [ "$many" = 1 ]; then
      printf '%s\n' "$play_file" >>"$play_list"
      printf '%s\n' "$shown" >>"$play_names"
    fi
  done
  if [ "$many" = 1 ]; then
    play_file=""
    play_name=""
  fi

  # The platform's diagnostics (GStreamer's and Wine's lines on the Unix
  # standard error, which the player cannot redirect) go to a log, named to the
  # player for its failure line; its own lines still reach the terminal.
  # One log a run, so that plays at once keep their own; a successful run's
  # log goes (--verbose shows the diagnostics live).
  local status=0 log="" logs="$TACEMO_BUILD_DIR/play-logs" err=/dev/stderr
  if [ "$verbose" = 0 ]; then
    mkdir -p "$logs"
    log="$logs/play-$arch-$$.log"
    err="$log"
  fi
  # Wine's console keeps the width it started with: the player reads the
  # terminal's from this file, rewritten at each resize.
  local columns_file=""
  if [ -t 1 ] && [ -n "$log" ]; then
    columns_file="$log.columns"
    TACEMO_PLAY_COLUMNS="$columns_file"
    tacemo_play_columns
    trap tacemo_play_columns WINCH
  fi
  # The player runs in a session of its own, so that the terminal's signals
  # reach it only as the trap forwards them: a hang-up would kill it outright.
  TACEMO_PLAY_STAGE="starting the player"
  TACEMO_PLAY_UNIX_FILE="$play_file" TACEMO_PLAY_UNIX_NAME="$play_name" \
    TACEMO_PLAY_UNIX_LIST="${play_list:+$(tacemo_windows_path "$play_list")}" \
    TACEMO_PLAY_UNIX_NAMES="${play_names:+$(tacemo_windows_path "$play_names")}" \
    TACEMO_PLAY_LOG="${log:+$(tacemo_windows_path "$log")}" TACEMO_PLAY_LOG_UNIX="$log" \
    TACEMO_PLAY_COLUMNS_FILE="${columns_file:+$(tacemo_windows_path "$columns_file")}" \
    setsid "$wine" "$dir/tacemo-play.exe" "${args[@]}" 2>"$err" 9>&- &
  TACEMO_PLAY_PID=$!
  # A trapped signal ends the wait early; wait again until the player is gone.
  local stopper=""
  while :; do
    status=0
    wait "$TACEMO_PLAY_PID" || status=$?
    kill -0 "$TACEMO_PLAY_PID" 2>/dev/null || break
    if [ -n "$TACEMO_PLAY_SIGNAL" ] && [ -z "$stopper" ]; then
      # A player that does not stop in time is ended: nothing stays behind.
      (sleep "$TACEMO_PLAY_STOP_LIMIT"; kill -KILL "$TACEMO_PLAY_PID" 2>/dev/null) 9>&- &
      stopper=$!
    fi
  done
  TACEMO_PLAY_PID=""
  trap - WINCH
  [ -z "$columns_file" ] || rm -f "$columns_file"
  [ -z "$stopper" ] || { kill "$stopper" 2>/dev/null; wait "$stopper" 2>/dev/null || true; }
  if [ -n "$log" ]; then
    grep -a '^tacemo-play:' "$log" >&2 ||
      { [ "$status" = 0 ] || tacemo_say "play: the player exited $status without a word; see $log"; }
    [ "$status" != 0 ] || rm -f "$log"
    tacemo_play_prune_logs "$logs"
  fi
  tacemo_play_cleanup_links
  tacemo_wine_stop
  trap 'exit 130' INT
  trap - HUP
  # The player's exit code is the command's, unchanged.
  TACEMO_PASS_STATUS="$status"
  return "$status"
}
