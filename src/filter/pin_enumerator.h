#pragma once

#include <windows.h>

#include <strmif.h>

#include "object/single_interface_object.h"

namespace tacemo {

class FilterCore;

// A doubly linked list of untyped pointers it does not own, with a small cache
// of spare nodes.
class PinSnapshotList {
 public:
  struct Node {
    Node* prev;
    Node* next;
    void* object;
  };

  explicit PinSnapshotList(const wchar_t* objectName);
  ~PinSnapshotList();
  PinSnapshotList(const PinSnapshotList&) = delete;
  PinSnapshotList& operator=(const PinSnapshotList&) = delete;

  // The new node, or null when no node could be allocated (list unchanged).
  Node* Append(void* object);
  // Appends the other list's objects in order; false at the first failed Append.
  bool AppendAll(const PinSnapshotList& other);
  Node* FindNode(const void* object) const;
  Node* FirstNode() const { return head; }
  // The object at position, which moves on; null (position kept) at the end.
  void* NextObject(Node*& position) const;
  // Unlinks a node of this list; it goes to the spare cache while there is room.
  void Remove(Node* node);
  void Clear();
  LONG Count() const { return count; }

 private:
  Node* head;
  Node* tail;
  LONG count;
  const LONG cacheCapacity;
  LONG cacheCount;
  Node* cacheHead;
};

// IEnumPins over a filter's pins (PinCount, PinAt). Holds a reference on the
// filter; not counted in LiveObjectCount. After a change of the pin set, Next
// starts over without returning a pin twice. One thread at a time, except
// AddRef and Release.
class PinEnumerator final : public SingleInterfaceObject<IEnumPins> {
 public:
  // Starts with one reference, which the creator hands out.
  PinEnumerator(FilterCore* filter, const PinEnumerator* source);

  STDMETHODIMP Next(ULONG wanted, IPin** pins, ULONG* fetched) override;
  STDMETHODIMP Skip(ULONG count) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** out) override;

 private:
  ~PinEnumerator() override;
  HRESULT Resync();

  LONG position;
  LONG pinCount;
  FilterCore* const filter;  // counted reference, through its IBaseFilter face
  LONG version;
  PinSnapshotList handedOut;
};

}  // namespace tacemo
