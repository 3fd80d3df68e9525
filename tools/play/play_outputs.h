#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "graph_facts.h"
#include "md5_sink.h"
#include "output_file.h"
#include "play_graph.h"
#include "play_report.h"
#include "play_status.h"
#include "report_sink.h"
#include "stream_observer.h"
#include "timeline_sink.h"
#include "wav_sink.h"

namespace tacemo::play {

// What one file's run is to prove, with its paths already expanded.
struct OutputRequest {
  bool md5 = false;
  std::wstring write;     // --write: the first stream's WAV; empty when not asked
  std::wstring timeline;  // --timeline's CSV
  std::wstring report;    // --report's HTML
  bool Any() const { return md5 || !write.empty() || !timeline.empty() || !report.empty(); }
};

// The observers of one file's run and what they feed: a digest, a WAV, the
// timeline's lines and the report's points per stream. The main thread
// calls everything, in this order: OpenFiles before the graph is built,
// Attach once it is, Finish once the graph has cleared the observers (its
// Close does).
class PlayOutputs {
 public:
  explicit PlayOutputs(OutputRequest request) : request(std::move(request)) {}
  PlayOutputs(const PlayOutputs&) = delete;
  PlayOutputs& operator=(const PlayOutputs&) = delete;

  bool Any() const { return request.Any(); }
  // Creates the timeline, the report and the first stream's WAV, so that a
  // path that cannot be written fails before the graph is built.
  PlayStatus OpenFiles();
  // One observer per audio path, registered before the graph runs; creates
  // the other streams' WAV files.
  PlayStatus Attach(PlayGraph* graph, const GraphFacts& facts);
  // Ends the digests, fixes the WAVs up (or deletes them after a failed
  // run), writes the timeline's last lines and the report, puts each file in
  // place and checks that it is there. Returns status, or kOutputFailed when
  // the run passed but an output could not be made; an output that failed
  // leaves nothing of its path.
  PlayStatus Finish(const RunSummary& summary, PlayStatus status);
  // Per audio path, after Finish; empty without --md5.
  const std::vector<std::wstring>& Digests() const { return digests; }

 private:
  struct Stream {
    std::unique_ptr<StreamObserver> observer;
    std::unique_ptr<Md5Sink> md5;
    std::unique_ptr<WavSink> wav;
    std::unique_ptr<TimelineSink> timeline;
    std::unique_ptr<ReportSink> report;
  };

  PlayStatus WriteReport(const RunSummary& summary, const PlayStatus& status);

  const OutputRequest request;
  std::unique_ptr<TimelineFile> timeline;
  std::unique_ptr<OutputFile> reportFile;
  std::unique_ptr<WavSink> firstWav;  // from OpenFiles until Attach gives it to a stream
  std::vector<Stream> streams;        // one per audio path
  std::vector<std::wstring> digests;
};

}  // namespace tacemo::play
