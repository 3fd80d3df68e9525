#!/usr/bin/env bash
# A run of 3,000 files through ./tacemo play, as a rig makes it: every file
# gets its report line and the summary follows. The 32-bit platform stopped
# finding the WAV's parser after 1,084 files in one process, so the run
# crosses that point and several worker restarts.
set -euo pipefail
# shellcheck source=script_test_support.sh
source "$(dirname "$0")/script_test_support.sh"

files=3000
begin "$files files in one run"
write_wav "$work/tone.wav" 10
for ((i = 0; i < files; i++)); do printf '%s\n' "$work/tone.wav"; done >"$work/list"
rc=0
"$root/tacemo" play --arch "$arch" --fast --from "$work/list" --json -q \
  </dev/null >"$work/run.jsonl" 2>"$work/run.err" || rc=$?
[ "$rc" = 0 ] || fail "exit $rc: $(tail -n 3 "$work/run.err"); last line: $(tail -n 1 "$work/run.jsonl" | cut -c 1-300)"
lines="$(wc -l <"$work/run.jsonl")"
[ "$lines" = $((files + 1)) ] || fail "$lines lines for $files files and the summary"
complete="$(jq -c 'select(.summary != true and .result == "complete")' "$work/run.jsonl" | wc -l)"
[ "$complete" = "$files" ] || fail "$complete of $files files complete"
summary="$(tail -n 1 "$work/run.jsonl")"
jq -e --argjson n "$files" '.summary == true and .files == $n and .listed == $n and .passed == $n
  and .exitCode == 0 and (.interrupted | not)' <<<"$summary" >/dev/null ||
  fail "summary: $summary"

step="done"
echo "$files files, $files report lines and the summary"
rm -rf "$work"
