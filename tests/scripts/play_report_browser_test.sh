#!/usr/bin/env bash
# ./tacemo play --report's page in a real headless browser (Debian's
# chromium): it loads with no console message (an error, or a fetch its
# content security policy blocked), its script counted what the SVG drew,
# and the charts are there; with --fast it says there is no lateness and
# still draws the sizes. Without chromium the test is skipped (exit 77).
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

for mode in clocked fast; do
  begin "the report of a $mode run"
  args=(-q --report "$work/$mode.html")
  [ "$mode" = clocked ] || args+=(--fast)
  status=0
  "$root/tacemo" play --arch "$arch" "${args[@]}" "$wav" </dev/null >"$work/$mode.out" \
    2>"$work/$mode.err" || status=$?
  [ "$status" = 0 ] || fail "exit $status: $(cat "$work/$mode.err")"
  browse "$mode" "$work/$mode.html"
  ! grep -a ':CONSOLE' "$work/$mode.log" || fail "the page logged to the console"
  drawn="$(sed -n 's/.*<html[^>]* data-drawn="\([0-9]*\)".*/\1/p' "$work/$mode.dom" | head -1)"
  [ -n "$drawn" ] || fail "the page's script did not run (no data-drawn)"
  [ "$drawn" -gt 0 ] || fail "nothing was drawn"
  grep -q '<svg' "$work/$mode.dom" || fail "no SVG"
  grep -q '<path class="line"' "$work/$mode.dom" || fail "no line drawn"
  grep -q '<table>' "$work/$mode.dom" || fail "no summary table"
  if [ "$mode" = clocked ]; then
    grep -q '<rect class="bar"' "$work/$mode.dom" || fail "no histogram bar"
    grep -q 'Lateness at release over media time' "$work/$mode.dom" || fail "no lateness chart"
  else
    grep -q 'No reference clock ran' "$work/$mode.dom" || fail "no word of the missing clock"
    ! grep -q 'Lateness at release' "$work/$mode.dom" || fail "lateness drawn without a clock"
    grep -q 'Sample sizes over media time' "$work/$mode.dom" || fail "no sizes chart"
  fi
  echo "ok: $drawn elements drawn"
done
echo "PASS"
