#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <optional>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "object/com_uuids.h"
#include "play_status.h"
#include "stopwatch.h"

namespace tacemo::play {

// {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}: Velostra Tacemo.
extern const CLSID kTacemoClassId;
extern const wchar_t kTacemoName[];

struct FilterFacts {
  std::wstring name;
  CLSID classId;
};

// The media type of the connection into the filter's pin.
struct ConnectedType {
  GUID majorType = GUID_NULL;
  GUID subType = GUID_NULL;
  GUID formatType = GUID_NULL;
  bool hasWaveFormat = false;  // the members below are valid
  WORD formatTag = 0;
  WORD channels = 0;
  DWORD samplesPerSec = 0;
  DWORD avgBytesPerSec = 0;
  WORD blockAlign = 0;
  WORD bitsPerSample = 0;
};

// What the built graph looks like.
struct GraphFacts {
  HRESULT renderResult = S_OK;  // RenderFile's success code: VFW_S_PARTIAL_RENDER and so on
  std::vector<FilterFacts> filters;
  std::vector<std::wstring> audioPath;  // filter names from the source to the renderer
  ConnectedType mediaType;
  REFERENCE_TIME duration = 0;
};

// The run the user asked for, in media time.
struct PlayPlan {
  bool seek = false;  // start and stop go to the graph; otherwise it plays what it has
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;  // the duration unless asked; 0 for media without one
  double rate = 1.0;
  int loops = 1;
  std::optional<REFERENCE_TIME> pauseAt;  // first pass only
  double pauseSeconds = 0;
  std::optional<double> deadlineSeconds;  // on the session's stopwatch
};

struct PassRecord {
  REFERENCE_TIME played = 0;   // media time
  double clockSeconds = 0;     // from IMediaControl::Run to EC_COMPLETE (or the end)
  double expectedSeconds = 0;  // played at the rate, plus the time spent paused
  bool completed = false;      // EC_COMPLETE came
};

struct PauseRecord {
  bool done = false;
  REFERENCE_TIME requestedAt = 0;
  double completeMs = 0;  // from IMediaControl::Pause until GetState gave S_OK
  REFERENCE_TIME positionBefore = 0;
  REFERENCE_TIME positionAfter = 0;
  double pausedSeconds = 0;  // from Pause to the Run that resumed
};

struct EventRecord {
  long code = 0;
  LONG_PTR param1 = 0;
  double atSeconds = 0;  // on the session's stopwatch
};

struct PlayRecord {
  std::vector<PassRecord> passes;
  PauseRecord pause;
  std::vector<EventRecord> events;
  double runBeganSeconds = 0;          // on the session's stopwatch: the first IMediaControl::Run
  double clockSeconds = 0;             // the whole run, pauses and loops included
  std::optional<int> samplesRendered;  // when the filter reports it (IQualProp)
};

// Told about the run as it goes; the progress display.
class PlayObserver {
 public:
  virtual ~PlayObserver() = default;
  virtual void OnProgress(REFERENCE_TIME position, REFERENCE_TIME duration, double elapsedSeconds,
                          int pass, int passes) = 0;
  virtual void OnNote(const std::wstring& line) = 0;
  // How often OnProgress is wanted.
  virtual DWORD ProgressIntervalMs() const = 0;
};

// One filter graph holding Velostra Tacemo, from creation to release. The
// thread that creates it calls everything (a COM apartment thread: waits keep
// its messages flowing).
class GraphSession {
 public:
  explicit GraphSession(const Stopwatch* stopwatch) : stopwatch(stopwatch) {}
  ~GraphSession();
  GraphSession(const GraphSession&) = delete;
  GraphSession& operator=(const GraphSession&) = delete;

  PlayStatus CreateGraph();
  // Creates the filter and adds it before rendering, so that the graph builder
  // tries it first for PCM. modulePath empty: the registered class, through COM.
  PlayStatus AddRenderer(const std::wstring& modulePath);
  PlayStatus Render(const std::wstring& file, GraphFacts* facts);
  // Checks that an audio stream reached the filter and describes the graph.
  PlayStatus Inspect(GraphFacts* facts);
  // Seeks and sets the rate before the first run.
  PlayStatus Prepare(const PlayPlan& plan);
  // The rate the graph reports after Prepare: a source may take a rate and
  // still stream at its own.
  double ReportedRate() const { return reportedRate; }
  // Runs every pass to EC_COMPLETE, or until an error event or the deadline.
  PlayStatus Play(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record);
  // Stops the graph and releases it, then the directly loaded module.
  void Close();

 private:
  PlayStatus Seek(const PlayPlan& plan);
  REFERENCE_TIME CurrentPosition(REFERENCE_TIME fallback);
  // Waits up to timeoutMs for a graph event, keeping messages flowing.
  void WaitForEvent(DWORD timeoutMs);
  // Takes every queued event; tells which of them ended the pass or the run.
  PlayStatus DrainEvents(PlayRecord* record, bool* completed);
  PlayStatus PauseAndHold(const PlayPlan& plan, PlayObserver* observer, PlayRecord* record,
                          bool* completed);
  PlayStatus CreateFromModule(const std::wstring& modulePath, IBaseFilter** filter);

  const Stopwatch* const stopwatch;  // not owned
  Microsoft::WRL::ComPtr<IGraphBuilder> graph;
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEventEx> events;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  Microsoft::WRL::ComPtr<IBaseFilter> renderer;
  HMODULE module = nullptr;  // --module: loaded here, freed after the graph
  bool running = false;
  double reportedRate = 1.0;
};

// Whether the position stayed put while the graph was paused.
bool PositionHeld(const PauseRecord& pause);

// "EC_COMPLETE" and the like; null for a code it does not know.
const wchar_t* EventName(long code);

// The path of the .ax file that holds the registered class, from the registry;
// empty when it is not registered.
std::wstring RegisteredModulePath();

}  // namespace tacemo::play
