// The pieces of the report page's charts: round tick steps and their labels,
// and the marks of gaps and overlaps.

#include "html_chart.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tacemo::play {
namespace {

// The expected step is the smallest of the 1, 2, 5 series that covers the span in at most maxSteps
// steps. For 53 in 5 steps, 10 would need 5.3 steps, so 20 is taken. A span of zero gives 1.
TEST(HtmlChartTest, TickStepsAreOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    const char* name;
    double span;
    int maxSteps;
    double step;
  };
  const Case cases[] = {
      {"2 s", 2, 10, 0.2},  {"a hair under 10 s", 9.96, 10, 1}, {"exactly 5 steps", 25, 5, 5},
      {"53 ms", 53, 5, 20}, {"bytes", 7680, 5, 2000},           {"3 ms", 0.003, 10, 0.0005},
      {"3 s", 3, 10, 0.5},  {"one sample", 0, 10, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(c.step, TickStep(c.span, c.maxSteps));
  }
}

// Collects the text between the end of each tag holding marker and the next "<". The marker must
// lie inside a start tag. Moving past that tag's ">" keeps the same match from being found again.
std::vector<std::string> Texts(const std::string& html, const std::string& marker) {
  std::vector<std::string> texts;
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at)) {
    at = html.find('>', at) + 1;
    texts.push_back(html.substr(at, html.find('<', at) - at));
  }
  return texts;
}

TEST(HtmlChartTest, TicksFallOnWholeStepsWithTheirDigits) {
  struct Case {
    const char* name;
    Axes axes;
    std::vector<std::string> x, y;
  };
  // RoundedY widens only the y range to whole steps; x keeps its limits and gets the ticks that
  // fall inside, so 0.35 to 1.05 is labelled 0.4 to 1.0. In the third case a step of 1 would need
  // six steps from -1 to 5, so the step becomes 2 and the axis runs from -2 to 6. Labels on one
  // axis share their number of decimals, hence "1.0" beside "0.9".
  const Case cases[] = {
      // 0.1 * 3 is 0.30000000000000004; -1 to 3 rounds out from -0.6 to 2.2.
      {"offset start",
       RoundedY(0.1, 0.7, -0.6, 2.2),
       {"0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7"},
       {"-1", "0", "1", "2", "3"}},
      {"inside the span",
       RoundedY(0.35, 1.05, 0, 1),
       {"0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"},
       {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      // -1 to 5 would take a step of 2, so the axis ends on its ticks.
      {"a step the widening lengthens",
       RoundedY(0, 1, -0.6, 4.2),
       {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8", "0.9", "1.0"},
       {"-2", "0", "2", "4", "6"}},
      // 4 s of 48 kHz frames whose stop the parser rounded down.
      {"stop a hair short of a tick",
       RoundedY(0, 3.9999979, 0, 0.9),
       {"0.0", "0.5", "1.0", "1.5", "2.0", "2.5", "3.0", "3.5", "4.0"},
       {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg = ChartFrame(c.axes, {"media time (s)", "ms late"});
    EXPECT_EQ(c.x, Texts(svg, "class=\"tick-x\""));
    EXPECT_EQ(c.y, Texts(svg, "class=\"tick-y\""));
    // Comparing whole lists also proves that the axis name is drawn exactly once.
    EXPECT_EQ(std::vector<std::string>{"media time (s)"}, Texts(svg, "class=\"axis-x\""));
    EXPECT_EQ(std::vector<std::string>{"ms late"}, Texts(svg, "class=\"axis-y\""));
  }
}

TEST(HtmlChartTest, AJumpIsMarkedAsAGapOrAnOverlapBySign) {
  const Axes axes{0, 2, 0, 1};
  // The jump is in 100 ns units, so 25000 is 2.5 ms. A positive one is a gap; for a negative one
  // the title gives the size without its sign.
  const std::string gap = JumpMark(axes, 1, 25000);
  EXPECT_EQ(0u, gap.find("<line class=\"gap\""));
  EXPECT_NE(std::string::npos, gap.find("<title>gap of 2.500 ms</title>"));
  const std::string overlap = JumpMark(axes, 1, -25000);
  EXPECT_EQ(0u, overlap.find("<line class=\"overlap\""));
  EXPECT_NE(std::string::npos, overlap.find("<title>overlap of 2.500 ms</title>"));
  // Both at the middle of the plot.
  EXPECT_NE(std::string::npos, gap.find(Format("x1=\"%.1f\"", axes.X(1))));
  // The expected position comes from axes.X itself, so a change of the plot's margins does not
  // break this check.
  EXPECT_NE(std::string::npos, overlap.find(Format("x1=\"%.1f\"", axes.X(1))));
}

}  // namespace
}  // namespace tacemo::play
