#include "marshal/proxy_stub.h"

#include "marshal/proxy_code.h"
#include "tacemo/tacemo.h"

namespace tacemo {

const GUID& LIBID_TacemoKit = *TacemoTypeLibId;

// ITacemoSampleObserver is local (tacemo.idl says why): no proxy, no key.
// The method counts are the generated stubs' own, so NumMethods follows the
// IDL.
const MarshaledInterface kMarshaledInterfaces[] = {
    {&IID_ITacemoRendererStats, L"ITacemoRendererStats",
     TacemoProxyStubMethodCount(IID_ITacemoRendererStats)},
    {&IID_ITacemoRendererObserve, L"ITacemoRendererObserve",
     TacemoProxyStubMethodCount(IID_ITacemoRendererObserve)},
    {&IID_ITacemoClockControl, L"ITacemoClockControl",
     TacemoProxyStubMethodCount(IID_ITacemoClockControl)},
};
const size_t kMarshaledInterfaceCount =
    sizeof(kMarshaledInterfaces) / sizeof(kMarshaledInterfaces[0]);

HRESULT GetProxyStubClassObject(REFCLSID classId, REFIID iid, void** out) {
  // NdrDllGetClassObject also answers an interface's IID taken as a class;
  // only our own class id is ours to serve. Another leaves *out as it was,
  // as the class table does.
  if (!IsEqualCLSID(classId, CLSID_TacemoProxyStub)) return CLASS_E_CLASSNOTAVAILABLE;
  if (!out) return E_POINTER;
  return TacemoProxyStubGetClassObject(classId, iid, out);
}

HRESULT CanUnloadProxyStubs() { return TacemoProxyStubCanUnloadNow(); }

}  // namespace tacemo
