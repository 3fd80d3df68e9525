#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "report_sink.h"
#include "tacemo/tacemo.h"

namespace tacemo::play {

struct HtmlStream {
  std::wstring label;                            // "audio stream 1 (pin "Stream 01")"
  std::wstring format;                           // the connected format, in words
  const ReportStream* samples = nullptr;         // not owned
  const TACEMO_RENDERER_STATS* stats = nullptr;  // not owned; null when the filter gave none
  std::wstring md5;                              // empty without --md5
};

struct HtmlReportInput {
  std::wstring file;
  std::wstring result;  // "complete", or the failure's name and line
  bool clocked = true;  // false with --fast: nothing was due, so nothing is late
  double playedSeconds = 0;
  double clockSeconds = 0;
  std::vector<HtmlStream> streams;
};

// The page --report writes, UTF-8: self-contained (inline CSS and SVG, a
// content security policy that lets it fetch nothing, and three lines of
// script that only count what was drawn into the root's data-drawn).
std::string FormatHtmlReport(const HtmlReportInput& input);

}  // namespace tacemo::play
