#pragma once

#include <windows.h>

#include <unknwn.h>

namespace tacemo {

// Number of live TrackedObject instances in the module; the module may unload
// only while it is zero. Interlocked only.
extern volatile LONG LiveObjectCount;

// Counts itself in LiveObjectCount from construction to destruction.
class TrackedObject {
 public:
  TrackedObject();
  ~TrackedObject();
  TrackedObject(const TrackedObject&) = delete;
  TrackedObject& operator=(const TrackedObject&) = delete;
};

// The non-delegating IUnknown of an aggregatable object. Its first three slots
// have IUnknown's shape, so a pointer to it serves as an IUnknown.
class InnerUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG STDMETHODCALLTYPE InnerAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE InnerRelease() = 0;
  virtual ~InnerUnknown() = default;

  IUnknown* AsUnknown() { return reinterpret_cast<IUnknown*>(this); }
};

// Reference-counted, aggregatable object. Every exposed interface delegates its
// IUnknown methods to outerUnknown (TACEMO_DELEGATING_UNKNOWN); created with a
// count of 0, the creator takes the first reference.
class RefCountedUnknown : public InnerUnknown, public TrackedObject {
 public:
  explicit RefCountedUnknown(IUnknown* outer);
  ~RefCountedUnknown() override = default;

  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE InnerAddRef() override;
  ULONG STDMETHODCALLTYPE InnerRelease() override;

  IUnknown* OuterUnknown() const { return outerUnknown; }

 protected:
  IUnknown* const outerUnknown;  // not owned: the aggregator, or this object's inner unknown
  volatile LONG refCount;        // Interlocked only
};

// Stores face in *out and adds the reference through face itself, so a
// delegating face counts on the outer unknown. E_POINTER for a null out.
template <class Face>
HRESULT HandOutInterface(Face* face, void** out) {
  if (!out) return E_POINTER;
  *out = face;
  face->AddRef();
  return S_OK;
}

}  // namespace tacemo

// The three IUnknown methods of every face of a RefCountedUnknown object.
#define TACEMO_DELEGATING_UNKNOWN                                             \
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {              \
    return OuterUnknown()->QueryInterface(iid, out);                          \
  }                                                                           \
  STDMETHODIMP_(ULONG) AddRef() override { return OuterUnknown()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return OuterUnknown()->Release(); }
