#!/usr/bin/env bash
# ./tacemo play --md5 of a 16-bit FLAC file equals the MD5 its encoder put in
# STREAMINFO, and that of the PCM it was made from: the platform's FLAC
# decoder delivers the samples unchanged. The file is made here with flac;
# without flac the test is skipped (exit 77).
#
# play_flac_digest_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

if ! command -v flac >/dev/null; then
  echo "SKIP: flac is not installed (./tacemo setup installs it), so no FLAC can be made"
  exit 77
fi

begin "a 16-bit FLAC made from known PCM"
raw="$work/noise.raw"
# 2 s of 16-bit stereo at 44.1 kHz, as noise: every bit of every sample counts.
head -c $((44100 * 4 * 2)) /dev/urandom >"$raw"
flac --silent --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
  --sample-rate=44100 -o "$work/noise.flac" "$raw" || fail "flac could not encode"
# STREAMINFO is the first metadata block: after "fLaC" and its 4-byte header,
# its last 16 of 34 bytes (file offsets 26 to 41) are the MD5 of the PCM.
[ "$(head -c 4 "$work/noise.flac")" = fLaC ] || fail "not a FLAC stream"
[ "$(($(od -An -tu1 -j4 -N1 "$work/noise.flac") & 127))" = 0 ] || fail "no STREAMINFO first"
streaminfo="$(od -An -tx1 -j26 -N16 "$work/noise.flac" | tr -d ' \n')"
[ "$streaminfo" = "$(md5sum <"$raw" | cut -d' ' -f1)" ] ||
  fail "the STREAMINFO MD5 $streaminfo is not that of the PCM encoded"

for mode in fast clocked; do
  begin "--md5 of the FLAC ($mode)"
  args=(--json --md5)
  [ "$mode" = clocked ] || args+=(--fast)
  status=0
  "$root/tacemo" play --arch "$arch" "${args[@]}" "$work/noise.flac" </dev/null \
    >"$work/$mode.json" 2>"$work/$mode.err" || status=$?
  [ "$status" = 0 ] || fail "exit $status: $(cat "$work/$mode.err")"
  digest="$(jq -r '.audioPaths[0].stream.md5' "$work/$mode.json")"
  [ "$digest" = "$streaminfo" ] || fail "digest $digest, STREAMINFO $streaminfo"
  echo "ok: $digest"
done
echo "PASS"
