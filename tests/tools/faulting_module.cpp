// A COM server whose class factory crashes, as a faulty platform component
// would: in a thread of its own, not the one that called it. The player must
// report the crash as a crash.

#include <windows.h>

namespace {

DWORD WINAPI Fault(void*) {
  // An address in the never-mapped first page, read through volatile so that
  // the compiler keeps the write.
  volatile ULONG_PTR address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
  return 0;
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, void** object) {
  *object = nullptr;
  const HANDLE thread = CreateThread(nullptr, 0, &Fault, nullptr, 0, nullptr);
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return E_UNEXPECTED;
}
