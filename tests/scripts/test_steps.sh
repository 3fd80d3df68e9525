# The steps of a shell-driven test: begin names the step, fail ends the test
# naming it; read_options takes the test's arguments. Sourced.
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

# read_options "NAME ..." ARG...: each --NAME VALUE pair of the arguments into
# the variable NAME (its hyphens as underscores); anything else, or a name
# without its value, ends the test with exit 2.
read_options() {
  local names=" ${1//-/_} " name
  shift
  while [ $# -gt 0 ]; do
    name="${1#--}"
    name="${name//-/_}"
    if [ "${1:0:2}" != "--" ] || [[ "$names" != *" $name "* ]] || [ $# -lt 2 ]; then
      echo "${0##*/}: unknown option $1" >&2
      exit 2
    fi
    printf -v "$name" '%s' "$2"
    shift 2
  done
}
