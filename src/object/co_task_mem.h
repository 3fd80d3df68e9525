#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>

namespace tacemo {

// Owns a CoTaskMemAlloc block until release() hands it across a COM boundary.
struct CoTaskMemDeleter {
  void operator()(void* block) const { CoTaskMemFree(block); }
};

template <class T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace tacemo
