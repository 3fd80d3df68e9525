/* The C side of the proxy/stub (proxy_code.c), for proxy_stub.cpp. */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* NdrDllGetClassObject over the generated proxy files, with classId as the
 * factory's own class: the caller checks it first. */
HRESULT TacemoProxyStubGetClassObject(REFCLSID classId, REFIID iid, void** out);
HRESULT TacemoProxyStubCanUnloadNow(void);

/* LIBID_TacemoLib as the IDL gives it. */
extern const GUID* const TacemoTypeLibId;

#ifdef __cplusplus
}
#endif
