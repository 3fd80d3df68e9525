#!/usr/bin/env bash
# ./tacemo standin as users run it in the prefix: on, status and off in this
# architecture's view, what it replaced named and put back (a foreign TreatAs
# set beforehand), its usage errors (exit 20 with one "tacemo:" line), and
# --user: the user's keys only, for both architectures at once (Wine keeps
# one HKCU\Software\Classes for both views), put back exactly.
#
# standin_script_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"

view=64
[ "$arch" = x86 ] && view=32
stand_in='{C4D51094-45B3-46EE-870F-5274FCE97D61}'
foreign='{7A3C9E10-5D21-4B8A-9F6E-2C4D8B1A0E01}'
dsound_treat_as='HKLM\Software\Classes\CLSID\{79376820-07D0-11CF-A24D-0020AFD79767}\TreatAs'

# standin NAME ARGS...: ./tacemo standin ARGS, its output in $work/NAME.out
# and .err; the exit code is the command's.
standin() {
  local name="$1"
  shift
  "$root/tacemo" standin "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
}

reg() { "$TACEMO_WINE64" reg "$@" </dev/null >/dev/null 2>&1 9>&-; }

cleanup() {
  "$root/tacemo" standin off --arch "$arch" </dev/null >/dev/null 2>&1 || true
  "$root/tacemo" standin off --user </dev/null >/dev/null 2>&1 || true
  reg delete "$dsound_treat_as" /f "/reg:$view" || true
  reg delete "${dsound_treat_as/HKLM/HKCU}" /f || true
}

# user_keys NAME: the user's classes and the vendor's key, and the machine's
# classes of this view, as reg export writes them, in $work/NAME.*.reg.
user_keys() {
  local key
  for key in 'HKCU\Software\Classes' 'HKCU\Software\Velostra' 'HKLM\Software\Classes' \
    'HKLM\Software\Velostra'; do
    rm -f "$work/$1.${key//\\/_}.reg"
    "$TACEMO_WINE64" reg export "$key" "$(tacemo_windows_path "$work/$1.${key//\\/_}.reg")" \
      "/reg:$view" /y </dev/null >/dev/null 2>&1 9>&- || echo absent >"$work/$1.${key//\\/_}.reg"
  done
}
same_keys() {
  local file
  for file in "$work/$1".*.reg; do
    cmp -s "$file" "$work/$2.${file#"$work/$1."}" || fail "${file#"$work/$1."} differs after $2"
  done
}
trap cleanup EXIT
mkdir -p "$work"

begin "usage"
[ -n "$("$root/tacemo" --help | grep -F 'standin on|off|status')" ] || fail "--help lists no standin"
status=0
standin usage || status=$?
[ "$status" = 20 ] || fail "no action exited with $status"
[ "$(tacemo_lines "$work/usage.err" | wc -l)" = 1 ] || fail "usage said: $(cat "$work/usage.err")"
status=0
standin arch on --arch arm || status=$?
[ "$status" = 20 ] || fail "--arch arm exited with $status"

begin "on, status, off"
standin on on --arch "$arch" || fail "on: $(cat "$work/on.err")"
grep -qx "$arch: on" "$work/on.out" || fail "on said: $(cat "$work/on.out")"
standin status status --arch "$arch" || fail "status: $(cat "$work/status.err")"
grep -qx "$arch: on" "$work/status.out" || fail "status said: $(cat "$work/status.out")"
[ "$(grep -cF "TreatAs $stand_in (Velostra Tacemo Stand-in); before: none" "$work/status.out")" = 2 ] ||
  fail "status said: $(cat "$work/status.out")"
grep -qF '"Default DirectSound Device": Velostra Tacemo Stand-in; before: absent' "$work/status.out" ||
  fail "status said: $(cat "$work/status.out")"
standin off off --arch "$arch" || fail "off: $(cat "$work/off.err")"
grep -qx "$arch: off" "$work/off.out" || fail "off said: $(cat "$work/off.out")"
[ "$(grep -c ': no TreatAs$' "$work/off.out")" = 2 ] || fail "off left: $(cat "$work/off.out")"

begin "a foreign TreatAs is named and put back"
reg add "$dsound_treat_as" /ve /d "$foreign" /f "/reg:$view" || fail "reg add failed"
standin on2 on --arch "$arch" || fail "on: $(cat "$work/on2.err")"
grep -qF "TreatAs $stand_in (Velostra Tacemo Stand-in); before: $foreign" "$work/on2.out" ||
  fail "on said: $(cat "$work/on2.out")"
standin off2 off --arch "$arch" || fail "off: $(cat "$work/off2.err")"
grep -qF "TreatAs $foreign (not the stand-in's)" "$work/off2.out" ||
  fail "off said: $(cat "$work/off2.out")"
begin "--user: on, status and off for both architectures, the machine's keys untouched"
# The module of both architectures, registered first: the user's on writes
# nothing of the machine's after that.
standin reg-both on || fail "on: $(cat "$work/reg-both.err")"
standin reg-both-off off || fail "off: $(cat "$work/reg-both-off.err")"
reg add "${dsound_treat_as/HKLM/HKCU}" /ve /d "$foreign" /f || fail "reg add failed"
user_keys before
standin user-on on --user || fail "on --user: $(cat "$work/user-on.err")"
for a in x64 x86; do
  grep -qx "$a (user): on" "$work/user-on.out" || fail "on --user said: $(cat "$work/user-on.out")"
done
grep -qF "TreatAs $stand_in (Velostra Tacemo Stand-in); before: $foreign" "$work/user-on.out" ||
  fail "on --user said: $(cat "$work/user-on.out")"
user_keys on
for key in HKLM_Software_Classes HKLM_Software_Velostra; do
  cmp -s "$work/before.$key.reg" "$work/on.$key.reg" || fail "on --user changed $key"
done
if cmp -s "$work/before.HKCU_Software_Classes.reg" "$work/on.HKCU_Software_Classes.reg"; then
  fail "on --user wrote nothing under HKCU\Software\Classes"
fi
standin user-status status --user || fail "status --user: $(cat "$work/user-status.err")"
grep -qx "$arch (user): on" "$work/user-status.out" || fail "status said: $(cat "$work/user-status.out")"
standin machine-status status --arch "$arch" || fail "status: $(cat "$work/machine-status.err")"
grep -qx "$arch: off" "$work/machine-status.out" || fail "status said: $(cat "$work/machine-status.out")"
standin user-off off --user || fail "off --user: $(cat "$work/user-off.err")"
for a in x64 x86; do
  grep -qx "$a (user): off" "$work/user-off.out" || fail "off --user said: $(cat "$work/user-off.out")"
done
user_keys after
same_keys before after
echo "PASS"
