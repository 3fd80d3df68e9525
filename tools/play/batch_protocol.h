#pragma once

#include <string>

#include "batch.h"

namespace tacemo::play {

// The lines a player and its workers exchange over their pipes, in UTF-8.
//
// A request, player to worker, is one line: the file's number, then its three
// names, each as the hexadecimal of its UTF-8 bytes ("-" when empty), so that
// no name can break the line.
//
// The worker answers with the file's report lines, as a run of one file in a
// run of many writes them, then an end mark: a line starting with kEndMark
// that gives the exit code and the media seconds played. A worker that dies
// mid-file leaves what it wrote and no mark.
constexpr char kEndMark = '\x1E';

std::string EncodeRequest(int fileNumber, const MediaInput& input);
bool DecodeRequest(const std::string& line, int* fileNumber, MediaInput* input);

std::string EncodeEnd(const FileOutcome& outcome);

// Looks for the end mark at a line's start in bytes: on success, *reportBytes
// is how many bytes come before it, *usedBytes how many up to the mark's line
// end, and *outcome what it says.
bool FindEnd(const std::string& bytes, size_t* reportBytes, size_t* usedBytes,
             FileOutcome* outcome);

}  // namespace tacemo::play
