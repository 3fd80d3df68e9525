/*
 * Exercises the helpers that set up, copy, release and destroy an AM_MEDIA_TYPE, and the
 * MediaTypeRecord built on them. Test types are mostly filled by FillType, whose format blocks
 * come from CoTaskMemAlloc so that the malloc spy can follow them. A MediaTypeRecord releases its
 * contents when destroyed, while a plain AM_MEDIA_TYPE must be released by the test itself. The
 * fixture's TearDown turns a forgotten or repeated release into a failure.
 */
#include "media/media_type_record.h"

#include <windows.h>

#include <mmreg.h>
#include <objbase.h>
#include <uuids.h>

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>

#include "doubles/malloc_spy.h"
#include "doubles/test_com.h"

namespace tacemo {
namespace {

using testing::DoubleUnknown;
using testing::MallocSpy;
using testing::TaskMemoryScope;

// An object that travels with a type in pUnk; counts its references.
class Companion final : public DoubleUnknown<IUnknown> {
 public:
  // Answers IUnknown only. A refusal clears the caller's pointer, and a success adds a reference
  // that the caller must release.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualIID(iid, IID_IUnknown)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
};

// Returns null if the allocation fails. The caller owns the block and frees it with CoTaskMemFree
// or hands it to a type that will.
BYTE* TaskBlock(ULONG bytes, BYTE fill) {
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
  if (block) std::memset(block, fill, bytes);
  return block;
}

// A caller-owned type with a task-allocated block, as they arrive across COM.
void FillType(AM_MEDIA_TYPE* type, const GUID& major, const GUID& sub, const GUID& format,
              ULONG formatBytes, BYTE fill) {
  // Overwrites the type without freeing anything, so the type passed in must not own a block or a
  // companion yet.
  SetMediaTypeDefaults(type);
  type->majortype = major;
  type->subtype = sub;
  type->formattype = format;
  // With a size of zero the defaults stand: a null pointer and a count of zero.
  if (formatBytes) {
    type->pbFormat = TaskBlock(formatBytes, fill);
    type->cbFormat = formatBytes;
  }
}

// Adds a balance check on task memory to the tests that use it, including the parameterised
// matching tests derived from it.
class MediaTypeRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(MallocSpy::Get(), nullptr) << "CoRegisterMallocSpy refused the spy";
    // Comparing against this starting value keeps a double free in one test from being charged to
    // the next.
    doubleFreesBefore = MallocSpy::Get()->DoubleFrees();
  }
  void TearDown() override {
    // TearDown runs after the test body's locals are gone, so blocks owned by records have already
    // been freed here.
    EXPECT_EQ(scope.Live(), 0) << "task memory left behind";
    EXPECT_EQ(MallocSpy::Get()->DoubleFrees(), doubleFreesBefore) << "a block was freed twice";
  }

  TaskMemoryScope scope;
  int doubleFreesBefore = 0;
};

TEST_F(MediaTypeRecordTest, NewRecordHoldsTheDefaults) {
  MediaTypeRecord record;
  EXPECT_TRUE(IsEqualGUID(record.majortype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(record.subtype, GUID_NULL));
  EXPECT_TRUE(IsEqualGUID(record.formattype, GUID_NULL));
  EXPECT_EQ(record.bFixedSizeSamples, TRUE);
  EXPECT_EQ(record.bTemporalCompression, FALSE);
  EXPECT_EQ(record.lSampleSize, 1u);
  EXPECT_EQ(record.pUnk, nullptr);
  EXPECT_EQ(record.cbFormat, 0u);
  EXPECT_EQ(record.pbFormat, nullptr);
  // A fresh record has a null major type and a null format type, and either one alone makes it a
  // wildcard type.
  EXPECT_TRUE(record.HasWildcards());
}

TEST_F(MediaTypeRecordTest, SetDefaultsOverwritesWithoutFreeing) {
  AM_MEDIA_TYPE type;
  FillType(&type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 0x5A);
  type.bTemporalCompression = TRUE;
  // Resetting overwrites the type's only pointer to the block, so the test keeps its own in order
  // to free it at the end.
  BYTE* const block = type.pbFormat;
  SetMediaTypeDefaults(&type);
  EXPECT_TRUE(MallocSpy::Get()->IsLive(block)) << "the old block is the caller's to free";
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.cbFormat, 0u);
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.bTemporalCompression, FALSE);
  EXPECT_EQ(type.lSampleSize, 1u);
  CoTaskMemFree(block);
}

// One row for HasWildcards: the three GUIDs to put in a record, and the answer expected for them.
struct WildcardCase {
  const char* name;
  GUID major;
  GUID sub;
  GUID format;
  BOOL expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const WildcardCase& c, std::ostream* os) { *os << c.name; }

class HasWildcardsTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(HasWildcardsTest, LooksAtMajorAndFormatTypeOnly) {
  const WildcardCase& c = GetParam();
  MediaTypeRecord record;
  record.majortype = c.major;
  record.subtype = c.sub;
  record.formattype = c.format;
  EXPECT_EQ(record.HasWildcards(), c.expected);
}

// The row's name becomes part of the test's name, so it must be unique within the suite and
// contain no spaces or punctuation. The last row shows that a null subtype alone does not count as
// a wildcard.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasWildcardsTest,
    ::testing::Values(
        WildcardCase{"PcmWithoutFormatType", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, TRUE},
        WildcardCase{"PcmWithWaveFormat", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                     FALSE},
        WildcardCase{"NoMajorTypeWithFormat", GUID_NULL, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                     TRUE},
        WildcardCase{"NoSubtypeAlone", MEDIATYPE_Audio, GUID_NULL, FORMAT_WaveFormatEx, FALSE}),
    [](const ::testing::TestParamInfo<WildcardCase>& info) { return info.param.name; });

// One row for MatchesPattern. A byte count of zero means that no block is allocated, and a null
// GUID in the pattern part accepts whatever the record has there.
struct MatchCase {
  const char* name;
  // The record under test.
  GUID major, sub, format;
  ULONG formatBytes;
  BYTE fill;
  // The pattern.
  GUID patternMajor, patternSub, patternFormat;
  ULONG patternBytes;
  BYTE patternFill;
  BOOL expected;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because MediaTypeRecordTest already derives from Test; TestWithParam
// would bring in a second Test base.
class MatchesPatternTest : public MediaTypeRecordTest,
                           public ::testing::WithParamInterface<MatchCase> {};

// The two sides are not interchangeable: wildcards are looked for in the pattern, which is the
// argument. Both records own their blocks and free them when the test ends.
TEST_P(MatchesPatternTest, Matches) {
  const MatchCase& c = GetParam();
  MediaTypeRecord record;
  FillType(&record, c.major, c.sub, c.format, c.formatBytes, c.fill);
  MediaTypeRecord pattern;
  FillType(&pattern, c.patternMajor, c.patternSub, c.patternFormat, c.patternBytes, c.patternFill);
  EXPECT_EQ(record.MatchesPattern(pattern), c.expected);
}

const GUID kNull = GUID_NULL;

// Blocks count only when the pattern names a format type. Then 18 bytes of 7 match 18 bytes of 7,
// but neither 18 bytes of 8 nor 20 bytes of 7. In the last row the pattern's format type is null,
// so its 20 bytes of 9 are ignored and the types match.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchesPatternTest,
    ::testing::Values(
        MatchCase{"AllWildcardsMatchPcm", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                  18, 1, kNull, kNull, kNull, 0, 0, TRUE},
        MatchCase{"AllWildcardsMatchVideo", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo,
                  0, 0, kNull, kNull, kNull, 0, 0, TRUE},
        MatchCase{"AudioPatternMatchesPcm", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                  18, 1, MEDIATYPE_Audio, kNull, kNull, 0, 0, TRUE},
        MatchCase{"AudioPatternMatchesFloat", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT,
                  FORMAT_WaveFormatEx, 18, 1, MEDIATYPE_Audio, kNull, kNull, 0, 0, TRUE},
        MatchCase{"AudioPatternRefusesVideo", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo,
                  0, 0, MEDIATYPE_Audio, kNull, kNull, 0, 0, FALSE},
        MatchCase{"SubtypeDiffers", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, kNull, 0, 0,
                  MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kNull, 0, 0, FALSE},
        MatchCase{"FormatTypeDiffers", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_VideoInfo, 18, 1,
                  MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 1, FALSE},
        MatchCase{"EqualBlocks", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 7,
                  MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 7, TRUE},
        MatchCase{"BlocksDifferInBytes", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18,
                  7, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 8, FALSE},
        MatchCase{"BlocksDifferInSize", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18,
                  7, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 20, 7, FALSE},
        MatchCase{"NoBlocksWithFormatType", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx,
                  0, 0, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 0, 0, TRUE},
        MatchCase{"PatternFormatWildcardIgnoresBlocks", MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
                  FORMAT_WaveFormatEx, 18, 7, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kNull, 20, 9,
                  TRUE}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return info.param.name; });

TEST_F(MediaTypeRecordTest, MatchIgnoresSampleSettingsAndCompanion) {
  MediaTypeRecord record;
  FillType(&record, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 4, 3);
  MediaTypeRecord pattern;
  FillType(&pattern, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 4, 3);
  pattern.bFixedSizeSamples = FALSE;
  pattern.bTemporalCompression = TRUE;
  pattern.lSampleSize = 4096;
  auto* companion = new Companion;
  // Stored without AddRef, so pattern only borrows the creator's reference.
  pattern.pUnk = companion;
  EXPECT_TRUE(record.MatchesPattern(pattern));
  // Taken out again before pattern is destroyed; otherwise its destructor would release the
  // reference that the next line releases too.
  pattern.pUnk = nullptr;
  companion->Release();
}

TEST_F(MediaTypeRecordTest, AnnouncedButMissingBlocksMatchNothing) {
  MediaTypeRecord whole;
  FillType(&whole, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 1);
  // A plain structure has no destructor, so it can go out of scope with a size and no block.
  AM_MEDIA_TYPE hollow;
  FillType(&hollow, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 0, 0);
  hollow.cbFormat = 18;  // a size, but no block
  EXPECT_FALSE(whole.MatchesPattern(hollow));
  MediaTypeRecord hollowRecord;
  // Assigns only the base structure, which bypasses the record's Assign. Assign refuses a type
  // with a size but no block.
  static_cast<AM_MEDIA_TYPE&>(hollowRecord) = hollow;
  EXPECT_FALSE(hollowRecord.MatchesPattern(whole));
  // Both sides are equal in GUIDs and size here, yet two missing blocks still do not count as
  // equal.
  EXPECT_FALSE(hollowRecord.MatchesPattern(hollow));
  hollowRecord.cbFormat = 0;  // the record owns no block to free
}

TEST_F(MediaTypeRecordTest, AssignToItselfKeepsItsBlock) {
  MediaTypeRecord record;
  FillType(&record, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 4);
  BYTE* const block = record.pbFormat;
  EXPECT_EQ(record.Assign(record), S_OK);
  // The same address shows that the block was neither freed nor replaced by a new copy.
  EXPECT_EQ(record.pbFormat, block);
  EXPECT_EQ(record.cbFormat, 18u);
  EXPECT_TRUE(MallocSpy::Get()->IsLive(block));
}

TEST_F(MediaTypeRecordTest, AssignCopiesTheBlockIntoTaskMemory) {
  MediaTypeRecord record;
  FillType(&record, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 40, 2);
  {
    AM_MEDIA_TYPE source;
    FillType(&source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 16, 0xC3);
    // The two live blocks are the record's 40 bytes and the source's 16.
    ASSERT_EQ(scope.Live(), 2);
    ASSERT_EQ(record.Assign(source), S_OK);
    // Assign allocated a new 16-byte block and freed the 40-byte one, so the number of live blocks
    // stays the same.
    EXPECT_EQ(scope.Live(), 2) << "the replaced block is freed";
    EXPECT_NE(record.pbFormat, source.pbFormat);
    EXPECT_TRUE(MallocSpy::Get()->IsLive(record.pbFormat)) << "not from CoTaskMemAlloc";
    EXPECT_EQ(std::memcmp(record.pbFormat, source.pbFormat, 16), 0);
    ReleaseMediaTypeContents(&source);
  }
  EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Audio));
  ASSERT_EQ(record.cbFormat, 16u);
  // The source's block has been freed by now, so these bytes can only come from the record's own
  // copy.
  for (ULONG i = 0; i < record.cbFormat; ++i) EXPECT_EQ(record.pbFormat[i], 0xC3) << i;
}

TEST_F(MediaTypeRecordTest, CompanionReferencesFollowTheCopies) {
  auto* companion = new Companion;
  AM_MEDIA_TYPE source;
  FillType(&source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 1);
  source.pUnk = companion;  // the creator's reference now belongs to source
  {
    // Left uninitialised on purpose: DuplicateMediaType fills a raw target and must not release
    // anything it finds there.
    AM_MEDIA_TYPE copy;
    ASSERT_EQ(DuplicateMediaType(&copy, &source), S_OK);
    EXPECT_EQ(companion->RefCount(), 2);
    ReleaseMediaTypeContents(&copy);
    EXPECT_EQ(companion->RefCount(), 1);
    // Releasing also clears the fields, which leaves nothing for a second release to act on.
    EXPECT_EQ(copy.pUnk, nullptr);
    EXPECT_EQ(copy.pbFormat, nullptr);
    EXPECT_EQ(copy.cbFormat, 0u);
  }
  {
    MediaTypeRecord record;
    ASSERT_EQ(record.Assign(source), S_OK);
    EXPECT_EQ(companion->RefCount(), 2);
    ASSERT_EQ(record.Assign(record), S_OK);
    EXPECT_EQ(companion->RefCount(), 2) << "assigning itself takes no reference";
    MediaTypeRecord other;
    // Assigning an empty record drops both the old block and the old companion reference, taking
    // the count from 2 to 1.
    ASSERT_EQ(record.Assign(other), S_OK);
    EXPECT_EQ(companion->RefCount(), 1) << "the replaced contents are released";
    // Gives the record a companion again, so that its destructor has a reference to release at the
    // end of this scope.
    ASSERT_EQ(record.Assign(source), S_OK);
  }
  EXPECT_EQ(companion->RefCount(), 1) << "the record's destruction releases its reference";
  ReleaseMediaTypeContents(&source);
}

TEST_F(MediaTypeRecordTest, FailedCopyOwnsACompanionButNoBlock) {
  auto* companion = new Companion;
  AM_MEDIA_TYPE source;
  FillType(&source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 1);
  source.pUnk = companion;
  AM_MEDIA_TYPE copy;
  // Fails the very first allocation, which is the one for the format block.
  MallocSpy::Get()->FailAllocations(0, 1);
  const HRESULT result = DuplicateMediaType(&copy, &source);
  // Stopped before the checks, so that only the call under test runs with failing allocations.
  MallocSpy::Get()->StopFailing();
  EXPECT_EQ(result, E_OUTOFMEMORY);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  EXPECT_EQ(copy.pUnk, companion);
  // The reference was taken although the copy failed. A caller must therefore release the target
  // after an error too, or the companion is never let go.
  EXPECT_EQ(companion->RefCount(), 2);
  ReleaseMediaTypeContents(&copy);
  EXPECT_EQ(companion->RefCount(), 1);

  // A failed Assign keeps the whole type the record held, and no reference.
  MediaTypeRecord record;
  FillType(&record, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 8, 1);
  MallocSpy::Get()->FailAllocations(0, 1);
  EXPECT_EQ(record.Assign(source), E_OUTOFMEMORY);
  MallocSpy::Get()->StopFailing();
  EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Video));
  EXPECT_EQ(record.cbFormat, 8u);
  EXPECT_NE(record.pbFormat, nullptr);
  EXPECT_EQ(record.pUnk, nullptr);
  // Only the source's reference is left, so the one taken during the failed Assign was given back.
  EXPECT_EQ(companion->RefCount(), 1);
  ReleaseMediaTypeContents(&source);
}

TEST_F(MediaTypeRecordTest, SizeWithoutBlockIsRefusedNotCopied) {
  auto* companion = new Companion;
  AM_MEDIA_TYPE hollow;
  FillType(&hollow, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 0, 0);
  hollow.cbFormat = 18;
  hollow.pUnk = companion;
  // A missing block means a nonzero cbFormat beside a null pbFormat.
  EXPECT_TRUE(HasMissingFormatBlock(&hollow));

  AM_MEDIA_TYPE copy;
  EXPECT_EQ(DuplicateMediaType(&copy, &hollow), E_INVALIDARG);
  EXPECT_EQ(copy.cbFormat, 0u);
  EXPECT_EQ(copy.pbFormat, nullptr);
  // As with a failed allocation, the refused copy still holds the companion and has to be
  // released.
  EXPECT_EQ(companion->RefCount(), 2);
  ReleaseMediaTypeContents(&copy);

  MediaTypeRecord record;
  FillType(&record, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 8, 1);
  // Here the record cleans up by itself: it keeps its old 8-byte type, and the count is back at 1
  // without help from the caller.
  EXPECT_EQ(record.Assign(hollow), E_INVALIDARG);
  EXPECT_TRUE(IsEqualGUID(record.majortype, MEDIATYPE_Video)) << "the old type stays whole";
  EXPECT_EQ(record.cbFormat, 8u);
  EXPECT_NE(record.pbFormat, nullptr);
  EXPECT_EQ(companion->RefCount(), 1);

  // Releasing the hollow type itself frees nothing and still drops pUnk.
  ReleaseMediaTypeContents(&hollow);
  EXPECT_EQ(hollow.pUnk, nullptr);
}

TEST_F(MediaTypeRecordTest, StrayPointerBesideZeroCountIsNeitherCopiedNorFreed) {
  // The count decides who owns a block, not the pointer. With cbFormat at zero, this pointer must
  // be left alone by copying and releasing alike.
  BYTE* const stray = TaskBlock(8, 1);
  AM_MEDIA_TYPE source;
  FillType(&source, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 0, 0);
  source.pbFormat = stray;
  AM_MEDIA_TYPE copy;
  ASSERT_EQ(DuplicateMediaType(&copy, &source), S_OK);
  EXPECT_EQ(copy.pbFormat, nullptr) << "a copy never shares a block";
  ReleaseMediaTypeContents(&source);
  EXPECT_TRUE(MallocSpy::Get()->IsLive(stray)) << "a block with a count of zero is not freed";
  // The release does not even clear the pointer, since it looks at the block only when the count
  // is nonzero.
  EXPECT_EQ(source.pbFormat, stray);
  CoTaskMemFree(stray);
}

TEST_F(MediaTypeRecordTest, DestroyTaskTypeFreesStructureBlockAndCompanion) {
  // A null type is accepted and ignored.
  DestroyTaskMediaType(nullptr);
  auto* companion = new Companion;
  // The extra reference keeps the object alive past the destruction, so that its count can still
  // be read: 2 before, 1 after.
  companion->AddRef();
  // The structure itself must come from the task allocator, because DestroyTaskMediaType frees it
  // as well as its contents.
  auto* type = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  ASSERT_NE(type, nullptr);
  FillType(type, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 18, 1);
  type->pUnk = companion;
  DestroyTaskMediaType(type);
  EXPECT_EQ(companion->RefCount(), 1);
  companion->Release();
}

}  // namespace
}  // namespace tacemo
