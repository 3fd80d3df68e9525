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
#   list   a list of Unix paths, one a line (--from): the script reads it
#   list0  the same, each path ended by a NUL (--from0)
#   arch   the architecture: the script picks the player by it
TACEMO_PLAY_VALUE_OPTIONS=(
  "--arch arch"
  "--from list"
  "--jobs value"
  "--from0 list0"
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
# are gone. The phase is "before" the player runs, "player" from just before
# it starts until it has exited, then "after".
TACEMO_PLAY_PID=""
TACEMO_PLAY_SIGNAL=""
TACEMO_PLAY_PHASE=before
TACEMO_PLAY_STOP_FILE=""
TACEMO_PLAY_STAGE="starting"
TACEMO_PLAY_JSON=0
TACEMO_PLAY_ARCH=x64
TACEMO_PLAY_SHOWN_FILE=""
TACEMO_PLAY_LINKS=""

# tacemo_play_shielded COMMAND...: runs a Wine program in a session of its own,
# out of reach of the terminal's Ctrl-C and hang-up: killed half-way, regsvr32
# and its services were left hanging. The script's trap acts once it is done,
# so the redirections stay the program's: the trap's report goes where the
# script's own output goes.
tacemo_play_shielded() { setsid -w "$@" </dev/null >/dev/null 2>&1 9>&- 8<&-; }

# tacemo_play_register PREFIX WINE REGSVR32 MODULE: registers MODULE in PREFIX,
# one run at a time (regsvr32 of two runs at once may see each other's
# half-written keys).
tacemo_play_register() {
  local prefix="$1" wine="$2" regsvr32="$3" module="$4"
  tacemo_lock "$prefix.lock"
  # No audio driver: the machine has none, and the driver's probe would print
  # its complaints on the player's standard error.
  if [ ! -f "$prefix/.tacemo-no-audio" ]; then
    tacemo_play_shielded "$TACEMO_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d "" /f &&
      touch "$prefix/.tacemo-no-audio"
  fi
  local windows_module
  windows_module="$(tacemo_windows_path "$module")"
  if ! tacemo_play_shielded "$wine" "$regsvr32" /s "$windows_module"; then
    tacemo_unlock
    tacemo_die "play: regsvr32 of $module failed in $prefix"
  fi
  tacemo_unlock
}

# The report of a run that ended before the player could write its own. A
# terminal that has closed takes neither line nor report; that changes no code.
tacemo_play_early_report() {
  local code="$1" result="$2" message="$3" version
  printf 'tacemo-play: %s\n' "$message" >&2 || true
  [ "$TACEMO_PLAY_JSON" = 1 ] || return 0
  version="$(sed -n 's/^project(Tacemo VERSION \([0-9.]*\).*/\1/p' "$TACEMO_ROOT/CMakeLists.txt")"
  jq -cn --arg version "$version" --arg arch "$TACEMO_PLAY_ARCH" --arg result "$result" \
    --argjson code "$code" --arg error "$message" --arg file "$TACEMO_PLAY_SHOWN_FILE" \
    '{tool: "tacemo-play", version: $version, arch: $arch, result: $result, exitCode: $code,
      error: $error, file: (if $file == "" then null else $file end),
      unixFile: (if $file == "" then null else $file end), builtInTone: ($file == ""),
      module: {source: "registered", path: null}}' || true
}

# The code and the words for each signal, as the player gives them: a shell's
# 128 + the signal's number.
tacemo_play_signal_code() {
  case "$1" in HUP) echo 129 ;; TERM) echo 143 ;; *) echo 130 ;; esac
}
tacemo_play_signal_cause() {
  case "$1" in HUP) echo " (SIGHUP: a hang-up)" ;; TERM) echo " (SIGTERM)" ;; esac
}

# The player watches TACEMO_PLAY_STOP_FILE from its start: the signal's name
# there stops it as Ctrl-C does, and it reports with the signal's code. A
# signal has no way into the player itself: it runs in a session of its own,
# and Wine ends a program on SIGTERM or SIGHUP without a word.
tacemo_play_ask_stop() {
  { printf '%s\n' "$TACEMO_PLAY_SIGNAL" >"$TACEMO_PLAY_STOP_FILE.new" &&
    mv -f -- "$TACEMO_PLAY_STOP_FILE.new" "$TACEMO_PLAY_STOP_FILE"; } 2>/dev/null || true
}

# SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closing), to the script
# or to its whole process group. Before the player runs, the script reports
# and exits with the signal's code itself (a Wine program it runs meanwhile,
# out of the signals' reach, finishes first). From the moment the player may
# be starting, it is asked to stop; the script waits for its report and
# passes its code on. Once the player has exited, its code stands.
tacemo_play_signal() {
  local signal="$1" code
  [ -n "$TACEMO_PLAY_SIGNAL" ] || TACEMO_PLAY_SIGNAL="$signal"
  case "$TACEMO_PLAY_PHASE" in
    player) tacemo_play_ask_stop; return 0 ;;
    after) return 0 ;;
  esac
  trap '' INT TERM HUP
  code="$(tacemo_play_signal_code "$TACEMO_PLAY_SIGNAL")"
  tacemo_play_early_report "$code" interrupted \
    "interrupted before the player ran, while $TACEMO_PLAY_STAGE$(tacemo_play_signal_cause "$TACEMO_PLAY_SIGNAL")"
  TACEMO_PASS_STATUS="$code"
  exit "$code"
}

# A run's log goes once it succeeded; of the failed ones the newest few stay.
# Each run holds a shared lock on its own log until it ends, so a log in use
# (of a play still running, or about to report) is never taken, however old;
# such logs count among the newest few all the same. One run prunes at a time.
tacemo_play_prune_logs() {
  local dir="$1" old count=0
  tacemo_lock "$dir.lock"
  while IFS= read -r old; do
    count=$((count + 1))
    [ "$count" -gt "$TACEMO_PLAY_KEPT_LOGS" ] || continue
    if (exec 7<"$old" && flock -n -x 7) 2>/dev/null; then rm -f -- "$old"; fi
  done < <(ls -1t "$dir"/play-*.log 2>/dev/null || true)
  tacemo_unlock
}

# tacemo_play_open_log LOG: creates LOG and holds its lock for the rest of the
# run, on descriptor 8, which every Wine program gets closed (8<&-): one, or a
# server it starts, would keep the lock.
tacemo_play_open_log() {
  tacemo_lock "${1%/*}.lock"
  : >"$1"
  exec 8<"$1"
  flock -s 8
  tacemo_unlock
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
  [ -z "$TACEMO_PLAY_STOP_FILE" ] || rm -f -- "$TACEMO_PLAY_STOP_FILE" "$TACEMO_PLAY_STOP_FILE.new"
}

# tacemo_play_check_prefix DIR: a prefix named by TACEMO_PLAY_PREFIX is made
# in a directory that exists; a typo makes no tree of directories.
tacemo_play_check_prefix() {
  local dir parent
  dir="$(realpath -m -- "$1")"
  parent="${dir%/*}"
  [ -n "$parent" ] || parent=/
  [ -d "$parent" ] ||
    tacemo_die "play: TACEMO_PLAY_PREFIX=$1: no directory $parent to make the Wine prefix in"
  [ ! -e "$dir" ] || [ -d "$dir" ] ||
    tacemo_die "play: TACEMO_PLAY_PREFIX=$1 is not a directory"
}

tacemo_play_command() {
  TACEMO_COMMAND=play
  local arch=x64 args=() files=() lists=() list_kinds=() module="" verbose=0 json=0 usage_error=0 refused=""
  trap 'tacemo_play_signal INT' INT
  trap 'tacemo_play_signal TERM' TERM
  trap 'tacemo_play_signal HUP' HUP
  # A usage error of the script's own goes to the player, which reports it as
  # every usage error: exit 2, and the JSON report when asked for.
  # Standard input is read here: the player runs in the background, where
  # it reads nothing; so is any list the script can read (a pipe too, as
  # <(find -print0) gives). An unreadable list goes to the player, which says
  # so. tacemo_play_add_list OPTION LIST.
  tacemo_play_add_list() {
    if [ "$2" = - ] || { [ -r "$2" ] && [ ! -d "$2" ]; }; then
      lists+=("$2")
      list_kinds+=("$1")
    else
      args+=("$1" "$(tacemo_windows_path "$2")")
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
      list | list0) tacemo_play_add_list "$1" "$3" ;;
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
  # Many files: each list's names join the command line's files, in order.
  local many=0 list line i
  if [ ${#files[@]} -gt 1 ] || [ ${#lists[@]} -gt 0 ]; then many=1; fi
  for i in "${!lists[@]}"; do
    list="${lists[i]}"
    [ "$list" != - ] || list=/dev/stdin
    if [ "${list_kinds[i]}" = --from0 ]; then
      while IFS= read -r -d '' line || [ -n "$line" ]; do
        [ -z "$line" ] || files+=("$line")
      done <"$list"
      continue
    fi
    while IFS= read -r line || [ -n "$line" ]; do
      line="${line%$'\r'}"
      [ -z "${line//[[:space:]]/}" ] || files+=("$line")
    done <"$list"
  done
  [ -z "${TACEMO_PLAY_PREFIX:-}" ] || tacemo_play_check_prefix "$TACEMO_PLAY_PREFIX"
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
  # conversion. Wine gives no Windows name for a backslash or a control
  # character (a tab, a newline), and the player's short-name way around * ?
  # " < > | serves the file's own name only: such a file goes through a link
  # of a plain name.
  local play_file="" play_name="" play_list="" play_names="" index=0 shown
  TACEMO_PLAY_LINKS="$TACEMO_BUILD_DIR/play-links/$$"
  tacemo_at_exit tacemo_play_cleanup_links
  if [ "$many" = 1 ]; then
    # Many files go by two lists of Unix paths, each ended by a NUL (a name
    # may hold a newline): what the player opens and what it shows.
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
    case "$shown" in
      *\\* | *[[:cntrl:]]* | *[*?\"\<\>\|]*/*)
        mkdir -p "$TACEMO_PLAY_LINKS"
        local extension="${shown##*/}"
        case "$extension" in *.*) extension=".${extension##*.}" ;; *) extension="" ;; esac
        ln -sf -- "$shown" "$TACEMO_PLAY_LINKS/media-$index$extension"
        play_name="$shown"
        play_file="$TACEMO_PLAY_LINKS/media-$index$extension" ;;
    esac
    if [ "$many" = 1 ]; then
      printf '%s\0' "$play_file" >>"$play_list"
      printf '%s\0' "$shown" >>"$play_names"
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
    tacemo_play_open_log "$log"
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
  # The player runs in a session of its own, so that no signal reaches it but
  # as the script passes it on (tacemo_play_signal): a hang-up or SIGTERM
  # would kill it outright.
  TACEMO_PLAY_STAGE="starting the player"
  mkdir -p "$TACEMO_PLAY_LINKS"
  TACEMO_PLAY_STOP_FILE="$TACEMO_PLAY_LINKS/stop"
  rm -f -- "$TACEMO_PLAY_STOP_FILE"
  TACEMO_PLAY_PHASE=player
  [ -z "$TACEMO_PLAY_SIGNAL" ] || tacemo_play_ask_stop
  TACEMO_PLAY_UNIX_FILE="$play_file" TACEMO_PLAY_UNIX_NAME="$play_name" \
    TACEMO_PLAY_UNIX_LIST="${play_list:+$(tacemo_windows_path "$play_list")}" \
    TACEMO_PLAY_UNIX_NAMES="${play_names:+$(tacemo_windows_path "$play_names")}" \
    TACEMO_PLAY_LOG="${log:+$(tacemo_windows_path "$log")}" TACEMO_PLAY_LOG_UNIX="$log" \
    TACEMO_PLAY_COLUMNS_FILE="${columns_file:+$(tacemo_windows_path "$columns_file")}" \
    TACEMO_PLAY_STOP_FILE="$(tacemo_windows_path "$TACEMO_PLAY_STOP_FILE")" \
    setsid "$wine" "$dir/tacemo-play.exe" "${args[@]}" 2>"$err" 9>&- 8<&- &
  TACEMO_PLAY_PID=$!
  # A trapped signal ends a wait early: wait again until the player is gone,
  # then take the code it exited with.
  local stopper=""
  while kill -0 "$TACEMO_PLAY_PID" 2>/dev/null; do
    if [ -z "$TACEMO_PLAY_SIGNAL" ]; then
      wait "$TACEMO_PLAY_PID" 2>/dev/null || true
      continue
    fi
    if [ -z "$stopper" ]; then
      # A player that does not stop in time is ended: nothing stays behind.
      (sleep "$TACEMO_PLAY_STOP_LIMIT"; kill -KILL "$TACEMO_PLAY_PID" 2>/dev/null) 9>&- 8<&- &
      stopper=$!
    fi
    # Asked again until it has gone: the request is a file, and costs nothing
    # to write twice.
    tacemo_play_ask_stop
    sleep 0.2
  done
  status=0
  wait "$TACEMO_PLAY_PID" 2>/dev/null || status=$?
  TACEMO_PLAY_PHASE=after
  TACEMO_PLAY_PID=""
  trap - WINCH
  [ -z "$columns_file" ] || rm -f "$columns_file"
  [ -z "$stopper" ] || { kill "$stopper" 2>/dev/null || true; wait "$stopper" 2>/dev/null || true; }
  # A player the stopper ended, or one the signal itself took as it started
  # (before it left the script's process group), wrote nothing: the report is
  # the script's.
  local code="" line
  if [ -n "$TACEMO_PLAY_SIGNAL" ]; then code="$(tacemo_play_signal_code "$TACEMO_PLAY_SIGNAL")"; fi
  if [ -n "$code" ] && { [ "$status" = 137 ] || [ "$status" = "$code" ]; } &&
    ! { [ -n "$log" ] && grep -qa '^tacemo-play:' "$log"; }; then
    if [ "$status" = 137 ]; then
      line="interrupted, and the player did not stop within $TACEMO_PLAY_STOP_LIMIT s, so it was ended"
    else
      line="interrupted as the player started"
    fi
    status="$code"
    line="$line$(tacemo_play_signal_cause "$TACEMO_PLAY_SIGNAL")"
    # Its line joins the log's, which follow.
    if [ -n "$log" ]; then
      tacemo_play_early_report "$status" interrupted "$line" 2>>"$log"
    else
      tacemo_play_early_report "$status" interrupted "$line"
    fi
  fi
  # Nothing written here may change the code: after a hang-up, standard error
  # may be a terminal that is gone.
  if [ -n "$log" ]; then
    local lines
    lines="$(grep -a '^tacemo-play:' "$log" || true)"
    if [ -n "$lines" ]; then
      printf '%s\n' "$lines" >&2 || true
    elif [ "$status" != 0 ]; then
      tacemo_say "play: the player exited $status without a word; see $log" || true
    fi
    [ "$status" != 0 ] || rm -f "$log"
    tacemo_play_prune_logs "$logs"
  fi
  tacemo_play_cleanup_links
  tacemo_wine_stop
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # The player's exit code is the command's, unchanged.
  TACEMO_PASS_STATUS="$status"
  return "$status"
}
