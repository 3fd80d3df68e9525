#!/usr/bin/env bash
# ./tacemo play's outputs are written whole or not at all. --cases picks one
# group:
#   full-disk  on a 1 MiB tmpfs nearly full, each of --timeline, --report and
#              --write fails mid-run, and so does --json on standard output
#              (a full disk, and a pipe closed): exit 11, the cause in words,
#              no file of the asked name and no temporary file. Needs to mount
#              a tmpfs (root): SKIP where that is not permitted.
#   names      an output's folder removed while a clocked play runs (exit 11),
#              and names the platform cannot create (not UTF-8, " < > | tab,
#              a backslash): refused before anything plays (exit 2).
#
# play_outputs_test.sh --cases full-disk|names --root SRC --build DIR --arch A --work DIR
set -euo pipefail

cases=""
rest=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases="$2"; shift 2 ;;
    --work) stale="$2/disk"; rest+=("$1"); shift ;;
    *) rest+=("$1"); shift ;;
  esac
done
set -- "${rest[@]}"
# A run killed before its trap left its mount: the work folder goes afresh.
! mountpoint -q "${stale:-}" 2>/dev/null || umount "$stale" || umount -l "$stale"
# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh"

# 20 s of mono PCM: its timeline, report and WAV are each larger than the
# space left below.
write_wav "$work/tone.wav" 200

# leftovers DIR NAME: what of NAME, or of any temporary file, DIR holds.
leftovers() { find "$1" -mindepth 1 \( -name "$2" -o -name '*.tmp' \) -printf '%f (%s bytes) '; }

# play NAME ARGS...: ./tacemo play, its output to NAME.out and NAME.err; sets rc.
play() {
  local name="$1"
  shift
  rc=0
  "$root/tacemo" play --arch "$arch" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" || rc=$?
}

full_disk_cases() {
  disk="$work/disk"  # global: the trap reads it
  mkdir -p "$disk"
  if ! mount -t tmpfs -o size=1M tmpfs "$disk" 2>"$work/mount.err"; then
    echo "SKIP: cannot mount a tmpfs here ($(cat "$work/mount.err")): no full disk to test on"
    exit 77
  fi
  # Whatever ends the test, the mount goes with it.
  trap 'umount "$disk" 2>/dev/null || umount -l "$disk" 2>/dev/null || true; rm -rf "$disk"; \
    tacemo_wine_stop 2>/dev/null || true' EXIT
  # fill FREE_BYTES: the disk holds a filler and has that much left.
  fill() {
    rm -f "$disk/filler" "$disk/filler2"
    head -c $((1048576 - $1)) /dev/zero >"$disk/filler" 2>/dev/null || true
    [ "$1" != 0 ] || head -c 1048576 /dev/zero >"$disk/filler2" 2>/dev/null || true
  }
  local option file size free
  for option in --timeline --report --write; do
    case "$option" in
      --timeline) file=out.csv ;;
      --report) file=out.html ;;
      --write) file=out.wav ;;
    esac
    begin "$option on a disk that fills mid-run"
    # Made on a roomy disk first: on the full one, at most half of it fits
    # (two pages at most), so a write is taken in part and the next refused.
    play "roomy$option" --fast -q "$option" "$work/$file" "$work/tone.wav"
    [ "$rc" = 0 ] || fail "on a roomy disk: exited $rc: $(cat "$work/roomy$option.err")"
    size="$(stat -c %s "$work/$file")"
    free=$((size / 2 / 4096 * 4096))
    [ "$free" -le 8192 ] || free=8192
    fill "$free"
    play "full$option" --fast -q "$option" "$disk/$file" "$work/tone.wav"
    [ "$rc" = 11 ] || fail "exited $rc, not 11: $(cat "$work/full$option.err")"
    grep -q '^tacemo-play: .*no space left on the disk (ERROR_\(HANDLE_\)\?DISK_FULL' \
      "$work/full$option.err" || fail "the line does not say the disk is full: $(cat "$work/full$option.err")"
    [ -z "$(leftovers "$disk" "$file")" ] || fail "left behind: $(leftovers "$disk" "$file")"
  done

  begin "--json on standard output to a full disk"
  fill 0
  rc=0
  "$root/tacemo" play --arch "$arch" --fast --json "$work/tone.wav" </dev/null \
    >"$disk/report.json" 2>"$work/full-json.err" || rc=$?
  [ "$rc" = 11 ] || fail "exited $rc, not 11: $(cat "$work/full-json.err")"
  grep -q '^tacemo-play: cannot write to standard output: no space left on the disk' \
    "$work/full-json.err" || fail "the line does not say the disk is full: $(cat "$work/full-json.err")"
  [ -z "$(leftovers "$disk" x)" ] || fail "left behind: $(leftovers "$disk" x)"

  begin "--json on standard output to a pipe closed before the report"
  rc=0
  set +o pipefail
  "$root/tacemo" play --arch "$arch" --fast --json "$work/tone.wav" </dev/null \
    2>"$work/pipe.err" | true
  rc="${PIPESTATUS[0]}"
  set -o pipefail
  [ "$rc" = 11 ] || fail "exited $rc, not 11: $(cat "$work/pipe.err")"
  grep -q '^tacemo-play: cannot write to standard output: the pipe was closed' "$work/pipe.err" ||
    fail "the line does not say the pipe was closed: $(cat "$work/pipe.err")"
}

names_cases() {
  begin "a folder removed while a clocked play runs"
  local gone="$work/gone"
  mkdir -p "$gone"
  rm -f "$work/gone.rc"
  write_wav "$work/short.wav" 40
  (status=0
    "$root/tacemo" play --arch "$arch" --timeline "$gone/t.csv" --report "$gone/r.html" \
      --write "$gone/w.wav" "$work/short.wav" </dev/null >"$work/gone.out" 2>"$work/gone.err" ||
      status=$?
    echo "$status" >"$work/gone.rc") &
  local player=$! waited=0
  # Under way once it prints its first position line (standard output is a
  # file: a line a second); the bound is generous.
  until grep -q '^position' "$work/gone.out" 2>/dev/null; do
    [ -e "$work/gone.rc" ] && fail "the play ended before it was under way: $(cat "$work/gone.err")"
    waited=$((waited + 1))
    [ "$waited" -lt 1200 ] || { kill "$player" 2>/dev/null; fail "the play never got under way"; }
    sleep 0.1
  done
  rm -rf "$gone"
  wait "$player" || true
  rc="$(cat "$work/gone.rc")"
  [ "$rc" = 11 ] || fail "exited $rc, not 11: $(cat "$work/gone.err")"
  grep -q '^tacemo-play: .*the folder does not exist (or is gone) (ERROR_PATH_NOT_FOUND' \
    "$work/gone.err" || fail "the line does not say the folder is gone: $(cat "$work/gone.err")"
  [ ! -e "$gone" ] || fail "the folder came back: $(ls -a "$gone")"

  begin "names the platform cannot create are refused before anything plays"
  local names="$work/names" name option index=0 options=(--timeline --report --write)
  for name in $'not \xff utf-8.csv' 'say "hi".csv' 'a<b.csv' 'a>b.csv' 'a|b.csv' $'tab\there.csv' \
    'back\slash.csv'; do
    option="${options[$((index % 3))]}"
    index=$((index + 1))
    rm -rf "$names"
    mkdir -p "$names"
    play names --json --fast -q "$option" "$names/$name" "$work/tone.wav"
    [ "$rc" = 2 ] || fail "$option '$name': exited $rc, not 2: $(cat "$work/names.err")"
    grep -q "^tacemo-play: ${option}[: ].*\(not valid UTF-8\|does not allow in a file name\)" \
      "$work/names.err" || fail "$option '$name': the line does not say why: $(cat "$work/names.err")"
    jq -e '.result == "usage" and .exitCode == 2' "$work/names.out" >/dev/null ||
      fail "$option '$name': the report: $(cat "$work/names.out")"
    # Refused before it plays: no graph, no file of any name.
    ! jq -e '.audioPaths | length > 0' "$work/names.out" >/dev/null 2>&1 ||
      fail "$option '$name': it played: $(cat "$work/names.out")"
    [ -z "$(find "$names" -mindepth 1)" ] ||
      fail "$option '$name': written: $(find "$names" -mindepth 1 -printf '%f ')"
  done
}

case "$cases" in
  full-disk) full_disk_cases ;;
  names) names_cases ;;
  *) fail "--cases full-disk or names, not '$cases'" ;;
esac
step="done"
echo "outputs are written whole or not at all ($cases)"
