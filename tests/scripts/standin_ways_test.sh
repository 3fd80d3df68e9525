#!/usr/bin/env bash
# The ways applications get their audio renderer, through the kit's
# hand_built_graph example, with the stand-in off and on: the platform's class
# ids (CLSID_DSoundRender, CLSID_AudioRender), the audio outputs' friendly
# names, and RenderFile's choice by merit. Prints the matrix of what each way
# gave, then checks it against what each should give.
#
# Off, on a machine without audio hardware (as here and in CI), the class ids
# and names fail as the platform does; with an audio device they give the
# platform's own renderer, and the test expects that instead. On, every one
# of them plays through the stand-in; RenderFile stays with Velostra Tacemo
# both times, as the stand-in is registered with MERIT_DO_NOT_USE.
#
# standin_ways_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

program="$build/$arch/hand_built_graph.exe"
wine="$(tacemo_wine_for "$arch")"
stand_in='{C4D51094-45B3-46EE-870F-5274FCE97D61}'
tacemo='{5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}'

# Each way as the example's options, one field per argument after "|".
ways=(
  "--clsid|dsound"
  "--clsid|waveout"
  "--name|Default DirectSound Device"
  "--name|Default WaveOut Device"
  "--render-file"
)

cleanup() {
  "$root/tacemo" standin off --arch "$arch" </dev/null >/dev/null 2>&1 || true
  tacemo_wine_stop
}
trap cleanup EXIT

# way_args WAY: the example's options for WAY, into the array args.
way_args() { IFS='|' read -r -a args <<<"$1"; }

# way_label WAY: as the matrix shows it.
way_label() {
  local args
  way_args "$1"
  if [ "${args[0]}" = --name ]; then printf '%s "%s"' "${args[0]}" "${args[1]}"; else printf '%s' "${args[*]}"; fi
}

# play NAME WAY [FILE]: runs the example one way on FILE (a Windows path; the
# tone without one); its output in $work/NAME.out and .err, and what came of
# it in result: "EC_COMPLETE via CLASS NAME" or "fails (exit N): STEP: CODE".
play() {
  local name="$1" file="${3:-$wav}" args status=0 class registered line
  way_args "$2"
  "$wine" "$program" "${args[@]}" "$file" </dev/null >"$work/$name.out" 2>"$work/$name.err" || status=$?
  tr -d '\r' <"$work/$name.out" >"$work/$name.txt"
  tr -d '\r' <"$work/$name.err" | grep '^hand_built_graph: ' >"$work/$name.fail" || true
  if [ "$status" = 0 ]; then
    grep -q '^EC_COMPLETE after ' "$work/$name.txt" || fail "$name: exit 0 without EC_COMPLETE: $(cat "$work/$name.txt")"
    line="$(grep -m1 'renderer class {' "$work/$name.txt")" || fail "$name: no renderer class: $(cat "$work/$name.txt")"
    class="$(printf '%s\n' "$line" | grep -o 'renderer class {[0-9A-F-]*}' | grep -o '{.*}')"
    case "$class" in
      "$stand_in") registered="Velostra Tacemo Stand-in" ;;
      "$tacemo") registered="Velostra Tacemo" ;;
      *) registered="$(printf '%s\n' "$line" | sed -n 's/.*renderer class {[^}]*} (\([^)]*\)).*/\1/p') $class" ;;
    esac
    result="EC_COMPLETE via $registered"
    return
  fi
  line="$(head -1 "$work/$name.fail")"
  [ -n "$line" ] || fail "$name: exit $status without a hand_built_graph: line: $(cat "$work/$name.err")"
  if [ "$status" = 7 ]; then
    result="fails (exit 7): not listed"
  else
    # "hand_built_graph: WAY: STEP failed: NAME (0x...): message"
    line="${line#hand_built_graph: *: }"
    result="fails (exit $status): ${line%% failed: *}: $(printf '%s\n' "${line#* failed: }" | grep -oE '^[A-Z_0-9()]+ \(0x[0-9A-F]{8}\)|^\(0x[0-9A-F]{8}\)')"
  fi
}

# expected WAY STATE: the glob each way's result must match.
expected() {
  local way="$1" state="$2"
  case "$state:$way" in
    *:--render-file) echo "EC_COMPLETE via Velostra Tacemo" ;;
    on:*) echo "EC_COMPLETE via Velostra Tacemo Stand-in" ;;
    off:*) [ "$audio_device" = no ] || { echo "EC_COMPLETE via * {*}"; return; }
      case "$way" in
        --clsid\|dsound) echo "fails (exit 5): CoCreateInstance(CLSID_DSoundRender): E_INVALIDARG (0x80070057)" ;;
        --clsid\|waveout) echo "fails (exit 5): CoCreateInstance(CLSID_AudioRender): E_INVALIDARG (0x80070057)" ;;
        "--name|Default DirectSound Device") echo "fails (exit 7): not listed" ;;
        "--name|Default WaveOut Device") echo "fails (exit 8): BindToObject of its moniker: E_INVALIDARG (0x80070057)" ;;
      esac ;;
  esac
}

# The example's own failures, each named by its step's exit code, with the
# stand-in on so that the renderer is there.
errors() {
  begin "the example's failures"
  local status=0 case name way file want
  "$wine" "$program" --clsid speakers "$wav" </dev/null >"$work/usage.out" 2>"$work/usage.err" ||
    status=$?
  if [ "$status" != 2 ] || ! grep -q '^usage: hand_built_graph' "$work/usage.err"; then
    fail "--clsid speakers: exit $status: $(cat "$work/usage.err")"
  fi
  printf 'hello\n' >"$work/text.txt"
  local missing text
  missing="$(winepath -w "$work" 2>/dev/null)\\none.wav"
  text="$(winepath -w "$work/text.txt" 2>/dev/null)"
  local cases=(
    "missing|--clsid|dsound|$missing|fails (exit 10): IGraphBuilder::AddSourceFilter: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) (0x80070002)"
    "not media|--clsid|waveout|$text|fails (exit 11): IGraphBuilder::Connect: VFW_E_CANNOT_CONNECT (0x80040217)"
    "not media, by merit|--render-file|$text|fails (exit 12): IGraphBuilder::RenderFile: VFW_E_CANNOT_RENDER (0x80040218)"
  )
  for case in "${cases[@]}"; do
    name="${case%%|*}"
    want="${case##*|}"
    way="${case#*|}"
    way="${way%|*}"
    file="${way##*|}"
    way="${way%|*}"
    play "error" "$way" "$file"
    [ "$result" = "$want" ] || fail "$name ($(way_label "$way")): $result; expected: $want"
  done
  echo "ok"
}

begin "the example and a tone"
[ -f "$program" ] || fail "no $program: the kit's hand_built_graph example was not built"
write_wav "$work/tone.wav" 5
wav="$(winepath -w "$work/tone.wav" 2>/dev/null)"
echo "ok"

# On first: it registers the module too, which RenderFile needs off as well.
declare -A results
for state in on off; do
  begin "stand-in $state"
  "$root/tacemo" standin "$state" --arch "$arch" </dev/null >"$work/standin-$state.out" 2>&1 ||
    fail "./tacemo standin $state: $(cat "$work/standin-$state.out")"
  grep -qx "$arch: $state" "$work/standin-$state.out" || fail "standin said: $(cat "$work/standin-$state.out")"
  for i in "${!ways[@]}"; do
    play "$state-$i" "${ways[$i]}"
    results["$state|${ways[$i]}"]="$result"
  done
  echo "ok"
  if [ "$state" = on ]; then errors; fi
done

# Without audio hardware the platform cannot create its own renderer; with a
# device it does, and off then means the platform's renderer.
audio_device=no
case "${results["off|--clsid|dsound"]}" in
  "EC_COMPLETE via Velostra Tacemo Stand-in") fail "off, CLSID_DSoundRender still gave the stand-in" ;;
  "EC_COMPLETE via "*) audio_device=yes ;;
esac

begin "the matrix"
printf '%-36s %-4s %-8s %s\n' way arch stand-in result
mismatches=()
for way in "${ways[@]}"; do
  for state in off on; do
    got="${results["$state|$way"]}"
    want="$(expected "$way" "$state")"
    mark=""
    # shellcheck disable=SC2053 # want is a glob
    if [[ "$got" != $want ]]; then
      mark="  <- expected: $want"
      mismatches+=("$(way_label "$way"), $state: $got; expected: $want")
    fi
    printf '%-36s %-4s %-8s %s%s\n' "$(way_label "$way")" "$arch" "$state" "$got" "$mark"
  done
done
echo "audio device: $audio_device"
[ "${#mismatches[@]}" = 0 ] || fail "$(printf '%s\n' "${mismatches[@]}")"

rm -rf "$work"
echo "PASS"
