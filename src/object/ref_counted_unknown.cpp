#include "object/ref_counted_unknown.h"

namespace tacemo {

volatile LONG LiveObjectCount = 0;
TrackedObject::TrackedObject() { InterlockedIncrement(&LiveObjectCount); }

TrackedObject::~TrackedObject() { InterlockedDecrement(&LiveObjectCount); }

RefCountedUnknown::RefCountedUnknown(IUnknown* outer)
    : outerUnknown(outer ? outer : AsUnknown()), refCount(0) {}

HRESULT STDMETHODCALLTYPE RefCountedUnknown::InnerQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown)) return HandOutInterface(AsUnknown(), out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE RefCountedUnknown::InnerAddRef() {
  return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE RefCountedUnknown::InnerRelease() {
  const LONG count = InterlockedDecrement(&refCount);
  if (count == 0) {
    // Stands at 1 while the destructor runs, so references its own clean-up
    // takes and drops never bring it to zero again.
    refCount = 1;
    delete this;
    return 0;
  }
  return static_cast<ULONG>(count);
}

}  // namespace tacemo
