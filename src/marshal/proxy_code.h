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
/* The methods of iid's stub, IUnknown's three included, as widl counted them
 * from tacemo.idl; 0 for an interface without a stub. */
DWORD TacemoProxyStubMethodCount(REFIID iid);

/* LIBID_TacemoLib as the IDL gives it. */
extern const GUID* const TacemoTypeLibId;

#ifdef __cplusplus
}
#endif
