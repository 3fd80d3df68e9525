/*
 * Runs programs as child processes and turns the way they ended into one exit code; the module's
 * registration goes through regsvr32 this way. The registration helpers only build an argument
 * string and hand it to RunProgram, which waits for a bounded time and reports a failure to start
 * or to end both to the running test and through kNotRun. RunToCompletion stands apart: it plays a
 * graph in the calling process.
 */
#include "registered_module.h"

#include <control.h>
#include <evcode.h>

#include <gtest/gtest.h>
#include <wrl/client.h>

#include "registration_support.h"

namespace tacemo::testing {
namespace {

constexpr DWORD kProgramTimeoutMs = 60000;

std::wstring Regsvr32() {
  wchar_t directory[MAX_PATH] = L"";
#ifdef _WIN64
  GetSystemDirectoryW(directory, MAX_PATH);
#else
  GetSystemWow64DirectoryW(directory, MAX_PATH);  // C:\windows\syswow64
#endif
  return std::wstring(directory) + L"\\regsvr32.exe";
}

}  // namespace

DWORD RunProgram(const std::wstring& program, const std::wstring& arguments) {
  // CreateProcessW may write into its command line, so it gets a buffer of this function's own.
  std::wstring commandLine = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start " << commandLine << ": error " << GetLastError();
    return kNotRun;
  }
  CloseHandle(process.hThread);
  DWORD code = kNotRun;
  const DWORD waited = WaitForSingleObject(process.hProcess, kProgramTimeoutMs);
  if (waited == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    ADD_FAILURE() << commandLine << " has not ended: wait " << waited << ", error "
                  << GetLastError();
    // The result is still kNotRun here, the same code the ended process is given.
    TerminateProcess(process.hProcess, kNotRun);
  }
  CloseHandle(process.hProcess);
  return code;
}

DWORD Register(const std::wstring& module) {
  return RunProgram(Regsvr32(), L"/s \"" + module + L"\"");
}

DWORD Unregister(const std::wstring& module) {
  return RunProgram(Regsvr32(), L"/s /u \"" + module + L"\"");
}

DWORD SwitchStandIn(const std::wstring& module, bool on) {
  // With /n and /i, regsvr32 calls DllInstall with the text after the colon and leaves
  // DllRegisterServer and DllUnregisterServer alone.
  return RunProgram(Regsvr32(),
                    std::wstring(on ? L"/s" : L"/s /u") + L" /n /i:standin \"" + module + L"\"");
}

DWORD SwitchUserStandIn(const std::wstring& module, bool on) {
  return RunProgram(Regsvr32(), std::wstring(on ? L"/s" : L"/s /u") +
                                    L" /n \"/i:standin user\" \"" + module + L"\"");
}

std::wstring SystemProgram(const wchar_t* name) {
  wchar_t directory[MAX_PATH] = L"";
  GetSystemDirectoryW(directory, MAX_PATH);
  return std::wstring(directory) + L"\\" + name;
}

void RunToCompletion(IUnknown* graph) {
  Microsoft::WRL::ComPtr<IMediaControl> control;
  Microsoft::WRL::ComPtr<IMediaEvent> events;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, &control), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaEvent, &events), S_OK);
  // Run may answer S_FALSE while the graph is still changing state, so any success code is
  // accepted.
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(control->Stop(), S_OK);
}

std::wstring BuiltModule() { return ExecutableDirectory() + L"Tacemo.ax"; }

}  // namespace tacemo::testing
