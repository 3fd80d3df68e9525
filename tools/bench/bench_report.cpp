/*
 * Reduces the rounds measured for each figure to a median with its extremes, holds that against
 * the floor and the goal, and prints the outcome as an aligned text table. Rows, notes and info
 * lines gather in a Report while the figures run, and nothing is computed from them until output.
 * Summaries, verdicts and goal texts are then derived afresh from the raw rounds, by the same
 * functions the JSON writer calls, so the two outputs agree on what was met.
 */
#include "bench_report.h"

#include <algorithm>
#include <cmath>

namespace tacemo::bench {
namespace {

// Three significant digits or so, whatever the size.
std::string Number(double value) {
  // The size picks the decimals, so a negative difference gets as many as a positive one: 0.25
  // gives "0.250", 12.5 gives "12.50". Whole numbers drop them: 3 gives "3".
  char text[32];
  const double size = std::fabs(value);
  if (size >= 1000 || value == std::floor(value)) {
    std::snprintf(text, sizeof(text), "%.0f", value);
  } else if (size >= 100) {
    std::snprintf(text, sizeof(text), "%.1f", value);
  } else if (size >= 10) {
    std::snprintf(text, sizeof(text), "%.2f", value);
  } else {
    std::snprintf(text, sizeof(text), "%.3f", value);
  }
  return text;
}

std::string WithSpread(const Summary& summary) {
  if (!summary.present) return "-";
  // A single round, or rounds that all agree, has no spread to show.
  if (summary.low == summary.high) return Number(summary.median);
  return Number(summary.median) + " (" + Number(summary.low) + ".." + Number(summary.high) + ")";
}

std::string VersusFloor(const Row& row, const Summary& measured, const Summary& floor) {
  if (!measured.present || !floor.present) return "-";
  if (row.compareByDifference) {
    const double difference = measured.median - floor.median;
    // Only the plus needs adding, since a negative number brings its own sign.
    return (difference >= 0 ? "+" : "") + Number(difference) + " " + row.unit;
  }
  // A ratio to a floor of zero or less would mean nothing.
  if (floor.median <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof(text), "%.2fx", measured.median / floor.median);
  return text;
}

}  // namespace

// Takes its own copy because it sorts. Interpolates between the two nearest ranks: for 1, 2, 3, 10
// and q 0.5 the rank is 1.5, giving 2.5. q must lie within 0 to 1, as only the upper index is
// clamped.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double rank = q * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(rank));
  const size_t above = std::min(below + 1, values.size() - 1);
  const double weight = rank - static_cast<double>(below);
  return values[below] * (1 - weight) + values[above] * weight;
}

double Largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

Summary Summarise(const std::vector<double>& values) {
  Summary summary;
  if (values.empty()) return summary;
  // Tells a real median of 0 from no rounds at all, so check it before using the other fields.
  summary.present = true;
  summary.median = Quantile(values, 0.5);
  summary.low = *std::min_element(values.begin(), values.end());
  summary.high = *std::max_element(values.begin(), values.end());
  return summary;
}

std::string GoalText(const Goal& goal, const std::string& unit) {
  switch (goal.kind) {
    case GoalKind::kNone:
      return "";
    case GoalKind::kAtMostTimes:
      if (goal.allowance > 0) {
        return "<= " + Number(goal.factor) + "x (floor+" + Number(goal.allowance) + " if under)";
      }
      return "<= " + Number(goal.factor) + "x";
    case GoalKind::kAtLeastTimes:
      return ">= " + Number(goal.factor) + "x";
    case GoalKind::kAtMostPlus:
      return "<= floor+" + Number(goal.allowance) + " " + unit;
    case GoalKind::kAtMost:
      return "<= " + Number(goal.allowance) + " " + unit;
  }
  return "";
}

// Returns 1 for met, 0 for missed and -1 for no verdict. It compares unrounded medians, so a value
// just over its limit can print as equal to it and still be missed.
int Judge(const Row& row, const Summary& measured, const Summary& floor) {
  if (row.goal.kind == GoalKind::kNone || !measured.present) return -1;
  const Goal& goal = row.goal;
  // Decided before the floor is looked at, because an absolute limit holds without one.
  if (goal.kind == GoalKind::kAtMost) return measured.median <= goal.allowance ? 1 : 0;
  if (!floor.present) return -1;
  switch (goal.kind) {
    case GoalKind::kAtMostTimes: {
      double limit = goal.factor * floor.median;
      // Under a tiny floor a pure ratio would be too strict. With factor 1.5 and allowance 2, a
      // floor of 1 raises the limit from 1.5 to 3, while a floor of 10 keeps 15.
      if (floor.median < goal.allowance) limit = std::max(limit, floor.median + goal.allowance);
      return measured.median <= limit ? 1 : 0;
    }
    case GoalKind::kAtLeastTimes:
      return measured.median >= goal.factor * floor.median ? 1 : 0;
    case GoalKind::kAtMostPlus:
      return measured.median <= floor.median + goal.allowance ? 1 : 0;
    default:
      return -1;
  }
}

Report::Report(std::string runArch, std::string runMode, int runRounds)
    : arch(std::move(runArch)), mode(std::move(runMode)), rounds(runRounds) {}

Row& Report::Add(int figure, const std::string& name, const std::string& stat,
                 const std::string& unit, Goal goal) {
  Row row;
  row.figure = figure;
  row.name = name;
  row.stat = stat;
  row.unit = unit;
  row.goal = goal;
  rows.push_back(row);
  // The stored row, not the local one: its measured and floor rounds are still empty and have to
  // be filled through this reference.
  return rows.back();
}

void Report::Note(const std::string& text) { notes.push_back(text); }

void Report::SetInfo(const std::string& key, const std::string& value) {
  // Appends without looking for the key: one set twice prints two lines here, while the JSON keeps
  // the later value.
  info.emplace_back(key, value);
}

void Report::PrintTable(FILE* out) const {
  struct Line {
    std::string cells[7];
  };
  std::vector<Line> lines;
  lines.push_back({{"figure", "stat", "tacemo median (spread)", "floor median (spread)", "vs floor",
                    "goal", "status"}});
  for (const Row& row : rows) {
    const Summary measured = Summarise(row.measured);
    const Summary floor = Summarise(row.floor);
    const int verdict = Judge(row, measured, floor);
    Line line;
    line.cells[0] = std::to_string(row.figure) + " " + row.name;
    line.cells[1] = row.stat + (row.unit.empty() ? "" : " " + row.unit);
    line.cells[2] = WithSpread(measured);
    line.cells[3] = WithSpread(floor);
    line.cells[4] = VersusFloor(row, measured, floor);
    line.cells[5] = GoalText(row.goal, row.unit);
    line.cells[6] = verdict < 0 ? "" : (verdict ? "met" : "MISSED");
    lines.push_back(line);
  }
  // Every cell must exist before the first line is printed, since the widest one, headings
  // included, sets its column.
  size_t widths[7] = {};
  for (const Line& line : lines) {
    for (int i = 0; i < 7; ++i) widths[i] = std::max(widths[i], line.cells[i].size());
  }
  std::fprintf(out, "\nTacemo bench: %s, %s, %d rounds; median of the rounds, (lowest..highest)\n",
               arch.c_str(), mode.c_str(), rounds);
  for (const auto& [key, value] : info) std::fprintf(out, "  %s: %s\n", key.c_str(), value.c_str());
  std::fprintf(out, "\n");
  for (size_t l = 0; l < lines.size(); ++l) {
    for (int i = 0; i < 7; ++i) {
      std::fprintf(out, "%-*s%s", static_cast<int>(widths[i]), lines[l].cells[i].c_str(),
                   i == 6 ? "\n" : "  ");
    }
    if (l == 0) {
      size_t total = 0;
      for (size_t width : widths) total += width + 2;
      // Each column counts a gap of two, but the last has none after it.
      std::fprintf(out, "%s\n", std::string(total - 2, '-').c_str());
    }
  }
  if (!notes.empty()) std::fprintf(out, "\n");
  for (const std::string& note : notes) std::fprintf(out, "note: %s\n", note.c_str());
  std::fflush(out);
}

}  // namespace tacemo::bench
