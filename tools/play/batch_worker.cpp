// The worker's side of a run of many files (batch.h).

#include <windows.h>

#include <cstdlib>
#include <string>

#include "batch.h"
#include "batch_protocol.h"
#include "interruption.h"

namespace tacemo::play {

namespace {

// Raises the worker's interruption when the player's is raised, until stop is
// set.
class InterruptionRelay {
 public:
  InterruptionRelay(HANDLE playerEvent, Interruption* interruption)
      : playerEvent(playerEvent), own(interruption->Handle()) {
    // Without an event to watch there is no thread, and the destructor then has only stop to
    // close.
    if (playerEvent != nullptr) {
      thread = CreateThread(nullptr, 0, &InterruptionRelay::ThreadMain, this, 0, nullptr);
    }
  }
  // The order matters: stop wakes the thread, the wait lets it finish with this object, and only
  // then may the handle it waits on be closed.
  ~InterruptionRelay() {
    SetEvent(stop);
    if (thread != nullptr) {
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    CloseHandle(stop);
  }
  InterruptionRelay(const InterruptionRelay&) = delete;
  InterruptionRelay& operator=(const InterruptionRelay&) = delete;

 private:
  static DWORD WINAPI ThreadMain(void* self) {
    auto* relay = static_cast<InterruptionRelay*>(self);
    const HANDLE handles[] = {relay->stop, relay->playerEvent};
    // When both events are set the wait reports the lower index, so stop wins and the worker's own
    // event is left alone.
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
      SetEvent(relay->own);
    }
    return 0;
  }

  const HANDLE playerEvent;
  const HANDLE own;
  // Created by its initializer, before the constructor's body starts the thread that waits on it.
  const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
};

// Standard input, a line at a time.
class LineReader {
 public:
  explicit LineReader(HANDLE handle) : handle(handle) {}
  bool Next(std::string* line) {
    for (;;) {
      // One read may bring part of a line or several lines, so the remainder stays in pending for
      // the next call. A last line without a line feed is dropped when input ends.
      const size_t end = pending.find('\n');
      if (end != std::string::npos) {
        *line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return true;
      }
      char buffer[4096];
      DWORD got = 0;
      if (!ReadFile(handle, buffer, sizeof(buffer), &got, nullptr) || got == 0) return false;
      pending.append(buffer, got);
    }
  }

 private:
  const HANDLE handle;
  std::string pending;
};

void WriteAll(HANDLE handle, const std::string& bytes) {
  DWORD written = 0;
  WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int RunBatchWorker(const PlayOptions& options, Interruption* interruption, const PlayInRun& play) {
  const InterruptionRelay relay(reinterpret_cast<HANDLE>(options.batchWorkerEvent), interruption);
  LineReader requests(GetStdHandle(STD_INPUT_HANDLE));
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::string line;
  while (requests.Next(&line)) {
    int fileNumber = 0;
    MediaInput input;
    if (!DecodeRequest(line, &fileNumber, &input)) return static_cast<int>(ExitCode::kUsage);
    const FileOutcome outcome = play(input, fileNumber);
    // The mark must follow the report lines play has written, since the player takes what precedes
    // it as this file's report.
    WriteAll(out, EncodeEnd(outcome));
    // An interrupted file ends the worker's part too.
    if (outcome.code == ExitCode::kInterrupted || outcome.code == ExitCode::kHangUp ||
        outcome.code == ExitCode::kTerminated) {
      break;
    }
  }
  return 0;
}

}  // namespace tacemo::play
