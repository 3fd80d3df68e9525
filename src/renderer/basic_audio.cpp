/*
 * Keeps a volume and a balance, each checked against its range and held in its own interlocked
 * LONG. A setter refuses a bad value before the exchange, so the earlier setting stays.
 */
#include "renderer/basic_audio.h"

namespace tacemo {
namespace {

constexpr long kSilentVolume = -10000;
constexpr long kFullVolume = 0;
constexpr long kLeftOnly = -10000;
constexpr long kRightOnly = 10000;

}  // namespace

STDMETHODIMP BasicAudio::put_Volume(long volume) {
  if (volume < kSilentVolume || volume > kFullVolume) return E_INVALIDARG;
  InterlockedExchange(&volumeSetting, volume);
  return S_OK;
}

// Swapping 0 for 0 changes nothing; the call is made for the current value it returns.
STDMETHODIMP BasicAudio::get_Volume(long* volume) {
  if (!volume) return E_POINTER;
  *volume = InterlockedCompareExchange(&volumeSetting, 0, 0);
  return S_OK;
}

STDMETHODIMP BasicAudio::put_Balance(long balance) {
  if (balance < kLeftOnly || balance > kRightOnly) return E_INVALIDARG;
  InterlockedExchange(&balanceSetting, balance);
  return S_OK;
}

STDMETHODIMP BasicAudio::get_Balance(long* balance) {
  if (!balance) return E_POINTER;
  *balance = InterlockedCompareExchange(&balanceSetting, 0, 0);
  return S_OK;
}

}  // namespace tacemo
