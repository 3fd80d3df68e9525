// The progress bar on a terminal that is resized while it is drawn: each
// redraw must leave the bar's line showing the new drawing alone, with
// nothing of the one before at its end, and never wrap. The terminal here
// behaves as tmux and xterm do: a carriage return reaches the start of the
// row the cursor is on, a line wider than the terminal wraps onto more rows,
// and a resize re-wraps every line to the new width (a widened terminal joins
// a wrapped line's rows back into one).

#include <windows.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "graph_facts.h"
#include "play_report.h"

namespace tacemo::play {
namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

// A terminal's screen as its lines (a wrapped line is one line over several
// rows) and the cursor as an offset into one of them.
class ReflowingTerminal {
 public:
  explicit ReflowingTerminal(int width) : width(width) {}

  void Resize(int newWidth) { width = newWidth; }

  void Write(const std::string& text) {
    for (const char c : text) {
      if (c == '\r') {
        // The start of the cursor's row; right after the last column is
        // written the cursor still stands on that row (the pending wrap).
        const size_t row = offset > 0 && offset % width == 0 ? offset / width - 1 : offset / width;
        offset = row * width;
      } else if (c == '\n') {
        ++line;
        if (line == lines.size()) lines.emplace_back();
        offset = 0;
      } else {
        std::string& current = lines[line];
        if (current.size() <= offset) current.resize(offset + 1, ' ');
        current[offset++] = c;
      }
    }
  }

  // The cursor's line, without trailing blanks.
  std::string CursorLine() const {
    std::string text = lines[line];
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

 private:
  size_t width;
  std::vector<std::string> lines{std::string()};
  size_t line = 0;
  size_t offset = 0;
};

// What the view writes goes through a pipe, read back after each drawing.
class ProgressFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 1 << 20));
    console = std::make_unique<Console>(writer, writer, &columns);
  }
  void TearDown() override {
    CloseHandle(reader);
    CloseHandle(writer);
  }

  std::string Drain() {
    std::string text;
    DWORD available = 0;
    while (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (!ReadFile(reader, chunk.data(), available, &got, nullptr)) break;
      text.append(chunk, 0, got);
    }
    return text;
  }

  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  int columns = 0;
  std::unique_ptr<Console> console;
};

struct Draw {
  int columns;  // the terminal's width for this drawing
  double seconds;
  bool paused;
};

struct ResizeCase {
  const char* name;
  std::vector<Draw> draws;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ProgressResize : public ProgressFixture, public ::testing::WithParamInterface<ResizeCase> {};

TEST_P(ProgressResize, EachRedrawCoversThePreviousAndNeverWraps) {
  const ResizeCase& c = GetParam();
  columns = c.draws.front().columns;
  ProgressView view(console.get(), ProgressMode::kBar, columns, true);
  ReflowingTerminal terminal(columns);
  for (size_t i = 0; i < c.draws.size(); ++i) {
    SCOPED_TRACE("drawing " + std::to_string(i + 1) + " at " + std::to_string(c.draws[i].columns) +
                 " columns");
    columns = c.draws[i].columns;
    terminal.Resize(columns);
    Progress progress;
    progress.position = static_cast<REFERENCE_TIME>(c.draws[i].seconds * kSecond);
    progress.duration = 30 * kSecond;
    progress.elapsedSeconds = c.draws[i].seconds;
    progress.paused = c.draws[i].paused;
    view.OnProgress(progress);
    const std::string written = Drain();
    terminal.Write(written);
    // The drawing itself: what follows its last carriage return or newline.
    std::string drawn = written.substr(written.find_last_of("\r\n") + 1);
    drawn.erase(drawn.find_last_not_of(' ') + 1);
    ASSERT_FALSE(drawn.empty()) << written;
    EXPECT_EQ(terminal.CursorLine(), drawn) << "what the terminal shows on the bar's line";
    EXPECT_LT(terminal.CursorLine().size(), static_cast<size_t>(columns)) << "the bar wraps";
    EXPECT_LE(written.size() - written.find_last_of("\r\n") - 1, static_cast<size_t>(columns - 1))
        << "the drawing, padding included, reaches the last column";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, ProgressResize,
    ::testing::Values(
        ResizeCase{"NarrowAfterWide", {{100, 1, false}, {50, 2, false}, {50, 3, false}}},
        ResizeCase{"WideAfterNarrow",
                   {{100, 1, false}, {50, 2, false}, {50, 3, false}, {120, 4, false}}},
        ResizeCase{"WideFromNarrowStart", {{40, 1, false}, {120, 2, false}}},
        ResizeCase{"NarrowToShortFigures", {{100, 1, false}, {30, 2, false}, {100, 3, false}}},
        ResizeCase{"PausedThenPlaying", {{100, 1, true}, {100, 2, false}, {60, 3, true}}},
        ResizeCase{"NarrowedByOneColumn", {{67, 1, false}, {66, 2, false}, {67, 3, false}}}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tacemo::play
