#!/usr/bin/env bash
# Every relative link of README.md and docs/*.md names a file that exists
# and, where it has a #fragment, a heading of that file (GitHub's anchors:
# lower case, punctuation dropped, spaces as hyphens, -1, -2 for repeats).
# A broken link fails with its file and line; scratch pages show that the
# check finds each kind of fault.
#
# doc_links_test.sh --root SRC --work DIR
set -euo pipefail

# shellcheck source=test_steps.sh
source "$(dirname "${BASH_SOURCE[0]}")/test_steps.sh"
read_options "root work" "$@"


if ! command -v python3 >/dev/null; then
  echo "SKIP: python3 is not installed, so the links cannot be parsed"
  exit 77
fi

# check_links ROOT FILE...: one line per broken link, exit 1 if any.
check_links() {
  python3 - "$@" <<'PY'
import os, re, sys

root = sys.argv[1]
fence = re.compile(r'^\s*(```|~~~)')

def lines_outside_code(path):
    inside = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if fence.match(line):
                inside = not inside
                continue
            if not inside:
                yield number, line

def anchor(heading):
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', heading.strip()).lower()
    text = re.sub(r'[^\w\- ]', '', text)
    return text.replace(' ', '-')

def anchors(path):
    seen = {}
    found = set()
    for _, line in lines_outside_code(path):
        m = re.match(r'^#{1,6} (.*)$', line.rstrip('\n'))
        if not m:
            continue
        base = anchor(m.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else '%s-%d' % (base, count))
    return found

link = re.compile(r'!?\[[^\]]*\]\(([^)\s]+)(?:\s+"[^"]*")?\)')
broken = 0
for page in sys.argv[2:]:
    # A link's text may run over a line end, so join each paragraph's lines.
    lines = list(lines_outside_code(page))
    text = ''.join(line for _, line in lines)
    starts = []
    offset = 0
    for number, line in lines:
        starts.append((offset, number))
        offset += len(line)
    for m in link.finditer(re.sub(r'`[^`\n]*`', lambda c: ' ' * len(c.group(0)), text)):
        target = m.group(1)
        number = [n for o, n in starts if o <= m.start()][-1]
        if re.match(r'^[a-z][a-z0-9+.-]*:', target):
            continue  # a URL, not a file of the tree
        path, _, fragment = target.partition('#')
        where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
        name = os.path.relpath(page, root)
        if not os.path.exists(where):
            print('%s:%d: %s: no such file' % (name, number, target))
            broken += 1
        elif fragment and (not where.endswith('.md') or fragment not in anchors(where)):
            print('%s:%d: %s: no heading #%s in %s' % (name, number, target, fragment,
                                                       os.path.relpath(where, root)))
            broken += 1
sys.exit(1 if broken else 0)
PY
}

rm -rf "$work"
mkdir -p "$work/docs"

begin "the README's and docs' links name files and headings that exist"
shopt -s nullglob
pages=("$root/README.md")
for page in "$root"/docs/*.md; do pages+=("$page"); done
[ "${#pages[@]}" -gt 1 ] || fail "no docs/*.md beside the README"
check_links "$root" "${pages[@]}" >"$work/tree.txt" 2>&1 || fail "broken links:
$(cat "$work/tree.txt")"

begin "each doc is linked from the README"
for page in "$root"/docs/*.md; do
  grep -q "](docs/${page##*/}[)#]" "$root/README.md" || fail "README.md does not link docs/${page##*/}"
done

begin "a missing file, a missing heading and a link into code are told apart"
cat >"$work/README.md" <<'MD'
# Page

## Two words, and `code`!

[fine](#two-words-and-code) and [fine too](docs/a.md#a-heading) and
[split over
lines](docs/a.md)
[gone](docs/missing.md)
[no such heading](docs/a.md#nowhere)
`[not a link](docs/missing.md)`

```
[in a code block](docs/missing.md)
```
MD
printf '# A heading\n\n# A heading\n\n[back](../README.md#page) [twice](#a-heading-1)\n' \
  >"$work/docs/a.md"
if check_links "$work" "$work/README.md" "$work/docs/a.md" >"$work/scratch.txt" 2>&1; then
  fail "passed: $(cat "$work/scratch.txt")"
fi
grep -qx 'README.md:8: docs/missing.md: no such file' "$work/scratch.txt" ||
  fail "the missing file not named: $(cat "$work/scratch.txt")"
grep -qx 'README.md:9: docs/a.md#nowhere: no heading #nowhere in docs/a.md' "$work/scratch.txt" ||
  fail "the missing heading not named: $(cat "$work/scratch.txt")"
[ "$(wc -l <"$work/scratch.txt")" = 2 ] || fail "more than the two findings: $(cat "$work/scratch.txt")"

rm -rf "$work"
echo "PASS"
