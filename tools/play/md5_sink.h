#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "sample_sink.h"

namespace tacemo::play {

// The MD5 of every byte a stream's renderer consumed, in order, through the
// platform's hashing (CNG). Calls: see SampleSink; Open and Finish on the
// main thread, before the observer is set and after it is cleared.
class Md5Sink : public SampleSink {
 public:
  Md5Sink() = default;
  ~Md5Sink() override;
  Md5Sink(const Md5Sink&) = delete;
  Md5Sink& operator=(const Md5Sink&) = delete;

  HRESULT Open();
  // The digest in lower-case hex, as md5sum prints it; empty when hashing
  // failed (Result says why). The hash ends here.
  std::wstring Finish();
  HRESULT Result() const { return result; }

  void OnType(const AM_MEDIA_TYPE&) override {}
  void OnSample(const SampleView& sample) override;

 private:
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  HRESULT result = S_OK;  // the first failure
};

}  // namespace tacemo::play
