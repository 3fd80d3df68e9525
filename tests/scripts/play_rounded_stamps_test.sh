#!/usr/bin/env bash
# Matroska and WebM keep time stamps to the millisecond: clean files made here
# with ffmpeg (Vorbis, FLAC, AC-3, PCM at 22.05 and 44.1 kHz) play through
# ./tacemo play with no gap and no overlap, while a PCM stream whose stamps
# jump 5 ms halfway (checked with ffprobe) shows one gap of about 5 ms, in the
# statistics and on the HTML page alike. Without ffmpeg and ffprobe the test
# is skipped (exit 77); a format whose encoder this ffmpeg lacks is left out.
#
# play_rounded_stamps_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

for tool in ffmpeg ffprobe; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./tacemo setup installs it), so no Matroska can be made"
    exit 77
  fi
done

# make_file NAME ENCODER ARGS...: 2 s of a tone as NAME, when ffmpeg has ENCODER.
clean=()
encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null || true)"
make_file() {
  local name="$1" encoder="$2"
  shift 2
  if ! grep -qw -- "$encoder" <<<"$encoders"; then
    echo "note: ffmpeg has no $encoder encoder: $name left out"
    return
  fi
  ffmpeg -v error -nostdin -y "$@" "$work/$name" || fail "ffmpeg could not make $name"
  clean+=("$work/$name")
}

begin "clean files, stamps in milliseconds"
tone=(-f lavfi -i "sine=f=440:d=2:r=44100")
make_file vorbis.mkv libvorbis "${tone[@]}" -c:a libvorbis
make_file vorbis.webm libvorbis "${tone[@]}" -c:a libvorbis
make_file flac.mkv flac "${tone[@]}" -c:a flac
make_file ac3.mkv ac3 -f lavfi -i "sine=f=440:d=2:r=48000" -c:a ac3
make_file pcm-22050.mkv pcm_s16le -f lavfi -i "sine=f=440:d=2:r=22050" -c:a pcm_s16le
# Two streams, as in a film: each judged on its own.
make_file pcm-44100.mkv pcm_s16le "${tone[@]}" -f lavfi -i "sine=f=880:d=2:r=44100" \
  -map 0 -map 1 -c:a pcm_s16le
[ "${#clean[@]}" -gt 0 ] || fail "no file could be made"

begin "clean files play without a gap or an overlap"
status=0
"$root/tacemo" play --arch "$arch" --fast --json "${clean[@]}" </dev/null \
  >"$work/clean.json" 2>"$work/clean.err" || status=$?
[ "$status" = 0 ] || fail "exit $status: $(cat "$work/clean.err")"
for file in "${clean[@]}"; do
  figures="$(jq -c --arg f "$file" 'select(.unixFile == $f) | [.audioPaths[].stream |
    {gaps, gapTotalMs, overlaps, overlapTotalMs}]' "$work/clean.json")"
  [ -n "$figures" ] || fail "no report of ${file##*/}"
  echo "${file##*/}: $figures"
  jq -es --arg f "$file" 'map(select(.unixFile == $f)) | length == 1 and
    (.[0].audioPaths | length > 0 and all(.[].stream; .gaps == 0 and .overlaps == 0 and
      .gapTotalMs == 0 and .overlapTotalMs == 0))' "$work/clean.json" >/dev/null ||
    fail "${file##*/} counted breaks its stamps' rounding explains: $figures"
done

begin "a PCM stream with a 5 ms hole in its stamps"
hole="$work/hole.mkv"
ffmpeg -v error -nostdin -y -f lavfi -i "sine=f=440:d=2:r=44100" \
  -af "asetpts='if(gte(T,1),PTS+0.005/TB,PTS)'" -c:a pcm_s16le "$hole" ||
  fail "ffmpeg could not make the hole"
# Each packet's stamp against the audio before it (16-bit mono: 88200 bytes a
# second): one departure beyond 2.5 ms, of about 5 ms, from then on.
departures="$(ffprobe -v error -select_streams a -show_entries packet=pts_time,size \
  -of csv=p=0 "$hole" | awk -F, '{ d = $1 - bytes / 88200; bytes += $2
    if (d > 0.0025 && !seen) { seen = 1; printf "%d %.4f\n", NR, d } } END { printf "%.4f\n", d }')"
echo "ffprobe: first departure (packet, s) and the last: $(echo "$departures" | tr '\n' ' ')"
[ "$(echo "$departures" | wc -l)" = 2 ] || fail "ffprobe shows no hole: $departures"
last="$(echo "$departures" | tail -1)"
awk -v d="$last" 'BEGIN { exit !(d > 0.004 && d < 0.0065) }' || fail "the hole is $last s, not 5 ms"

status=0
"$root/tacemo" play --arch "$arch" --fast --json --report "$work/hole.html" "$hole" </dev/null \
  >"$work/hole.json" 2>"$work/hole.err" || status=$?
[ "$status" = 0 ] || fail "exit $status: $(cat "$work/hole.err")"
figures="$(jq -c '.audioPaths[0].stream | {gaps, gapTotalMs, overlaps, overlapTotalMs}' \
  "$work/hole.json")"
echo "hole.mkv: $figures"
jq -e '.audioPaths[0].stream | .gaps == 1 and .gapTotalMs > 4 and .gapTotalMs < 6.5 and
  .overlaps == 0' "$work/hole.json" >/dev/null || fail "not one gap of about 5 ms: $figures"
# The page marks the same gap, of the same size.
total="$(jq -r '.audioPaths[0].stream.gapTotalMs' "$work/hole.json")"
grep -q ' 1 gap (orange lines)' "$work/hole.html" || fail "the page does not count one gap"
marks="$(grep -o 'gap of [0-9.]* ms' "$work/hole.html" | sort -u || true)"
[ "$marks" = "$(printf 'gap of %.3f ms' "$total")" ] ||
  fail "the page marks \"$marks\", the statistics $total ms"
echo "PASS"
