#pragma once

#include <windows.h>

#include <oleauto.h>

namespace tacemo::testing {

// What an automation client learns of an IDispatch::Invoke: its result, or
// the code in the exception information when the platform reports a failure
// that way. Frees the exception's strings and clears it. Link oleaut32.
inline HRESULT ReportedResult(HRESULT invokeResult, EXCEPINFO* exception) {
  HRESULT reported = invokeResult;
  if (invokeResult == DISP_E_EXCEPTION) {
    if (exception->pfnDeferredFillIn) exception->pfnDeferredFillIn(exception);
    reported = exception->scode;
  }
  SysFreeString(exception->bstrSource);
  SysFreeString(exception->bstrDescription);
  SysFreeString(exception->bstrHelpFile);
  *exception = EXCEPINFO{};
  return reported;
}

}  // namespace tacemo::testing
