/*
 * Folds references to the same pointer into one slot's tally, which the destructor pays back with
 * one Release per reference.
 */
#include "object/release_after_lock.h"

namespace tacemo {

ReleaseAfterLock::~ReleaseAfterLock() {
  for (int index = 0; index < count; ++index) {
    for (LONG reference = 0; reference < held[index].references; ++reference) {
      held[index].object->Release();
    }
  }
}

void ReleaseAfterLock::TakeAll(ReleaseAfterLock* other) {
  for (int index = 0; index < other->count; ++index) {
    Add(other->held[index].object, other->held[index].references);
  }
  // The references now belong to this list; with the count kept, other's destructor would release
  // them again.
  other->count = 0;
}

void ReleaseAfterLock::Add(IUnknown* object, LONG references) {
  if (!object) return;
  for (int index = 0; index < count; ++index) {
    if (held[index].object != object) continue;
    // A slot owing 2 that is given 3 more owes 5.
    held[index].references += references;
    return;
  }
  if (count == kSlots) {
    for (LONG reference = 0; reference < references; ++reference) object->Release();
    return;
  }
  held[count++] = {object, references};
}

}  // namespace tacemo
