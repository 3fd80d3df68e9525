#pragma once

#include <windows.h>

#include <stddef.h>

namespace tacemo {

// The registry entries that let COM marshal the kit's interfaces and that
// describe them to importers, written and removed on the registration tool's
// thread; no lock.

// An interface whose proxy/stub the module serves.
struct ProxyStubInterface {
  const IID* iid;
  const wchar_t* name;
  DWORD methodCount;  // IUnknown's three included
};

// HKCR\Interface\{IID} (its name, NumMethods, ProxyStubClsid32) for each
// interface, and HKCR\CLSID\{proxyClass} with InprocServer32 naming the
// module, ThreadingModel Both: proxies are made in any apartment. Removal
// deletes an interface key only while it still names proxyClass, so that
// another server's registration of the same IID survives; removing what is not
// there is a success.
HRESULT RegisterProxyStub(const CLSID& proxyClass, const ProxyStubInterface* interfaces,
                          size_t interfaceCount, const wchar_t* modulePath, BOOL doRegister);

// The type library in the module's resources (TYPELIB 1), through
// RegisterTypeLib, or its removal through UnRegisterTypeLib for this
// architecture's SYSKIND; removing one that is not registered is a success.
// The automation library is loaded on first need (LoadDispatchLibrary).
HRESULT RegisterTypeLibrary(const wchar_t* modulePath, const GUID& libId, WORD major, WORD minor,
                            BOOL doRegister);

}  // namespace tacemo
