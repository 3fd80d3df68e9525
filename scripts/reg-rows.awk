# What `reg export` writes (UTF-8, without CRs), one value a line:
#   KEY <tab> NAME <tab> TYPE:DATA
# with KEY relative to HKEY_LOCAL_MACHINE, NAME empty for the default value,
# TYPE sz (DATA unescaped), dword (hex digits), hex (REG_BINARY) or hexN
# (other types, DATA in hex digits). A key without values is a line with
# NAME "+" and no data. Keys under the path in -v skip (any case) are left out.
function unquote(s,   out, i, c) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") { i++; c = substr(s, i, 1) }
    out = out c
  }
  return out
}
function emit(name, value) { printf "%s\t%s\t%s\n", key, name, value; values++ }
function flush_key() { if (key != "" && values == 0) printf "%s\t+\t\n", key }
{
  line = $0
  while (line ~ /\\$/ && (getline more) > 0) { sub(/\\$/, "", line); sub(/^ +/, "", more); line = line more }
}
line ~ /^\[.*\]$/ {
  flush_key()
  key = substr(line, 2, length(line) - 2)
  sub(/^HKEY_LOCAL_MACHINE\\/, "", key)
  values = 0
  if (skip != "" && index(tolower(key), tolower(skip)) == 1) key = ""
  next
}
key == "" { next }
line ~ /^(@|")/ {
  if (substr(line, 1, 1) == "@") { name = ""; rest = substr(line, 3) }
  else {
    for (i = 2; i <= length(line); i++) {
      c = substr(line, i, 1)
      if (c == "\\") { i++; continue }
      if (c == "\"") break
    }
    name = unquote(substr(line, 2, i - 2)); rest = substr(line, i + 2)
  }
  if (rest ~ /^"/) emit(name, "sz:" unquote(substr(rest, 2, length(rest) - 2)))
  else if (rest ~ /^dword:/) emit(name, rest)
  else if (rest ~ /^hex:/) { gsub(/,/, "", rest); emit(name, "hex:" substr(rest, 5)) }
  else if (rest ~ /^hex\([0-9a-f]+\):/) {
    type = substr(rest, 5, index(rest, ")") - 5)
    rest = substr(rest, index(rest, ":") + 1)
    gsub(/,/, "", rest)
    emit(name, "hex" type ":" rest)
  }
  else { print "unsupported value: " line > "/dev/stderr"; bad = 1 }
}
END { flush_key(); exit bad }
