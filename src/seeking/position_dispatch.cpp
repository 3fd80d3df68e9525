/*
 * Adds the IMediaPosition face to an aggregatable object; a query for another interface falls
 * through to RefCountedUnknown, whose answer is returned unchanged.
 */
#include "seeking/position_dispatch.h"

namespace tacemo {

PositionDispatchBase::PositionDispatchBase(const wchar_t* objectName, IUnknown* outer)
    : RefCountedUnknown(objectName, outer) {}

HRESULT STDMETHODCALLTYPE PositionDispatchBase::InnerQueryInterface(REFIID iid, void** out) {
  if (IsEqualIID(iid, IID_IMediaPosition)) {
    return HandOutInterface(static_cast<IMediaPosition*>(this), out);
  }
  return RefCountedUnknown::InnerQueryInterface(iid, out);
}

}  // namespace tacemo
