# The steps of a shell-driven test: begin names the step, fail ends the test
# naming it. Sourced.
# shellcheck shell=bash

step="setup"
fail() {
  echo "FAIL [$step]: $*"
  exit 1
}
begin() {
  step="$1"
  echo "== $step"
}
