#pragma once

#include <windows.h>

#include <control.h>

#include "object/com_uuids.h"
#include "object/dispatch_face.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {

// The automation half and the object machinery of a class that implements
// IMediaPosition: the IDispatch methods answered from the type information of
// IID_IMediaPosition, and an aggregatable RefCountedUnknown. The derived class
// supplies the eleven property methods.
class PositionDispatchBase : public DispatchFace<IMediaPosition>, public RefCountedUnknown {
 public:
  explicit PositionDispatchBase(IUnknown* outer);
  ~PositionDispatchBase() override = default;

  // IID_IMediaPosition gives the face; IID_IDispatch is not answered.
  HRESULT STDMETHODCALLTYPE InnerQueryInterface(REFIID iid, void** out) override;

  TACEMO_DELEGATING_UNKNOWN
};

}  // namespace tacemo
