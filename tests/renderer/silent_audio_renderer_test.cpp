#include "renderer/silent_audio_renderer.h"

#include <gtest/gtest.h>

#include "doubles/renderer_fixture.h"
#include "module/class_factory.h"

namespace tacemo::testing {
namespace {

struct TypeCase {
  const char* name;
  GUID major;
  GUID sub;
  bool withFormat;
  HRESULT expected;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class AcceptsMediaTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(AcceptsMediaTypeTest, OnlyMajorAndSubTypeDecide) {
  const TypeCase& c = GetParam();
  PcmType pcm(44100, 2, 16);
  // A shallow copy: its pbFormat still points at the block pcm holds, so pcm has to outlive the
  // call and the copy must not be freed.
  AM_MEDIA_TYPE type = *pcm.Get();
  type.majortype = c.major;
  type.subtype = c.sub;
  if (!c.withFormat) {
    type.formattype = GUID_NULL;
    type.cbFormat = 0;
    type.pbFormat = nullptr;
  }
  SilentAudioRenderer renderer(nullptr, nullptr);
  EXPECT_EQ(renderer.AcceptsMediaType(&type), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Types, AcceptsMediaTypeTest,
    ::testing::Values(TypeCase{"Pcm", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, true, S_OK},
                      TypeCase{"PcmWithoutFormat", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, false, S_OK},
                      TypeCase{"Float", MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, true, S_FALSE},
                      TypeCase{"VideoPcm", MEDIATYPE_Video, MEDIASUBTYPE_PCM, true, S_FALSE},
                      TypeCase{"Wildcard", GUID_NULL, GUID_NULL, false, S_FALSE}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return info.param.name; });

TEST(SilentAudioRendererTest, AnyPcmLayoutConnectsAndNullTypeIsRefused) {
  SilentAudioRenderer renderer(nullptr, nullptr);
  EXPECT_EQ(renderer.AcceptsMediaType(nullptr), E_POINTER);
  PcmType low(8000, 1, 8);
  PcmType high(96000, 6, 24);
  EXPECT_EQ(renderer.AcceptsMediaType(low.Get()), S_OK);
  EXPECT_EQ(renderer.AcceptsMediaType(high.Get()), S_OK);
}

TEST(SilentAudioRendererTest, ClassFactoryCreatesTheFilterWithItsIdentity) {
  const LONG liveBefore = LiveObjectCount;
  {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        GetClassObjectFromTable(ModuleClassTable, CLSID_VelostraTacemo, IID_PPV_ARGS(&factory)),
        S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
    CLSID id = {};
    ASSERT_EQ(filter->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualCLSID(id, CLSID_VelostraTacemo));
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(filter.As(&setup), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE) << "no setup data on the object itself";
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    ComPtr<IUnknown> unused;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &unused), E_NOINTERFACE);
  }
  EXPECT_EQ(LiveObjectCount, liveBefore);
  EXPECT_EQ(SilentAudioRendererSetup.merit, static_cast<DWORD>(MERIT_NORMAL));
  EXPECT_STREQ(SilentAudioRendererSetup.pins[0].strName, L"Input");
}

// The shipped class offers no clock of its own: the graph picks another.
TEST(SilentAudioRendererTest, OffersNoReferenceClock) {
  const LONG liveBefore = LiveObjectCount;
  {
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CreateFactoryRenderer(&filter), S_OK);
    for (const IID* iid : {&IID_IReferenceClock, &IID_ITacemoClockControl}) {
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(filter->QueryInterface(*iid, &out), E_NOINTERFACE) << GuidString(*iid).c_str();
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

}  // namespace
}  // namespace tacemo::testing
