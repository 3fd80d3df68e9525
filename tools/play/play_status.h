#pragma once

#include <windows.h>

#include <string>

namespace tacemo::play {

// The player's exit codes. Each failure a user can act on has its own code, so
// that scripts can tell them apart without reading the message.
enum class ExitCode : int {
  kComplete = 0,        // the graph ran to EC_COMPLETE
  kFailure = 1,         // anything else: COM, the graph manager, a refused seek or rate
  kUsage = 2,           // bad command line or option value
  kFileNotFound = 3,    // the media file does not exist or cannot be opened
  kNoAudioPath = 4,     // no audio stream, or none that decodes to PCM for the filter
  kModuleUnusable = 5,  // the filter is not registered, or its module does not load
  kErrorEvent = 6,      // EC_ERRORABORT or another error event while playing
  kTimeout = 7,         // the time-out passed before EC_COMPLETE
  kEndedEarly = 8,      // EC_COMPLETE came, but the filter rendered much less than the range
  kLate = 9,            // --fail-on-late: a sample reached the filter after its due time
  kCrashed = 10,        // an exception no code handled, the platform's included
  // --write, --timeline, --report or standard output: a file that cannot
  // be created, written or put in place, or a stream whose format changed
  // under --write.
  kOutputFailed = 11,
  // Interrupted, each with the code a shell gives for its signal: the report
  // says "interrupted" for all three.
  kHangUp = 129,       // the console or terminal closed (SIGHUP under ./tacemo play)
  kInterrupted = 130,  // Ctrl-C (SIGINT)
  kTerminated = 143,   // log-off, shut-down (SIGTERM under ./tacemo play)
};

// The outcome of one step: kComplete, or a failure with the one line that
// explains it to the user.
struct PlayStatus {
  ExitCode code = ExitCode::kComplete;
  std::wstring message;

  bool Ok() const { return code == ExitCode::kComplete; }
  static PlayStatus Success() { return {}; }
  static PlayStatus Fail(ExitCode code, std::wstring message) { return {code, std::move(message)}; }
};

// "VFW_E_CANNOT_RENDER, 0x80040218" for the results the player meets, the bare
// hexadecimal code for others: the platform's own error text is not available
// everywhere.
std::wstring DescribeResult(HRESULT result);

// A fixed short name for each exit code, used by the JSON report.
const wchar_t* ExitCodeName(ExitCode code);

}  // namespace tacemo::play
