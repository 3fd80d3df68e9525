#!/usr/bin/env bash
# ./tacemo play --report's page in a real headless browser (Debian's
# chromium): it loads with no console message (an error, or a fetch its
# content security policy blocked), its script counted what the SVG drew,
# and the charts are there, as wide as the page, with ticks and names on
# their axes and the zero line of lateness; with --fast it says there is no
# lateness and still draws the sizes. A two-stream Matroska file (made with
# ffmpeg) whose streams last 2 and 1 s draws both over the run's 2 s and
# marks the shorter one's early end; every gap and overlap a page counts is
# drawn on each chart over time. Without chromium the test is skipped (exit 77), and
# without ffmpeg the two-stream part is (exit 77 after the rest passed).
#
# play_report_browser_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

if ! command -v chromium >/dev/null; then
  echo "SKIP: chromium is not installed (./tacemo setup installs it where it can)"
  exit 77
fi

wav="$work/tone.wav"
write_wav "$wav" 20

# browse NAME PAGE: the page's DOM after its script ran, in NAME.dom, and the
# browser's log in NAME.log.
browse() {
  timeout 120 chromium --headless=new --disable-gpu --no-sandbox --no-first-run \
    --user-data-dir="$work/profile" --enable-logging=stderr --v=0 --dump-dom "file://$2" \
    </dev/null >"$work/$1.dom" 2>"$work/$1.log" || fail "chromium failed: $(tail -5 "$work/$1.log")"
}

# sections NAME: the DOM's stream sections, one a line, in NAME.sections.
sections() {
  sed 's/<section>/\n&/g' "$work/$1.dom" | grep '^<section>' >"$work/$1.sections" || true
}

# time_ranges LINE: "x0 x1" of each chart over media time in the line.
time_ranges() {
  local chart='aria-label="[^"]* over media time (s)" data-x0="[^"]*" data-x1="[^"]*"'
  { grep -o "$chart" <<<"$1" || true; } |
    sed 's/.*data-x0="\([^"]*\)" data-x1="\([^"]*\)"/\1 \2/'
}

# occurrences PATTERN: how often PATTERN matches standard input.
occurrences() {
  { grep -o -- "$1" || true; } | wc -l
}

# check_page NAME: what every page must show, per stream section.
check_page() {
  ! grep -a ':CONSOLE' "$work/$1.log" || fail "the page logged to the console"
  drawn="$(sed -n 's/.*<html[^>]* data-drawn="\([0-9]*\)".*/\1/p' "$work/$1.dom" | head -1)"
  [ -n "$drawn" ] || fail "the page's script did not run (no data-drawn)"
  [ "$drawn" -gt 0 ] || fail "nothing was drawn"
  grep -q '<svg' "$work/$1.dom" || fail "no SVG"
  ! grep -q '<svg[^>]* width="[0-9.]*"' "$work/$1.dom" || fail "a chart of a fixed width"
  grep -q '<svg class="chart" viewBox="0 0 [0-9]* [0-9]*" width="100%"' "$work/$1.dom" ||
    fail "no chart as wide as the page"
  grep -q '<path class="line"' "$work/$1.dom" || fail "no line drawn"
  grep -q '<table>' "$work/$1.dom" || fail "no summary table"
  sections "$1"
  [ -s "$work/$1.sections" ] || fail "no stream section"
  while IFS= read -r section; do
    local charts ticks kind count marks
    charts="$(time_ranges "$section" | wc -l)"
    [ "$charts" -gt 0 ] || fail "no chart over media time in a section"
    grep -q '<text class="axis-x"[^>]*>media time (s)</text>' <<<"$section" ||
      fail "the time axis has no name"
    ticks="$(occurrences '<text class="tick-x"[^>]*>[-0-9.]*</text>' <<<"$section")"
    [ "$ticks" -ge $((3 * charts)) ] || fail "$ticks ticks on $charts time axes"
    for kind in gap overlap; do
      count="$(sed -n "s/.* \([0-9]*\) ${kind}s\{0,1\} (.*/\1/p" <<<"$section" | head -1)"
      [ -n "$count" ] || fail "the section gives no count of ${kind}s"
      [ "$count" -le 500 ] || count=500  # marks drawn at most
      marks="$(occurrences "<line class=\"$kind\"[^>]*><title>$kind of" <<<"$section")"
      [ "$marks" = $((count * charts)) ] ||
        fail "$count ${kind}s counted, $marks marks on $charts charts"
    done
  done <"$work/$1.sections"
}

for mode in clocked fast; do
  begin "the report of a $mode run"
  args=(-q --report "$work/$mode.html")
  [ "$mode" = clocked ] || args+=(--fast)
  status=0
  "$root/tacemo" play --arch "$arch" "${args[@]}" "$wav" </dev/null >"$work/$mode.out" \
    2>"$work/$mode.err" || status=$?
  [ "$status" = 0 ] || fail "exit $status: $(cat "$work/$mode.err")"
  browse "$mode" "$work/$mode.html"
  check_page "$mode"
  if [ "$mode" = clocked ]; then
    grep -q '<rect class="bar"' "$work/$mode.dom" || fail "no histogram bar"
    grep -q 'Lateness at release over media time' "$work/$mode.dom" || fail "no lateness chart"
    grep -q '<line class="zero"[^>]*><title>0 ms' "$work/$mode.dom" || fail "no zero line"
    grep -q '<text class="axis-y"[^>]*>ms late</text>' "$work/$mode.dom" ||
      fail "the lateness axis has no name"
  else
    grep -q 'No reference clock ran' "$work/$mode.dom" || fail "no word of the missing clock"
    ! grep -q 'Lateness at release' "$work/$mode.dom" || fail "lateness drawn without a clock"
    ! grep -q 'class="zero"' "$work/$mode.dom" || fail "a zero line without a clock"
    grep -q 'Sample sizes over media time' "$work/$mode.dom" || fail "no sizes chart"
  fi
  echo "ok: $drawn elements drawn"
done

begin "the report of two streams, 2 and 1 s long"
if ! command -v ffmpeg >/dev/null; then
  echo "SKIP: ffmpeg is not installed (./tacemo setup installs it where it can)"
  exit 77
fi
# Matroska, not AVI: Wine's AVI path cut the longer of two such streams short
# in about one run in three, and its Matroska path never did. Its splitter
# gives every pin the file's length, so the player's verdict may call the
# shorter stream cut (exit 8); the page is written all the same.
ffmpeg -v error -y -f lavfi -i sine=d=2 -f lavfi -i sine=f=880:d=1 -map 0 -map 1 \
  -c:a pcm_s16le "$work/two.mkv" </dev/null || fail "ffmpeg failed"
status=0
"$root/tacemo" play --arch "$arch" -q --report "$work/two.html" "$work/two.mkv" </dev/null \
  >"$work/two.out" 2>"$work/two.err" || status=$?
[ "$status" = 0 ] || [ "$status" = 8 ] || fail "exit $status: $(cat "$work/two.err")"
browse two "$work/two.html"
check_page two
[ "$(wc -l <"$work/two.sections")" = 2 ] || fail "not two stream sections"
# Every chart over time of both streams spans the run: 0 to 2 s (Matroska
# stamps to the millisecond, so the last stop may be a few short of it).
ranges="$(while IFS= read -r section; do time_ranges "$section"; done <"$work/two.sections")"
[ "$(wc -l <<<"$ranges")" = 4 ] || fail "not two charts over time per stream: $ranges"
[ "$(sort -u <<<"$ranges" | wc -l)" = 1 ] || fail "the streams' x ranges differ: $ranges"
read -r x0 x1 <<<"$(head -1 <<<"$ranges")"
awk -v a="$x0" -v b="$x1" 'BEGIN { exit !(a == 0 && b > 1.95 && b < 2.05) }' ||
  fail "the x range is $x0 to $x1 s, not the run's 0 to 2 s"
# The 1 s stream's end is marked on both of its charts over time, the 2 s
# one's not at all.
ended='<g class="early-end"><title>the stream ended at [01]\.[09][0-9]* s, 0\.9[0-9]* s before'
early="$(grep -c "$ended" "$work/two.sections")" || true
[ "$early" = 1 ] || fail "not one stream marked as ending at 1 s"
[ "$(occurrences '<g class="early-end">' <"$work/two.sections")" = 2 ] ||
  fail "the early end is not marked on both charts, or is marked on the longer stream"
grep -q "It ended early, at [01]\.[09]" "$work/two.sections" || fail "no word of the early end"
grep -q "after the stream.s early end</text>" "$work/two.sections" || fail "no legend of the end"
echo "ok: both streams over 0 to $x1 s, the shorter's end marked"
echo "PASS"
