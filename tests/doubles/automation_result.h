#pragma once

#include <windows.h>

#include <oaidl.h>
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

// IDispatch::Invoke as a client calls a property get (or a method with a
// result): no arguments, the result converted to `type` into *result (empty
// when the call or the conversion failed), which the caller clears. The
// outcome as ReportedResult gives it.
inline HRESULT InvokeForResult(IDispatch* dispatch, DISPID id, WORD flags, LCID locale,
                               VARTYPE type, VARIANT* result) {
  DISPPARAMS params = {};
  VariantInit(result);
  EXCEPINFO exception = {};
  UINT argumentError = 0;
  const HRESULT invoked =
      dispatch->Invoke(id, IID_NULL, locale, flags, &params, result, &exception, &argumentError);
  if (FAILED(invoked) || FAILED(VariantChangeType(result, result, 0, type))) VariantClear(result);
  return ReportedResult(invoked, &exception);
}

// IDispatch::Invoke as a client sets a property by name: one value, the
// named DISPID_PROPERTYPUT argument.
inline HRESULT InvokePropertyPut(IDispatch* dispatch, DISPID id, LCID locale, VARIANT value) {
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params = {&value, &named, 1, 1};
  EXCEPINFO exception = {};
  UINT argumentError = 0;
  return ReportedResult(dispatch->Invoke(id, IID_NULL, locale, DISPATCH_PROPERTYPUT, &params,
                                         nullptr, &exception, &argumentError),
                        &exception);
}

}  // namespace tacemo::testing
