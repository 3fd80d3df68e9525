// A COM server whose class factory crashes, as a faulty platform component
// would: in a thread of its own, not the one that called it. The player must
// report the crash as a crash.
//
// TACEMO_TEST_FAULT_AT=N makes only the Nth call in the process crash; the
// ones before it are Tacemo.ax's, from the same directory, so that the files
// a player plays before the crash play for real. The count lives in the
// process's environment: the player frees the module after each file.

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

constexpr wchar_t kFaultAt[] = L"TACEMO_TEST_FAULT_AT";
constexpr wchar_t kCalls[] = L"TACEMO_TEST_FAULT_CALLS";

DWORD WINAPI Fault(void*) {
  // An address in the never-mapped first page, read through volatile so that
  // the compiler keeps the write.
  volatile ULONG_PTR address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  return 0;
}

long FromEnvironment(const wchar_t* name, long fallback) {
  wchar_t text[32];
  const DWORD length = GetEnvironmentVariableW(name, text, 32);
  if (length == 0 || length >= 32) return fallback;
  return std::wcstol(text, nullptr, 10);
}

HRESULT RealClassObject(REFCLSID classId, REFIID iid, void** object) {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&RealClassObject), &self);
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return E_FAIL;
  std::wstring real(path, length);
  real.resize(real.find_last_of(L"\\/") + 1);
  real += L"Tacemo.ax";
  // Kept loaded: the factory handed out is its.
  const HMODULE module = LoadLibraryW(real.c_str());
  if (module == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  const auto get = reinterpret_cast<GetClassObject>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  return get != nullptr ? get(classId, iid, object) : E_FAIL;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
  *object = nullptr;
  const long call = FromEnvironment(kCalls, 0) + 1;
  SetEnvironmentVariableW(kCalls, std::to_wstring(call).c_str());
  if (call < FromEnvironment(kFaultAt, 1)) return RealClassObject(classId, iid, object);
  const HANDLE thread = CreateThread(nullptr, 0, &Fault, nullptr, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return E_UNEXPECTED;
}
