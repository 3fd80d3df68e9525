/*
 * Fills benchmark and stress reports by hand, writes them as JSON and parses the text back, so
 * that the checks bear on keys and values and not on spacing. All parsing goes through
 * ordered_json, which keeps members in the order of the text; the default json type sorts its
 * keys, and the order checks would then prove nothing.
 */
#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_report.h"
#include "stress_figures.h"

namespace tacemo {
namespace {

using Json = nlohmann::ordered_json;

// With exceptions off, bad text gives a discarded value. The failed check prints the text, and the
// caller still receives that value.
Json Parse(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(parsed.is_discarded()) << text;
  return parsed;
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(BenchReportJson, FieldsInTheOrderTheScriptsRead) {
  bench::Report report("x64", "quick", 3);
  bench::Row& row =
      report.Add(1, "pacing lateness", "p99", "ms", {bench::GoalKind::kAtMostPlus, 1.0, 0.5});
  // The medians, 2.0 against a floor of 1.0, give the ratio 2.0 and the difference 1.0 expected
  // below.
  row.measured = {1.23456789, 2.0, 3.0};
  row.floor = {1.0, 1.0, 1.0};
  report.Add(2, "idle", "cpu", "%");  // nothing measured
  report.SetInfo("machine", "15 cores");
  report.Note("one note");

  Json json = Parse(bench::ReportJson(report));
  EXPECT_EQ(Keys(json),
            (std::vector<std::string>{"arch", "mode", "rounds", "info", "rows", "notes"}));
  EXPECT_EQ(json["arch"], "x64");
  EXPECT_EQ(json["rounds"], 3);
  EXPECT_EQ(json["info"]["machine"], "15 cores");
  EXPECT_EQ(json["notes"], Json::array({"one note"}));
  ASSERT_EQ(json["rows"].size(), 2u);
  Json& first = json["rows"][0];
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"figure", "name", "stat", "unit", "tacemo",
                                                   "floor", "ratio", "difference", "goal", "met"}));
  EXPECT_EQ(Keys(first["tacemo"]), (std::vector<std::string>{"median", "min", "max", "rounds"}));
  EXPECT_EQ(first["tacemo"]["median"], 2.0);
  // Six significant digits, as the hand-written JSON gave them.
  EXPECT_EQ(first["tacemo"]["rounds"][0], 1.23457);
  EXPECT_EQ(first["ratio"], 2.0);
  EXPECT_EQ(first["difference"], 1.0);
  EXPECT_EQ(first["met"], false);
  Json& empty = json["rows"][1];
  // With nothing measured there is no median to divide or to judge, so null stands here and not 0
  // or false.
  EXPECT_TRUE(empty["tacemo"].is_null());
  EXPECT_TRUE(empty["ratio"].is_null());
  EXPECT_TRUE(empty["met"].is_null());
}

// What reaches the report from outside (a Wine version, a module path, a
// processor's name) comes back as it was, or, when it is not UTF-8, as valid
// JSON all the same.
TEST(BenchReportJson, TextComesBackOrStaysValid) {
  struct Case {
    const char* name;
    std::string text;
    std::string back;
  };
  // In the last case 0xfc cannot occur in UTF-8. It comes back as U+FFFD, the replacement
  // character, whose UTF-8 bytes are ef bf bd.
  const Case cases[] = {
      {"quotes and backslashes", "C:\\tacemo \"x64\"\\Tacemo.ax", "C:\\tacemo \"x64\"\\Tacemo.ax"},
      {"control characters", "a\tb\nc\x01", "a\tb\nc\x01"},
      {"UTF-8", "Z\xc3\xbcrich", "Z\xc3\xbcrich"},
      {"not UTF-8", "Z\xfcrich", "Z\xef\xbf\xbdrich"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench::Report report("x86", "full", 1);
    // Used as key and as value, since both have to be escaped or replaced alike.
    report.SetInfo(c.text, c.text);
    report.Note(c.text);
    Json json = Parse(bench::ReportJson(report));
    // Indexing a discarded value by key would throw, so the case ends here if parsing failed.
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["info"][c.back], c.back);
    EXPECT_EQ(json["notes"][0], c.back);
  }
}

TEST(StressReportJson, FiguresUnderTheirNamesAndInOrder) {
  stress::StressFigures figures;
  figures.operations = 400;
  figures.hangs = 1;
  figures.failedChecks = 2;
  figures.samplesTaken = 1234;
  figures.timedCompletes = 1;
  // Set in microseconds and written in milliseconds: -1500 becomes -1.5 and 2500 becomes 2.5.
  figures.earliestUs = -1500;
  figures.latestUs = 2500;
  stress::StressReport report = stress::MakeReport(figures, 7, 0);
  report.seed = 20240611;
  report.operationsPerRenderer = 400;
  report.renderers = 1;

  const std::string text = stress::StressReportJson(report);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
  Json json = Parse(text);
  EXPECT_EQ(Keys(json), (std::vector<std::string>{"arch", "seed", "operationsPerRenderer",
                                                  "renderers", "figures", "exercised"}));
  EXPECT_EQ(json["arch"], sizeof(void*) == 8 ? "x64" : "x86");
  EXPECT_EQ(json["seed"], 20240611u);
  // The expected order is operations, then the table's own order, so a failure figure added to
  // kFailureFigures is expected here without a change to the test.
  std::vector<std::string> names = {"operations"};
  for (const stress::FailureFigure& figure : stress::kFailureFigures) {
    names.push_back(figure.name);
  }
  EXPECT_EQ(Keys(json["figures"]), names);
  EXPECT_EQ(json["figures"]["operations"], 400);
  EXPECT_EQ(json["figures"]["hangs"], 1);
  EXPECT_EQ(json["figures"]["failed_checks"], 2);
  EXPECT_EQ(json["figures"]["crashes"], 0);
  EXPECT_EQ(json["exercised"]["samples"], 1234);
  EXPECT_EQ(json["exercised"]["timers_armed"], 7);
  EXPECT_EQ(json["exercised"]["complete_vs_due_ms"], Json::array({-1.5, 2.5}));
}

}  // namespace
}  // namespace tacemo
