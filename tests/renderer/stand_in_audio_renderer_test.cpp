#include "renderer/stand_in_audio_renderer.h"

#include <amaudio.h>
#include <control.h>

#include <gtest/gtest.h>

#include "doubles/counter_clock_access.h"
#include "doubles/renderer_fixture.h"
#include "module/class_factory.h"
#include "object/com_uuids.h"

namespace tacemo::testing {
namespace {

ComPtr<IBaseFilter> CreateFromTable(const CLSID& classId) {
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(GetClassObjectFromTable(ModuleClassTable, classId, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<IBaseFilter> filter;
  if (factory) {
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)), S_OK);
  }
  return filter;
}

// Which interfaces each class answers: the default filter's contract stays
// what it was, a renderer with no clock of its own, and the stand-in answers
// all of it and more, a reference clock of its own among them.
struct FaceCase {
  const char* name;
  const IID* iid;
  bool defaultAnswers;
  bool standInAnswers;
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.name; }

class ClassFacesTest : public ::testing::TestWithParam<FaceCase> {};

TEST_P(ClassFacesTest, EachClassAnswersItsOwnInterfaces) {
  const FaceCase& c = GetParam();
  const LONG liveBefore = LiveObjectCount;
  HANDLE clockThread = nullptr;  // the stand-in's clock counts until its thread has ended
  {
    const struct {
      const char* name;
      const CLSID* classId;
      bool answers;
    } classes[] = {{"default", &CLSID_VelostraTacemo, c.defaultAnswers},
                   {"stand-in", &CLSID_VelostraTacemoStandIn, c.standInAnswers}};
    for (const auto& k : classes) {
      SCOPED_TRACE(k.name);
      ComPtr<IBaseFilter> filter = CreateFromTable(*k.classId);
      ASSERT_TRUE(filter);
      CLSID id = GUID_NULL;
      ASSERT_EQ(filter->GetClassID(&id), S_OK);
      EXPECT_TRUE(IsEqualCLSID(id, *k.classId));
      ComPtr<IUnknown> face;
      const HRESULT result =
          filter->QueryInterface(*c.iid, reinterpret_cast<void**>(face.GetAddressOf()));
      EXPECT_EQ(result, k.answers ? S_OK : E_NOINTERFACE);
      EXPECT_EQ(face != nullptr, k.answers);
      if (face && IsEqualIID(*c.iid, IID_IReferenceClock)) {
        clockThread = CounterClockTestAccess::OpenAdviseThread(
            static_cast<CounterClock*>(reinterpret_cast<IReferenceClock*>(face.Get())));
      }
    }
  }
  if (clockThread) {
    EXPECT_EQ(WaitForSingleObject(clockThread, 20000), WAIT_OBJECT_0);
    CloseHandle(clockThread);
  }
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Faces, ClassFacesTest,
    ::testing::Values(FaceCase{"IBaseFilter", &IID_IBaseFilter, true, true},
                      FaceCase{"IBasicAudio", &IID_IBasicAudio, true, true},
                      FaceCase{"IAMAudioRendererStats", &IID_IAMAudioRendererStats, true, true},
                      FaceCase{"ITacemoRendererStats", &IID_ITacemoRendererStats, true, true},
                      FaceCase{"ITacemoRendererObserve", &IID_ITacemoRendererObserve, true, true},
                      FaceCase{"IMediaSeeking", &IID_IMediaSeeking, true, true},
                      FaceCase{"IMediaPosition", &IID_IMediaPosition, true, true},
                      FaceCase{"IReferenceClock", &IID_IReferenceClock, false, true},
                      FaceCase{"IQualityControl", &IID_IQualityControl, false, true},
                      FaceCase{"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, false, true},
                      FaceCase{"IAMResourceControl", &IID_IAMResourceControl, false, true},
                      FaceCase{"IAMClockSlave", &IID_IAMClockSlave, false, true},
                      FaceCase{"IAMDirectSound", &IID_IAMDirectSound, false, true}),
    [](const ::testing::TestParamInfo<FaceCase>& info) { return info.param.name; });

TEST(StandInAudioRendererTest, AnswersAsARendererWithNoDevice) {
  const LONG liveBefore = LiveObjectCount;
  ComPtr<IBaseFilter> held = CreateFromTable(CLSID_VelostraTacemoStandIn);
  ASSERT_TRUE(held);
  IBaseFilter* filter = held.Get();
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&quality)), S_OK);
  const Quality late = {Famine, 500, -10 * kMs, 0};
  EXPECT_EQ(quality->Notify(filter, late), S_OK);
  EXPECT_EQ(quality->SetSink(quality.Get()), S_OK);  // not kept: no cycle through itself
  EXPECT_EQ(quality->SetSink(nullptr), S_OK);

  ComPtr<IAMFilterMiscFlags> flags;
  ASSERT_EQ(filter->QueryInterface(IID_PPV_ARGS(&flags)), S_OK);
  EXPECT_EQ(flags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_RENDERER));

  ComPtr<IAMResourceControl> resources;
  ASSERT_EQ(filter->QueryInterface(IID_IAMResourceControl,
                                   reinterpret_cast<void**>(resources.GetAddressOf())),
            S_OK);
  EXPECT_EQ(resources->Reserve(AMRESCTL_RESERVEFLAGS_RESERVE, nullptr), S_OK);
  EXPECT_EQ(resources->Reserve(AMRESCTL_RESERVEFLAGS_UNRESERVE, nullptr), S_OK);

  ComPtr<IAMDirectSound> sound;
  ASSERT_EQ(
      filter->QueryInterface(IID_IAMDirectSound, reinterpret_cast<void**>(sound.GetAddressOf())),
      S_OK);
  IDirectSound* device = reinterpret_cast<IDirectSound*>(filter);  // poisoned: must be cleared
  EXPECT_EQ(sound->GetDirectSoundInterface(&device), VFW_E_NO_AUDIO_HARDWARE);
  EXPECT_EQ(device, nullptr);
  IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(filter);
  EXPECT_EQ(sound->GetPrimaryBufferInterface(&buffer), VFW_E_NO_AUDIO_HARDWARE);
  EXPECT_EQ(buffer, nullptr);
  buffer = reinterpret_cast<IDirectSoundBuffer*>(filter);
  EXPECT_EQ(sound->GetSecondaryBufferInterface(&buffer), VFW_E_NO_AUDIO_HARDWARE);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(sound->GetDirectSoundInterface(nullptr), E_POINTER);
  EXPECT_EQ(sound->ReleaseDirectSoundInterface(nullptr), E_INVALIDARG);
  EXPECT_EQ(sound->ReleasePrimaryBufferInterface(nullptr), E_INVALIDARG);
  EXPECT_EQ(sound->ReleaseSecondaryBufferInterface(nullptr), E_INVALIDARG);

  // The focus window is kept as set, whatever it is.
  HWND window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x1234));
  WINBOOL audible = FALSE;
  EXPECT_EQ(sound->GetFocusWindow(&window, &audible), S_OK);
  EXPECT_EQ(window, nullptr);
  const HWND set = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x5678));
  EXPECT_EQ(sound->SetFocusWindow(set, TRUE), S_OK);
  EXPECT_EQ(sound->GetFocusWindow(&window, &audible), S_OK);
  EXPECT_EQ(window, set);
  EXPECT_EQ(audible, TRUE);
  EXPECT_EQ(sound->GetFocusWindow(nullptr, &audible), E_POINTER);

  quality.Reset();
  flags.Reset();
  resources.Reset();
  sound.Reset();
  held.Reset();
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

// IAMClockSlave keeps what it is given within 1 to 1000 ms, and keeps the
// last accepted value across a refusal.
TEST(StandInAudioRendererTest, ClockSlaveKeepsTheToleranceWithinItsRange) {
  ComPtr<IBaseFilter> filter = CreateFromTable(CLSID_VelostraTacemoStandIn);
  ASSERT_TRUE(filter);
  ComPtr<IAMClockSlave> slave;
  ASSERT_EQ(filter.As(&slave), S_OK);
  const struct {
    DWORD given;
    HRESULT expected;
    DWORD kept;
  } cases[] = {{40, S_OK, 40},     {0, E_INVALIDARG, 40},      {1, S_OK, 1},
               {1000, S_OK, 1000}, {1001, E_INVALIDARG, 1000}, {0xFFFFFFFF, E_INVALIDARG, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(slave->SetErrorTolerance(c.given), c.expected);
    DWORD kept = 0;
    EXPECT_EQ(slave->GetErrorTolerance(&kept), S_OK);
    EXPECT_EQ(kept, c.kept);
  }
  EXPECT_EQ(slave->GetErrorTolerance(nullptr), E_POINTER);
}

// What the mapper gets: no merit, so RenderFile's choice stays the default
// filter's, and a rendered input pin, as the platform's renderers have.
TEST(StandInAudioRendererTest, RegistersARenderedPinWithNoMerit) {
  EXPECT_EQ(StandInAudioRendererSetup.merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  EXPECT_TRUE(IsEqualCLSID(*StandInAudioRendererSetup.classId, CLSID_VelostraTacemoStandIn));
  EXPECT_STREQ(StandInAudioRendererSetup.name, L"Velostra Tacemo Stand-in");
  ASSERT_EQ(StandInAudioRendererSetup.pinCount, 1u);
  EXPECT_TRUE(StandInAudioRendererSetup.pins[0].bRendered);
  EXPECT_FALSE(StandInAudioRendererSetup.pins[0].bOutput);
  // The default filter's registration is what it was.
  EXPECT_EQ(SilentAudioRendererSetup.merit, static_cast<DWORD>(MERIT_NORMAL));
  EXPECT_FALSE(SilentAudioRendererSetup.pins[0].bRendered);
}

}  // namespace
}  // namespace tacemo::testing
