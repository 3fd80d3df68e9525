// The player's report page from streams made up here: the axes every chart
// over media time shares, the early end of the shorter of two streams, and
// each gap and overlap drawn as its kind. A real run (the browser test)
// shows these only where the platform happens to deliver them.

#include "html_report.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tacemo::play {
namespace {

constexpr REFERENCE_TIME kMs = 10000;

// count samples of lengthMs each from startMs on, clocked and on time.
ReportStream Samples(int count, REFERENCE_TIME lengthMs, REFERENCE_TIME startMs = 0) {
  ReportStream stream;
  for (int i = 0; i < count; ++i) {
    ReportPoint point;
    point.timed = point.clocked = point.hasStop = true;
    point.start = (startMs + i * lengthMs) * kMs;
    point.stop = point.start + lengthMs * kMs;
    point.bytes = 4000;
    point.releaseLate = (i % 3) * kMs / 2;
    stream.points.push_back(point);
  }
  return stream;
}

std::string Page(const std::vector<const ReportStream*>& streams, bool clocked = true) {
  HtmlReportInput input;
  input.file = L"/tmp/made-up.mkv";
  input.result = L"complete";
  input.clocked = clocked;
  for (size_t i = 0; i < streams.size(); ++i) {
    HtmlStream stream;
    stream.label = L"audio stream " + std::to_wstring(i + 1);
    stream.format = L"PCM";
    stream.samples = streams[i];
    input.streams.push_back(stream);
  }
  return FormatHtmlReport(input);
}

// The page's stream sections, in order.
std::vector<std::string> Sections(const std::string& page) {
  std::vector<std::string> sections;
  for (size_t at = page.find("<section>"); at != std::string::npos;) {
    const size_t end = page.find("</section>", at);
    sections.push_back(page.substr(at, end - at));
    at = page.find("<section>", end);
  }
  return sections;
}

// The values of every attribute called name.
std::vector<std::string> Attributes(const std::string& html, const std::string& name) {
  std::vector<std::string> values;
  const std::string key = " " + name + "=\"";
  for (size_t at = html.find(key); at != std::string::npos; at = html.find(key, at)) {
    at += key.size();
    values.push_back(html.substr(at, html.find('"', at) - at));
  }
  return values;
}

// The text of every element whose start tag holds marker.
std::vector<std::string> Texts(const std::string& html, const std::string& marker) {
  std::vector<std::string> texts;
  for (size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at)) {
    at = html.find('>', at) + 1;
    texts.push_back(html.substr(at, html.find('<', at) - at));
  }
  return texts;
}

// The page without its legends, and the legends alone.
std::string Marks(const std::string& html, bool legends = false) {
  std::string kept;
  size_t from = 0;
  for (size_t at = html.find("<g class=\"legend\">"); at != std::string::npos;
       at = html.find("<g class=\"legend\">", from)) {
    const size_t end = html.find("</g>", at) + 4;
    kept += legends ? html.substr(at, end - at) : html.substr(from, at - from);
    from = end;
  }
  return legends ? kept : kept + html.substr(from);
}

size_t Occurrences(const std::string& html, const std::string& part) {
  size_t count = 0;
  for (size_t at = html.find(part); at != std::string::npos; at = html.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(HtmlReportTest, EveryStreamIsDrawnOverTheRunsSpanAndAnEarlyEndIsMarked) {
  // 2 s and 1 s, as a file whose second track is half as long.
  const ReportStream longer = Samples(50, 40), shorter = Samples(25, 40);
  const std::string page = Page({&longer, &shorter});
  const std::vector<std::string> sections = Sections(page);
  ASSERT_EQ(2u, sections.size());
  for (size_t i = 0; i < sections.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i + 1));
    const std::string& section = sections[i];
    // The lateness and the sizes over time from 0 to 2 s; the histogram's
    // x is lateness.
    const std::vector<std::string> x0 = Attributes(section, "data-x0");
    const std::vector<std::string> x1 = Attributes(section, "data-x1");
    ASSERT_EQ(3u, x0.size());
    EXPECT_EQ("0", x0[0]);
    EXPECT_EQ("2", x1[0]);
    EXPECT_EQ("0", x0[2]);
    EXPECT_EQ("2", x1[2]);
  }
  EXPECT_EQ(std::string::npos, sections[0].find("early-end"));
  // On both of its charts over time, titled with the times.
  EXPECT_EQ(2u, Occurrences(sections[1], "<g class=\"early-end\">"));
  EXPECT_NE(std::string::npos,
            sections[1].find("the stream ended at 1.000 s, 1.000 s before the run's end at "
                             "2.000 s"));
  EXPECT_NE(std::string::npos, sections[1].find("after the stream's early end"));  // legend
  EXPECT_NE(std::string::npos, sections[1].find("It ended early, at 1.000 s"));
}

TEST(HtmlReportTest, AnEndWithinASampleOfTheRunsIsNotEarly) {
  struct Case {
    const char* name;
    int shorterCount;        // 40 ms samples
    REFERENCE_TIME startMs;  // of the shorter stream
    bool early;
  };
  const Case cases[] = {
      {"same end", 50, 0, false},
      {"one sample short", 49, 0, false},
      {"two samples short", 48, 0, true},
      {"starts late, ends with the run", 40, 400, false},
  };
  const ReportStream longer = Samples(50, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportStream shorter = Samples(c.shorterCount, 40, c.startMs);
    const std::vector<std::string> sections = Sections(Page({&longer, &shorter}));
    ASSERT_EQ(2u, sections.size());
    EXPECT_EQ(c.early, sections[1].find("early-end") != std::string::npos);
    EXPECT_EQ("2", Attributes(sections[1], "data-x1").at(0));
  }
}

TEST(HtmlReportTest, TheTimeAxisHasRoundTicksAndANameAndLatenessItsZeroLine) {
  const ReportStream stream = Samples(50, 40);
  const std::string section = Sections(Page({&stream})).at(0);
  const std::vector<std::string> ticks = Texts(section, "class=\"tick-x\"");
  // The lateness chart's, then the histogram's and the sizes'.
  ASSERT_GE(ticks.size(), 11u);
  const std::vector<std::string> first(ticks.begin(), ticks.begin() + 11);
  EXPECT_EQ((std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0", "1.2", "1.4", "1.6",
                                      "1.8", "2.0"}),
            first);
  const std::vector<std::string> names = Texts(section, "class=\"axis-x\"");
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ("media time (s)", names[0]);
  EXPECT_EQ("media time (s)", names[2]);
  EXPECT_EQ(3u, Texts(section, "class=\"axis-y\"").size());
  EXPECT_EQ(1u, Occurrences(section, "<line class=\"zero\""));
  // Lateness runs 0 to 1 ms here: its ticks are whole steps of 0.2 ms.
  const std::vector<std::string> y = Texts(section, "class=\"tick-y\"");
  ASSERT_GE(y.size(), 6u);
  EXPECT_EQ((std::vector<std::string>{"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}),
            std::vector<std::string>(y.begin(), y.begin() + 6));
}

TEST(HtmlReportTest, ChartsTakeThePagesWidth) {
  const ReportStream stream = Samples(10, 40);
  const std::string page = Page({&stream});
  EXPECT_EQ(3u, Occurrences(page, "<svg class=\"chart\" viewBox=\""));
  EXPECT_EQ(3u, Occurrences(page, "<svg class=\"chart\" viewBox=\"0 0 1000 250\" width=\"100%\""));
}

// Each jump FindGaps reports is drawn once on each chart over time, as its
// kind, and the page's counts say as many.
TEST(HtmlReportTest, GapsAndOverlapsAreMarkedAsTheirKind) {
  ReportStream stream = Samples(30, 40);
  for (size_t i = 10; i < stream.points.size(); ++i) {  // 5 ms of silence
    stream.points[i].start += 5 * kMs;
    stream.points[i].stop += 5 * kMs;
  }
  for (size_t i = 20; i < stream.points.size(); ++i) {  // 8 ms twice over
    stream.points[i].start -= 8 * kMs;
    stream.points[i].stop -= 8 * kMs;
  }
  for (const bool clocked : {true, false}) {
    SCOPED_TRACE(clocked ? "clocked" : "--fast");
    const std::string section = Sections(Page({&stream}, clocked)).at(0);
    const size_t charts = clocked ? 2 : 1;
    const std::string marks = Marks(section), legends = Marks(section, true);
    EXPECT_EQ(charts, Occurrences(marks, "<line class=\"gap\""));
    EXPECT_EQ(charts, Occurrences(marks, "<title>gap of 5.000 ms</title>"));
    EXPECT_EQ(charts, Occurrences(legends, "<line class=\"gap\""));
    EXPECT_NE(std::string::npos, section.find("1 gap (orange lines)"));
    // Drawn as FindGaps reports them: 8 ms where a sample starts before the
    // one before it stopped, once FindGaps reports overlaps.
    const size_t overlaps = Occurrences(marks, "<line class=\"overlap\"") / charts;
    EXPECT_NE(std::string::npos, section.find(std::to_string(overlaps) +
                                              (overlaps == 1 ? " overlap " : " overlaps ")));
    EXPECT_EQ(overlaps * charts, Occurrences(marks, "<title>overlap of 8.000 ms</title>"));
    EXPECT_EQ(overlaps > 0 ? charts : 0, Occurrences(legends, "<line class=\"overlap\""));
  }
}

}  // namespace
}  // namespace tacemo::play
