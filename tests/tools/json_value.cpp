/*
 * Turns JSON text into a JsonValue tree by recursive descent. Parse resets the target and runs a
 * JsonParser over the text; ParseValue picks the rule from the next character, and arrays and
 * objects call it again for their children, one level deeper. The methods share one cursor, which
 * moves only forward, and the first false return ends the whole parse. A failed parse can leave a
 * partly filled value, so check the result before reading it.
 */
#include "json_value.h"

#include <cstdlib>

namespace tacemo::testing {

class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text(text) {}

  bool ParseDocument(JsonValue* value) {
    if (!ParseValue(value, 0)) return false;
    SkipSpace();
    // Only white space may follow the value: "{} x" stops at the x and fails.
    return at == text.size();
  }

 private:
  // The outermost value has depth 0, so depth 32 still parses and 33 fails; this bounds the
  // recursion on the stack.
  static constexpr int kMaxDepth = 32;

  void SkipSpace() {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
      ++at;
    }
  }

  bool Literal(const char* word) {
    const std::string expected(word);
    if (text.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
  }

  bool ParseString(std::string* out) {
    if (at >= text.size() || text[at] != '"') return false;
    ++at;
    while (at < text.size()) {
      const char c = text[at++];
      if (c == '"') return true;
      // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (at >= text.size()) return false;
      const char escaped = text[at++];
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          *out += escaped;
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'u': {
          if (at + 4 > text.size()) return false;
          const unsigned code = std::strtoul(text.substr(at, 4).c_str(), nullptr, 16);
          at += 4;
          *out += code < 0x80 ? static_cast<char>(code) : '?';  // the report escapes only controls
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  bool ParseValue(JsonValue* value, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (at >= text.size()) return false;
    const char c = text[at];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value->kind = JsonValue::Kind::kString;
      return ParseString(&value->string);
    }
    if (Literal("null")) {
      value->kind = JsonValue::Kind::kNull;
      return true;
    }
    for (const bool literal : {true, false}) {
      if (Literal(literal ? "true" : "false")) {
        value->kind = JsonValue::Kind::kBool;
        value->boolean = literal;
        return true;
      }
    }
    const char* begin = text.c_str() + at;
    char* end = nullptr;
    // strtod finds where the number ends: at "12.5," it stops at the comma and the cursor moves by
    // 4. No progress means that no value starts here.
    value->number = std::strtod(begin, &end);
    if (end == begin) return false;
    value->kind = JsonValue::Kind::kNumber;
    at += static_cast<size_t>(end - begin);
    return true;
  }

  bool ParseArray(JsonValue* value, int depth) {
    value->kind = JsonValue::Kind::kArray;
    ++at;
    SkipSpace();
    if (at < text.size() && text[at] == ']') return ++at, true;
    for (;;) {
      value->items.emplace_back();
      // The pointer to the new item stays valid, since the nested call grows only that item's own
      // list. After a comma a value must follow, so "[1,]" fails here.
      if (!ParseValue(&value->items.back(), depth + 1)) return false;
      SkipSpace();
      if (at >= text.size()) return false;
      if (text[at] == ']') return ++at, true;
      if (text[at++] != ',') return false;
    }
  }

  bool ParseObject(JsonValue* value, int depth) {
    value->kind = JsonValue::Kind::kObject;
    ++at;
    SkipSpace();
    if (at < text.size() && text[at] == '}') return ++at, true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (!ParseString(&key)) return false;
      SkipSpace();
      if (at >= text.size() || text[at++] != ':') return false;
      // Tested before members[key] below, which would create the entry.
      if (value->members.count(key) != 0) return false;  // a duplicate key is a broken report
      if (!ParseValue(&value->members[key], depth + 1)) return false;
      SkipSpace();
      if (at >= text.size()) return false;
      if (text[at] == '}') return ++at, true;
      if (text[at++] != ',') return false;
    }
  }

  // Held by reference, so the text must outlive the parser.
  const std::string& text;
  size_t at = 0;
};

bool JsonValue::Parse(const std::string& text, JsonValue* value) {
  *value = JsonValue();
  return JsonParser(text).ParseDocument(value);
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
  // Static, so the returned reference outlives the call and lookups can be chained through absent
  // members.
  static const JsonValue kNullValue;
  const auto found = members.find(key);
  return found == members.end() ? kNullValue : found->second;
}

}  // namespace tacemo::testing
