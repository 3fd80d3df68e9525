/*
 * Turns requests and end marks into single text lines and back, for both ends of the pipes.
 * EncodeRequest and DecodeRequest must agree on four fields parted by single spaces, and EncodeEnd
 * and FindEnd on one line led by the mark. Both decoders report failure by returning false, and
 * may by then have changed their outputs.
 */
#include "batch_protocol.h"

#include <cstdio>
#include <cstdlib>

#include "utf8_text.h"

namespace tacemo::play {

namespace {

std::string Hex(const std::wstring& text) {
  if (text.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char byte : Utf8(text)) {
    const auto value = static_cast<unsigned char>(byte);
    hex += kDigits[value >> 4];
    hex += kDigits[value & 15];
  }
  return hex;
}

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Accepts what Hex writes and nothing else: "-" gives an empty name, "6162" gives "ab", while an
// empty field, an odd digit count or an uppercase digit fails.
bool FromHex(const std::string& hex, std::wstring* text) {
  text->clear();
  if (hex == "-") return true;
  if (hex.empty() || hex.size() % 2 != 0) return false;
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = Nibble(hex[i]), low = Nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  *text = WideFromUtf8(bytes);
  return true;
}

}  // namespace

std::string EncodeRequest(int fileNumber, const MediaInput& input) {
  return std::to_string(fileNumber) + " " + Hex(input.file) + " " + Hex(input.unixFile) + " " +
         Hex(input.unixName) + "\n";
}

bool DecodeRequest(const std::string& line, int* fileNumber, MediaInput* input) {
  std::string fields[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The last field takes the rest of the line, so a fifth field leaves a space in it, which
    // FromHex refuses.
    const size_t end = i < 3 ? line.find(' ', at) : line.size();
    if (end == std::string::npos) return false;
    fields[i] = line.substr(at, end - at);
    at = end + 1;
  }
  char* end = nullptr;
  const long number = std::strtol(fields[0].c_str(), &end, 10);
  if (fields[0].empty() || *end != '\0' || number < 1) return false;
  *fileNumber = static_cast<int>(number);
  return FromHex(fields[1], &input->file) && FromHex(fields[2], &input->unixFile) &&
         FromHex(fields[3], &input->unixName);
}

std::string EncodeEnd(const FileOutcome& outcome) {
  char line[64];
  snprintf(line, sizeof(line), "%cend %d %.6f\n", kEndMark, static_cast<int>(outcome.code),
           outcome.mediaSeconds);
  return line;
}

bool FindEnd(const std::string& bytes, size_t* reportBytes, size_t* usedBytes,
             FileOutcome* outcome) {
  if (bytes.empty()) return false;
  // The mark counts only as the first byte or right after a line feed. With "ok\n" before the
  // mark, the line feed is at 2, at moves to 3, and the report is those three bytes.
  size_t at = bytes[0] == kEndMark ? 0 : bytes.find(std::string("\n") + kEndMark);
  if (at == std::string::npos) return false;
  if (bytes[at] == '\n') ++at;
  const size_t lineEnd = bytes.find('\n', at);
  // The mark's line is still arriving: the caller keeps its bytes, reads more and asks again.
  if (lineEnd == std::string::npos) return false;
  int code = 0;
  double seconds = 0;
  const std::string line = bytes.substr(at + 1, lineEnd - at - 1);
  if (sscanf(line.c_str(), "end %d %lf", &code, &seconds) != 2) return false;
  outcome->code = static_cast<ExitCode>(code);
  outcome->mediaSeconds = seconds;
  *reportBytes = at;
  *usedBytes = lineEnd + 1;
  return true;
}

}  // namespace tacemo::play
