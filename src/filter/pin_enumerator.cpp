/*
 * Lists a filter's pins through IEnumPins and copes with the pin set changing halfway.
 * PinEnumerator keeps a position, a pin count and the version they belong to, and compares that
 * version with the filter's at the start of Next, Skip and Clone. On a mismatch Next starts over,
 * while Skip and Clone report VFW_E_ENUM_OUT_OF_SYNC. The pins already returned are remembered in
 * a PinSnapshotList, so starting over does not repeat them.
 */
#include "filter/pin_enumerator.h"

#include <vfwmsgs.h>

#include <new>

#include "filter/filter_core.h"
#include "filter/pin_core.h"
#include "object/ref_counted_unknown.h"

namespace tacemo {

PinSnapshotList::PinSnapshotList(const wchar_t* /*objectName: diagnostics only*/)
    : head(nullptr),
      tail(nullptr),
      count(0),
      cacheCapacity(10),
      cacheCount(0),
      cacheHead(nullptr) {}

PinSnapshotList::~PinSnapshotList() {
  Clear();
  while (cacheHead) {
    Node* spare = cacheHead;
    cacheHead = spare->next;
    delete spare;
  }
  cacheCount = 0;
}

// Takes a spare node before allocating, so an append after a Remove usually needs no memory.
PinSnapshotList::Node* PinSnapshotList::Append(void* object) {
  Node* node = cacheHead;
  if (node) {
    cacheHead = node->next;
    --cacheCount;
  } else {
    node = new (std::nothrow) Node;
    if (!node) return nullptr;
  }
  node->object = object;
  node->next = nullptr;
  node->prev = tail;
  if (tail) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
  ++count;
  return node;
}

// Objects copied before a failure stay in this list. The other list must be a different one, since
// the walk would otherwise follow its own additions.
bool PinSnapshotList::AppendAll(const PinSnapshotList& other) {
  for (Node* node = other.head; node; node = node->next) {
    if (!Append(node->object)) return false;
  }
  return true;
}

PinSnapshotList::Node* PinSnapshotList::FindNode(const void* object) const {
  for (Node* node = head; node; node = node->next) {
    if (node->object == object) return node;
  }
  return nullptr;
}

void* PinSnapshotList::NextObject(Node*& position) const {
  if (!position) return nullptr;
  void* object = position->object;
  position = position->next;
  return object;
}

void PinSnapshotList::Remove(Node* node) {
  // A node without a neighbour on one side is the head or the tail, so that end of the list moves
  // instead.
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    head = node->next;
  }
  if (node->next) {
    node->next->prev = node->prev;
  } else {
    tail = node->prev;
  }
  --count;
  // Up to ten removed nodes are kept for Append; with the cache full the next one is deleted.
  if (cacheCount < cacheCapacity) {
    node->prev = nullptr;
    node->next = cacheHead;
    node->object = nullptr;
    cacheHead = node;
    ++cacheCount;
    return;
  }
  delete node;
}

// Deletes the nodes instead of caching them and leaves the spare cache as it is.
void PinSnapshotList::Clear() {
  while (head) {
    Node* node = head;
    head = node->next;
    delete node;
  }
  tail = nullptr;
  count = 0;
}

PinEnumerator::PinEnumerator(FilterCore* enumeratedFilter, const PinEnumerator* source)
    : SingleInterfaceObject(1),
      position(0),
      pinCount(0),
      filter(enumeratedFilter),
      version(0),
      handedOut(nullptr) {
  // Keeps the filter, and with it its pins, alive as long as the enumerator; the destructor gives
  // the reference back.
  filter->AsBaseFilter()->AddRef();
  if (source) {
    position = source->position;
    pinCount = source->pinCount;
    version = source->version;
    // A clone short of memory remembers fewer pins; it may then return one
    // again, which is better than failing the clone.
    handedOut.AppendAll(source->handedOut);
    return;
  }
  version = filter->PinsVersion();
  pinCount = filter->PinCount();
}

PinEnumerator::~PinEnumerator() { filter->AsBaseFilter()->Release(); }

// Unlike Reset, this keeps handedOut, which is what lets Next pass over pins it has already
// returned.
HRESULT PinEnumerator::Resync() {
  version = filter->PinsVersion();
  pinCount = filter->PinCount();
  position = 0;
  return S_OK;
}

STDMETHODIMP PinEnumerator::Next(ULONG wanted, IPin** pins, ULONG* fetched) {
  if (!pins) return E_POINTER;
  if (fetched) {
    *fetched = 0;
  } else if (wanted > 1) {
    return E_INVALIDARG;
  }
  if (filter->PinsVersion() != version) Resync();
  // Limits the request to what is left: with 5 pins, position 3 and 4 wanted, remaining becomes 2,
  // and Next returns at most two pins with S_FALSE.
  const LONG unexamined = pinCount > position ? pinCount - position : 0;
  ULONG remaining =
      wanted < static_cast<ULONG>(unexamined) ? wanted : static_cast<ULONG>(unexamined);
  if (remaining == 0) return S_FALSE;
  ULONG count = 0;
  while (remaining > 0 && position < pinCount) {
    PinCore* pin = filter->PinAt(position);
    ++position;
    if (!pin) {
      // The caller of a failed Next owns nothing: take back what this call
      // has handed out so far, and forget it was handed out.
      while (count > 0) {
        --count;
        // The list stores PinCore addresses, and the IPin base lies at a different address within
        // the object. Without the cast back the search would not match.
        PinSnapshotList::Node* node = handedOut.FindNode(static_cast<PinCore*>(pins[count]));
        if (node) handedOut.Remove(node);
        pins[count]->Release();
        pins[count] = nullptr;
      }
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // A pin already returned uses up a position but not the request. If A and B were returned and
    // C is then added in front, the restart returns C and passes over A and B.
    if (handedOut.FindNode(pin)) continue;
    pins[count] = pin->AsPin();
    pins[count]->AddRef();
    // Not remembering it only risks returning it again after a change.
    handedOut.Append(pin);
    ++count;
    --remaining;
  }
  if (fetched) *fetched = count;
  return count == wanted ? S_OK : S_FALSE;
}

// Skipping past the end moves nothing: with 5 pins and position 3, Skip(2) goes to 5 but Skip(3)
// returns S_FALSE and stays at 3. Skipped pins are not remembered, so a restart can still return
// them.
STDMETHODIMP PinEnumerator::Skip(ULONG count) {
  if (filter->PinsVersion() != version) return VFW_E_ENUM_OUT_OF_SYNC;
  const LONG unexamined = pinCount > position ? pinCount - position : 0;
  if (count > static_cast<ULONG>(unexamined)) return S_FALSE;
  position += static_cast<LONG>(count);
  return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
  version = filter->PinsVersion();
  pinCount = filter->PinCount();
  position = 0;
  // Forgetting the returned pins makes the next pass deliver the whole set again.
  handedOut.Clear();
  return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** out) {
  if (!out) return E_POINTER;
  if (filter->PinsVersion() != version) {
    *out = nullptr;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  *out = new (std::nothrow) PinEnumerator(filter, this);
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tacemo
