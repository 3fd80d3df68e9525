# usage: lint [--arch A]       check the layers of src/, the lock annotations (clang -Wthread-safety)
# usage:                       of src/ and tools/ for each target, and the formatting (clang-format);
# usage:                       part of ./tacemo test
# shellcheck shell=bash
# Sourced by ./tacemo with scripts/common.sh. clang parses each source of the
# build tree's compile_commands.json for the mingw target, with the flags the
# build gives it and the cross compiler's own libstdc++ headers, so the
# annotations of object/thread_annotations.h are checked; GCC ignores them.

# tacemo_lint_include_dirs COMPILER TRIPLET: the header directories COMPILER
# searches, as clang options: its libstdc++ ones first, and the target's own
# headers last (clang finds them itself when it finds the toolchain; GCC's
# own directories are left out, clang has its own).
tacemo_lint_include_dirs() {
  local dirs dir
  dirs="$("$1" -E -x c++ - -v </dev/null 2>&1 |
    sed -n '/^#include <\.\.\.> search starts here:/,/^End of search list/s/^ \(\/.*\)$/\1/p')"
  while read -r dir; do
    case "$dir" in */include/c++*) echo "-isystem"; echo "$dir" ;; esac
  done <<<"$dirs"
  while read -r dir; do
    case "$dir" in */"$2"/include) echo "-idirafter"; realpath -m "$dir" ;; esac
  done <<<"$dirs"
}

# tacemo_lint_arch ARCH LOGDIR: checks every source of src/ and tools/ that
# the ARCH tree compiles; prints how many; fails when any has findings.
tacemo_lint_arch() {
  local arch="$1" logs="$2" dir="$TACEMO_BUILD_DIR/$1" triplet
  case "$arch" in x64) triplet=x86_64-w64-mingw32 ;; x86) triplet=i686-w64-mingw32 ;; esac
  local db="$dir/compile_commands.json"
  [ -s "$db" ] || { tacemo_say "lint: $db is missing (configure with ./tacemo build --arch $arch)"; return 1; }

  local entries=() command file
  mapfile -t entries < <(jq -r --arg src "$TACEMO_ROOT/src/" --arg tools "$TACEMO_ROOT/tools/" \
    '[.[] | select((.file | startswith($src) or startswith($tools)) and (.file | endswith(".cpp")))]
     | unique_by(.file) | .[] | .file, .directory, .command' "$db")
  [ ${#entries[@]} -gt 0 ] || { tacemo_say "lint: $db lists no source of src/ or tools/"; return 1; }

  local compiler include_dirs=() words
  eval "words=(${entries[2]})"
  compiler="${words[0]}"
  mapfile -t include_dirs < <(tacemo_lint_include_dirs "$compiler" "$triplet")
  printf '%s\n' "${include_dirs[@]}" | grep -q '/include/c++' ||
    { tacemo_say "lint: $compiler names no C++ header directory (./tacemo setup)"; return 1; }
  local base=(--target="$triplet" -nostdinc++ -fsyntax-only -Wthread-safety -Wthread-safety-beta
              -Werror "${include_dirs[@]}")

  local i n=0 pids=() pid flags word next directory
  for ((i = 0; i < ${#entries[@]}; i += 3)); do
    file="${entries[i]}"
    directory="${entries[i + 1]}"
    command="${entries[i + 2]}"
    eval "words=($command)"
    # The build's include directories, definitions and language standard only:
    # its warning and code generation options are GCC's.
    flags=()
    next=""
    for word in "${words[@]}"; do
      if [ -n "$next" ]; then flags+=("$next" "$word"); next=""; continue; fi
      case "$word" in
        -isystem|-I|-D|-include) next="$word" ;;
        -I?*|-D?*|-std=*|-fno-exceptions|-fno-rtti) flags+=("$word") ;;
        # CMake's response files of include directories, relative to the tree.
        @/*) flags+=("$word") ;;
        @*) flags+=("@$directory/${word#@}") ;;
      esac
    done
    n=$((n + 1))
    # Up to TACEMO_JOBS at once; only the checks' own processes are waited for.
    [ ${#pids[@]} -lt "$TACEMO_JOBS" ] || { wait "${pids[0]}" || true; pids=("${pids[@]:1}"); }
    ( clang++ "${base[@]}" "${flags[@]}" "$file" >"$logs/$arch.$n.log" 2>&1 ||
        echo "$file" >"$logs/$arch.$n.failed" ) &
    pids+=("$!")
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  local failed
  for failed in "$logs/$arch".*.failed; do
    [ -e "$failed" ] || continue
    cat "${failed%.failed}.log" >&2
  done
  if compgen -G "$logs/$arch.*.failed" >/dev/null; then
    tacemo_say "lint: $arch: thread-safety findings in $(cat "$logs/$arch".*.failed | wc -l) of $n files"
    return 1
  fi
  echo "$n"
}

# The layers of src/, lowest first; a folder may include its own layer and
# those below it, never one above. Folders on one line are one layer.
TACEMO_LAYERS=(
  "object"
  "media platform seeking registration"
  "filter marshal"
  "renderer"
  "module"
)

# tacemo_lint_layers SRC: fails, naming each file and include, when a file of
# SRC/Y includes "X/..." where X is a layer above Y's, or when a folder of SRC
# is in no layer. Includes of folders outside the table (the public
# "tacemo/...") are not src/'s and pass.
tacemo_lint_layers() {
  local src="$1" order="" i folder status=0
  declare -A rank=()
  for ((i = 0; i < ${#TACEMO_LAYERS[@]}; i++)); do
    for folder in ${TACEMO_LAYERS[i]}; do rank[$folder]=$i; done
    order+="${order:+ -> }${TACEMO_LAYERS[i]// //}"
  done
  local dir y file line number included x
  for dir in "$src"/*/; do
    y="$(basename "$dir")"
    if [ -z "${rank[$y]+set}" ]; then
      tacemo_say "lint: layers: src/$y is in no layer (TACEMO_LAYERS in scripts/cmd-lint.sh)"
      status=1
      continue
    fi
    while IFS=: read -r file number line; do
      included="${line#*\"}"
      included="${included%%\"*}"
      x="${included%%/*}"
      [ "$x" != "$included" ] && [ -n "${rank[$x]+set}" ] || continue
      [ "${rank[$x]}" -gt "${rank[$y]}" ] || continue
      tacemo_say "lint: layers: src/${file#"$src"/}:$number includes \"$included\": $x is above $y ($order)"
      status=1
    done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir"* 2>/dev/null || true)
  done
  return "$status"
}

# tacemo_lint ARCH...: the lock annotations for each ARCH's tree (configured)
# and the formatting of every C and C++ file of the repository; says "clean"
# only when all of it ran and found nothing.
tacemo_lint() {
  local tool status=0 arch count summary=()
  for tool in clang++ clang-format jq; do
    command -v "$tool" >/dev/null || { tacemo_say "lint: $tool not found (./tacemo setup)"; return 1; }
  done
  tacemo_lint_layers "$TACEMO_ROOT/src" || status=1
  local logs
  logs="$(mktemp -d "${TMPDIR:-/tmp}/tacemo-lint.XXXXXX")"
  for arch in "$@"; do
    if count="$(tacemo_lint_arch "$arch" "$logs")"; then
      summary+=("$arch: $count files")
    else
      status=1
    fi
  done
  rm -rf "$logs"

  local files=() unformatted
  mapfile -t files < <(cd "$TACEMO_ROOT" && git ls-files '*.cpp' '*.h' '*.c')
  [ ${#files[@]} -gt 0 ] || { tacemo_say "lint: git lists no source file in $TACEMO_ROOT"; return 1; }
  unformatted="$(cd "$TACEMO_ROOT" && printf '%s\0' "${files[@]}" |
    xargs -0 -P "$TACEMO_JOBS" -n 16 clang-format --dry-run -Werror 2>&1 |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)" || true
  if [ -n "$unformatted" ]; then
    tacemo_say "lint: not formatted (clang-format -i):"
    echo "$unformatted" >&2
    status=1
  fi
  [ "$status" = 0 ] || return 1
  local joined
  joined="$(printf '%s, ' "${summary[@]}")"
  tacemo_say "lint: clean (layers; thread-safety: ${joined%, }; clang-format: ${#files[@]} files)"
}

tacemo_lint_command() {
  TACEMO_COMMAND=lint
  local archs="x64 x86" arch
  while [ $# -gt 0 ]; do
    case "$1" in
      --arch) archs="$(tacemo_option_arch "$@")"; shift 2 ;;
      *) tacemo_unknown_option "$1" ;;
    esac
  done
  tacemo_ensure_setup
  # A configured tree keeps its build type; the lint needs only its compile commands.
  local type
  for arch in $archs; do
    type="$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$TACEMO_BUILD_DIR/$arch/CMakeCache.txt" 2>/dev/null)"
    tacemo_configure "$TACEMO_BUILD_DIR/$arch" "$arch" "${type:-RelWithDebInfo}" lint
  done
  # shellcheck disable=SC2086
  tacemo_lint $archs || tacemo_die "lint: FAILED"
}
