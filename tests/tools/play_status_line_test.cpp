// What the player writes as it runs: standard output suited to its reader,
// and the bar that fits the terminal and shows the pause.

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "doubles/avi_file.h"
#include "play_tool_fixture.h"
#include "report_json.h"
#include "support/riff_bytes.h"
#include "support/wav_file.h"
#include "tool_process.h"

namespace tacemo::testing {
namespace {

enum class Output { kPlainLines, kNothing, kReportOnly };

struct OutputCase {
  const char* name;
  const wchar_t* option;  // may be null
  Output expected;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class PlayOutputTest : public PlayToolTest, public ::testing::WithParamInterface<OutputCase> {};

// Standard output here is a file, as in a script or a log.
TEST_P(PlayOutputTest, StandardOutputSuitsItsReader) {
  const OutputCase& c = GetParam();
  std::vector<std::wstring> args;
  if (c.option != nullptr) args.push_back(c.option);
  args.push_back(Wav(48000, 2, 16, 1000));
  const ToolRun run = Play(args);
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  switch (c.expected) {
    case Output::kPlainLines: {
      int progressLines = 0;
      bool completeLine = false;
      for (const std::string& line : Lines(run.out)) {
        EXPECT_EQ(std::string::npos, line.find('\r')) << "a bar drawn into a file";
        if (line.rfind("position ", 0) == 0) ++progressLines;
        if (line.rfind("EC_COMPLETE after ", 0) == 0) completeLine = true;
      }
      EXPECT_GE(progressLines, 1) << run.out;
      EXPECT_TRUE(completeLine) << run.out;
      // The last line: what was rendered, from the filter's own figures.
      const std::vector<std::string> lines = Lines(run.out);
      ASSERT_FALSE(lines.empty());
      unsigned long long samples = 0, late = 0, gaps = 0;
      double rendered = 0;
      ASSERT_EQ(4,
                sscanf(lines.back().c_str(), "rendered %llu samples (%lf s), %llu late, %llu gap",
                       &samples, &rendered, &late, &gaps))
          << lines.back();
      EXPECT_GT(samples, 0u);
      EXPECT_NEAR(1.0, rendered, 0.002) << lines.back();
      EXPECT_EQ(0u, gaps) << lines.back();
      break;
    }
    case Output::kNothing:
      EXPECT_EQ("", run.out);
      break;
    case Output::kReportOnly:
      EXPECT_EQ("complete", Report(run)["result"].String());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayOutputTest,
                         ::testing::Values(OutputCase{"PlainLines", nullptr, Output::kPlainLines},
                                           OutputCase{"Quiet", L"--quiet", Output::kNothing},
                                           OutputCase{"Json", L"--json", Output::kReportOnly}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::string(info.param.name);
                         });

struct BarCase {
  const char* name;
  int columns;
  bool bar;  // drawn as a bar; else the plain lines
};

void PrintTo(const BarCase& c, std::ostream* out) { *out << c.name; }

class PlayBarTest : public PlayToolTest, public ::testing::WithParamInterface<BarCase> {};

// The bar is redrawn in place: each drawing, between carriage returns, must
// fit the terminal short of its last column, or the terminal wraps it onto
// a new line every tenth of a second. A pause shows as such.
TEST_P(PlayBarTest, FitsTheTerminalAndShowsThePause) {
  const BarCase& c = GetParam();
  const ScopedTestHooks hooks((L"bar-columns=" + std::to_wstring(c.columns)).c_str());
  const ToolRun run = Play({L"--pause", L"0.6", Wav(48000, 2, 16, 1000)});
  ASSERT_EQ(kComplete, run.exitCode) << Describe(run);
  int bars = 0, pausedBars = 0, positionLines = 0, pausedLines = 0;
  for (const std::string& line : Lines(run.out)) {
    if (line.rfind("position ", 0) == 0) {
      ++positionLines;
      if (line.find("paused") != std::string::npos) ++pausedLines;
    }
    size_t begin = 0;
    while ((begin = line.find('\r', begin)) != std::string::npos) {
      size_t end = line.find('\r', begin + 1);
      if (end == std::string::npos) end = line.size();
      const std::string drawing = line.substr(begin + 1, end - begin - 1);
      EXPECT_LT(drawing.size(), static_cast<size_t>(c.columns)) << "[" << drawing << "]";
      EXPECT_EQ(0u, drawing.rfind('[', 0)) << "[" << drawing << "]";
      ++bars;
      if (drawing.find("paused") != std::string::npos) ++pausedBars;
      begin = end;
    }
  }
  if (c.bar) {
    EXPECT_GE(bars, 5) << run.out;
    EXPECT_GE(pausedBars, 2) << run.out;  // redrawn while paused, not frozen
    EXPECT_EQ(0, positionLines) << run.out;
  } else {
    EXPECT_EQ(0, bars) << run.out;
    EXPECT_GE(positionLines, 1) << run.out;
    EXPECT_GE(pausedLines, 1) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, PlayBarTest,
    ::testing::Values(BarCase{"Narrow40", 40, true}, BarCase{"Usual80", 80, true},
                      BarCase{"Wide200", 200, true}, BarCase{"TooNarrow20", 20, false}),
    [](const ::testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tacemo::testing
