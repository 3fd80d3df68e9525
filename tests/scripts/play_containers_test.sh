#!/usr/bin/env bash
# The player's verdict on real container files, made here with Debian's
# ffmpeg, lame and flac: complete multi-track Matroska, WebM and MP4 files
# pass (the platform gives every pin of those the file's duration), each cut
# short still fails, and files that hold nothing playable say what they are.
# Without ffmpeg the test is skipped (exit 77).
#
# play_containers_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg is not installed (./tacemo setup installs it), so no container can be made"
  exit 77
fi
# AAC and AC-3 decode through gstreamer1.0-libav, optional on the 32-bit side.
lossy=yes
if [ "$arch" = x86 ] && ! dpkg -s gstreamer1.0-libav:i386 >/dev/null 2>&1; then
  echo "SKIP (the AAC and AC-3 cases): gstreamer1.0-libav:i386 is not installed"
  lossy=no
fi

make_file() {  # NAME FFMPEG-ARGS...
  local name="$1"
  shift
  ffmpeg -nostdin -v error -y "$@" "$work/$name" || fail "ffmpeg could not make $name"
}
# cut NAME: the first 60% of the file's bytes, as a download cut short leaves it.
cut_file() {
  local size
  size="$(stat -c %s "$work/$1")"
  head -c $((size * 6 / 10)) "$work/$1" >"$work/cut-$1"
}

tone() { echo "-f lavfi -i sine=f=$1:d=$2"; }
# shellcheck disable=SC2046
{
  make_file two.mkv $(tone 440 2) $(tone 880 1) -map 0 -map 1 -c:a pcm_s16le
  make_file three.mkv $(tone 440 3) $(tone 880 2) $(tone 660 1) -map 0 -map 1 -map 2 -c:a pcm_s16le
  make_file two.webm $(tone 440 2) $(tone 880 1) -map 0 -map 1 -c:a libopus
  make_file vorbis.mkv $(tone 440 2) $(tone 880 1) -map 0 -map 1 -c:a libvorbis
  if [ "$lossy" = yes ]; then
    make_file two.mp4 $(tone 440 2) $(tone 880 1) -map 0 -map 1 -c:a:0 aac -c:a:1 ac3 \
      -movflags +faststart
    # The only audio track, shorter than the video beside it.
    make_file video.mp4 $(tone 440 2) -f lavfi -i testsrc=d=3:s=64x48:r=10 -map 0 -map 1 \
      -c:a aac -c:v mpeg4 -movflags +faststart
  fi
}
for name in two.mkv three.mkv two.webm vorbis.mkv two.mp4 video.mp4; do
  [ -f "$work/$name" ] && cut_file "$name"
done

# play NAME [ARGS...]: plays with --fast --json; sets status and report.
play() {
  local name="$1"
  shift
  status=0
  "$root/tacemo" play --arch "$arch" --fast --json "$@" "$work/$name" </dev/null \
    >"$work/$name.json" 2>"$work/$name.err" || status=$?
  report="$work/$name.json"
}
field() { jq -r "$1" "$report"; }

for name in two.mkv three.mkv two.webm vorbis.mkv two.mp4 video.mp4; do
  [ -f "$work/$name" ] || continue
  begin "$name: complete, every stream judged against its own length"
  play "$name"
  [ "$status" = 0 ] || fail "exit $status: $(field .error)"
  [ "$(field '[.audioPaths[].judgedAgainst] | unique | join(",")')" = track ] ||
    fail "judged against $(field '[.audioPaths[].judgedAgainst] | join(",")')"
  [ "$(field '[.audioPaths[].lengthBound] | unique | join(",")')" = exact ] ||
    fail "bounds $(field '[.audioPaths[].lengthBound] | join(",")')"
  # Each stream's own length, not the file's, for every stream.
  field '.audioPaths[] | "\(.judgedLength) \(.stream.mediaTimeCovered)"' |
    while read -r length covered; do
      awk -v l="$length" -v c="$covered" 'BEGIN { exit !(l - c < 0.05 && c - l < 0.05) }' ||
        fail "a stream covered $covered s of a judged length of $length s"
    done
  # The splitter decodes what it reads: the format in the file is its own
  # only where the file holds PCM.
  format="decoded by the splitter"
  case "$name" in two.mkv | three.mkv) format=PCM ;; esac
  [ "$(field '.audioPaths[0].identity.format')" = "$format" ] ||
    fail "identity.format $(field '.audioPaths[0].identity.format')"
  echo "ok: $(field '[.audioPaths[] | "\(.stream.mediaTimeCovered)/\(.judgedLength)"] | join(" ")')"

  begin "cut-$name: still fails"
  play "cut-$name"
  case "$status" in
    8) [[ "$(field .error)" == *"of its own length"* ]] || fail "$(field .error)" ;;
    # An MP4 whose movie box is at its end cannot be parsed once cut.
    4) [[ "$(field .error)" == *"header lists no tracks"* ]] || fail "$(field .error)" ;;
    *) fail "exit $status: $(field .error)" ;;
  esac
  echo "ok: exit $status"
done

begin "one stream of several, and a clocked play"
play two.mkv --stream 2
[ "$status" = 0 ] || fail "--stream 2: exit $status: $(field .error)"
status=0
"$root/tacemo" play --arch "$arch" --json "$work/two.webm" </dev/null >"$work/clocked.json" \
  2>"$work/clocked.err" || status=$?
report="$work/clocked.json"
[ "$status" = 0 ] || fail "clocked: exit $status: $(field .error)"
echo "ok"

begin "pins that give the file's duration, and no header lengths: a cut shows on the longest"
# Without its tracks' DURATION tags a Matroska header has only the file's
# length: renamed in place, the tags stay but say nothing of the length.
perl -0777 -pe 's/DURATION/DURATIOX/g' "$work/two.mkv" >"$work/untagged.mkv"
play untagged.mkv
[ "$(field '[.audioPaths[].judgedAgainst] | sort | join(",")')" = file,unknown ] ||
  fail "judged against $(field '[.audioPaths[].judgedAgainst] | join(",")')"
[ "$status" = 0 ] || fail "exit $status: $(field .error)"
cut_file untagged.mkv
play cut-untagged.mkv
[ "$status" = 8 ] || fail "exit $status: $(field .error)"
echo "ok"

begin "a CBR MP3 that lost a tenth of its frames"
make_file tone.wav $(tone 440 5)
if command -v lame >/dev/null; then
  lame --silent -b 128 "$work/tone.wav" "$work/tone.mp3"
  size="$(stat -c %s "$work/tone.mp3")"
  {
    head -c $((size * 45 / 100)) "$work/tone.mp3"
    head -c $((size / 10)) /dev/urandom
    tail -c +$((size * 55 / 100 + 1)) "$work/tone.mp3"
  } >"$work/damaged.mp3"
  play damaged.mp3
  [ "$status" = 8 ] || fail "exit $status: $(field .error)"
  [ "$(field '.audioPaths[0].lengthBound')" = exact ] || fail "bound $(field '.audioPaths[0].lengthBound')"
  play tone.mp3
  [ "$status" = 0 ] || fail "the whole MP3: exit $status: $(field .error)"
  echo "ok"
else
  echo "SKIP (this case): lame is not installed"
fi

begin "a WAV cut short of its data chunk"
size="$(stat -c %s "$work/tone.wav")"
head -c $((size * 9 / 10)) "$work/tone.wav" >"$work/cut.wav"
play cut.wav
[ "$status" = 8 ] || fail "exit $status: $(field .error)"
echo "ok"

begin "files with nothing to play say what they are"
ffmpeg -nostdin -v error -y -f lavfi -i sine=d=1 -t 0 "$work/empty.wav"
play empty.wav
[ "$status" = 8 ] && [[ "$(field .error)" == *"holds no audio"* ]] || fail "exit $status: $(field .error)"
: >"$work/zero.mkv"
play zero.mkv
[ "$status" = 4 ] && [[ "$(field .error)" == *"the file is empty"* ]] || fail "exit $status: $(field .error)"
head -c 65536 /dev/urandom >"$work/random.mkv"
play random.mkv
[ "$status" = 4 ] && [[ "$(field .error)" == *"unknown container"* ]] || fail "exit $status: $(field .error)"
echo "ok"

begin "--stream past the last stream still reports the file's duration"
play tone.wav --stream 2
[ "$status" = 2 ] || fail "exit $status: $(field .error)"
[ "$(field .mediaDuration)" = 5 ] || fail "mediaDuration $(field .mediaDuration)"
echo "ok"

rm -rf "$work"
echo "PASS"
