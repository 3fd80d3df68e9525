#pragma once

#include <windows.h>

#include <control.h>

#include "object/com_uuids.h"
#include "object/dispatch_face.h"

namespace tacemo {

// IBasicAudio of a renderer that plays nothing: it keeps the volume and the
// balance an application sets and reads them back, so that volume controls
// and automation clients work; nothing is applied to the audio. The values
// belong to the filter object, so state changes, reconnection and seeking
// leave them as they are. The filter mixes this in and supplies IUnknown.
//
// Threads: any; each value is one LONG, exchanged and read interlocked.
class BasicAudio : public DispatchFace<IBasicAudio> {
 public:
  // IBasicAudio: volume in hundredths of a decibel, -10000 (silence) to 0
  // (full); balance -10000 (left only) to 10000 (right only). E_INVALIDARG
  // outside the range, E_POINTER for a null out pointer.
  STDMETHODIMP put_Volume(long volume) override;
  STDMETHODIMP get_Volume(long* volume) override;
  STDMETHODIMP put_Balance(long balance) override;
  STDMETHODIMP get_Balance(long* balance) override;

 protected:
  BasicAudio() = default;
  ~BasicAudio() = default;

 private:
  volatile LONG volumeSetting = 0;   // Interlocked only
  volatile LONG balanceSetting = 0;  // Interlocked only
};

}  // namespace tacemo
