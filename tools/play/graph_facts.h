#pragma once

// What a graph holding Velostra Tacemo is made of and what a run of it did:
// the facts the builder finds, the plan the runner follows, the records it
// keeps, and the verdicts and names the reports take from them.

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <optional>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "container_facts.h"
#include "object/com_uuids.h"
#include "play_status.h"
#include "tacemo/tacemo.h"

namespace tacemo::play {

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

// What tells an audio stream of the file apart, read from the splitter's
// output pin before any decoder.
struct StreamIdentity {
  std::wstring pinName;
  std::wstring pinId;             // IPin::QueryId; under Wine the same as the name
  ConnectedType offered;          // the pin's first type: the compressed format in the file
  std::vector<BYTE> formatBlock;  // that type's format block, as the file gives it
  // The stream's own length from the pin's IMediaSeeking; unset when the pin
  // reports none, and the file's duration stands for it.
  std::optional<REFERENCE_TIME> length;
  // Another audio stream has the same format and length: nothing the platform
  // reports tells the two apart, so their numbers follow its pin order.
  bool alike = false;
  // The pin is a parser's that decodes what it reads (Wine's GStreamer
  // splitter): its type is the decoded audio, not the file's format.
  bool decodedBySplitter = false;
  // The subtype of the byte stream the parser took (MEDIASUBTYPE_WAVE and the
  // like); GUID_NULL when the source offered none. Not part of the order.
  GUID byteStream = GUID_NULL;
};

// The order streams are numbered in: by what the file says of each (its
// compressed format, then its length), since the platform names and lists a
// splitter's pins in the order its parser happens to find the streams, which
// changes between runs. Streams alike in all of it keep the pins' order.
bool StreamOrderLess(const StreamIdentity& a, const StreamIdentity& b);
// Whether a and b are alike in everything StreamOrderLess reads of the file.
bool SameInFile(const StreamIdentity& a, const StreamIdentity& b);

// Whether --md5 of the stream is expected to give the same digest in every
// run on this platform, from the format the file's parser reports for it:
// false for codecs whose decoders here start from state left by the parser's
// own look at the stream, true for formats decoded exactly, unset where the
// format does not tell (md5_repeat.cpp).
std::optional<bool> DigestRepeats(const StreamIdentity& identity);
// The same, and where the parser reported decoded audio, from the codec the
// file's header names for its tracks.
std::optional<bool> DigestRepeats(const StreamIdentity& identity, const ContainerFacts& container);

// One audio stream rendered into its own Velostra Tacemo instance.
struct AudioPathFacts {
  int stream = 0;    // 1-based among the file's audio streams, in StreamOrderLess order
  std::wstring pin;  // the output pin the stream comes from
  StreamIdentity identity;
  std::vector<std::wstring> filters;  // names from the source to the renderer
  ConnectedType mediaType;            // as connected into the renderer's pin
};

// A stream of the file that is not played: video, text, an audio stream the
// platform cannot decode, or one --stream left out.
struct SkippedStreamFacts {
  int stream = 0;  // 1-based among the audio streams; 0 for other kinds
  std::wstring pin;
  GUID majorType = GUID_NULL;
  GUID subType = GUID_NULL;
  std::wstring reason;
  std::optional<StreamIdentity> identity;  // audio streams only
};

// What the built graph looks like.
struct GraphFacts {
  // S_OK when every stream of the file was rendered; VFW_S_PARTIAL_RENDER when
  // some (video, say) were left unconnected on purpose or failed.
  HRESULT renderResult = S_OK;
  std::vector<FilterFacts> filters;
  std::vector<AudioPathFacts> audioPaths;
  std::vector<SkippedStreamFacts> skipped;
  int audioStreams = 0;  // every audio stream the file has, rendered or not
  REFERENCE_TIME duration = 0;
  ContainerFacts container;  // what the file's own header says
};

// The run the user asked for, in media time.
struct PlayPlan {
  bool seek = false;  // start and stop go to the graph; otherwise it plays what it has
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;  // the duration unless asked; 0 for media without one
  REFERENCE_TIME duration = 0;
  double rate = 1.0;
  int loops = 1;
  std::optional<REFERENCE_TIME> pauseAt;  // first pass only
  double pauseSeconds = 0;
  std::optional<double> deadlineSeconds;  // on the runner's stopwatch
  // The graph runs with no reference clock: nothing paces the samples, so no
  // pass has an expected end and no sample is ever late.
  bool fast = false;
};

struct PassRecord {
  REFERENCE_TIME played = 0;   // media time
  double clockSeconds = 0;     // from IMediaControl::Run to EC_COMPLETE (or the end)
  double expectedSeconds = 0;  // played at the rate, plus the time spent paused
  bool completed = false;      // EC_COMPLETE came
  bool clocked = true;         // a reference clock ran: expectedSeconds means something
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
  double atSeconds = 0;  // on the runner's stopwatch
};

// What one renderer consumed, read at the end of each pass (its counters
// restart when the graph stops) and summed over the passes.
struct PathRecord {
  std::optional<long long> framesDrawn;  // IQualProp
  // ITacemoRendererStats; E_NOINTERFACE from a module without it.
  HRESULT statsResult = E_NOINTERFACE;
  TACEMO_RENDERER_STATS stats = {};  // summed; lateness figures: the worst pass's
  bool HasStats() const { return SUCCEEDED(statsResult); }
};

struct PlayRecord {
  std::vector<PassRecord> passes;
  PauseRecord pause;
  std::vector<EventRecord> events;
  double runBeganSeconds = 0;  // on the runner's stopwatch: the first IMediaControl::Run
  double clockSeconds = 0;     // the whole run, pauses and loops included
  std::optional<long long> samplesRendered;  // over every path, when the filters report it
  std::vector<PathRecord> paths;             // one per GraphFacts::audioPaths entry
};

// Where the run is, for the progress display.
struct Progress {
  REFERENCE_TIME position = 0;
  REFERENCE_TIME duration = 0;
  double elapsedSeconds = 0;  // clock time since the first IMediaControl::Run
  int pass = 1;
  int passes = 1;
  bool paused = false;
};

// Told about the run as it goes; the progress display.
class PlayObserver {
 public:
  virtual ~PlayObserver() = default;
  virtual void OnProgress(const Progress& progress) = 0;
  virtual void OnNote(const std::wstring& line) = 0;
  // How often OnProgress is wanted.
  virtual DWORD ProgressIntervalMs() const = 0;
};

// What a stream's length is known as, for the verdict.
enum class LengthBasis {
  kTrack,    // its own: a pin that reports it, or the file's header
  kFile,     // the file's duration, which only this stream can account for
  kUnknown,  // nothing known: the file's duration may be another stream's
};
const wchar_t* LengthBasisName(LengthBasis basis);  // "track", "file", "unknown"

struct LengthJudgement {
  LengthBasis basis = LengthBasis::kUnknown;
  std::optional<REFERENCE_TIME> length;  // what the stream is judged against
  // Judged to within one of its samples; otherwise the length is the
  // platform's estimate and the looser bound applies.
  bool exact = false;
};

// For each audio path, the length it is judged against. The platform gives
// Matroska, WebM and MP4 pins the file's duration, so a stream's own length
// comes from a pin that reports one of its own, else from the file's header,
// else, where every stream of the file is a played audio stream, the file's
// duration is the length of one of them: the one that rendered the most.
// Where lengths cannot be told apart by format, they go to the streams so that
// a loss is claimed only when no way of matching them explains the figures.
std::vector<LengthJudgement> JudgeLengths(const PlayPlan& plan, double graphRate,
                                          const GraphFacts& facts, const PlayRecord& record);

// After a run that reached EC_COMPLETE, kEndedEarly when:
// - no audio path rendered a sample, whatever the duration says;
// - the reference clock would not schedule some samples of a path, so that
//   they were released unrendered;
// - a path sent no end of stream;
// - an audio path rendered less of its stream than the range played (at the
//   rate the graph ran) of the length JudgeLengths gives it: by more than one
//   of its samples where that length is exact, by more than 10% or 0.5 s,
//   whichever is larger, where it is the platform's estimate.
// With failOnLate, kLate when a sample reached a renderer after its due time.
// Success when the figures are unavailable.
PlayStatus JudgeRendered(const PlayPlan& plan, double graphRate, const GraphFacts& facts,
                         const PlayRecord& record, bool failOnLate);

// The media time of the range that a stream of this length covers in the
// passes played: the range's end is the stream's own when it is shorter.
REFERENCE_TIME StreamPlayed(const PlayPlan& plan, const std::optional<REFERENCE_TIME>& length,
                            const std::vector<PassRecord>& passes);

// Whether the statistics carry samplesUnscheduled: a module built before it
// fills less of the size-versioned structure.
bool HasUnscheduled(const TACEMO_RENDERER_STATS& stats);

// "audio stream 2 (pin "Stream 01")": how messages name a stream.
std::wstring StreamLabel(int stream, const std::wstring& pin);

// Whether the position stayed put while the graph was paused.
bool PositionHeld(const PauseRecord& pause);

// "video", "audio", "text" and the like, for a stream of this major type.
const wchar_t* StreamKindName(const GUID& majorType);

// "EC_COMPLETE" and the like; null for a code it does not know.
const wchar_t* EventName(long code);

// The path of the .ax file that holds the registered class, from the registry;
// empty when it is not registered.
std::wstring RegisteredModulePath();

}  // namespace tacemo::play
