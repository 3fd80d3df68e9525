// The bench's JSON, the one file of the program that includes the JSON
// library (it is slow to compile).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "bench_report.h"

namespace tacemo::bench {
namespace {

using Json = nlohmann::ordered_json;

// Six significant digits, as the figures are worth; a value that is not finite
// has none (null).
Json Number(double value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", value);
  return std::strtod(text, nullptr);
}

Json Series(const std::vector<double>& values) {
  const Summary summary = Summarise(values);
  if (!summary.present) return nullptr;
  Json rounds = Json::array();
  for (double value : values) rounds.push_back(Number(value));
  return {{"median", Number(summary.median)},
          {"min", Number(summary.low)},
          {"max", Number(summary.high)},
          {"rounds", std::move(rounds)}};
}

Json RowJson(const Row& row) {
  const Summary measured = Summarise(row.measured);
  const Summary floor = Summarise(row.floor);
  const int verdict = Judge(row, measured, floor);
  const bool both = measured.present && floor.present;
  return {{"figure", row.figure},
          {"name", row.name},
          {"stat", row.stat},
          {"unit", row.unit},
          {"tacemo", Series(row.measured)},
          {"floor", Series(row.floor)},
          {"ratio", both && floor.median > 0 ? Number(measured.median / floor.median) : nullptr},
          {"difference", both ? Number(measured.median - floor.median) : nullptr},
          {"goal", GoalText(row.goal, row.unit)},
          {"met", verdict < 0 ? Json(nullptr) : Json(verdict == 1)}};
}

}  // namespace

std::string ReportJson(const Report& report) {
  Json info = Json::object();
  for (const auto& [key, value] : report.Info()) info[key] = value;
  Json rows = Json::array();
  for (const Row& row : report.Rows()) rows.push_back(RowJson(row));
  const Json json = {{"arch", report.Arch()},     {"mode", report.Mode()},
                     {"rounds", report.Rounds()}, {"info", std::move(info)},
                     {"rows", std::move(rows)},   {"notes", report.Notes()}};
  // Text from the platform (the Wine version, a module path) may not be UTF-8.
  return json.dump(1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tacemo::bench
