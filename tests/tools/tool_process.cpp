/*
 * Starts a program as a child process with its standard streams redirected to files, and returns
 * what it printed, its exit code and how long it ran. The three Run functions all end in
 * RunProcess, which differs by two arguments: a text to wait for before sending Ctrl+C, and a file
 * for standard input. Output goes to temporary files, so a program that prints a lot can't block
 * on a full pipe, and they are read back whole once it has ended. Failures to set up or start are
 * recorded as gtest failures, and the run so far is returned.
 */
#include "tool_process.h"

#include <gtest/gtest.h>

#include "support/wav_file.h"

namespace tacemo::testing {

using support::ScopedTempFile;

namespace {

// Plain arguments pass unchanged. An empty one becomes a pair of quotes, since it would otherwise
// vanish from the command line. For example, say "hi" becomes "say \"hi\"".
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (const wchar_t c : arg) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

BOOL WINAPI SwallowControlEvent(DWORD) { return TRUE; }

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle(handle) {}
  ~OwnedHandle() {
    if (Valid()) CloseHandle(handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  // Both values count as no handle: CreateFileW reports failure with INVALID_HANDLE_VALUE, while
  // other calls use null.
  bool Valid() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle; }

 private:
  const HANDLE handle;
};

HANDLE CreateInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  // The TRUE makes the handle inheritable; without it the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Sharing for writing is required, because RunProcess also reads the output file while the program
// still has it open to write. A file that can't be opened reads as empty.
std::string ReadWhole(const std::wstring& path) {
  OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string text;
  if (!file.Valid()) return text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    text.append(buffer, read);
  }
  return text;
}

// inputPath: the file standard input reads; NUL when empty.
ToolRun RunProcess(const std::wstring& program, const std::vector<std::wstring>& args,
                   DWORD timeoutMs, const char* readyText, const std::wstring& inputPath) {
  ToolRun run;
  const ScopedTempFile outFile(L"tool-stdout.txt");
  const ScopedTempFile errFile(L"tool-stderr.txt");
  {
    OwnedHandle input(CreateInheritable(inputPath.empty() ? std::wstring(L"NUL") : inputPath,
                                        GENERIC_READ, OPEN_EXISTING));
    OwnedHandle output(CreateInheritable(outFile.Path(), GENERIC_WRITE, CREATE_ALWAYS));
    OwnedHandle error(CreateInheritable(errFile.Path(), GENERIC_WRITE, CREATE_ALWAYS));
    EXPECT_TRUE(output.Valid() && error.Valid()) << "cannot create the output files";
    // EXPECT_TRUE only records the failure, and gtest's ASSERT macros can't be used in a function
    // that returns a value, so the return is explicit.
    if (!output.Valid() || !error.Valid()) return run;

    std::wstring commandLine = Quote(program);
    for (const std::wstring& arg : args) commandLine += L" " + Quote(arg);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = output.Get();
    startup.hStdError = error.Get();
    PROCESS_INFORMATION process = {};
    LARGE_INTEGER frequency, began, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&began);
    if (readyText != nullptr) {
      // The program shares this process's console, made here when there is
      // none (Wine may leave a test a console that is unusable until freed).
      if (GetConsoleWindow() == nullptr) {
        FreeConsole();
        AllocConsole();
      }
      SetConsoleCtrlHandler(&SwallowControlEvent, TRUE);
    }
    // CreateProcessW may modify the command line, hence the writable buffer. The first TRUE lets
    // the child inherit the three stream handles.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
      ADD_FAILURE() << "cannot start the program (error " << GetLastError() << ")";
      return run;
    }
    OwnedHandle processHandle(process.hProcess);
    OwnedHandle threadHandle(process.hThread);
    if (readyText != nullptr) {
      // Polls the output file: the program writes it as it goes.
      const ULONGLONG giveUp = GetTickCount64() + timeoutMs;
      // The 50 ms wait paces the polling and also ends the loop when the program exits by itself,
      // in which case no interrupt is sent.
      while (GetTickCount64() < giveUp &&
             WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        if (ReadWhole(outFile.Path()).find(readyText) == std::string::npos) continue;
        // To every process of the console: this one swallows it.
        run.interruptSent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
        EXPECT_TRUE(run.interruptSent) << "GenerateConsoleCtrlEvent: error " << GetLastError();
        break;
      }
    }
    // The timeout counts afresh here, after any time spent polling above.
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0) {
      run.timedOut = true;
      TerminateProcess(process.hProcess, 255);
      // Termination is asynchronous: without this wait the exit code could still read as
      // STILL_ACTIVE.
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    QueryPerformanceCounter(&ended);
    // Only once the program is gone: the event reaches the handlers late.
    if (readyText != nullptr) SetConsoleCtrlHandler(&SwallowControlEvent, FALSE);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    // The cast comes before the division to keep fractions: 25,000,000 ticks at 10,000,000 per
    // second give 2.5.
    run.seconds = static_cast<double>(ended.QuadPart - began.QuadPart) / frequency.QuadPart;
  }
  run.out = ReadWhole(outFile.Path());
  run.err = ReadWhole(errFile.Path());
  return run;
}

}  // namespace

ToolRun RunTool(const std::wstring& program, const std::vector<std::wstring>& args,
                DWORD timeoutMs) {
  return RunProcess(program, args, timeoutMs, nullptr, L"");
}

ToolRun RunToolWithInput(const std::wstring& program, const std::vector<std::wstring>& args,
                         DWORD timeoutMs, const std::string& input) {
  // Declared outside the block so that it outlives the run, while the block closes the writing
  // handle first: that handle shares nothing, so the file could not be opened for the child until
  // then.
  const ScopedTempFile inFile(L"tool-stdin.txt");
  {
    OwnedHandle file(CreateFileW(inFile.Path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    EXPECT_TRUE(file.Valid() && WriteFile(file.Get(), input.data(),
                                          static_cast<DWORD>(input.size()), &written, nullptr))
        << "cannot write standard input's file";
  }
  return RunProcess(program, args, timeoutMs, nullptr, inFile.Path());
}

ToolRun RunToolAndInterrupt(const std::wstring& program, const std::vector<std::wstring>& args,
                            DWORD timeoutMs, const char* readyText) {
  return RunProcess(program, args, timeoutMs, readyText, L"");
}

std::wstring BuildFile(const wchar_t* name) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  // Keeps the test program's own directory with its trailing separator. With no separator, npos +
  // 1 wraps to 0 and only the name remains.
  path.resize(path.find_last_of(L"\\/") + 1);
  return path + name;
}

// Accepts both line endings and keeps empty lines, but a final newline adds no extra one:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

}  // namespace tacemo::testing
