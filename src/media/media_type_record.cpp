#include "media/media_type_record.h"

#include <objbase.h>

#include <cstring>

namespace tacemo {

bool HasMissingFormatBlock(const AM_MEDIA_TYPE* type) {
  return type->cbFormat != 0 && !type->pbFormat;
}

void SetMediaTypeDefaults(AM_MEDIA_TYPE* target) {
  std::memset(target, 0, sizeof(*target));
  target->bFixedSizeSamples = TRUE;
  target->lSampleSize = 1;
}

HRESULT DuplicateMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  *target = *source;
  HRESULT result = S_OK;
  if (source->cbFormat == 0) {
    // A stray pointer beside a zero count is not the copy's to keep: a record
    // never shares a block with another structure.
    target->pbFormat = nullptr;
  } else if (!source->pbFormat) {
    // A size without a block cannot be copied; the copy is left without one.
    target->cbFormat = 0;
    target->pbFormat = nullptr;
    result = E_INVALIDARG;
  } else {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      result = E_OUTOFMEMORY;
    } else {
      std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    }
  }
  // Even a failed copy owns its pUnk reference: its owner releases the contents.
  if (target->pUnk) target->pUnk->AddRef();
  return result;
}

void ReleaseMediaTypeContents(AM_MEDIA_TYPE* target) {
  if (target->cbFormat != 0) {
    CoTaskMemFree(target->pbFormat);
    target->cbFormat = 0;
    target->pbFormat = nullptr;
  }
  if (target->pUnk) {
    target->pUnk->Release();
    target->pUnk = nullptr;
  }
}

void DestroyTaskMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  ReleaseMediaTypeContents(type);
  CoTaskMemFree(type);
}

MediaTypeRecord::MediaTypeRecord() : AM_MEDIA_TYPE() { SetMediaTypeDefaults(this); }

MediaTypeRecord::~MediaTypeRecord() { ReleaseMediaTypeContents(this); }

HRESULT MediaTypeRecord::Assign(const AM_MEDIA_TYPE& source) {
  if (&source == static_cast<const AM_MEDIA_TYPE*>(this)) return S_OK;
  // Copied aside first: a failed copy keeps the whole type held before, never
  // the new GUIDs without their format block.
  AM_MEDIA_TYPE copy;
  const HRESULT result = DuplicateMediaType(&copy, &source);
  if (FAILED(result)) {
    ReleaseMediaTypeContents(&copy);
    return result == E_INVALIDARG ? result : E_OUTOFMEMORY;
  }
  ReleaseMediaTypeContents(this);
  *static_cast<AM_MEDIA_TYPE*>(this) = copy;
  return S_OK;
}

BOOL MediaTypeRecord::HasWildcards() const {
  return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

BOOL MediaTypeRecord::MatchesPattern(const AM_MEDIA_TYPE& pattern) const {
  if (!IsEqualGUID(pattern.majortype, GUID_NULL) && !IsEqualGUID(pattern.majortype, majortype)) {
    return FALSE;
  }
  if (!IsEqualGUID(pattern.subtype, GUID_NULL) && !IsEqualGUID(pattern.subtype, subtype)) {
    return FALSE;
  }
  if (IsEqualGUID(pattern.formattype, GUID_NULL)) return TRUE;
  if (!IsEqualGUID(formattype, pattern.formattype)) return FALSE;
  if (cbFormat != pattern.cbFormat) return FALSE;
  if (cbFormat == 0) return TRUE;
  // A block that is announced but absent matches nothing, not even itself.
  if (!pbFormat || !pattern.pbFormat) return FALSE;
  return std::memcmp(pbFormat, pattern.pbFormat, cbFormat) == 0 ? TRUE : FALSE;
}

}  // namespace tacemo
