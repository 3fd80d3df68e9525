#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace tacemo::bench {

// The q-quantile (0..1) of `values`, by linear interpolation between the
// nearest ranks; 0 for none.
double Quantile(std::vector<double> values, double q);

// The largest of `values`; 0 for none.
double Largest(const std::vector<double>& values);

// How a row's figure is judged against its floor, on the medians of the rounds.
enum class GoalKind {
  kNone,          // reported only
  kAtMostTimes,   // figure <= factor * floor, or floor + allowance when the floor is under it
  kAtLeastTimes,  // figure >= factor * floor
  kAtMostPlus,    // figure <= floor + allowance
  kAtMost,        // figure <= allowance, no floor
};

struct Goal {
  GoalKind kind = GoalKind::kNone;
  double factor = 1.0;
  double allowance = 0.0;
};

// One line of the table: a statistic of one figure, its value in each round
// for the renderer and, where it has one, for its floor.
struct Row {
  int figure = 0;
  std::string name;  // e.g. "pacing lateness"
  std::string stat;  // e.g. "p99"
  std::string unit;  // e.g. "ms"
  std::vector<double> measured;
  std::vector<double> floor;
  Goal goal;
  // How the figure is set against its floor in the table: as a ratio, or as
  // a difference where the floor can be near zero or negative (latenesses
  // judged by an allowance).
  bool compareByDifference = false;
};

// A row's series summed up: the median of the rounds and their spread.
struct Summary {
  bool present = false;
  double median = 0;
  double low = 0;
  double high = 0;
};
Summary Summarise(const std::vector<double>& values);

// The goal as the table and the JSON write it: "<= 1.5x", "" for none.
std::string GoalText(const Goal& goal, const std::string& unit);

// -1: no goal or nothing to judge; 0: missed; 1: met.
int Judge(const Row& row, const Summary& measured, const Summary& floor);

// The report of one run on one architecture, filled by the figures: printed as
// a table here, and turned into JSON by ReportJson (bench_json.cpp).
class Report {
 public:
  Report(std::string arch, std::string mode, int rounds);

  // The row stays where it is: later Adds do not move it.
  Row& Add(int figure, const std::string& name, const std::string& stat, const std::string& unit,
           Goal goal = Goal());
  void Note(const std::string& text);
  void SetInfo(const std::string& key, const std::string& value);

  void PrintTable(FILE* out) const;

  const std::string& Arch() const { return arch; }
  const std::string& Mode() const { return mode; }
  int Rounds() const { return rounds; }
  const std::deque<Row>& Rows() const { return rows; }
  const std::vector<std::string>& Notes() const { return notes; }
  const std::vector<std::pair<std::string, std::string>>& Info() const { return info; }

 private:
  std::string arch;
  std::string mode;
  int rounds;
  std::deque<Row> rows;  // Add hands out references that later rows must not move
  std::vector<std::string> notes;
  std::vector<std::pair<std::string, std::string>> info;
};

// The report as one JSON text, its fields in the order the scripts read:
// arch, mode, rounds, info, rows, notes.
std::string ReportJson(const Report& report);

}  // namespace tacemo::bench
