#pragma once

#include <windows.h>

#include <type_traits>

// Leaves the calling function with the failure where it is found. The argument
// is evaluated once and must be an HRESULT: a BOOL passed by mistake does not
// compile.
#define RETURN_IF_FAILED(expr)                                  \
  do {                                                          \
    static_assert(std::is_same<decltype(expr), HRESULT>::value, \
                  "RETURN_IF_FAILED takes an HRESULT");         \
    const HRESULT tacemoResult_ = (expr);                       \
    if (FAILED(tacemoResult_)) return tacemoResult_;            \
  } while (0)

namespace tacemo {

// HRESULT of the calling thread's last Win32 error, E_FAIL when none is set.
inline HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

}  // namespace tacemo
