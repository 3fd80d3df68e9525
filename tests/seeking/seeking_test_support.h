#pragma once

#include <windows.h>

#include <strmif.h>

#include <memory>
#include <wrl/client.h>

#include "doubles/fake_output_pin.h"
#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "object/ref_counted_unknown.h"

namespace tacemo::testing {

// The filter's part in aggregation: a controlling unknown with a real count
// that routes IID_IMediaSeeking and IID_IMediaPosition, and only these, to
// the inner object, as the renderer does. Starts with one reference.
class TestOuter final : public DoubleUnknown<IUnknown> {
 public:
  TestOuter() = default;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    if (inner && (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition))) {
      return inner->InnerQueryInterface(iid, out);
    }
    return E_NOINTERFACE;
  }

  void SetInner(InnerUnknown* aggregated) { inner = aggregated; }

 private:
  ~TestOuter() override = default;

  InnerUnknown* inner = nullptr;  // not owned
};

// An aggregated forwarder of type Forwarder bound to an input pin connected to
// a FakeOutputPin, as the renderer sets it up. The forwarder is deleted
// directly, before the pins and the outer object are released.
template <class Forwarder>
struct ForwarderRig {
  ForwarderRig() {
    upstream = MakeDouble<FakeOutputPin>();
    input = MakeInputPinDouble();
    outer = MakeDouble<TestOuter>();
    input->SetConnectedTo(upstream.Get());
    forwarder.reset(new (std::nothrow) Forwarder(outer.Get(), &created, input.Get()));
    outer->SetInner(forwarder.get());
  }
  ~ForwarderRig() {
    outer->SetInner(nullptr);
    forwarder.reset();
    input->SetConnectedTo(nullptr);
  }

  IMediaSeeking* Seeking() { return forwarder.get(); }
  IMediaPosition* Position() { return forwarder.get(); }

  Microsoft::WRL::ComPtr<FakeOutputPin> upstream;
  Microsoft::WRL::ComPtr<FakeOutputPin> input;
  Microsoft::WRL::ComPtr<TestOuter> outer;
  HRESULT created = S_OK;
  std::unique_ptr<Forwarder> forwarder;
};

}  // namespace tacemo::testing
