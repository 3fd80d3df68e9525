#include "html_report.h"

#include <algorithm>
#include <cmath>

#include "html_chart.h"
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
// A stream ends early when its last stop comes more than its longest
// sample, and more than this, before the run's end: streams that end
// together may differ by a sample, and Matroska's stamps are to the
// millisecond.
constexpr REFERENCE_TIME kEndTolerance = 10000;

// Where a stream's time-stamped samples stop, against the run's end.
struct StreamEnd {
  bool early = false;
  REFERENCE_TIME lastStop = 0;
  REFERENCE_TIME runStop = 0;
};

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

// The frame of a chart over the run's time, with the stream's early end
// under the data.
std::string TimeFrame(const Axes& axes, const char* yName, bool timed, const StreamEnd& end) {
  std::string svg = ChartFrame(axes, {timed ? "media time (s)" : "sample (no time stamps)", yName});
  if (end.early) svg += EarlyEndMark(axes, end.lastStop, end.runStop);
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

// The x of a sample: its start in seconds, or its index without stamps.
double XOf(const ReportStream& stream, size_t i) {
  const ReportPoint& point = stream.points[i];
  return point.timed ? Seconds(point.start) : static_cast<double>(i);
}

bool Timed(const ReportStream& stream) {
  return !stream.points.empty() && stream.points.front().timed;
}

// The time every stream of the run is drawn over, the same for each, so
// that a stream that starts late or ends early shows.
struct RunSpan {
  bool timed = false;  // some stream had time stamps
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
};

RunSpan SpanOf(const std::vector<HtmlStream>& streams) {
  RunSpan span;
  for (const HtmlStream& stream : streams) {
    if (stream.samples == nullptr) continue;
    for (const ReportPoint& point : stream.samples->points) {
      if (!point.timed) continue;
      span.start = span.timed ? std::min(span.start, point.start) : point.start;
      span.stop = span.timed ? std::max(span.stop, point.stop) : point.stop;
      span.timed = true;
    }
  }
  return span;
}

StreamEnd EndOf(const ReportStream& stream, const RunSpan& span) {
  StreamEnd end;
  if (!Timed(stream) || !span.timed) return end;
  REFERENCE_TIME longest = 0;
  end.lastStop = span.start;
  for (const ReportPoint& point : stream.points) {
    if (!point.timed) continue;
    end.lastStop = std::max(end.lastStop, point.stop);
    longest = std::max(longest, point.stop - point.start);
  }
  end.runStop = span.stop;
  end.early = span.stop - end.lastStop > std::max(longest, kEndTolerance);
  return end;
}

// The x axis of a stream's charts over media time: the run's span, or the
// stream's own sample indices without stamps.
Axes TimeAxes(const ReportStream& stream, const RunSpan& span, double low, double high) {
  if (Timed(stream) && span.timed) {
    return RoundedY(Seconds(span.start), Seconds(span.stop), low, high);
  }
  return RoundedY(0, static_cast<double>(stream.points.size() - 1), low, high);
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

// The gaps and the overlaps that FindGaps reports, by their sign.
struct JumpCounts {
  size_t gaps = 0;
  size_t overlaps = 0;
};

JumpCounts CountJumps(const std::vector<Gap>& jumps) {
  JumpCounts counts;
  for (const Gap& jump : jumps) ++(jump.length < 0 ? counts.overlaps : counts.gaps);
  return counts;
}

// At most kMaxMarks of each kind.
std::string JumpMarks(const ReportStream& stream, const std::vector<Gap>& jumps, const Axes& axes) {
  std::string svg;
  JumpCounts drawn;
  for (const Gap& jump : jumps) {
    size_t& count = jump.length < 0 ? drawn.overlaps : drawn.gaps;
    if (count == kMaxMarks) continue;
    ++count;
    svg += JumpMark(axes, XOf(stream, jump.index), jump.length);
  }
  return svg;
}

// The keys of what a chart over media time drew, its line first.
std::string TimeLegend(const char* line, const JumpCounts& jumps, size_t lateArrivals,
                       const StreamEnd& end) {
  std::vector<LegendKey> keys = {{"line", KeyShape::kLine, line}};
  if (jumps.gaps > 0) keys.push_back({"gap", KeyShape::kLine, "gap"});
  if (jumps.overlaps > 0) keys.push_back({"overlap", KeyShape::kLine, "overlap"});
  if (lateArrivals > 0) keys.push_back({"late", KeyShape::kDot, "late arrival"});
  if (end.early) keys.push_back({"after-end", KeyShape::kArea, "after the stream's early end"});
  return Legend(keys);
}

size_t LateArrivals(const ReportStream& stream) {
  size_t late = 0;
  for (const ReportPoint& point : stream.points) late += point.lateArrival ? 1 : 0;
  return late;
}

std::string LatenessChart(const ReportStream& stream, const std::vector<Gap>& jumps,
                          const RunSpan& span) {
  // A release before the due time shows below 0 (the statistics count it as
  // 0 late).
  double top = 1, bottom = 0;
  for (const ReportPoint& point : stream.points) {
    top = std::max(top, Ms(point.releaseLate));
    bottom = std::min(bottom, Ms(point.releaseLate));
  }
  const Axes axes = TimeAxes(stream, span, bottom, top);
  const StreamEnd end = EndOf(stream, span);
  std::string svg = TimeFrame(axes, "ms late", Timed(stream), end);
  svg += ReferenceLine(axes, 0, "zero", "0 ms: released at its due time");
  svg += Downsampled(stream, axes, [](const ReportPoint& p) { return Ms(p.releaseLate); });
  svg += JumpMarks(stream, jumps, axes);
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
  svg += TimeLegend("lateness at release", CountJumps(jumps), marked, end);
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
  // Counts are whole: up to 5, a tick per sample rather than fractions.
  const Axes axes = RoundedY(0, top, 0, std::max(most, 5));
  std::string svg = ChartFrame(axes, {"lateness at release (ms; earlier counts as 0)", "samples"});
  const double plotBottom = axes.Y(0);
  const double width = (axes.X(top) - axes.X(0)) / kHistogramBins;
  for (int i = 0; i < kHistogramBins; ++i) {
    if (bins[i] == 0) continue;
    // A lone late sample stays visible beside hundreds on time.
    const double y = std::min(axes.Y(bins[i]), plotBottom - 2);
    svg += Format(
        "<rect class=\"bar\" x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"><title>%d "
        "samples %.2f-%.2f ms late</title></rect>",
        axes.X(0) + i * width, y, std::max(1.0, width - 1), plotBottom - y, bins[i],
        top * i / kHistogramBins, top * (i + 1) / kHistogramBins);
  }
  return svg + "</svg>";
}

std::string SizesChart(const ReportStream& stream, const std::vector<Gap>& jumps,
                       const RunSpan& span) {
  double top = 1;
  for (const ReportPoint& point : stream.points) top = std::max<double>(top, point.bytes);
  const Axes axes = TimeAxes(stream, span, 0, top);
  const StreamEnd end = EndOf(stream, span);
  std::string svg = TimeFrame(axes, "bytes", Timed(stream), end);
  svg += Downsampled(stream, axes, [](const ReportPoint& p) { return double(p.bytes); });
  svg += JumpMarks(stream, jumps, axes);
  svg += TimeLegend("sample size", CountJumps(jumps), 0, end);
  return svg + "</svg>";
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

std::string Plural(size_t count, const char* noun) {
  return Format("%zu %s%s", count, noun, count == 1 ? "" : "s");
}

std::string StreamSection(const HtmlStream& stream, bool clocked, const RunSpan& span) {
  std::string html =
      "<section><h2>" + Escape(stream.label) + "</h2><p>" + Escape(stream.format) + "</p>";
  const ReportStream* samples = stream.samples;
  if (samples == nullptr || samples->points.empty()) {
    html += "<p>No sample was rendered.</p>";
  } else {
    const std::vector<Gap> jumps = FindGaps(*samples);
    const JumpCounts counts = CountJumps(jumps);
    html += "<p>" + Plural(samples->points.size(), "sample") + " rendered, " +
            Plural(counts.gaps, "gap") + " (orange lines), " + Plural(counts.overlaps, "overlap") +
            " (green dashed lines)";
    if (clocked) html += ", " + Plural(LateArrivals(*samples), "late arrival") + " (red dots)";
    html += ".";
    const StreamEnd end = EndOf(*samples, span);
    if (end.early) {
      html += Format(" It ended early, at %.3f s, %.3f s before the run's end (shaded grey).",
                     Seconds(end.lastStop), Seconds(end.runStop - end.lastStop));
    }
    html += "</p>";
    if (clocked) {
      html += "<h3>Lateness at release over media time</h3>" + LatenessChart(*samples, jumps, span);
      html += "<h3>Lateness at release: histogram</h3>" + Histogram(*samples);
    } else {
      html +=
          "<p class=\"note\">No reference clock ran (--fast): no sample had a due time, so "
          "there is no lateness to draw.</p>";
    }
    html += "<h3>Sample sizes over media time</h3>" + SizesChart(*samples, jumps, span);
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
      // The charts take the page's width. Their text scales with them: below
      // 720 px it would shrink past reading, so the page scrolls instead, and
      // beyond 1400 px it would dwarf the page's.
      "svg.chart{display:block;width:100%;height:auto;min-width:720px;max-width:1400px;"
      "background:#fff}svg text{font:13px sans-serif;fill:#444}"
      ".axis-x,.axis-y{fill:#222}.end-label{fill:#222}"
      ".plot{fill:#f7f7f7;stroke:#bbb}.grid{stroke:#e4e4e4}.tick{stroke:#888}"
      ".zero{stroke:#555;stroke-width:1.2}.line{fill:none;stroke:#1f5fbf;stroke-width:1.2}"
      ".gap{stroke:#e08000;stroke-width:1.5}"
      ".overlap{stroke:#10905a;stroke-width:1.5;stroke-dasharray:5 3}"
      ".late{fill:#d02020}.bar{fill:#1f5fbf}"
      ".after-end{fill:#ddd;fill-opacity:.6}.end{stroke:#333;stroke-width:1.5;"
      "stroke-dasharray:6 3}"
      "table{border-collapse:collapse}th,td{padding:1px 8px;border-bottom:1px solid #eee}"
      "th{text-align:left;font-weight:normal;color:#555}.note{color:#a05000}"
      "</style></head><body>";
  html += "<h1>tacemo-play: " + Escape(input.file) + "</h1>";
  html += "<p>Result: <b>" + Escape(input.result) + "</b>. ";
  html += Format("%.3f s of media in %.3f s", input.playedSeconds, input.clockSeconds);
  html += input.clocked ? ", paced by the graph's reference clock.</p>"
                        : ", with no reference clock (--fast).</p>";
  const RunSpan span = SpanOf(input.streams);
  if (input.streams.size() > 1 && span.timed) {
    html += Format("<p>Every stream is drawn over the run's media time, %.3f to %.3f s.</p>",
                   Seconds(span.start), Seconds(span.stop));
  }
  for (const HtmlStream& stream : input.streams) {
    html += StreamSection(stream, input.clocked, span);
  }
  // Counts the marks of data the page drew (not the axes, not the legend): a
  // browser that ran it sets the root's data-drawn, and nothing else the
  // page does needs a script.
  html +=
      "<script>document.documentElement.setAttribute('data-drawn',String(document."
      "querySelectorAll('svg>.line,svg>.bar,svg>.late,svg>.gap,svg>.overlap,svg>.early-end')"
      ".length));"
      "</script></body></html>\n";
  return html;
}

}  // namespace tacemo::play
