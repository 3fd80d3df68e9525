// The player's watchdog, its end of the process stood in for: a deadline
// moved closer wakes it, a disarmed or destroyed one never fires, and what it
// says names the stage and, with --json, reports.

#include "watchdog.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <new>
#include <string>

#include "play_report.h"
#include "stopwatch.h"

namespace tacemo::play {
namespace {

// Far beyond any wait here, only so that a fault fails instead of hanging.
constexpr DWORD kLimitMs = 30000;

// What a fired watchdog did instead of ending the process.
struct Ended {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  UINT code = 0;
  ~Ended() { CloseHandle(event); }
  static void Record(UINT code, void* self) {
    static_cast<Ended*>(self)->code = code;
    SetEvent(static_cast<Ended*>(self)->event);
  }
};

// A console writing into pipes, read once the watchdog is gone.
class PipedConsole {
 public:
  PipedConsole() {
    CreatePipe(&outRead, &outWrite, nullptr, 1 << 16);
    CreatePipe(&errRead, &errWrite, nullptr, 1 << 16);
    console = new (std::nothrow) Console(outWrite, errWrite, &columns);
  }
  ~PipedConsole() {
    delete console;
    for (HANDLE handle : {outRead, outWrite, errRead, errWrite}) CloseHandle(handle);
  }
  PipedConsole(const PipedConsole&) = delete;
  PipedConsole& operator=(const PipedConsole&) = delete;

  const Console* Get() const { return console; }
  std::string Out() const { return Available(outRead); }
  std::string Err() const { return Available(errRead); }

 private:
  static std::string Available(HANDLE pipe) {
    DWORD size = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &size, nullptr) || size == 0) return "";
    std::string text(size, '\0');
    DWORD got = 0;
    ReadFile(pipe, text.data(), size, &got, nullptr);
    text.resize(got);
    return text;
  }

  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  int columns = 0;
  Console* console = nullptr;
};

// Armed for a minute, then for now: the thread waiting out the minute must
// wake to the change.
TEST(WatchdogTest, ADeadlineMovedCloserFiresAndNamesTheStage) {
  const Stopwatch stopwatch;
  const PipedConsole console;
  Ended ended;
  {
    Watchdog watchdog(&stopwatch, console.Get(), &Ended::Record, &ended);
    watchdog.Arm(60, L"building the graph");
    Sleep(50);  // the thread is waiting on the minute by now, or soon
    watchdog.Arm(0, L"playing");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended.event, kLimitMs));
  }
  EXPECT_EQ(7u, ended.code);
  const std::string err = console.Err();
  EXPECT_EQ(0u, err.find("tacemo-play: timed out after ")) << err;
  EXPECT_NE(std::string::npos, err.find("stopped responding while playing")) << err;
  EXPECT_EQ("", console.Out());  // no report without --json
}

TEST(WatchdogTest, WithJsonItReportsTheTimeOut) {
  const Stopwatch stopwatch;
  const PipedConsole console;
  Ended ended;
  {
    Watchdog watchdog(&stopwatch, console.Get(), &Ended::Record, &ended);
    RunSummary summary;
    summary.file = L"C:\\media\\a.wav";
    watchdog.ReportAsJson(summary);
    watchdog.Arm(0, L"stopping the graph");
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ended.event, kLimitMs));
  }
  const std::string out = console.Out();
  EXPECT_NE(std::string::npos, out.find("\"result\":\"timeout\"")) << out;
  EXPECT_NE(std::string::npos, out.find("a.wav")) << out;
  EXPECT_NE(std::string::npos, out.find("while stopping the graph")) << out;
}

// Disarmed, or destroyed while armed for later: it ends nothing, and its
// destructor returns (it joins its thread).
TEST(WatchdogTest, DisarmedOrDestroyedItNeverFires) {
  const Stopwatch stopwatch;
  const PipedConsole console;
  Ended ended;
  {
    Watchdog watchdog(&stopwatch, console.Get(), &Ended::Record, &ended);
    watchdog.Arm(stopwatch.Seconds() + 3600, L"playing");
  }
  {
    Watchdog watchdog(&stopwatch, console.Get(), &Ended::Record, &ended);
    watchdog.Arm(stopwatch.Seconds() + 3600, L"playing");
    watchdog.Disarm();
    watchdog.Arm(stopwatch.Seconds() + 3600, L"playing");
  }
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ended.event, 0));
  EXPECT_EQ("", console.Err());
}

}  // namespace
}  // namespace tacemo::play
