/*
 * Formats each event of a stream as a CSV line of ten fields and gathers the lines in the sink's
 * own buffer, without a lock. Full chunks go to the shared TimelineFile, whose lock keeps the
 * chunks of different streams whole. TimelineFile::Open has to come first, so that the header
 * leads, and each sink's Flush before TimelineFile::Close, or its last lines are missing.
 */
#include "timeline_sink.h"

#include <mmreg.h>
#include <uuids.h>

#include <cstdio>

#include "object/result.h"

namespace tacemo::play {

namespace {

// Lines gather in a stream's buffer and go to the file in chunks this large:
// one write per chunk instead of one per sample.
constexpr size_t kChunkBytes = 64 * 1024;

std::string Flags(DWORD flags) {
  std::string text;
  const auto add = [&text](const char* word) {
    if (!text.empty()) text += ' ';
    text += word;
  };
  // This word marks a flag that is absent, the others flags that are set.
  if (!(flags & TACEMO_SAMPLE_TIME_VALID)) add("no-time");
  if (flags & TACEMO_SAMPLE_DISCONTINUITY) add("discontinuity");
  if (flags & TACEMO_SAMPLE_TYPE_CHANGED) add("type-change");
  if (flags & TACEMO_SAMPLE_PREROLL) add("preroll");
  return text;
}

std::string DescribeType(const AM_MEDIA_TYPE& type) {
  // A WAVEFORMAT is enough here: it holds all that is printed except the bit depth, which shows as
  // 0 when the block is too short for it.
  if (!IsEqualGUID(type.formattype, FORMAT_WaveFormatEx) || type.pbFormat == nullptr ||
      type.cbFormat < sizeof(WAVEFORMAT)) {
    return "no wave format";
  }
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  char text[160];
  snprintf(text, sizeof(text), "format 0x%04X, %lu Hz, %u channel%s, %u-bit", format->wFormatTag,
           static_cast<unsigned long>(format->nSamplesPerSec), format->nChannels,
           format->nChannels == 1 ? "" : "s",
           type.cbFormat >= sizeof(PCMWAVEFORMAT) ? format->wBitsPerSample : 0);
  return text;
}

}  // namespace

const char TimelineFile::kHeader[] =
    "stream,event,index,start_ms,stop_ms,bytes,arrival_late_ms,release_late_ms,flags,detail\n";

HRESULT TimelineFile::Open() {
  LockHolder holder(&lock);
  RETURN_IF_FAILED(file.Open());
  return file.Write(kHeader, sizeof(kHeader) - 1);
}

void TimelineFile::Append(const std::string& lines) {
  LockHolder holder(&lock);
  // The result is dropped here because the file keeps its first failure, which Close returns.
  if (!lines.empty()) file.Write(lines.data(), lines.size());
}

HRESULT TimelineFile::Close() {
  LockHolder holder(&lock);
  return file.Commit();
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Milliseconds(REFERENCE_TIME time) {
  // Negating as unsigned also holds for the lowest value, which has no positive counterpart. The
  // sign is written apart because -5 divided by 10000 is 0 and would lose it: -5 gives -0.0005.
  const unsigned long long magnitude = time < 0 ? 0ull - static_cast<unsigned long long>(time)
                                                : static_cast<unsigned long long>(time);
  char text[40];
  snprintf(text, sizeof(text), "%s%llu.%04llu", time < 0 ? "-" : "", magnitude / 10000,
           magnitude % 10000);
  return text;
}

void TimelineSink::Line(const char* event, const std::string& rest) {
  buffer += std::to_string(stream);
  buffer += ',';
  buffer += event;
  buffer += ',';
  buffer += rest;
  buffer += '\n';
  // Checked after the line end, so a chunk holds whole lines only and another stream's chunk
  // cannot split one.
  if (buffer.size() >= kChunkBytes) Flush();
}

void TimelineSink::OnType(const AM_MEDIA_TYPE& type) {
  // The seven commas leave index to flags empty and put the description in the last field. It
  // holds commas itself, so CsvField quotes it.
  Line("type", ",,,,,,," + CsvField(DescribeType(type)));
}

void TimelineSink::OnSample(const SampleView& sample) {
  const TACEMO_SAMPLE_INFO& info = *sample.info;
  const bool timed = (info.flags & TACEMO_SAMPLE_TIME_VALID) != 0;
  const bool clocked = !(info.flags & TACEMO_SAMPLE_NO_CLOCK);
  std::string rest = std::to_string(sample.index) + ',';
  rest += timed ? Milliseconds(info.start) : std::string();
  rest += ',';
  rest += info.flags & TACEMO_SAMPLE_STOP_VALID ? Milliseconds(info.stop) : std::string();
  rest += ',' + std::to_string(info.length) + ',';
  // Without a clock both lateness fields stay empty, since a 0 would read as exactly on time.
  if (clocked && sample.arrivalLate) rest += Milliseconds(*sample.arrivalLate);
  rest += ',';
  if (clocked && timed) rest += Milliseconds(info.releaseTime - info.start);
  rest += ',' + CsvField(Flags(info.flags)) + ',';
  Line("sample", rest);
}

void TimelineSink::OnFlush() { Line("flush", ",,,,,,,"); }

void TimelineSink::OnEndOfStream() { Line("end", ",,,,,,,"); }

void TimelineSink::OnUnscheduled(const TACEMO_SAMPLE_INFO& info) {
  // The index stays empty, as only rendered samples are numbered, and so do both lateness fields.
  std::string rest = ",";
  rest += info.flags & TACEMO_SAMPLE_TIME_VALID ? Milliseconds(info.start) : std::string();
  rest += ',';
  rest += info.flags & TACEMO_SAMPLE_STOP_VALID ? Milliseconds(info.stop) : std::string();
  rest += ',' + std::to_string(info.length) + ",,," + CsvField(Flags(info.flags)) + ',';
  Line("unscheduled", rest);
}

void TimelineSink::Flush() {
  file->Append(buffer);
  buffer.clear();
}

}  // namespace tacemo::play
