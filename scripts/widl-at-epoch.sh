#!/usr/bin/env bash
# widl for ./tacemo dist (its builds set -DTACEMO_WIDL to this script): a type
# library gets SOURCE_DATE_EPOCH as its time, where widl writes the time it
# ran (the "Created by WIDL ... at" text and the time stamp beside it), with
# no option to change it. Without SOURCE_DATE_EPOCH, plain widl.
set -euo pipefail

widl=x86_64-w64-mingw32-widl
output="" typelib=""
previous=""
for arg in "$@"; do
  case "$arg" in
    --win32) widl=i686-w64-mingw32-widl ;;
    -t) typelib=1 ;;
  esac
  [ "$previous" = -o ] && output="$arg"
  previous="$arg"
done

start="$(date +%s)"
TZ=UTC "$widl" "$@"
end="$(date +%s)"
[ -n "${SOURCE_DATE_EPOCH:-}" ] && [ -n "$typelib" ] && [ -n "$output" ] || exit 0

# ctime's form, as widl writes it (in UTC here).
when() { LC_ALL=C TZ=UTC date -d "@$1" '+%a %b %e %H:%M:%S %Y'; }
for ((t = start; t <= end; t++)); do
  LC_ALL=C grep -qaF "$(when "$t")" "$output" || continue
  OLD_TEXT="$(when "$t")" NEW_TEXT="$(when "$SOURCE_DATE_EPOCH")" OLD="$t" NEW="$SOURCE_DATE_EPOCH" \
    perl -0777 -pi -e 's/\Q$ENV{OLD_TEXT}\E/$ENV{NEW_TEXT}/g; my ($o, $n) = (pack("V", $ENV{OLD}), pack("V", $ENV{NEW})); s/\Q$o\E/$n/g' \
    "$output"
  exit 0
done
echo "widl-at-epoch.sh: no time of widl's run found in $output" >&2
exit 1
