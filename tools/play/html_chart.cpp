#include "html_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace tacemo::play {

namespace {

// Ticks per axis at most: about one per 90 units across, one per 35 up.
constexpr int kMaxXSteps = 10, kMaxYSteps = 5;
// Whole ticks are found to this fraction of a step: media times come
// rounded to 100 ns, so a 4 s run may stop at 3.9999979 s and still ends on
// its tick.
constexpr double kTickSlack = 1e-3;

constexpr double kPlotBottomY = kChartHeight - kPlotBottom;

// Digits after the point that tell the ticks of this step apart.
int Decimals(double step) {
  return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - kTickSlack)));
}

// The whole multiples of step within [from, to].
std::vector<double> Ticks(double from, double to, double step) {
  std::vector<double> ticks;
  const long long first = static_cast<long long>(std::ceil(from / step - kTickSlack));
  const long long last = static_cast<long long>(std::floor(to / step + kTickSlack));
  for (long long k = first; k <= last; ++k) ticks.push_back(k * step);
  return ticks;
}

std::string TickLabel(double value, double step) {
  // No "-0.0" for a tick that rounding put a hair below zero.
  if (std::fabs(value) < step * kTickSlack) value = 0;
  return Format("%.*f", Decimals(step), value);
}

}  // namespace

std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

double TickStep(double span, int maxSteps) {
  if (!(span > 0) || maxSteps < 1) return 1;
  const double least = span / maxSteps;
  const double magnitude = std::pow(10.0, std::floor(std::log10(least)));
  for (const double multiple : {1.0, 2.0, 5.0}) {
    if (multiple * magnitude >= least * (1 - kTickSlack)) return multiple * magnitude;
  }
  return 10 * magnitude;
}

double Axes::X(double x) const {
  return kPlotLeft + (x1 > x0 ? (x - x0) / (x1 - x0) : 0) * (kChartWidth - kPlotLeft - kPlotRight);
}

double Axes::Y(double y) const {
  return kPlotBottomY - (y1 > y0 ? (y - y0) / (y1 - y0) : 0) * (kPlotBottomY - kPlotTop);
}

Axes RoundedY(double x0, double x1, double low, double high) {
  // Widening may call for a longer step, as the frame finds it from the
  // widened span: round again until the ends are ticks of that step.
  Axes axes{x0, x1, low, high};
  for (int i = 0; i < 4; ++i) {
    const double step = TickStep(axes.y1 - axes.y0, kMaxYSteps);
    axes.y0 = std::floor(low / step + kTickSlack) * step;
    axes.y1 = std::ceil(high / step - kTickSlack) * step;
    if (TickStep(axes.y1 - axes.y0, kMaxYSteps) == step) break;
  }
  return axes;
}

std::string ChartFrame(const Axes& axes, const ChartNames& names) {
  std::string svg = Format(
      "<svg class=\"chart\" viewBox=\"0 0 %.0f %.0f\" width=\"100%%\" role=\"img\" "
      "aria-label=\"%s over %s\" data-x0=\"%.7g\" data-x1=\"%.7g\">"
      "<rect class=\"plot\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>",
      kChartWidth, kChartHeight, names.y, names.x, axes.x0, axes.x1, kPlotLeft, kPlotTop,
      kChartWidth - kPlotLeft - kPlotRight, kPlotBottomY - kPlotTop);
  const double xStep = TickStep(axes.x1 - axes.x0, kMaxXSteps);
  for (const double tick : Ticks(axes.x0, axes.x1, xStep)) {
    const double x = axes.X(tick);
    svg += Format(
        "<line class=\"grid\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>"
        "<line class=\"tick\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>"
        "<text class=\"tick-x\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>",
        x, x, kPlotTop, kPlotBottomY, x, x, kPlotBottomY, kPlotBottomY + 5, x, kPlotBottomY + 18,
        TickLabel(tick, xStep).c_str());
  }
  const double yStep = TickStep(axes.y1 - axes.y0, kMaxYSteps);
  for (const double tick : Ticks(axes.y0, axes.y1, yStep)) {
    const double y = axes.Y(tick);
    svg += Format(
        "<line class=\"grid\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>"
        "<line class=\"tick\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>"
        "<text class=\"tick-y\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>",
        kPlotLeft, kChartWidth - kPlotRight, y, y, kPlotLeft - 5, kPlotLeft, y, y, kPlotLeft - 8,
        y + 4, TickLabel(tick, yStep).c_str());
  }
  svg += Format("<text class=\"axis-x\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>",
                (kPlotLeft + kChartWidth - kPlotRight) / 2, kChartHeight - 8, names.x);
  // Rotated a quarter turn: x runs up the chart, y to the right.
  svg += Format(
      "<text class=\"axis-y\" transform=\"rotate(-90)\" x=\"%.1f\" y=\"16\" "
      "text-anchor=\"middle\">%s</text>",
      -(kPlotTop + kPlotBottomY) / 2, names.y);
  return svg;
}

std::string ReferenceLine(const Axes& axes, double y, const char* cssClass, const char* title) {
  return Format(
      "<line class=\"%s\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"><title>%s</title></line>",
      cssClass, kPlotLeft, kChartWidth - kPlotRight, axes.Y(y), axes.Y(y), title);
}

std::string JumpMark(const Axes& axes, double x, REFERENCE_TIME length) {
  const double at = axes.X(x);
  return Format(
      "<line class=\"%s\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"><title>%s of %.3f "
      "ms</title></line>",
      length < 0 ? "overlap" : "gap", at, at, kPlotTop, kPlotBottomY,
      length < 0 ? "overlap" : "gap", Ms(length < 0 ? -length : length));
}

std::string EarlyEndMark(const Axes& axes, REFERENCE_TIME lastStop, REFERENCE_TIME runStop) {
  const double from = axes.X(Seconds(lastStop)), to = axes.X(Seconds(runStop));
  const std::string early = Format("%.3f s", Seconds(runStop - lastStop));
  std::string svg = Format(
      "<g class=\"early-end\"><title>the stream ended at %.3f s, %s before the run's end at "
      "%.3f s</title>",
      Seconds(lastStop), early.c_str(), Seconds(runStop));
  svg += Format(
      "<rect class=\"after-end\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>"
      "<line class=\"end\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>",
      from, kPlotTop, std::max(0.0, to - from), kPlotBottomY - kPlotTop, from, from, kPlotTop,
      kPlotBottomY);
  // Inside the shaded part where it fits, else before the line.
  const bool inside = to - from > 130;
  svg += Format(
      "<text class=\"end-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"%s\">ended %s "
      "early</text>",
      inside ? from + 6 : from - 6, kPlotTop + 16, inside ? "start" : "end", early.c_str());
  return svg + "</g>";
}

std::string Legend(const std::vector<LegendKey>& keys) {
  // About the width of a character of the legend's font, in viewBox units.
  constexpr double kCharWidth = 6.6;
  constexpr double kMiddle = kPlotTop - 12;
  std::string svg = "<g class=\"legend\">";
  double x = kPlotLeft;
  for (const LegendKey& key : keys) {
    switch (key.shape) {
      case KeyShape::kLine:
        svg += Format("<line class=\"%s\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>",
                      key.cssClass, x, x + 18, kMiddle, kMiddle);
        break;
      case KeyShape::kDot:
        svg += Format("<circle class=\"%s\" cx=\"%.1f\" cy=\"%.1f\" r=\"3.5\"/>", key.cssClass,
                      x + 9, kMiddle);
        break;
      case KeyShape::kArea:
        svg += Format("<rect class=\"%s\" x=\"%.1f\" y=\"%.1f\" width=\"18\" height=\"10\"/>",
                      key.cssClass, x, kMiddle - 5);
        break;
    }
    svg += Format("<text x=\"%.1f\" y=\"%.1f\">%s</text>", x + 24, kMiddle + 4, key.text.c_str());
    x += 24 + key.text.size() * kCharWidth + 20;
  }
  return svg + "</g>";
}

}  // namespace tacemo::play
