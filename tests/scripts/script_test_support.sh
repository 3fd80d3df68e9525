# Shared by the shell-driven tests of ./tacemo. Sourced with the test's own
# arguments, --root SRC --build DIR --arch A --work DIR, which it reads into
# root, build, arch and work.
# shellcheck shell=bash

# shellcheck source=test_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"
read_options "root build arch work" "$@"

export TACEMO_ROOT="$root"
export TACEMO_BUILD_DIR="$build"
# shellcheck source=../../scripts/common.sh
source "$root/scripts/common.sh"

# le VALUE BYTES: VALUE as a little-endian binary number.
le() {
  local i
  for ((i = 0; i < $2; i++)); do printf '%b' "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"; done
}

# write_wav FILE SECONDS_TENTHS: silent 16-bit mono PCM at 22050 Hz.
write_wav() {
  local data=$((22050 * 2 * $2 / 10))
  {
    printf 'RIFF'; le $((36 + data)) 4; printf 'WAVEfmt '; le 16 4
    le 1 2; le 1 2; le 22050 4; le 44100 4; le 2 2; le 16 2
    printf 'data'; le "$data" 4
    head -c "$data" /dev/zero
  } >"$1"
}

# The prefix of the test run (./tacemo test sets WINEPREFIX), else the build's
# test prefix, used the way ./tacemo uses it. ./tacemo play plays there too.
if [ -z "${WINEPREFIX:-}" ]; then
  tacemo_wine_prefix "$build/wineprefix-test"
  tacemo_wine_start "$build/wineprefix-test"
  trap tacemo_wine_stop EXIT
fi
tacemo_wine_env "$WINEPREFIX"
export TACEMO_PLAY_PREFIX="$WINEPREFIX"

rm -rf "$work"
mkdir -p "$work"

# tacemo_lines FILE: the lines of FILE that ./tacemo itself printed.
tacemo_lines() { grep -E '^tacemo: ' "$1" || true; }
