#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tacemo::testing {

// A parsed JSON document, enough to read the player's report. Parse fails on
// anything that is not exactly one well-formed value, so a broken report fails
// the test that reads it.
class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  static bool Parse(const std::string& text, JsonValue* value);

  Kind GetKind() const { return kind; }
  bool IsNull() const { return kind == Kind::kNull; }
  bool Bool() const { return boolean; }
  double Number() const { return number; }
  const std::string& String() const { return string; }
  const std::vector<JsonValue>& Items() const { return items; }
  const std::map<std::string, JsonValue>& Members() const { return members; }
  bool Has(const std::string& key) const { return members.count(key) != 0; }
  // A missing member reads as null.
  const JsonValue& operator[](const std::string& key) const;

 private:
  friend class JsonParser;
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<JsonValue> items;
  std::map<std::string, JsonValue> members;
};

}  // namespace tacemo::testing
