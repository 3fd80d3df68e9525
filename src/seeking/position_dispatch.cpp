/*
 * Answers for IMediaPosition itself and passes any other iid on to RefCountedUnknown, whose lookup
 * then decides the result.
 */
#include "seeking/position_dispatch.h"

namespace tacemo {

PositionDispatchBase::PositionDispatchBase(IUnknown* outer) : RefCountedUnknown(outer) {}

HRESULT STDMETHODCALLTYPE PositionDispatchBase::InnerQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IMediaPosition)) {
    return HandOutInterface(static_cast<IMediaPosition*>(this), out);
  }
  return RefCountedUnknown::InnerQueryInterface(iid, out);
}

}  // namespace tacemo
