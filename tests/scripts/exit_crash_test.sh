#!/usr/bin/env bash
# A test process that the platform kills after all its tests have ended is
# named as a platform crash at exit, and still fails; a crash during a test,
# a failure and a pass are not named so. The harness prints the line the
# runner looks for once its tests have ended, and only then.
#
# exit_crash_test.sh --root SRC --build DIR --arch A --work DIR --program EXE
set -euo pipefail

# --program is this test's own; the support reads the rest.
shared=()
while [ $# -gt 0 ]; do
  if [ "$1" = --program ]; then program="$2"; else shared+=("$1" "$2"); fi
  shift 2
done
# shellcheck source=script_test_support.sh
source "$(dirname "${BASH_SOURCE[0]}")/script_test_support.sh" "${shared[@]}"

begin "the runner names crashes after the end line, and only those"
# Each case's process prints what a test program does, then ends as named.
end="$TACEMO_TEST_END_LINE"
cases="$work/cases"
mkdir -p "$cases"
{
  echo "add_test([=[T.Passes]=] bash -c \"echo '${end}0'\")"
  echo "add_test([=[T.Fails]=] bash -c \"echo '${end}1'; exit 1\")"
  echo "add_test([=[T.CrashesInATest]=] bash -c \"echo '[ RUN      ] A.B'; kill -SEGV \\\$\\\$\")"
  echo "add_test([=[T.EndLineNotAtTheStart]=] bash -c \"echo 'x ${end}0'; kill -SEGV \\\$\\\$\")"
  echo "add_test([=[T.CrashesAfterPassing]=] bash -c \"printf '[  PASSED  ] 1 test.\\r\\n\\r\\n${end}0\\r\\n'; kill -SEGV \\\$\\\$\")"
  echo "add_test([=[T.CrashesAfterFailing]=] bash -c \"echo '${end}1'; kill -SEGV \\\$\\\$\")"
  echo "add_test([=[T.Members/Case.Name/Row  # GetParam() = Row]=] bash -c \"echo '${end}0'; kill -ABRT \\\$\\\$\")"
} >"$cases/CTestTestfile.cmake"
log="$work/ctest.log"
ctest --test-dir "$cases" -j 4 --output-on-failure </dev/null >"$log" 2>&1 || true
grep -q 'tests passed, 6 tests failed out of 7' "$log" || fail "ctest did not fail the six: $(tail -12 "$log")"
expected="$(printf '%s\t%s\t%s\n' \
  'T.CrashesAfterFailing' SegFault 1 \
  'T.CrashesAfterPassing' SegFault 0 \
  'T.Members/Case.Name/Row  # GetParam() = Row' 'Subprocess aborted' 0)"
found="$(tacemo_test_exit_crashes "$log" | sort)"
[ "$found" = "$expected" ] || fail "named: [$found], expected: [$expected]"

count="$(tacemo_test_report_exit_crashes "$log" 2>"$work/report.err")"
[ "$count" = 3 ] || fail "counted $count"
grep -qF 'tacemo: test: T.CrashesAfterPassing: platform crash at exit (SegFault after every test had ended, exit status 0)' \
  "$work/report.err" || fail "report: $(cat "$work/report.err")"

begin "the harness prints the end line last, with its exit status"
wine="$(tacemo_wine_for "$arch")"
"$wine" "$program" --gtest_filter='DispatchLibraryTest.*' </dev/null >"$work/run.out" 2>&1 ||
  fail "the test program failed: $(tail -5 "$work/run.out")"
[ "$(tr -d '\r' <"$work/run.out" | grep -v '^$' | tail -1)" = "${end}0" ] ||
  fail "last line: $(tail -2 "$work/run.out")"
"$wine" "$program" --gtest_list_tests </dev/null >"$work/list.out" 2>&1 || fail "listing failed"
! grep -qF "$end" "$work/list.out" || fail "a listing printed the end line"

echo "PASS"
