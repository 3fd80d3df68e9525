#include "html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "media/stamp_continuity.h"
#include "utf8_text.h"

namespace tacemo::play {

namespace {

// Each chart draws at most this many points, the worst of each run of
// samples it stands for, so that a spike survives the downsampling.
constexpr size_t kMaxPoints = 2000;
// And at most this many markers of each kind.
constexpr size_t kMaxMarks = 500;
constexpr int kHistogramBins = 40;
constexpr double kWidth = 900, kHeight = 200, kLeft = 60, kRight = 10, kTop = 10, kBottom = 30;

std::string Escape(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string Escape(const std::wstring& text) { return Escape(Utf8(text)); }

std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

double Ms(REFERENCE_TIME time) { return time / 10000.0; }
double Seconds(REFERENCE_TIME time) { return time / 1e7; }

// Maps data to the plot area of a chart.
struct Axes {
  double x0, x1, y0, y1;
  double X(double x) const {
    return kLeft + (x1 > x0 ? (x - x0) / (x1 - x0) : 0) * (kWidth - kLeft - kRight);
  }
  double Y(double y) const {
    return kHeight - kBottom - (y1 > y0 ? (y - y0) / (y1 - y0) : 0) * (kHeight - kTop - kBottom);
  }
};

std::string Frame(const Axes& axes, const char* xLabel, const char* yLabel) {
  std::string svg = Format(
      "<svg viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" height=\"%.0f\" role=\"img\">"
      "<rect class=\"plot\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>",
      kWidth, kHeight, kWidth, kHeight, kLeft, kTop, kWidth - kLeft - kRight,
      kHeight - kTop - kBottom);
  svg += Format("<text x=\"%.1f\" y=\"%.1f\">%g</text>", kLeft, kHeight - 12, axes.x0);
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g %s</text>", kWidth - kRight,
                kHeight - 12, axes.x1, xLabel);
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>", kLeft - 4,
                kHeight - kBottom, axes.y0);
  svg += Format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>", kLeft - 4, kTop + 10,
                axes.y1);
  svg += Format("<text x=\"4\" y=\"%.1f\">%s</text>", kTop + 30, yLabel);
  return svg;
}

// A start that departs from where the audio delivered before it ends, beyond
// kStampTolerance: StampContinuity's rule, as the renderer counts gaps and
// overlaps.
struct Gap {
  size_t index;           // of the sample whose start departs
  REFERENCE_TIME length;  // > 0 a gap, < 0 an overlap
};

std::vector<Gap> FindGaps(const ReportStream& stream) {
  std::vector<Gap> gaps;
  StampContinuity continuity = {};
  for (size_t i = 0; i < stream.points.size(); ++i) {
    const ReportPoint& point = stream.points[i];
    if (point.afterFlush) continuity.Restart();
    StampedSample sample = {};
    sample.hasStart = point.timed;
    sample.hasStop = point.timed && point.hasStop;
    sample.start = point.start;
    sample.stop = point.stop;
    sample.bytes = point.bytes > 0 ? static_cast<ULONGLONG>(point.bytes) : 0;
    sample.discontinuity = point.discontinuity;
    sample.typeChanged = point.typeChanged;
    const REFERENCE_TIME departure = continuity.Judge(sample, point.rate);
    if (departure != 0) gaps.push_back({i, departure});
  }
  return gaps;
}

// The gaps alone, which the page marks.
std::vector<Gap> GapsOnly(const std::vector<Gap>& departures) {
  std::vector<Gap> gaps;
  for (const Gap& gap : departures) {
    if (gap.length > 0) gaps.push_back(gap);
  }
  return gaps;
}

// The x of a sample: its start in seconds, or its index without stamps.
double XOf(const ReportStream& stream, size_t i) {
  const ReportPoint& point = stream.points[i];
  return point.timed ? Seconds(point.start) : static_cast<double>(i);
}

bool Timed(const ReportStream& stream) {
  return !stream.points.empty() && stream.points.front().timed;
}

// One path through the points, each drawn point the largest value of the
// samples it stands for.
template <class Value>
std::string Downsampled(const ReportStream& stream, const Axes& axes, Value value) {
  const size_t count = stream.points.size();
  const size_t step = std::max<size_t>(1, (count + kMaxPoints - 1) / kMaxPoints);
  std::string d;
  for (size_t begin = 0; begin < count; begin += step) {
    double worst = value(stream.points[begin]);
    for (size_t i = begin; i < std::min(count, begin + step); ++i) {
      worst = std::max(worst, value(stream.points[i]));
    }
    d += Format("%s%.1f %.1f ", d.empty() ? "M" : "L", axes.X(XOf(stream, begin)), axes.Y(worst));
  }
  return "<path class=\"line\" d=\"" + d + "\"/>";
}

std::string GapMarks(const ReportStream& stream, const std::vector<Gap>& gaps, const Axes& axes) {
  std::string svg;
  for (size_t i = 0; i < gaps.size() && i < kMaxMarks; ++i) {
    const double x = axes.X(XOf(stream, gaps[i].index));
    svg += Format(
        "<line class=\"gap\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"><title>gap of %.3f "
        "ms</title></line>",
        x, x, kTop, kHeight - kBottom, Ms(gaps[i].length));
  }
  return svg;
}

std::string LatenessChart(const ReportStream& stream, const std::vector<Gap>& gaps) {
  // A release before the due time shows below 0 (the statistics count it as
  // 0 late).
  double top = 1, bottom = 0;
  for (const ReportPoint& point : stream.points) {
    top = std::max(top, Ms(point.releaseLate));
    bottom = std::min(bottom, Ms(point.releaseLate));
  }
  const Axes axes{XOf(stream, 0), XOf(stream, stream.points.size() - 1), std::floor(bottom),
                  std::ceil(top)};
  std::string svg = Frame(axes, Timed(stream) ? "s" : "samples", "ms late");
  svg += Downsampled(stream, axes, [](const ReportPoint& p) { return Ms(p.releaseLate); });
  svg += GapMarks(stream, gaps, axes);
  size_t marked = 0;
  for (size_t i = 0; i < stream.points.size() && marked < kMaxMarks; ++i) {
    const ReportPoint& point = stream.points[i];
    if (!point.lateArrival) continue;
    ++marked;
    svg += Format(
        "<circle class=\"late\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"><title>arrived %.3f ms "
        "late</title></circle>",
        axes.X(XOf(stream, i)), axes.Y(Ms(point.releaseLate)), Ms(point.arrivalLate));
  }
  return svg + "</svg>";
}

std::string Histogram(const ReportStream& stream) {
  double top = 0;
  for (const ReportPoint& point : stream.points) top = std::max(top, Ms(point.releaseLate));
  top = std::max(1.0, std::ceil(top));
  int bins[kHistogramBins] = {};
  int most = 1;
  for (const ReportPoint& point : stream.points) {
    if (!point.clocked || !point.timed) continue;
    const double late = std::max(0.0, Ms(point.releaseLate));
    const int bin = std::min(kHistogramBins - 1, static_cast<int>(late / top * kHistogramBins));
    most = std::max(most, ++bins[bin]);
  }
  const Axes axes{0, top, 0, static_cast<double>(most)};
  std::string svg = Frame(axes, "ms late", "samples");
  const double width = (kWidth - kLeft - kRight) / kHistogramBins;
  for (int i = 0; i < kHistogramBins; ++i) {
    if (bins[i] == 0) continue;
    // A lone late sample stays visible beside hundreds on time.
    const double y = std::min(axes.Y(bins[i]), kHeight - kBottom - 2);
    svg += Format(
        "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%d "
        "samples %.2f-%.2f ms late</title></rect>",
        kLeft + i * width, y, std::max(1.0, width - 1), kHeight - kBottom - y, bins[i],
        top * i / kHistogramBins, top * (i + 1) / kHistogramBins);
  }
  return svg + "</svg>";
}

std::string SizesChart(const ReportStream& stream, const std::vector<Gap>& gaps) {
  double top = 1;
  for (const ReportPoint& point : stream.points) top = std::max<double>(top, point.bytes);
  const Axes axes{XOf(stream, 0), XOf(stream, stream.points.size() - 1), 0, top};
  std::string svg = Frame(axes, Timed(stream) ? "s" : "samples", "bytes");
  svg += Downsampled(stream, axes, [](const ReportPoint& p) { return double(p.bytes); });
  return svg + GapMarks(stream, gaps, axes) + "</svg>";
}

std::string Row(const char* name, const std::string& value) {
  return Format("<tr><th>%s</th><td>", name) + value + "</td></tr>";
}

std::string Count(ULONGLONG value) { return std::to_string(value); }
std::string MsText(REFERENCE_TIME value) { return Format("%.3f ms", Ms(value)); }
std::string SecondsText(REFERENCE_TIME value) { return Format("%.3f s", Seconds(value)); }

// The figures of the JSON report's "stream", by its names.
std::string SummaryTable(const HtmlStream& stream, bool clocked) {
  std::string table = "<table>";
  if (!stream.md5.empty()) table += Row("md5", "<code>" + Escape(stream.md5) + "</code>");
  if (const TACEMO_RENDERER_STATS* s = stream.stats) {
    const std::string noClock = "none (no clock)";
    table += Row("samplesReceived", Count(s->samplesReceived));
    table += Row("samplesRendered", Count(s->samplesRendered));
    table += Row("samplesDropped", Count(s->samplesDropped));
    table += Row("bytesConsumed", Count(s->bytesConsumed));
    table += Row("mediaTimeCovered", SecondsText(s->mediaTimeCovered));
    table += Row("firstStartTime", SecondsText(s->firstStartTime));
    table += Row("lastStopTime", SecondsText(s->lastStopTime));
    table += Row("lateSamples", clocked ? Count(s->lateSamples) : noClock);
    table += Row("latenessP50", clocked ? MsText(s->latenessP50) : noClock);
    table += Row("latenessP99", clocked ? MsText(s->latenessP99) : noClock);
    table += Row("latenessMax", clocked ? MsText(s->latenessMax) : noClock);
    table += Row("lateArrivals", clocked ? Count(s->lateArrivals) : noClock);
    table += Row("lateArrivalTotal", clocked ? MsText(s->lateArrivalTotal) : noClock);
    table += Row("gaps", Count(s->gaps));
    table += Row("gapTotal", MsText(s->gapTotal));
    table += Row("overlaps", Count(s->overlaps));
    table += Row("overlapTotal", MsText(s->overlapTotal));
    table += Row("discontinuities", Count(s->discontinuities));
    table += Row("mediaTypeChanges", Count(s->mediaTypeChanges));
    table += Row("completeCount", Count(s->completeCount));
    table += Row("completeDelay", clocked ? MsText(s->completeDelay) : noClock);
  } else {
    table += Row("statistics", "none: the filter reports none");
  }
  if (const ReportStream* samples = stream.samples) {
    table += Row("flushes", std::to_string(samples->flushes));
    table += Row("unscheduled (observed)", std::to_string(samples->unscheduled));
    table += Row("end of stream", samples->ended ? "came" : "did not come");
  }
  return table + "</table>";
}

std::string StreamSection(const HtmlStream& stream, bool clocked) {
  std::string html =
      "<section><h2>" + Escape(stream.label) + "</h2><p>" + Escape(stream.format) + "</p>";
  const ReportStream* samples = stream.samples;
  if (samples == nullptr || samples->points.empty()) {
    html += "<p>No sample was rendered.</p>";
  } else {
    const std::vector<Gap> gaps = GapsOnly(FindGaps(*samples));
    size_t late = 0;
    for (const ReportPoint& point : samples->points) late += point.lateArrival ? 1 : 0;
    html += Format("<p>%zu samples rendered, %zu gap%s (orange lines)", samples->points.size(),
                   gaps.size(), gaps.size() == 1 ? "" : "s");
    if (clocked) html += Format(", %zu late arrival%s (red dots)", late, late == 1 ? "" : "s");
    html += ".</p>";
    if (clocked) {
      html += "<h3>Lateness at release over media time</h3>" + LatenessChart(*samples, gaps);
      html += "<h3>Lateness at release: histogram</h3>" + Histogram(*samples);
    } else {
      html +=
          "<p class=\"note\">No reference clock ran (--fast): no sample had a due time, so "
          "there is no lateness to draw.</p>";
    }
    html += "<h3>Sample sizes over media time</h3>" + SizesChart(*samples, gaps);
  }
  return html + "<h3>Summary</h3>" + SummaryTable(stream, clocked) + "</section>";
}

}  // namespace

std::string FormatHtmlReport(const HtmlReportInput& input) {
  std::string html =
      "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">"
      "<title>tacemo-play: " +
      Escape(input.file) +
      "</title><style>"
      "body{font:14px sans-serif;margin:1em 2em;color:#222}"
      "h1{font-size:1.3em}h2{font-size:1.15em;border-top:1px solid #ccc;padding-top:.5em}"
      "h3{font-size:1em;margin:.8em 0 .2em}"
      "svg{display:block;background:#fff}svg text{font:11px sans-serif;fill:#555}"
      ".plot{fill:#f7f7f7;stroke:#bbb}.line{fill:none;stroke:#1f5fbf;stroke-width:1}"
      ".gap{stroke:#e08000;stroke-width:1}.late{fill:#d02020}.bar{fill:#1f5fbf}"
      "table{border-collapse:collapse}th,td{padding:1px 8px;border-bottom:1px solid #eee}"
      "th{text-align:left;font-weight:normal;color:#555}.note{color:#a05000}"
      "</style></head><body>";
  html += "<h1>tacemo-play: " + Escape(input.file) + "</h1>";
  html += "<p>Result: <b>" + Escape(input.result) + "</b>. ";
  html += Format("%.3f s of media in %.3f s", input.playedSeconds, input.clockSeconds);
  html += input.clocked ? ", paced by the graph's reference clock.</p>"
                        : ", with no reference clock (--fast).</p>";
  for (const HtmlStream& stream : input.streams) html += StreamSection(stream, input.clocked);
  // Counts what the page drew: a browser that ran it sets the root's
  // data-drawn, and nothing else the page does needs a script.
  html +=
      "<script>document.documentElement.setAttribute('data-drawn',"
      "String(document.querySelectorAll('svg path,svg rect.bar,svg circle,svg line').length));"
      "</script></body></html>\n";
  return html;
}

}  // namespace tacemo::play
