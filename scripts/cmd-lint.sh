# usage: lint                  check lock annotations (clang -Wthread-safety) and formatting
# Sourced by ./tacemo. clang parses the sources for the mingw target with the
# cross toolchain's libstdc++, so the annotations of object/thread_annotations.h
# are checked; GCC ignores them.

tacemo_lint_command() {
  command -v clang++ >/dev/null || tacemo_die "lint: clang++ not found (apt-get install clang)"
  local cxx=/usr/lib/gcc/x86_64-w64-mingw32/12-posix/include/c++ status=0 file
  [ -d "$cxx" ] || tacemo_die "lint: mingw-w64 libstdc++ headers not found at $cxx (./tacemo setup)"
  for file in "$TACEMO_ROOT"/src/*/*.cpp; do
    clang++ --target=x86_64-w64-mingw32 -nostdinc++ -isystem "$cxx" \
      -isystem "$cxx/x86_64-w64-mingw32" -isystem "$cxx/backward" -std=c++17 -fsyntax-only \
      -fno-exceptions -Wthread-safety -Wthread-safety-beta -Werror -DUNICODE -D_UNICODE \
      -D_WIN32_WINNT=0x0601 -I"$TACEMO_ROOT/src" -I"$TACEMO_ROOT/include" "$file" || status=1
  done
  if command -v clang-format >/dev/null; then
    local unformatted
    unformatted="$(cd "$TACEMO_ROOT" && git ls-files '*.cpp' '*.h' | while read -r f; do
      clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || echo "$f"; done)"
    if [ -n "$unformatted" ]; then
      tacemo_say "lint: not formatted (clang-format -i):"
      echo "$unformatted" >&2
      status=1
    fi
  fi
  [ "$status" = 0 ] && tacemo_say "lint: clean"
  return $status
}
