#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tacemo::testing {

// A report the player printed, parsed by nlohmann-json, as the tests read it.
// Reading is lenient where the library is not: a missing member, an item past
// the end or a value of another kind reads as null, 0, false or "", so that a
// broken report fails the assertion that reads it; the library, built without
// exceptions, would abort the whole test program instead. Copies share the
// parsed document.
class ReportJson {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  ReportJson() = default;

  // Fails on anything that is not exactly one well-formed value.
  static bool Parse(const std::string& text, ReportJson* value) {
    auto document = std::make_shared<const nlohmann::json>(
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false));
    if (document->is_discarded()) return false;
    const nlohmann::json* root = document.get();
    *value = ReportJson(std::move(document), root);
    return true;
  }

  Kind GetKind() const {
    if (value == nullptr) return Kind::kNull;
    if (value->is_boolean()) return Kind::kBool;
    if (value->is_number()) return Kind::kNumber;
    if (value->is_string()) return Kind::kString;
    if (value->is_array()) return Kind::kArray;
    if (value->is_object()) return Kind::kObject;
    return Kind::kNull;
  }
  bool IsNull() const { return GetKind() == Kind::kNull; }
  bool Bool() const { return GetKind() == Kind::kBool && value->get<bool>(); }
  double Number() const { return GetKind() == Kind::kNumber ? value->get<double>() : 0; }
  std::string String() const {
    return GetKind() == Kind::kString ? value->get<std::string>() : std::string();
  }
  // An array's items; none for anything else.
  std::vector<ReportJson> Items() const {
    std::vector<ReportJson> items;
    if (GetKind() != Kind::kArray) return items;
    for (const nlohmann::json& item : *value) items.push_back(ReportJson(document, &item));
    return items;
  }
  // How many members an object has; 0 for anything else.
  size_t MemberCount() const { return GetKind() == Kind::kObject ? value->size() : 0; }
  bool Has(const std::string& key) const {
    return GetKind() == Kind::kObject && value->contains(key);
  }
  ReportJson operator[](const std::string& key) const {
    if (!Has(key)) return ReportJson(document, nullptr);
    return ReportJson(document, &value->find(key).value());
  }

 private:
  ReportJson(std::shared_ptr<const nlohmann::json> document, const nlohmann::json* value)
      : document(std::move(document)), value(value) {}

  std::shared_ptr<const nlohmann::json> document;
  const nlohmann::json* value = nullptr;  // within document; null reads as null
};

}  // namespace tacemo::testing
