// A COM server whose class factory never comes back: a faulty module the
// player must survive by its watchdog.

#include <windows.h>

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID, void** object) {
  *object = nullptr;
  Sleep(INFINITE);
  return E_UNEXPECTED;
}
