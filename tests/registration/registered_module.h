#pragma once

// The built Tacemo.ax registered by the platform's own regsvr32 (the 32-bit
// one for the 32-bit module), for the tests of what its registration gives
// other COM clients.
#include <windows.h>

#include <string>

namespace tacemo::testing {

// The exit code RunProgram gives when the program could not be started or did
// not end in time.
constexpr DWORD kNotRun = 0xFFFFFFF0;

// Runs a program to its end and gives its exit code.
DWORD RunProgram(const std::wstring& program, const std::wstring& arguments);

// regsvr32 /s [/u] of the module; its exit code (0: success).
DWORD Register(const std::wstring& module);
DWORD Unregister(const std::wstring& module);

// regsvr32 /s [/u] /n /i:standin of the module: the stand-in on or off.
DWORD SwitchStandIn(const std::wstring& module, bool on);
// regsvr32 /s [/u] /n /i:"standin user": the calling user's stand-in.
DWORD SwitchUserStandIn(const std::wstring& module, bool on);

// reg.exe of this process's bitness, and any program of the system folder.
std::wstring SystemProgram(const wchar_t* name);

// Runs a built graph to EC_COMPLETE (bounded) and stops it.
void RunToCompletion(IUnknown* graph);

// Tacemo.ax beside the test executable.
std::wstring BuiltModule();

}  // namespace tacemo::testing
