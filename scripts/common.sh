# Shared by ./tacemo and its commands (scripts/cmd-*.sh). Sourced, not run.

TACEMO_BUILD_DIR="${TACEMO_BUILD_DIR:-$TACEMO_ROOT/build}"
TACEMO_ARCHS=(x64 x86)
TACEMO_WINE64=/usr/lib/wine/wine64
TACEMO_WINE32=/usr/lib/wine/wine
TACEMO_JOBS="${TACEMO_JOBS:-$(nproc)}"
# ./tacemo's own failures; tacemo-play's codes (0-10, 130) pass through unchanged.
TACEMO_EXIT_FAILURE=20

TACEMO_PACKAGES=(
  cmake make git zip unzip jq wixl msitools
  mingw-w64 mingw-w64-tools g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  googletest clang clang-format tmux pkgconf python3
  nlohmann-json3-dev
  wine wine64 wine32:i386
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
)
# Wanted but not required: setup tries it and goes on without it.
# flac and lame make the bench's figure 9 files; without them it measures the WAV alone.
TACEMO_OPTIONAL_PACKAGES=(gstreamer1.0-libav:i386 flac lame ffmpeg chromium)

tacemo_say() { printf 'tacemo: %s\n' "$*" >&2; }
tacemo_die() {
  printf 'tacemo: %s\n' "$*" >&2
  exit "$TACEMO_EXIT_FAILURE"
}

# Cleanups that ./tacemo runs on the way out, however it ends.
TACEMO_AT_EXIT=()
tacemo_at_exit() { TACEMO_AT_EXIT+=("$1"); }

# Wine names Unix files in the locale's character set: under C or POSIX it
# cannot create a file whose name is not ASCII. C.UTF-8 is always there on
# Debian; a UTF-8 locale of the caller's own is kept.
tacemo_utf8_locale() {
  local charmap
  charmap="$(locale charmap 2>/dev/null || true)"
  case "$charmap" in UTF-8 | utf8) return 0 ;; esac
  if [ "$(LC_ALL=C.UTF-8 locale charmap 2>/dev/null || true)" != UTF-8 ]; then
    tacemo_say "locale: the character set is ${charmap:-unknown} and there is no C.UTF-8 locale;" \
      "Wine cannot name files outside ASCII"
    return 0
  fi
  export LC_ALL=C.UTF-8
  tacemo_say "locale: the character set was ${charmap:-unknown}; running under C.UTF-8 so that Wine can name any file"
}

# Options ------------------------------------------------------------------

# tacemo_option_value OPTION [VALUE...]: prints VALUE, the word after OPTION
# (call it as `x="$(tacemo_option_value "$@")"; shift 2`); a missing value ends
# the command with a message. TACEMO_COMMAND names the command in it.
tacemo_option_value() {
  [ $# -ge 2 ] || tacemo_die "${TACEMO_COMMAND:-tacemo}: $1 needs a value"
  printf '%s\n' "$2"
}

# tacemo_option_count OPTION VALUE: VALUE if it is a whole number above 0.
tacemo_option_count() {
  [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -gt 0 ] ||
    tacemo_die "${TACEMO_COMMAND:-tacemo}: $1 takes a count above 0, not '$2'"
  printf '%s\n' "$2"
}

tacemo_unknown_option() { tacemo_die "${TACEMO_COMMAND:-tacemo}: unknown option '$1'"; }

# tacemo_parse_arch VALUE: prints the architectures that VALUE names.
tacemo_parse_arch() {
  case "$1" in
    x64|x86) echo "$1" ;;
    both|all) echo "x64 x86" ;;
    *) tacemo_die "unknown architecture '$1' (x64, x86 or both)" ;;
  esac
}

# tacemo_option_arch OPTION [VALUE...]: the architectures VALUE names.
tacemo_option_arch() {
  [ $# -ge 2 ] || tacemo_die "${TACEMO_COMMAND:-tacemo}: $1 needs a value"
  tacemo_parse_arch "$2"
}

# tacemo_windows_path PATH: the path as a Windows program in the prefix sees
# it. The Z: drive maps the Unix root, so no Wine process (whose services
# would hold a pipe open) is needed to convert it.
tacemo_windows_path() {
  local full
  full="$(realpath -m -- "$1")"
  printf 'Z:%s' "${full//\//\\}"
}

# Setup --------------------------------------------------------------------

# tacemo_missing_packages PACKAGE...: those of them not installed.
tacemo_missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]}"
}

tacemo_setup() {
  local missing optional sudo="" log="${TMPDIR:-/tmp}/tacemo-apt.log"
  missing="$(tacemo_missing_packages "${TACEMO_PACKAGES[@]}")"
  optional="$(tacemo_missing_packages "${TACEMO_OPTIONAL_PACKAGES[@]}")"
  if [ -z "$missing$optional" ]; then
    tacemo_say "setup: everything is installed"
    return 0
  fi
  command -v apt-get >/dev/null || tacemo_die "setup: apt-get not found; install by hand: $missing $optional"
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || tacemo_die "setup: run as root (or install sudo) to install: $missing $optional"
    sudo="sudo"
  fi
  tacemo_say "setup: installing $missing $optional"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q >/dev/null || tacemo_die "setup: apt-get update failed"
  if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing \
      >"$log" 2>&1 || tacemo_die "setup: apt-get install failed; see $log"
    missing="$(tacemo_missing_packages "${TACEMO_PACKAGES[@]}")"
    [ -z "$missing" ] || tacemo_die "setup: still missing after install: $missing"
  fi
  local pkg
  for pkg in $optional; do
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "$pkg" \
      >>"$log" 2>&1 ||
      tacemo_say "setup: $pkg could not be installed (see $log); going on without it"
  done
  tacemo_say "setup: done"
}

tacemo_ensure_setup() {
  [ -n "$(tacemo_missing_packages "${TACEMO_PACKAGES[@]}")" ] && tacemo_setup
  return 0
}

# Builds -------------------------------------------------------------------

tacemo_wine_for() {
  case "$1" in x64) echo "$TACEMO_WINE64" ;; x86) echo "$TACEMO_WINE32" ;; esac
}

# tacemo_lock FILE: holds an exclusive lock on FILE (on descriptor 9) until
# tacemo_unlock. Wine programs started meanwhile get `9>&-`, or a wineserver
# they start would keep the lock for its whole life.
tacemo_lock() {
  exec 9>>"$1"
  flock -x 9
}
tacemo_unlock() { exec 9>&-; }

# tacemo_configure DIR ARCH TYPE WHAT [-DNAME=VALUE...]: configures DIR (once,
# and again when the build type or the options change); WHAT names the command
# in messages. The options are CMake cache settings such as -DTACEMO_TESTS=OFF.
tacemo_configure() {
  local dir="$1" arch="$2" type="$3" what="$4" option name
  shift 4
  mkdir -p "$dir"
  if [ -f "$dir/Makefile" ] && grep -q "CMAKE_BUILD_TYPE:STRING=$type\$" "$dir/CMakeCache.txt" &&
    grep -q '^CMAKE_EXPORT_COMPILE_COMMANDS:BOOL=ON$' "$dir/CMakeCache.txt"; then
    local current=1
    for option in "$@"; do
      name="${option#-D}"
      grep -q "^${name%%=*}:[A-Z]*=${name#*=}\$" "$dir/CMakeCache.txt" || current=0
    done
    [ "$current" = 0 ] || return 0
  fi
  cmake -S "$TACEMO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    -DCMAKE_TOOLCHAIN_FILE="$TACEMO_ROOT/cmake/toolchain-$arch.cmake" "$@" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(tacemo_wine_for "$arch")" >"$dir.configure.log" 2>&1 ||
    { tail -30 "$dir.configure.log" >&2; tacemo_die "$what: configuring $arch failed; full log: $dir.configure.log"; }
}

# tacemo_cmake_build DIR WHAT [TARGET...]: builds DIR (those targets, or all),
# its output in DIR.build.log; on failure shows the errors and ends the
# command. Runs at once in the same tree wait for each other.
tacemo_cmake_build() {
  local dir="$1" what="$2" log="$1.build.log" targets=()
  shift 2
  [ $# -eq 0 ] || targets=(--target "$@")
  tacemo_lock "$dir.lock"
  if ! cmake --build "$dir" -j "$TACEMO_JOBS" "${targets[@]}" >"$log" 2>&1 9>&-; then
    tacemo_unlock
    { grep -E 'error|Error' "$log" || tail -20 "$log"; } | head -40 >&2
    tacemo_die "$what failed; full log: $log"
  fi
  tacemo_unlock
}

# tacemo_build ARCH [BUILD_TYPE]: configure once, then build everything.
tacemo_build() {
  local arch="$1" type="${2:-RelWithDebInfo}" dir="$TACEMO_BUILD_DIR/$1"
  tacemo_configure "$dir" "$arch" "$type" build
  tacemo_say "build: $arch ($type)"
  tacemo_cmake_build "$dir" "build: $arch"
}

# tacemo_build_targets ARCH TARGET...: a configured tree builds just those
# targets; a fresh one is configured and built whole.
tacemo_build_targets() {
  local arch="$1" dir="$TACEMO_BUILD_DIR/$1"
  shift
  if [ ! -f "$dir/Makefile" ]; then
    tacemo_build "$arch"
    return 0
  fi
  tacemo_cmake_build "$dir" "${TACEMO_COMMAND:-build}: building $arch" "$@"
}

tacemo_build_command() {
  local archs="x64 x86" type=RelWithDebInfo
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_option_arch "$@")"; shift 2 ;;
      --release) type=Release; shift ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  local arch
  for arch in $archs; do tacemo_build "$arch" "$type"; done
  for arch in $archs; do tacemo_say "build: $TACEMO_BUILD_DIR/$arch/Tacemo.ax"; done
}

# Wine ---------------------------------------------------------------------
#
# Several runs may use one prefix at once (plays started together, a play
# beside a test run). Each run that uses a prefix leaves its process id in
# PREFIX.users/ for as long as it runs, and keeps the prefix's wineserver up
# with a program of its own that waits (a server with no programs left goes
# down by itself). Nothing here kills a server another run still needs: a
# prefix is only made again, and a server left over only killed, once no
# other run uses it.

tacemo_wine_env() {
  export WINEPREFIX="$1"
  export WINEDEBUG=-all
  # No prompts for the optional .NET and HTML runtimes, and no crash debugger:
  # a crashing program ends at once instead of waiting for ever.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  export WINEARCH=win64
}

# tacemo_wine_prefix_ok DIR: DIR is a finished prefix with its registry intact
# (Wine saving it on a full disk leaves empty hive files).
tacemo_wine_prefix_ok() {
  local hive
  [ -f "$1/.tacemo-ready" ] || return 1
  for hive in system.reg user.reg userdef.reg; do
    head -c 21 "$1/$hive" 2>/dev/null | grep -q '^WINE REGISTRY Version' || return 1
  done
}

# tacemo_wine_end_server DIR: ends a server left running for DIR and waits
# until it is gone (one still going down included).
tacemo_wine_end_server() {
  (
    tacemo_wine_env "$1"
    wineserver -k 9>&- 2>/dev/null || true
    wineserver -w 9>&- 2>/dev/null || true
  )
}

# A pristine prefix, made once and copied wherever a clean one is needed.
tacemo_wine_template() {
  local template="$TACEMO_BUILD_DIR/wine-template"
  mkdir -p "$TACEMO_BUILD_DIR"
  tacemo_lock "$template.lock"
  if ! tacemo_wine_prefix_ok "$template"; then
    tacemo_wine_end_server "$template"
    rm -rf "$template"
    tacemo_say "wine: creating a private prefix (once)"
    (
      tacemo_wine_env "$template"
      wineboot -i >/dev/null 2>&1 9>&- || exit 1
      # The null graphics driver gives windows and message queues without a display.
      "$TACEMO_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f \
        >/dev/null 2>&1 9>&- || exit 1
      wineserver -w 9>&-
    ) || tacemo_die "wine: wineboot failed for $template; is wine32:i386 installed? (./tacemo setup)"
    [ -f "$template/drive_c/windows/syswow64/regsvr32.exe" ] ||
      tacemo_die "wine: the prefix has no 32-bit side; install wine32:i386 (./tacemo setup) and remove $template"
    touch "$template/.tacemo-ready"
  fi
  tacemo_unlock
  echo "$template"
}

# tacemo_wine_other_users DIR: whether a run other than this one uses DIR.
# Entries of runs that are gone are dropped.
tacemo_wine_other_users() {
  local entry pid found=1
  for entry in "$1.users"/*; do
    [ -e "$entry" ] || continue
    pid="${entry##*/}"
    [ "$pid" = "$$" ] && continue
    if kill -0 "$pid" 2>/dev/null; then found=0; else rm -f "$entry"; fi
  done
  return $found
}

TACEMO_WINE_USES=()
TACEMO_WINE_KEEPERS=()

# tacemo_wine_prefix DIR [fresh]: makes DIR a prefix for this run ("fresh":
# a copy of the template, whatever it held) and counts the run among its
# users until tacemo_wine_stop. While another run uses DIR, a remake waits.
tacemo_wine_prefix() {
  local dir="$1" fresh="${2:-}" template waited=""
  template="$(tacemo_wine_template)"
  while :; do
    tacemo_lock "$dir.lock"
    if [ "$fresh" = fresh ] || ! tacemo_wine_prefix_ok "$dir"; then
      if tacemo_wine_other_users "$dir"; then
        tacemo_unlock
        [ -n "$waited" ] || tacemo_say "wine: $dir is in use by another run; waiting for it to end"
        waited=1
        sleep 1
        continue
      fi
      tacemo_wine_end_server "$dir"
      rm -rf "$dir"
      cp -a "$template" "$dir"
      fresh=""
    fi
    mkdir -p "$dir.users"
    : >"$dir.users/$$"
    tacemo_unlock
    break
  done
  TACEMO_WINE_USES+=("$dir")
  tacemo_at_exit tacemo_wine_stop
}

# tacemo_wine_start DIR: points Wine at DIR (made by tacemo_wine_prefix) and
# keeps its wineserver up for this run (a cold start costs seconds per
# process). The prefix's services start here with their output detached:
# they keep the output they inherit open, which would hang anything reading
# a pipe.
tacemo_wine_start() {
  tacemo_wine_env "$1"
  [ "${TACEMO_FIXED_LAYOUT:-}" = unavailable ] &&
    tacemo_say "wine: note: this machine refuses a fixed process layout (setarch -R), so Wine may now and then fail to start a process"
  # cmd's pause reads a pipe that never delivers (the keeper holds both its
  # ends), so it waits, idle, until tacemo_wine_stop ends it.
  local fifo="$1.keeper"
  [ -p "$fifo" ] || mkfifo "$fifo" 2>/dev/null || [ -p "$fifo" ] ||
    tacemo_die "wine: cannot make $fifo"
  "$TACEMO_WINE64" cmd.exe /c pause <>"$fifo" >/dev/null 2>&1 9>&- &
  TACEMO_WINE_KEEPERS+=("$!")
  "$TACEMO_WINE64" cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
}

# Ends what this run started and leaves the prefixes it used: a server other
# runs use stays up; one no run uses goes down by itself.
tacemo_wine_stop() {
  local pid dir
  for pid in "${TACEMO_WINE_KEEPERS[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  TACEMO_WINE_KEEPERS=()
  for dir in "${TACEMO_WINE_USES[@]}"; do rm -f "$dir.users/$$"; done
  TACEMO_WINE_USES=()
}

# Tests ----------------------------------------------------------------------

# The line each test program prints once every test of it has ended, with the
# exit status it is about to return (tests/test_main.cpp; change both together).
TACEMO_TEST_END_LINE="tacemo-test: every test ended; exit status "

# tacemo_test_exit_crashes LOG: the tests of a ctest log (--output-on-failure)
# whose process a signal ended after that line, one a line: NAME, the signal
# as ctest names it and the exit status, separated by tabs. Under load Wine
# 8.0 kills a 32-bit process so as it ends (docs/testing.md): such a test is
# still a failure, but one of the platform's, named apart from ours. A crash
# before the line is a crash in a test.
tacemo_test_exit_crashes() {
  awk -v endLine="$TACEMO_TEST_END_LINE" '
    function flush() {
      if (crashed && ended) printf "%s\t%s\t%s\n", name, signal, status
      crashed = 0
      ended = 0
    }
    { sub(/\r$/, "") }  # the programs write Windows line ends
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
      flush()
      if (index($0, "***Exception: ") == 0) next
      # "NAME ....***Exception: SegFault  0.1 sec", or for some signals
      # "NAME ...Subprocess aborted***Exception:   0.1 sec".
      line = $0
      sub(/ +[0-9.]+ sec.*/, "", line)
      name = line
      sub(/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /, "", name)
      sub(/ \.+[^.]*\*\*\*Exception:.*/, "", name)
      signal = line
      sub(/.*\*\*\*Exception: */, "", signal)
      if (signal == "") {
        signal = line
        sub(/\*\*\*Exception:.*/, "", signal)
        sub(/.* \.+/, "", signal)
      }
      crashed = 1
      next
    }
    /^ *Start +[0-9]+: / || /tests passed, [0-9]+ tests? failed/ { flush(); next }
    crashed && index($0, endLine) == 1 { status = substr($0, length(endLine) + 1); ended = 1 }
    END { flush() }
  ' "$1"
}

# tacemo_test_report_exit_crashes LOG: one line for each such test of LOG on
# standard error; prints their number.
tacemo_test_report_exit_crashes() {
  local crashes name signal exitStatus count=0
  crashes="$(tacemo_test_exit_crashes "$1")"
  while IFS=$'\t' read -r name signal exitStatus; do
    [ -n "$name" ] || continue
    tacemo_say "test: $name: platform crash at exit ($signal after every test had ended, exit status $exitStatus)"
    count=$((count + 1))
  done <<<"$crashes"
  echo "$count"
}

tacemo_test_command() {
  TACEMO_COMMAND=test
  local archs="x64 x86" regex="" arch
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_option_arch "$@")"; shift 2 ;;
      -R) regex="$(tacemo_option_value "$@")"; shift 2 ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  for arch in $archs; do tacemo_build "$arch"; done

  local prefix="$TACEMO_BUILD_DIR/wineprefix-test"
  tacemo_wine_prefix "$prefix" fresh
  tacemo_wine_start "$prefix"

  local passed=0 failed=0 exitCrashes=0 status=0 log summary problems=()
  for arch in $archs; do
    tacemo_say "test: $arch"
    log="$TACEMO_BUILD_DIR/$arch.test.log"
    local args=(--test-dir "$TACEMO_BUILD_DIR/$arch" -j "$TACEMO_JOBS" --output-on-failure
                --timeout 300)
    [ -n "$regex" ] && args+=(-R "$regex")
    ctest "${args[@]}" </dev/null 2>&1 | tee "$log" | grep -vE '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed|Start +[0-9]+: )' || true
    summary="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
    if [ -z "$summary" ]; then
      tacemo_say "test: $arch ran no test (see $log)"
      problems+=("$arch ran no test")
      continue
    fi
    local total bad
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")"
    bad="$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    exitCrashes=$((exitCrashes + $(tacemo_test_report_exit_crashes "$log")))
  done
  tacemo_wine_stop
  [ "$failed" = 0 ] || problems+=("$failed failed")
  [ "$exitCrashes" = 0 ] || problems+=("$exitCrashes of them platform crashes at exit")

  # A whole run checks the lock annotations and the formatting too.
  if [ -z "$regex" ]; then
    # shellcheck source=scripts/cmd-lint.sh
    source "$TACEMO_ROOT/scripts/cmd-lint.sh"
    # shellcheck disable=SC2086
    tacemo_lint $archs || problems+=("the lint found problems")
  fi
  echo "tacemo test: $passed passed, $failed failed"
  if [ ${#problems[@]} -gt 0 ]; then
    local joined
    joined="$(printf '%s, ' "${problems[@]}")"
    tacemo_die "test: FAILED (${joined%, }); logs: $TACEMO_BUILD_DIR/<arch>.test.log"
  fi
}
