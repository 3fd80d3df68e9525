// IBasicAudio on the renderer: the values it keeps, their ranges, and the
// automation face that reaches them by name.
#include <windows.h>

#include <control.h>
#include <oleauto.h>

#include <gtest/gtest.h>
#include <string>

#include "doubles/automation_result.h"
#include "doubles/renderer_fixture.h"
#include "object/com_uuids.h"

namespace tacemo::testing {
namespace {

// The locale passed to the IDispatch calls, so that names are looked up and values set under the
// same one.
constexpr LCID kEnglish = 0x0409;

class BasicAudioTest : public RendererTest {
 protected:
  // The base SetUp has to run first because it provides the filter that is queried here. ASSERT
  // stops the setup if the interface is missing, since each test uses audio unchecked.
  void SetUp() override {
    RendererTest::SetUp();
    ASSERT_EQ(filter.As(&audio), S_OK);
  }
  // The interface reference goes before the base teardown; it would otherwise keep the filter
  // alive through it.
  void TearDown() override {
    audio.Reset();
    RendererTest::TearDown();
  }

  // The value starts at 1, which is outside the volume range, so a getter that returns S_OK
  // without writing cannot pass for full volume, 0.
  long Volume() {
    long value = 1;
    EXPECT_EQ(audio->get_Volume(&value), S_OK);
    return value;
  }
  long Balance() {
    long value = 1;
    EXPECT_EQ(audio->get_Balance(&value), S_OK);
    return value;
  }

  ComPtr<IBasicAudio> audio;
};

// One put on one of the two properties; expected also decides whether the value must be kept.
struct RangeCase {
  const char* name;
  bool balance;  // else volume
  long value;
  HRESULT expected;
};

void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }

// Volume runs from -10000 to 0 and balance from -10000 to 10000. The limits are tried together
// with the values one beyond them, and LONG_MIN and LONG_MAX stand for the far ends.
const RangeCase kRangeCases[] = {
    {"VolumeSilent", false, -10000, S_OK},
    {"VolumeFull", false, 0, S_OK},
    {"VolumeMiddle", false, -2000, S_OK},
    {"VolumeBelowSilent", false, -10001, E_INVALIDARG},
    {"VolumeAboveFull", false, 1, E_INVALIDARG},
    {"VolumeFarBelow", false, LONG_MIN, E_INVALIDARG},
    {"BalanceLeft", true, -10000, S_OK},
    {"BalanceRight", true, 10000, S_OK},
    {"BalanceCentreLeft", true, -1, S_OK},
    {"BalanceBeyondLeft", true, -10001, E_INVALIDARG},
    {"BalanceBeyondRight", true, 10001, E_INVALIDARG},
    {"BalanceFarRight", true, LONG_MAX, E_INVALIDARG},
};

class BasicAudioRangeTest : public BasicAudioTest,
                            public ::testing::WithParamInterface<RangeCase> {};

TEST_P(BasicAudioRangeTest, KeepsWhatIsInRangeAndRefusesTheRest) {
  const RangeCase& c = GetParam();
  // A value already set shows that a refusal changes nothing.
  ASSERT_EQ(audio->put_Volume(-300), S_OK);
  ASSERT_EQ(audio->put_Balance(400), S_OK);
  const HRESULT put = c.balance ? audio->put_Balance(c.value) : audio->put_Volume(c.value);
  EXPECT_EQ(put, c.expected);
  const bool kept = c.expected == S_OK;
  // Both properties are read after each put, so a put that changes the wrong one shows too.
  // VolumeMiddle must give -2000 and 400, BalanceRight -300 and 10000, and VolumeAboveFull the
  // untouched -300 and 400.
  EXPECT_EQ(Volume(), !c.balance && kept ? c.value : -300);
  EXPECT_EQ(Balance(), c.balance && kept ? c.value : 400);
}

INSTANTIATE_TEST_SUITE_P(Values, BasicAudioRangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const ::testing::TestParamInfo<RangeCase>& info) {
                           // The case name becomes part of the test name, so it must be unique and
                           // free of spaces and punctuation.
                           return std::string(info.param.name);
                         });

TEST_F(BasicAudioTest, StartsAtFullVolumeCentredAndRefusesNullPointers) {
  EXPECT_EQ(Volume(), 0);
  EXPECT_EQ(Balance(), 0);
  EXPECT_EQ(audio->get_Volume(nullptr), E_POINTER);
  EXPECT_EQ(audio->get_Balance(nullptr), E_POINTER);
}

TEST_F(BasicAudioTest, IsAFaceOfTheFilter) {
  ComPtr<IBaseFilter> back;
  ASSERT_EQ(audio.As(&back), S_OK);
  // Querying back gives the pointer the fixture holds, so the interface belongs to the filter and
  // not to a separate object.
  EXPECT_EQ(back.Get(), filter.Get());
  ComPtr<IAMAudioRendererStats> stats;
  EXPECT_EQ(audio.As(&stats), S_OK);
}

TEST_F(BasicAudioTest, SurvivesStateChangesReconnectionAndSeeking) {
  ASSERT_EQ(audio->put_Volume(-2500), S_OK);
  ASSERT_EQ(audio->put_Balance(-700), S_OK);
  Connect();
  ASSERT_TRUE(SUCCEEDED(filter->Pause()));  // S_FALSE: waiting for data
  ASSERT_EQ(filter->Run(0), S_OK);
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(filter.As(&seeking), S_OK);
  LONGLONG position = 0;
  // The result is left unchecked: here it matters only that the call leaves volume and balance
  // alone.
  seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr,
                        AM_SEEKING_NoPositioning);
  ASSERT_EQ(filter->Stop(), S_OK);
  ASSERT_EQ(pin->Disconnect(), S_OK);
  // The pin was disconnected directly, so the fixture's flag is cleared by hand before connecting
  // again.
  connected = false;
  Connect();
  ASSERT_TRUE(SUCCEEDED(filter->Pause()));  // S_FALSE: waiting for data
  EXPECT_EQ(Volume(), -2500);
  EXPECT_EQ(Balance(), -700);
}

// Automation by name, as a script sets Volume.
class BasicAudioAutomationTest : public BasicAudioTest {
 protected:
  // A failed lookup is reported but does not end the test; the caller then gets DISPID_UNKNOWN.
  // The cast is needed because GetIDsOfNames takes non-const strings.
  DISPID IdOf(const wchar_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(audio->GetIDsOfNames(IID_NULL, names, 1, kEnglish, &id), S_OK) << "no " << name;
    return id;
  }

  HRESULT Put(DISPID id, long value) {
    VARIANT argument;
    VariantInit(&argument);
    V_VT(&argument) = VT_I4;
    V_I4(&argument) = value;
    return InvokePropertyPut(audio.Get(), id, kEnglish, argument);
  }

  // Writes *value only when the result is a VT_I4; otherwise the caller's old value stays, so the
  // returned HRESULT must be checked first.
  HRESULT Get(DISPID id, long* value) {
    VARIANT result;
    const HRESULT invoked =
        InvokeForResult(audio.Get(), id, DISPATCH_PROPERTYGET, kEnglish, VT_I4, &result);
    if (V_VT(&result) == VT_I4) *value = V_I4(&result);
    VariantClear(&result);
    return invoked;
  }
};

TEST_F(BasicAudioAutomationTest, SetsAndReadsVolumeAndBalanceByName) {
  const DISPID volume = IdOf(L"Volume");
  const DISPID balance = IdOf(L"Balance");
  EXPECT_NE(volume, balance);
  ASSERT_EQ(Put(volume, -1500), S_OK);
  ASSERT_EQ(Put(balance, 2500), S_OK);
  EXPECT_EQ(Volume(), -1500) << "the put reached the filter's own method";
  EXPECT_EQ(Balance(), 2500);
  long read = 0;
  ASSERT_EQ(Get(volume, &read), S_OK);
  EXPECT_EQ(read, -1500);
  // The variable still holds -1500 here, so a get that wrote nothing would fail the next
  // comparison.
  ASSERT_EQ(Get(balance, &read), S_OK);
  EXPECT_EQ(read, 2500);
}

TEST_F(BasicAudioAutomationTest, AnOutOfRangePutGivesTheMethodsResult) {
  const DISPID volume = IdOf(L"Volume");
  ASSERT_EQ(audio->put_Volume(-100), S_OK);
  // The refusal arrives as the E_INVALIDARG of put_Volume itself, not wrapped in DISP_E_EXCEPTION.
  EXPECT_EQ(Put(volume, 500), E_INVALIDARG);
  EXPECT_EQ(Volume(), -100);
}

TEST_F(BasicAudioAutomationTest, DescribesIBasicAudio) {
  UINT count = 0;
  ASSERT_EQ(audio->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(audio->GetTypeInfo(0, kEnglish, &info), S_OK);
  TYPEATTR* attributes = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
  EXPECT_TRUE(IsEqualIID(attributes->guid, IID_IBasicAudio));
  // The attributes belong to the type info and must be handed back to it while it is still held.
  info->ReleaseTypeAttr(attributes);
  DISPPARAMS none = {};
  // The interface argument of Invoke is reserved and must be IID_NULL, so even the interface's own
  // IID is refused.
  EXPECT_EQ(audio->Invoke(IdOf(L"Volume"), IID_IBasicAudio, kEnglish, DISPATCH_PROPERTYGET, &none,
                          nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
}  // namespace tacemo::testing
