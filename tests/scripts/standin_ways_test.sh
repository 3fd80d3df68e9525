#!/usr/bin/env bash
# The ways applications get their audio renderer, through the kit's
# hand_built_graph example, with the stand-in off and on: the platform's class
# ids (CLSID_DSoundRender, CLSID_AudioRender), the audio outputs' friendly
# names, and RenderFile's choice by merit. Each runs with the machine's audio
# as it is and again with an audio device of ALSA's null plugin (an .asoundrc
# in a HOME of the test's own). Prints the matrix of what each way gave, then
# checks it against what each should give.
#
# With no audio device (as on the project's machines and CI), the class ids and
# names fail while the stand-in is off, as the platform fails; RenderFile
# plays through Velostra Tacemo, by merit, off and on alike (the stand-in is
# registered with MERIT_DO_NOT_USE). With a device, off is the platform's own
# renderer every way, RenderFile's too (its merit is higher). On, the class
# ids and names give the stand-in, and so does RenderFile where there is a
# device: the graph builder picks the platform's renderer and creates it by
# its class id, which the stand-in's TreatAs redirects.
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
# tone without one), with HOME=$play_home; its output in $work/NAME.out and
# .err, and what came of it in result: "EC_COMPLETE via CLASS NAME" or "fails
# (exit N): STEP: CODE".
play() {
  local name="$1" file="${3:-$wav}" args status=0 class registered line
  way_args "$2"
  HOME="$play_home" "$wine" "$program" "${args[@]}" "$file" </dev/null >"$work/$name.out" \
    2>"$work/$name.err" || status=$?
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

# expected DEVICE WAY STATE: the glob each way's result must match, with an
# audio device (DEVICE yes) or without. A class other than Tacemo's two shows
# with its id in braces: the platform's own.
expected() {
  local device="$1" way="$2" state="$3"
  case "$device:$state:$way" in
    no:*:--render-file) echo "EC_COMPLETE via Velostra Tacemo" ;;
    *:on:*) echo "EC_COMPLETE via Velostra Tacemo Stand-in" ;;
    yes:off:*) echo "EC_COMPLETE via * {*}" ;;
    no:off:*)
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

# The machine's audio as it is, and a device of ALSA's null plugin.
mkdir -p "$work/home"
printf 'pcm.!default { type null }\n' >"$work/home/.asoundrc"
audios=(machine null-alsa)
declare -A homes=([machine]="$HOME" [null-alsa]="$work/home")

# On first: it registers the module too, which RenderFile needs off as well.
declare -A results
for state in on off; do
  begin "stand-in $state"
  "$root/tacemo" standin "$state" --arch "$arch" </dev/null >"$work/standin-$state.out" 2>&1 ||
    fail "./tacemo standin $state: $(cat "$work/standin-$state.out")"
  grep -qx "$arch: $state" "$work/standin-$state.out" || fail "standin said: $(cat "$work/standin-$state.out")"
  for audio in "${audios[@]}"; do
    play_home="${homes[$audio]}"
    for i in "${!ways[@]}"; do
      play "$state-$audio-$i" "${ways[$i]}"
      results["$audio|$state|${ways[$i]}"]="$result"
    done
  done
  echo "ok"
  play_home="$HOME"
  if [ "$state" = on ]; then errors; fi
done

# Without an audio device the platform cannot create its own renderer; with
# one it does, and off then means the platform's renderer.
declare -A devices labels=([machine]="none" [null-alsa]="ALSA null")
for audio in "${audios[@]}"; do
  devices[$audio]=no
  case "${results["$audio|off|--clsid|dsound"]}" in
    "EC_COMPLETE via Velostra Tacemo"*) fail "$audio, off: CLSID_DSoundRender gave Tacemo" ;;
    "EC_COMPLETE via "*) devices[$audio]=yes ;;
  esac
done
[ "${devices[machine]}" = no ] || labels[machine]="this machine's"
[ "${devices[null-alsa]}" = yes ] || labels[null-alsa]="ALSA null: none"

begin "the matrix"
printf '%-36s %-4s %-15s %-8s %s\n' way arch "audio device" stand-in result
mismatches=()
for way in "${ways[@]}"; do
  for audio in "${audios[@]}"; do
    for state in off on; do
      got="${results["$audio|$state|$way"]}"
      want="$(expected "${devices[$audio]}" "$way" "$state")"
      mark=""
      # shellcheck disable=SC2053 # want is a glob
      if [[ "$got" != $want ]]; then
        mark="  <- expected: $want"
        mismatches+=("$(way_label "$way"), ${labels[$audio]}, $state: $got; expected: $want")
      fi
      printf '%-36s %-4s %-15s %-8s %s%s\n' "$(way_label "$way")" "$arch" "${labels[$audio]}" \
        "$state" "$got" "$mark"
    done
  done
done
[ "${#mismatches[@]}" = 0 ] || fail "$(printf '%s\n' "${mismatches[@]}")"

rm -rf "$work"
echo "PASS"
