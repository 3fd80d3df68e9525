# Shared by ./tacemo and its commands (scripts/cmd-*.sh). Sourced, not run.

TACEMO_BUILD_DIR="${TACEMO_BUILD_DIR:-$TACEMO_ROOT/build}"
TACEMO_ARCHS=(x64 x86)
TACEMO_WINE64=/usr/lib/wine/wine64
TACEMO_WINE32=/usr/lib/wine/wine
TACEMO_JOBS="${TACEMO_JOBS:-$(nproc)}"

TACEMO_PACKAGES=(
  cmake make git zip unzip
  mingw-w64 mingw-w64-tools g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  googletest
  wine wine64 wine32:i386
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-base:i386 gstreamer1.0-plugins-good:i386
)

tacemo_say() { printf 'tacemo: %s\n' "$*" >&2; }
tacemo_die() { printf 'tacemo: %s\n' "$*" >&2; exit 1; }

tacemo_missing_packages() {
  local pkg missing=()
  for pkg in "${TACEMO_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  echo "${missing[@]}"
}

tacemo_setup() {
  local missing sudo=""
  missing="$(tacemo_missing_packages)"
  if [ -z "$missing" ]; then
    tacemo_say "setup: everything is installed"
    return 0
  fi
  command -v apt-get >/dev/null || tacemo_die "setup: apt-get not found; install by hand: $missing"
  if [ "$(id -u)" != 0 ]; then
    command -v sudo >/dev/null || tacemo_die "setup: run as root (or install sudo) to install: $missing"
    sudo="sudo"
  fi
  tacemo_say "setup: installing $missing"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
  fi
  $sudo apt-get update -q >/dev/null || tacemo_die "setup: apt-get update failed"
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing \
    >"${TMPDIR:-/tmp}/tacemo-apt.log" 2>&1 ||
    tacemo_die "setup: apt-get install failed; see ${TMPDIR:-/tmp}/tacemo-apt.log"
  missing="$(tacemo_missing_packages)"
  [ -z "$missing" ] || tacemo_die "setup: still missing after install: $missing"
  tacemo_say "setup: done"
}

tacemo_ensure_setup() {
  [ -n "$(tacemo_missing_packages)" ] && tacemo_setup
  return 0
}

# tacemo_parse_arch VALUE: prints the architectures that VALUE names.
tacemo_parse_arch() {
  case "$1" in
    x64|x86) echo "$1" ;;
    both|all) echo "x64 x86" ;;
    *) tacemo_die "unknown architecture '$1' (x64, x86 or both)" ;;
  esac
}

tacemo_wine_for() {
  case "$1" in x64) echo "$TACEMO_WINE64" ;; x86) echo "$TACEMO_WINE32" ;; esac
}

# tacemo_build ARCH [BUILD_TYPE]: configure once, then build everything.
tacemo_build() {
  local arch="$1" type="${2:-RelWithDebInfo}" dir="$TACEMO_BUILD_DIR/$1"
  mkdir -p "$dir"
  if [ ! -f "$dir/Makefile" ] || ! grep -q "CMAKE_BUILD_TYPE:STRING=$type\$" "$dir/CMakeCache.txt"; then
    cmake -S "$TACEMO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE="$type" \
      -DCMAKE_TOOLCHAIN_FILE="$TACEMO_ROOT/cmake/toolchain-$arch.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$(tacemo_wine_for "$arch")" >"$dir.configure.log" 2>&1 ||
      { tail -30 "$dir.configure.log" >&2; tacemo_die "build: configuring $arch failed"; }
  fi
  tacemo_say "build: $arch ($type)"
  cmake --build "$dir" -j "$TACEMO_JOBS" >"$dir.build.log" 2>&1 ||
    { { grep -E 'error|Error' "$dir.build.log" || tail -20 "$dir.build.log"; } | head -40 >&2; tacemo_die "build: $arch failed; full log: $dir.build.log"; }
}

tacemo_build_command() {
  local archs="x64 x86" type=RelWithDebInfo
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_parse_arch "${2:?--arch needs a value}")"; shift 2 ;;
      --release) type=Release; shift ;;
      *) tacemo_die "build: unknown option '$1'" ;;
    esac
  done
  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  local arch
  for arch in $archs; do tacemo_build "$arch" "$type"; done
  for arch in $archs; do tacemo_say "build: $TACEMO_BUILD_DIR/$arch/Tacemo.ax"; done
}

# Wine ---------------------------------------------------------------------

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

# A pristine prefix, made once and copied wherever a clean one is needed.
tacemo_wine_template() {
  local template="$TACEMO_BUILD_DIR/wine-template"
  tacemo_wine_prefix_ok "$template" && { echo "$template"; return 0; }
  rm -rf "$template"
  mkdir -p "$TACEMO_BUILD_DIR"
  tacemo_say "wine: creating a private prefix (once)"
  (
    tacemo_wine_env "$template"
    wineboot -i >/dev/null 2>&1 || exit 1
    # The null graphics driver gives windows and message queues without a display.
    "$TACEMO_WINE64" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1 || exit 1
    wineserver -w
  ) || tacemo_die "wine: wineboot failed for $template; is wine32:i386 installed? (./tacemo setup)"
  [ -f "$template/drive_c/windows/syswow64/regsvr32.exe" ] ||
    tacemo_die "wine: the prefix has no 32-bit side; install wine32:i386 (./tacemo setup) and remove $template"
  touch "$template/.tacemo-ready"
  echo "$template"
}

# tacemo_wine_prefix DIR [fresh]: make DIR a prefix; "fresh" resets it to the template.
tacemo_wine_prefix() {
  local dir="$1" fresh="${2:-}" template
  template="$(tacemo_wine_template)"
  if [ "$fresh" = fresh ] || ! tacemo_wine_prefix_ok "$dir"; then
    if [ -d "$dir" ]; then (tacemo_wine_env "$dir"; wineserver -k 2>/dev/null || true); fi
    rm -rf "$dir"
    cp -a "$template" "$dir"
  fi
}

# Keeps one wineserver alive for a run (a cold start costs seconds per process)
# and starts the prefix's services with their output detached: they keep the
# standard output they inherit open, which would hang anything reading a pipe.
tacemo_wine_start() {
  tacemo_wine_env "$1"
  [ "${TACEMO_FIXED_LAYOUT:-}" = unavailable ] &&
    tacemo_say "wine: note: this machine refuses a fixed process layout (setarch -R), so Wine may now and then fail to start a process"
  wineserver -p
  "$TACEMO_WINE64" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

tacemo_wine_stop() {
  wineserver -k 2>/dev/null || true
}

# Tests ----------------------------------------------------------------------

tacemo_test_command() {
  local archs="x64 x86" regex="" arch
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_parse_arch "${2:?--arch needs a value}")"; shift 2 ;;
      -R) regex="${2:?-R needs a regular expression}"; shift 2 ;;
      *) tacemo_die "test: unknown option '$1'" ;;
    esac
  done
  tacemo_ensure_setup
  mkdir -p "$TACEMO_BUILD_DIR"
  for arch in $archs; do tacemo_build "$arch"; done

  local prefix="$TACEMO_BUILD_DIR/wineprefix-test"
  tacemo_wine_prefix "$prefix" fresh
  tacemo_wine_start "$prefix"
  trap tacemo_wine_stop EXIT

  local passed=0 failed=0 status=0 log summary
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
      status=1
      continue
    fi
    local total bad
    total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")"
    bad="$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    [ "$bad" = 0 ] || status=1
  done
  tacemo_wine_stop
  trap - EXIT
  echo "tacemo test: $passed passed, $failed failed"
  return $status
}
