#pragma once

#include <windows.h>

#include <stddef.h>

#include "registration/marshaling_registration.h"
#include "tacemo/tacemo.h"

// The proxy/stub of the kit's remotable interfaces (tacemo.idl), linked into
// the module and served by its DllGetClassObject under a class id of its own.
// Any thread.
namespace tacemo {

// The public header's CLSID_TacemoProxyStub: the proxy/stub factory's class,
// named by each marshaled interface's ProxyStubClsid32.
inline const CLSID& CLSID_TacemoProxyStub = ::CLSID_TacemoProxyStub;

// {C34528C3-64AF-4DFC-8A80-854D671DDF18}, version 1.0: the type library in
// the module's resources (TYPELIB 1).
extern const GUID& LIBID_TacemoKit;
constexpr WORD kTypeLibMajor = 1;
constexpr WORD kTypeLibMinor = 0;

using MarshaledInterface = ProxyStubInterface;

extern const MarshaledInterface kMarshaledInterfaces[];
extern const size_t kMarshaledInterfaceCount;

// DllGetClassObject for CLSID_TacemoProxyStub; CLASS_E_CLASSNOTAVAILABLE for
// any other class, with *out untouched.
HRESULT GetProxyStubClassObject(REFCLSID classId, REFIID iid, void** out);

// S_OK once no proxy, stub or factory of the proxy/stub is alive.
HRESULT CanUnloadProxyStubs();

}  // namespace tacemo
