#pragma once

#include <windows.h>

#include <strmif.h>

namespace tacemo {

// Free operations on plain AM_MEDIA_TYPE structures, for those that cross COM
// boundaries. The owner of a structure filled by DuplicateMediaType releases
// its format block and pUnk reference with ReleaseMediaTypeContents.

// All zero, then bFixedSizeSamples TRUE and lSampleSize 1; the old contents are
// overwritten, not freed.
void SetMediaTypeDefaults(AM_MEDIA_TYPE* target);

// An independent copy: its own format block (CoTaskMemAlloc) and its own pUnk
// reference. E_OUTOFMEMORY, or E_INVALIDARG for a source with a format size but
// no block, leaves a copy without format block that still owns a pUnk
// reference.
HRESULT DuplicateMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);

// Frees the format block (only when cbFormat is not 0) and releases pUnk.
void ReleaseMediaTypeContents(AM_MEDIA_TYPE* target);

// For a structure itself from CoTaskMemAlloc; null is ignored.
void DestroyTaskMediaType(AM_MEDIA_TYPE* type);

// A type that announces a format block (cbFormat not 0) but carries none: it
// cannot be copied or compared, and the pins refuse it.
bool HasMissingFormatBlock(const AM_MEDIA_TYPE* type);

// An AM_MEDIA_TYPE that owns its format block and one reference on pUnk.
class MediaTypeRecord : public AM_MEDIA_TYPE {
 public:
  MediaTypeRecord();
  ~MediaTypeRecord();
  MediaTypeRecord(const MediaTypeRecord&) = delete;
  MediaTypeRecord& operator=(const MediaTypeRecord&) = delete;

  // Replaces the contents with a copy of source; assigning itself is a no-op.
  // E_OUTOFMEMORY, or E_INVALIDARG for a format size without a block.
  HRESULT Assign(const AM_MEDIA_TYPE& source);

  // TRUE when majortype or formattype is GUID_NULL; the subtype is not looked at.
  BOOL HasWildcards() const;

  // GUID_NULL in the pattern's major, sub or format type matches anything; with
  // a format type, the format blocks must be equal byte for byte.
  BOOL MatchesPattern(const AM_MEDIA_TYPE& pattern) const;
};

}  // namespace tacemo
