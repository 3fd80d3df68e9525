/*
 * Runs a stream's sample bytes through one CNG MD5 hash and hands back the digest as hex. Open
 * creates the hash, OnSample adds to it and Finish ends it. They share one result: once it holds a
 * failure, OnSample and Finish do no more hashing, and samples without data are passed over.
 */
#include "md5_sink.h"

#include <cwchar>

namespace tacemo::play {

namespace {

// An NTSTATUS as an HRESULT, as the platform maps it.
HRESULT FromStatus(NTSTATUS status) { return status >= 0 ? S_OK : HRESULT_FROM_NT(status); }

}  // namespace

Md5Sink::~Md5Sink() {
  // The hash goes before the provider it was created from; after Finish only the provider is left
  // to close.
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
}

HRESULT Md5Sink::Open() {
  result = FromStatus(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0));
  if (FAILED(result)) {
    algorithm = nullptr;
    return result;
  }
  result = FromStatus(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  if (FAILED(result)) hash = nullptr;
  return result;
}

void Md5Sink::OnSample(const SampleView& sample) {
  const TACEMO_SAMPLE_INFO& info = *sample.info;
  if (FAILED(result) || hash == nullptr || info.length <= 0 || info.data == nullptr) return;
  result = FromStatus(
      BCryptHashData(hash, const_cast<PUCHAR>(info.data), static_cast<ULONG>(info.length), 0));
}

std::wstring Md5Sink::Finish() {
  if (FAILED(result) || hash == nullptr) return L"";
  UCHAR digest[16];
  result = FromStatus(BCryptFinishHash(hash, digest, sizeof(digest), 0));
  BCryptDestroyHash(hash);
  hash = nullptr;
  if (FAILED(result)) return L"";
  std::wstring hex;
  for (const UCHAR byte : digest) {
    wchar_t pair[3];
    swprintf(pair, 3, L"%02x", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace tacemo::play
