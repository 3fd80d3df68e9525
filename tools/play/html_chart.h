#pragma once

#include <windows.h>

#include <strmif.h>

#include <string>
#include <vector>

namespace tacemo::play {

// The pieces of the report page's SVG charts. Coordinates are in the units of
// each chart's viewBox, which the browser scales to the page's width.
constexpr double kChartWidth = 1000, kChartHeight = 250;
// The plot area's margins: the legend above, the tick labels and the axes'
// names left and below.
constexpr double kPlotLeft = 70, kPlotRight = 20, kPlotTop = 28, kPlotBottom = 48;

std::string Format(const char* format, ...);
inline double Ms(REFERENCE_TIME time) { return time / 10000.0; }
inline double Seconds(REFERENCE_TIME time) { return time / 1e7; }

// The step between ticks over a span: 1, 2 or 5 times a power of ten, the
// smallest that gives at most maxSteps steps. 1 for an empty span.
double TickStep(double span, int maxSteps);

// Maps data to the plot area.
struct Axes {
  double x0, x1, y0, y1;
  double X(double x) const;
  double Y(double y) const;
};

// [low, high] widened to whole ticks, so that the axis ends on labels.
Axes RoundedY(double x0, double x1, double low, double high);

struct ChartNames {
  const char* x;  // "media time (s)"
  const char* y;  // "ms late"
};

// Opens the chart's <svg> (width 100%, named "y over x", data-x0 and data-x1
// the x range) and draws the plot area, the grid, the ticks with their labels
// and the axes' names. The caller closes it.
std::string ChartFrame(const Axes& axes, const ChartNames& names);

// A horizontal line across the plot at y, for a reference value.
std::string ReferenceLine(const Axes& axes, double y, const char* cssClass, const char* title);

// The mark of a jump between two consecutive samples at x: a gap for a
// positive length, an overlap (the next sample starts before this one
// stopped) for a negative one.
std::string JumpMark(const Axes& axes, double x, REFERENCE_TIME length);

// Shades the plot from x (a stream's last stop) to the run's end and draws a
// line at x, titled with the times.
std::string EarlyEndMark(const Axes& axes, REFERENCE_TIME lastStop, REFERENCE_TIME runStop);

enum class KeyShape { kLine, kDot, kArea };
struct LegendKey {
  const char* cssClass;  // as the marks it stands for
  KeyShape shape;
  std::string text;
};

// A row of keys above the plot.
std::string Legend(const std::vector<LegendKey>& keys);

}  // namespace tacemo::play
