#pragma once

// Doubles for this module's own COM objects in aggregation: an object with one
// face of its own, and a controlling unknown that counts what reaches it.

#include <windows.h>

#include <objbase.h>

#include "object/ref_counted_unknown.h"

namespace tacemo::testing {

// A RefCountedUnknown with one face of its own, IPersist, whose GetClassID
// gives the class it was made with. Counts its destruction in *destroyedCount
// when given one.
class PersistObject : public RefCountedUnknown, public IPersist {
 public:
  explicit PersistObject(IUnknown* outer, int* destroyedCount = nullptr,
                         const CLSID& classId = CLSID_NULL)
      : RefCountedUnknown(outer), destroyed(destroyedCount), id(classId) {}
  ~PersistObject() override {
    if (destroyed) ++*destroyed;
  }

  TACEMO_DELEGATING_UNKNOWN

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override {
    if (out && IsEqualIID(iid, IID_IPersist)) {
      return HandOutInterface(static_cast<IPersist*>(this), out);
    }
    return RefCountedUnknown::InnerQueryInterface(iid, out);
  }

  STDMETHODIMP GetClassID(CLSID* classId) override {
    if (!classId) return E_POINTER;
    *classId = id;
    return S_OK;
  }

  LONG Count() const { return refCount; }

 private:
  int* const destroyed;  // not owned; may be null
  const CLSID id;
};

// The controlling unknown of an aggregate: counts its references (interlocked,
// starting at one), the queries that reach it and every call at all. Lives on
// the test's stack, so it never deletes itself; QueryInterface answers
// E_NOINTERFACE.
class CountingOuter : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    InterlockedIncrement(&calls);
    ++queries;
    lastQuery = iid;
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    InterlockedIncrement(&calls);
    return static_cast<ULONG>(InterlockedIncrement(&count));
  }
  STDMETHODIMP_(ULONG) Release() override {
    InterlockedIncrement(&calls);
    return static_cast<ULONG>(InterlockedDecrement(&count));
  }

  volatile LONG count = 1;  // Interlocked only
  volatile LONG calls = 0;  // Interlocked only
  int queries = 0;
  IID lastQuery = IID_NULL;
};

}  // namespace tacemo::testing
