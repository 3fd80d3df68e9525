#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tacemo::testing {

// What a finished program left behind.
struct ToolRun {
  DWORD exitCode = 0;
  bool timedOut = false;  // it was still running at the limit and was ended
  bool interruptSent = false;
  double seconds = 0;  // clock time from start to exit
  std::string out;     // standard output, as written (UTF-8 from the player)
  std::string err;
};

// Runs program with args (each quoted as needed) as a user would, standard
// output and error going to files and standard input reading nothing; ends it
// after timeoutMs. A program that cannot be started fails the calling test.
ToolRun RunTool(const std::wstring& program, const std::vector<std::wstring>& args,
                DWORD timeoutMs);

// The same, with standard input reading these bytes.
ToolRun RunToolWithInput(const std::wstring& program, const std::vector<std::wstring>& args,
                         DWORD timeoutMs, const std::string& input);

// The same, with the program on this process's console (made if there is
// none): once its standard output holds readyText, Ctrl-C goes to the
// console, as when a user presses it; this process swallows its own.
// ToolRun::interruptSent tells whether the event went out.
ToolRun RunToolAndInterrupt(const std::wstring& program, const std::vector<std::wstring>& args,
                            DWORD timeoutMs, const char* readyText);

// A file next to the running test program: the build directory also holds the
// module and the tools.
std::wstring BuildFile(const wchar_t* name);

// The lines of text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tacemo::testing
