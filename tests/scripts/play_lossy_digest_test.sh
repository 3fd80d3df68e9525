#!/usr/bin/env bash
# What ./tacemo play --md5 promises of repeated runs: three runs of each file
# give one digest where the report's stream.md5Repeatable says true (WAV, MP3),
# and the report never says true for AAC, AC-3 or Opus, whose decoders under
# Wine give different samples from run to run. The files are made here with
# ffmpeg; without it, or without a decoder for AAC on this side
# (gstreamer1.0-libav:i386 for x86), the test is skipped (exit 77).
#
# play_lossy_digest_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg is not installed (./tacemo setup installs it), so no file can be made"
  exit 77
fi

mkdir -p "$work"
# name, ffmpeg's encoder, what md5Repeatable must be: true, false, or "not
# true" (false, or null where neither the platform nor the file's header
# tells: the player reads no Ogg header).
cases=(
  "tone.wav pcm_s16le true"
  "tone.mp3 libmp3lame true"
  "tone.m4a aac false"
  "tone-ac3.mka ac3 false"
  "tone.opus libopus not-true"
)
encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null)"

for entry in "${cases[@]}"; do
  read -r name encoder expected <<<"$entry"
  begin "$name"
  if ! grep -q " $encoder " <<<"$encoders"; then
    [ "$encoder" = aac ] && fail "this ffmpeg has no AAC encoder"
    echo "not made: this ffmpeg has no $encoder encoder"
    continue
  fi
  ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 \
    -c:a "$encoder" "$work/$name" || fail "ffmpeg could not make $name"
  digests=()
  verdicts=()
  for run in 1 2 3; do
    status=0
    "$root/tacemo" play --arch "$arch" --md5 --fast --json "$work/$name" </dev/null \
      >"$work/run.json" 2>"$work/run.err" || status=$?
    if [ "$status" = 4 ] && [ "$encoder" = aac ] && [ "$arch" = x86 ]; then
      echo "SKIP: no AAC decoder for the 32-bit side (gstreamer1.0-libav:i386)"
      exit 77
    fi
    [ "$status" = 0 ] || fail "run $run: exit $status: $(cat "$work/run.err")"
    [ "$(jq '.audioPaths[0].stream | has("md5Repeatable")' "$work/run.json")" = true ] ||
      fail "run $run: no stream.md5Repeatable in $(cat "$work/run.json")"
    digests+=("$(jq -r '.audioPaths[0].stream.md5' "$work/run.json")")
    verdicts+=("$(jq -r '.audioPaths[0].stream.md5Repeatable' "$work/run.json")")
  done
  distinct="$(printf '%s\n' "${digests[@]}" | sort -u | wc -l)"
  echo "md5Repeatable: ${verdicts[*]}; digests: ${digests[*]}"
  [ "$(printf '%s\n' "${verdicts[@]}" | sort -u | wc -l)" = 1 ] ||
    fail "md5Repeatable changed between runs: ${verdicts[*]}"
  case "$expected" in
    true)
      [ "${verdicts[0]}" = true ] || fail "md5Repeatable is ${verdicts[0]}, not true"
      ;;
    false)
      [ "${verdicts[0]}" = false ] || fail "md5Repeatable is ${verdicts[0]}, not false"
      ;;
    not-true)
      [ "${verdicts[0]}" != true ] || fail "md5Repeatable is true for a decoder that varies"
      ;;
  esac
  if [ "${verdicts[0]}" = true ]; then
    [ "$distinct" = 1 ] || fail "md5Repeatable is true, but the runs gave $distinct digests"
  fi
done
echo "PASS"
