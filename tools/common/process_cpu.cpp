#include "process_cpu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tacemo::tools {
namespace {

// Reads a whole small file (a /proc entry reports size 0, so read to the end).
bool ReadSmallFile(const std::string& path, std::string* text) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  text->clear();
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    text->append(buffer, got);
  }
  CloseHandle(file);
  return true;
}

// Names of the entries of a directory that are all digits: processes in
// /proc, threads in /proc/<pid>/task.
std::vector<std::string> NumericEntries(const std::string& directory) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  const HANDLE search = FindFirstFileA((directory + "\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const char* name = entry.cFileName;
    if (*name &&
        std::all_of(name, name + strlen(name), [](char c) { return c >= '0' && c <= '9'; })) {
      names.emplace_back(name);
    }
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return names;
}

// "se.sum_exec_runtime   :   1870.503221" (milliseconds) in 100 ns units.
bool ParseRunTime(const std::string& sched, LONGLONG* runTime) {
  const size_t key = sched.find("se.sum_exec_runtime");
  if (key == std::string::npos) return false;
  size_t at = sched.find(':', key);
  if (at == std::string::npos) return false;
  ++at;
  while (at < sched.size() && sched[at] == ' ') ++at;
  LONGLONG wholeMs = 0;
  while (at < sched.size() && sched[at] >= '0' && sched[at] <= '9') {
    wholeMs = wholeMs * 10 + (sched[at++] - '0');
  }
  LONGLONG fraction = 0;  // in 100 ns units: four digits after the point
  if (at < sched.size() && sched[at] == '.') {
    ++at;
    LONGLONG scale = 1000;
    while (at < sched.size() && sched[at] >= '0' && sched[at] <= '9') {
      fraction += (sched[at++] - '0') * scale;
      scale /= 10;
    }
  }
  *runTime = wholeMs * 10000 + fraction;
  return true;
}

}  // namespace

LONGLONG ProcessCpuMeter::CoarseNow() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto value = [](const FILETIME& time) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(time.dwHighDateTime) << 32) |
                                 time.dwLowDateTime);
  };
  return value(kernel) + value(user);
}

ProcessCpuMeter::ProcessCpuMeter(const char* token) {
  if (token && *token) {
    // Wine shows a program's own command line as its Linux command line, the
    // program's path first; a shell or launcher that passed the token on has
    // another first word.
    const std::string needle(token);
    for (const std::string& pid : NumericEntries("Z:\\proc")) {
      std::string commandLine;
      if (!ReadSmallFile("Z:\\proc\\" + pid + "\\cmdline", &commandLine)) continue;
      const std::string first = commandLine.substr(0, commandLine.find('\0'));
      if (commandLine.find(needle) == std::string::npos || first.size() < 4) continue;
      std::string extension = first.substr(first.size() - 4);
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](char c) { return static_cast<char>(c | 0x20); });
      if (extension != ".exe") continue;
      linuxPid = std::strtoul(pid.c_str(), nullptr, 10);
      break;
    }
    // A process whose threads cannot be read is no use: fall back.
    if (linuxPid && FineNow(true) <= 0) linuxPid = 0;
  }
}

LONGLONG ProcessCpuMeter::FineNow(bool withMainThread) const {
  char directory[64];
  std::snprintf(directory, sizeof(directory), "Z:\\proc\\%lu\\task", linuxPid);
  const std::string mainThread = std::to_string(linuxPid);
  LONGLONG total = 0;
  std::string sched;
  for (const std::string& tid : NumericEntries(directory)) {
    if (!withMainThread && tid == mainThread) continue;
    LONGLONG runTime = 0;
    // A thread may exit between the listing and the read: it is skipped.
    if (ReadSmallFile(std::string(directory) + "\\" + tid + "\\sched", &sched) &&
        ParseRunTime(sched, &runTime)) {
      total += runTime;
    }
  }
  return total;
}

LONGLONG ProcessCpuMeter::NowWithoutMainThread() const {
  return linuxPid ? FineNow(false) : CoarseNow();
}

const char* ProcessCpuMeter::Source() const {
  return linuxPid ? "scheduler run time of the process's threads (ns)"
                  : "GetProcessTimes (10 ms ticks under Wine)";
}

}  // namespace tacemo::tools
