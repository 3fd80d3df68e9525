#pragma once

#include <windows.h>

#include <string>

#include "object/critical_lock.h"
#include "output_file.h"
#include "sample_sink.h"

namespace tacemo::play {

// The CSV file --timeline writes: the header line, then what each stream's
// TimelineSink hands it, in chunks. Streams run on threads of their own, so
// the chunks of two streams interleave; each line names its stream. Written
// whole or not at all (see OutputFile).
class TimelineFile {
 public:
  explicit TimelineFile(const std::wstring& path) : path(path), file(path) {}
  TimelineFile(const TimelineFile&) = delete;
  TimelineFile& operator=(const TimelineFile&) = delete;

  // Creates the temporary file and writes the header line.
  HRESULT Open() EXCLUDES(lock);
  // Whole lines, UTF-8. The first failure sticks.
  void Append(const std::string& lines) EXCLUDES(lock);
  // Puts the file in place; the first failure's result (nothing of the
  // path is left then), or S_OK.
  HRESULT Close() EXCLUDES(lock);
  const std::wstring& Path() const { return path; }

  static const char kHeader[];

 private:
  const std::wstring path;
  CriticalLock lock;
  OutputFile file GUARDED_BY(lock);
};

// One stream's lines of the timeline: a line per rendered sample, and one per
// type change, flush, end of stream and unscheduled sample. Calls: see
// SampleSink; Flush on the main thread once the observer is cleared.
class TimelineSink : public SampleSink {
 public:
  TimelineSink(TimelineFile* file, int stream) : file(file), stream(stream) {}

  void OnType(const AM_MEDIA_TYPE& type) override;
  void OnSample(const SampleView& sample) override;
  void OnFlush() override;
  void OnEndOfStream() override;
  void OnUnscheduled(const TACEMO_SAMPLE_INFO& sample) override;
  // Hands the lines still buffered to the file.
  void Flush();

 private:
  void Line(const char* event, const std::string& rest);

  TimelineFile* const file;  // not owned
  const int stream;
  std::string buffer;  // lines not yet handed to the file
};

// A field as CSV needs it: quoted, its quotes doubled, when it holds a comma,
// a quote or a line end.
std::string CsvField(const std::string& text);

// 100 ns units as milliseconds with the four decimals that keep them exact.
std::string Milliseconds(REFERENCE_TIME time);

}  // namespace tacemo::play
