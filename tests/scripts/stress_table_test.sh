#!/usr/bin/env bash
# ./tacemo stress's figures table against tacemo-stress.exe's report: every
# column's field is in the report and every figure of the report has a
# column; a seeded run's row passes, a row with any must-be-0 figure at 1
# fails and shows it in its own column; a program that dies without a report
# counts as a crash.
#
# stress_table_test.sh --root SRC --build DIR --arch A --work DIR
set -euo pipefail

# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "$@"
# shellcheck source=../../scripts/cmd-stress.sh
source "$root/scripts/cmd-stress.sh"

# row_of REPORT: the table's values (tab-separated) and, after a space, the verdict.
row_of() {
  local row
  row="$(tacemo_stress_row "$1")"
  printf '%s %s\n' "${row%$'\t'*}" "${row##*$'\t'}"
}

begin "a seeded run's report"
report="$(tacemo_stress_run "$arch" 200 20240611 1 "$work/run.txt")"
jq -e . >/dev/null <<<"$report" || fail "no report: $(tail -5 "$work/run.txt")"
grep -q '^report: ' "$work/run.txt" || fail "the program printed no report line"

begin "every column's field is in the report"
mapfile -t fields < <(tacemo_stress_columns 3)
[ "${#fields[@]}" = 15 ] || fail "${#fields[@]} columns, not 15"
for field in "${fields[@]}"; do
  jq -e "$field != null" >/dev/null <<<"$report" || fail "the report has no $field"
done

begin "every figure of the report has a column"
while read -r name; do
  printf '%s\n' "${fields[@]}" | grep -qx ".figures.$name" || fail "no column for figure $name"
done < <(jq -r '.figures | keys[]' <<<"$report")

begin "the seeded run passes"
row="$(row_of "$report")"
[ "${row##* }" = 0 ] || fail "verdict ${row##* } for $row"
values="${row% *}"
IFS=$'\t' read -r -a cells <<<"$values"
[ "${cells[0]}" = "$arch" ] && [ "${cells[1]}" = 1 ] && [ "${cells[2]}" = 200 ] ||
  fail "arch, renderers, operations: ${cells[*]:0:3}"

begin "each must-be-0 figure fails the row in its own column"
mapfile -t musts < <(tacemo_stress_columns 4)
for ((i = 0; i < ${#fields[@]}; i++)); do
  [ "${musts[$i]}" = 0 ] || continue
  bad_report="$(jq -c "${fields[$i]} = 1" <<<"$report")"
  row="$(row_of "$bad_report")"
  [ "${row##* }" = 1 ] || fail "${fields[$i]} = 1 passed"
  IFS=$'\t' read -r -a cells <<<"${row% *}"
  [ "${cells[$i]}" = 1 ] || fail "${fields[$i]} = 1 shows as ${cells[$i]}"
done
# Operations is what was done, not a failure.
row="$(row_of "$(jq -c '.figures.operations = 12345' <<<"$report")")"
[ "${row##* }" = 0 ] || fail "a count of operations failed the row"

begin "a program gone without a report is a crash"
mkdir -p "$work/empty/$arch"
report="$(TACEMO_BUILD_DIR="$work/empty" tacemo_stress_run "$arch" 10 1 1 "$work/none.txt")"
[ "$(jq -r '.figures.crashes' <<<"$report")" = 1 ] || fail "report: $report"
row="$(row_of "$report")"
[ "${row##* }" = 1 ] || fail "verdict ${row##* } for $row"

echo "PASS"
