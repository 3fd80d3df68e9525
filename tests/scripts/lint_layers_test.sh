#!/usr/bin/env bash
# The layer lint against scratch trees: a clean tree passes; an include that
# runs back up a layer, and a folder in no layer, fail, each named with its
# file and line; includes outside the table pass.
#
# lint_layers_test.sh --root SRC --work DIR
set -euo pipefail

# shellcheck source=test_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"
read_options "root work" "$@"
export TACEMO_ROOT="$root"
# shellcheck source=../../scripts/common.sh
source "$root/scripts/common.sh"
# shellcheck source=../../scripts/cmd-lint.sh
source "$root/scripts/cmd-lint.sh"


rm -rf "$work"
mkdir -p "$work"
tree="$work/src"
mkdir -p "$tree/object" "$tree/filter" "$tree/renderer"
printf '#pragma once\n#include <windows.h>\n#include "tacemo/tacemo.h"\n' >"$tree/object/base.h"
printf '#include "filter/pin.h"\n#include "object/base.h"\n' >"$tree/filter/pin.cpp"
printf '#pragma once\n#include "object/base.h"\n' >"$tree/filter/pin.h"
printf '#pragma once\n#include "filter/pin.h"\n' >"$tree/renderer/renderer.h"

begin "a tree whose includes only run down passes"
tacemo_lint_layers "$tree" >"$work/clean.txt" 2>&1 || fail "refused: $(cat "$work/clean.txt")"
[ ! -s "$work/clean.txt" ] || fail "said something: $(cat "$work/clean.txt")"

begin "an include that runs up a layer is named with its file and line"
printf '#pragma once\n\n#include "renderer/renderer.h"\n' >"$tree/filter/upward.h"
if tacemo_lint_layers "$tree" >"$work/upward.txt" 2>&1; then
  fail "passed: $(cat "$work/upward.txt")"
fi
grep -q 'src/filter/upward.h:3 includes "renderer/renderer.h": renderer is above filter' \
  "$work/upward.txt" || fail "not named: $(cat "$work/upward.txt")"
[ "$(wc -l <"$work/upward.txt")" = 1 ] || fail "more than the one finding: $(cat "$work/upward.txt")"
rm "$tree/filter/upward.h"

begin "a folder in no layer is named"
mkdir -p "$tree/stray"
printf '#include "object/base.h"\n' >"$tree/stray/stray.cpp"
if tacemo_lint_layers "$tree" >"$work/stray.txt" 2>&1; then
  fail "passed: $(cat "$work/stray.txt")"
fi
grep -q 'src/stray is in no layer' "$work/stray.txt" || fail "not named: $(cat "$work/stray.txt")"

rm -rf "$work"
echo "PASS"
