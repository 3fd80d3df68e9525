/*
 * Carries the outputs asked for (MD5 digests, WAV files, timeline, HTML report) from opening to a
 * last check on disk. OpenFiles creates what can be named before the streams are known, Attach
 * gives each audio path an observer with the requested sinks, and Finish completes them after the
 * run. streams follows the order of facts.audioPaths, and Finish and WriteReport rely on that
 * index to match streams with facts, records and digests. A failure of the run itself takes
 * precedence over an output's in what Finish returns.
 */
#include "play_outputs.h"

#include <uuids.h>

#include "html_report.h"
#include "output_paths.h"
#include "play_time.h"

namespace tacemo::play {

namespace {

PlayStatus CannotWrite(const wchar_t* what, const std::wstring& path, HRESULT hr) {
  return PlayStatus::Fail(ExitCode::kOutputFailed, std::wstring(L"cannot write ") + what + L" to " +
                                                       path + L": " + DescribeOutputResult(hr));
}

// A directory in the file's place counts as a failure too. The attributes call has then succeeded
// and left no error to describe, so ERROR_DIRECTORY is given instead.
PlayStatus CheckInPlace(const wchar_t* what, const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return PlayStatus::Success();
  }
  return PlayStatus::Fail(ExitCode::kOutputFailed,
                          std::wstring(what) + L" " + path + L" is gone after the run (" +
                              DescribeOutputResult(attributes == INVALID_FILE_ATTRIBUTES
                                                       ? HRESULT_FROM_WIN32(GetLastError())
                                                       : HRESULT_FROM_WIN32(ERROR_DIRECTORY)) +
                              L")");
}

// Gives for example "PCM, 48000 Hz, 2 channels, 16-bit", or the subtype alone when the type has no
// wave format to read the numbers from.
std::wstring DescribeFormat(const ConnectedType& type) {
  std::wstring text = type.subType == MEDIASUBTYPE_PCM          ? L"PCM"
                      : type.subType == MEDIASUBTYPE_IEEE_FLOAT ? L"IEEE float"
                                                                : L"another subtype";
  if (type.hasWaveFormat) {
    text += L", " + std::to_wstring(type.samplesPerSec) + L" Hz, " +
            std::to_wstring(type.channels) + (type.channels == 1 ? L" channel, " : L" channels, ") +
            std::to_wstring(type.bitsPerSample) + L"-bit";
  }
  return text;
}

}  // namespace

// Stops at the first output that cannot be opened, so a bad path comes to light before a stream is
// attached.
PlayStatus PlayOutputs::OpenFiles() {
  if (!request.timeline.empty()) {
    timeline = std::make_unique<TimelineFile>(request.timeline);
    const HRESULT hr = timeline->Open();
    if (FAILED(hr)) return CannotWrite(L"the timeline", request.timeline, hr);
  }
  if (!request.write.empty()) {
    // Only the first stream's WAV can be opened here, since the number of streams comes with the
    // facts passed to Attach. It waits in firstWav until then.
    firstWav = std::make_unique<WavSink>(StreamOutputPath(request.write, 1));
    const HRESULT hr = firstWav->Open();
    if (FAILED(hr)) return CannotWrite(L"the WAV file", firstWav->Path(), hr);
  }
  if (!request.report.empty()) {
    reportFile = std::make_unique<OutputFile>(request.report);
    const HRESULT hr = reportFile->Open();
    if (FAILED(hr)) return CannotWrite(L"the report", request.report, hr);
  }
  return PlayStatus::Success();
}

PlayStatus PlayOutputs::Attach(PlayGraph* graph, const GraphFacts& facts) {
  if (!Any()) return PlayStatus::Success();
  for (size_t i = 0; i < facts.audioPaths.size(); ++i) {
    // The stream's number in the file, used for the timeline and messages. It can differ from i +
    // 1, which names the WAV: a lone path for stream 3 is still written to FILE.wav.
    const int number = facts.audioPaths[i].stream;
    Stream stream;
    stream.observer = std::make_unique<StreamObserver>();
    if (request.md5) {
      stream.md5 = std::make_unique<Md5Sink>();
      const HRESULT hr = stream.md5->Open();
      if (FAILED(hr)) {
        return PlayStatus::Fail(ExitCode::kFailure, L"the platform's MD5 (CNG) is not available (" +
                                                        DescribeResult(hr) + L")");
      }
      stream.observer->AddSink(stream.md5.get());
    }
    if (!request.write.empty()) {
      // By its place among the paths played, so that one stream gives FILE.wav.
      if (firstWav) {
        // The move leaves firstWav empty. Later paths therefore open their own file below, and
        // Finish can tell from it whether a stream ever took the WAV over.
        stream.wav = std::move(firstWav);
      } else {
        // The second path has i = 1 and so asks for the name of number 2, FILE-2.wav.
        const std::wstring path = StreamOutputPath(request.write, static_cast<int>(i) + 1);
        stream.wav = std::make_unique<WavSink>(path);
        const HRESULT hr = stream.wav->Open();
        if (FAILED(hr)) return CannotWrite(L"the WAV file", path, hr);
      }
      stream.observer->AddSink(stream.wav.get());
    }
    if (timeline) {
      stream.timeline = std::make_unique<TimelineSink>(timeline.get(), number);
      stream.observer->AddSink(stream.timeline.get());
    }
    if (reportFile) {
      stream.report = std::make_unique<ReportSink>();
      stream.observer->AddSink(stream.report.get());
    }
    // Stored before Observe, so that Finish still completes these sinks if observing fails. The
    // observer and sinks live on the heap, so the raw pointers given out stay good when the vector
    // grows and moves its entries.
    streams.push_back(std::move(stream));
    const HRESULT hr = graph->Observe(i, streams.back().observer.get());
    // Told apart from other failures because it concerns the module as a whole, not this stream;
    // hence the different exit code.
    if (hr == E_NOINTERFACE) {
      return PlayStatus::Fail(ExitCode::kModuleUnusable,
                              L"this Tacemo.ax has no sample observer, which --md5, --write, "
                              L"--timeline and --report need");
    }
    if (FAILED(hr)) {
      return PlayStatus::Fail(ExitCode::kFailure, L"cannot observe " +
                                                      StreamLabel(number, facts.audioPaths[i].pin) +
                                                      L" (" + DescribeResult(hr) + L")");
    }
  }
  return PlayStatus::Success();
}

PlayStatus PlayOutputs::Finish(const RunSummary& summary, PlayStatus status) {
  // The first output failure, reported when the run itself passed.
  PlayStatus failure = PlayStatus::Success();
  // Keeps the first failure and lets the work go on, so that one bad output does not stop the
  // others from being completed.
  const auto fail = [&failure](PlayStatus found) {
    if (failure.Ok()) failure = std::move(found);
  };
  // Created, but no stream reached it: the run failed before.
  if (firstWav) firstWav->Finish(false);
  const GraphFacts* facts = summary.facts;
  for (size_t i = 0; i < streams.size(); ++i) {
    Stream& stream = streams[i];
    // After an early failure the facts may be missing or shorter than streams; the label then
    // falls back on the position.
    const std::wstring label =
        facts != nullptr && i < facts->audioPaths.size()
            ? StreamLabel(facts->audioPaths[i].stream, facts->audioPaths[i].pin)
            : L"audio stream " + std::to_wstring(i + 1);
    if (stream.md5) {
      // Pushed even when empty, which marks a failed hash, so that digests[i] keeps belonging to
      // streams[i] for the report.
      digests.push_back(stream.md5->Finish());
      if (digests.back().empty()) {
        fail(PlayStatus::Fail(ExitCode::kFailure, L"hashing " + label + L" failed (" +
                                                      DescribeResult(stream.md5->Result()) + L")"));
      }
    }
    // Finish returning false is not enough to count as a failure: it must come with a reason in
    // Failure(). The run's status is passed in, so a failed run is known to the sink.
    if (stream.wav && !stream.wav->Finish(status.Ok()) && !stream.wav->Failure().empty()) {
      fail(PlayStatus::Fail(ExitCode::kOutputFailed, L"--write: " + label + L": " +
                                                         stream.wav->Failure() + L"; " +
                                                         stream.wav->Path() + L" not kept"));
    }
    // The sinks share one timeline file, so they must be flushed before it is closed below.
    if (stream.timeline) stream.timeline->Flush();
  }
  if (timeline) {
    const HRESULT hr = timeline->Close();
    if (FAILED(hr)) fail(CannotWrite(L"the timeline", timeline->Path(), hr));
  }
  // Comes after the loop because the page shows the digests collected there.
  if (reportFile) fail(WriteReport(summary, status));
  // The end of the run: each output is where it was asked for, or the run
  // says so.
  if (failure.Ok()) {
    for (const Stream& stream : streams) {
      // Checked only after a run that passed, since otherwise the sink was told of the failure and
      // its file need not be there.
      if (stream.wav && status.Ok()) fail(CheckInPlace(L"the WAV file", stream.wav->Path()));
    }
    if (timeline) fail(CheckInPlace(L"the timeline", timeline->Path()));
    if (reportFile) fail(CheckInPlace(L"the report", request.report));
  }
  return status.Ok() ? failure : status;
}

// Gathers pointers into streams and summary rather than copies, so both must stay unchanged until
// FormatHtmlReport has returned. Parts of the summary may be null after an early failure; the
// matching fields are then left at their defaults.
PlayStatus PlayOutputs::WriteReport(const RunSummary& summary, const PlayStatus& status) {
  HtmlReportInput input;
  input.file = summary.unixFile.empty() ? summary.file : summary.unixFile;
  input.result = ExitCodeName(status.code);
  if (!status.Ok()) input.result += L": " + status.message;
  // Without a plan the run counts as clocked, the normal case when --fast is not given.
  input.clocked = summary.plan == nullptr || !summary.plan->fast;
  if (const PlayRecord* record = summary.record) {
    // Adds up the passes, so with --loop 3 over a 10 s range, played in full, this comes to 30 s.
    for (const PassRecord& pass : record->passes) input.playedSeconds += ToSeconds(pass.played);
    input.clockSeconds = record->clockSeconds;
  }
  for (size_t i = 0; i < streams.size(); ++i) {
    HtmlStream stream;
    if (summary.facts != nullptr && i < summary.facts->audioPaths.size()) {
      const AudioPathFacts& path = summary.facts->audioPaths[i];
      stream.label = StreamLabel(path.stream, path.pin);
      stream.format = DescribeFormat(path.mediaType);
    }
    stream.samples = streams[i].report ? &streams[i].report->Stream() : nullptr;
    if (summary.record != nullptr && i < summary.record->paths.size() &&
        summary.record->paths[i].HasStats()) {
      stream.stats = &summary.record->paths[i].stats;
    }
    // digests is empty without --md5, so the bound is tested before the index is used.
    if (i < digests.size()) stream.md5 = digests[i];
    input.streams.push_back(stream);
  }
  const std::string page = FormatHtmlReport(input);
  reportFile->Write(page.data(), page.size());
  const HRESULT hr = reportFile->Commit();
  if (FAILED(hr)) return CannotWrite(L"the report", request.report, hr);
  return PlayStatus::Success();
}

}  // namespace tacemo::play
