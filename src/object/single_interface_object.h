#pragma once

#include <windows.h>

#include <unknwn.h>

#include "object/ref_counted_unknown.h"

namespace tacemo {

// The IUnknown of a COM object that is never aggregated and has one interface
// besides IUnknown: an interlocked count, deletion at zero, and QueryInterface
// for IUnknown and Interface. The derived class picks the starting count (an
// enumerator starts at the reference its creator hands out) and keeps its
// destructor private, so only Release destroys it. AddRef and Release on any
// thread.
template <class Interface>
class SingleInterfaceObject : public Interface {
 public:
  SingleInterfaceObject(const SingleInterfaceObject&) = delete;
  SingleInterfaceObject& operator=(const SingleInterfaceObject&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, __uuidof(Interface)) || IsEqualIID(iid, IID_IUnknown)) {
      return HandOutInterface(static_cast<Interface*>(this), out);
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
  }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG count = InterlockedDecrement(&refCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

 protected:
  explicit SingleInterfaceObject(LONG initialCount) : refCount(initialCount) {}
  virtual ~SingleInterfaceObject() = default;

 private:
  volatile LONG refCount;  // Interlocked only
};

}  // namespace tacemo
