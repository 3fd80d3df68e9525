/*
 * Drives RendererSeekForwarder against a fake upstream pin to pin down where its current position
 * comes from. NoteSampleTimes stores a sample's times, NoteEndOfStream moves the stored position
 * to the upstream stop, and ForgetSampleTimes drops it. GetCurrentPosition answers from the stored
 * start after upstream's ConvertTimeFormat has translated it, and passes the question upstream
 * when nothing is stored or the conversion fails. A table of stream histories covers these states;
 * separate tests cover the conversion arguments, return codes, sample references and a reader
 * racing the streaming thread.
 */
#include "seeking/renderer_seek_forwarder.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "doubles/fake_sample.h"
#include "seeking_test_support.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

// Differs from every converted sample time in the table (1000, 1500, 2000, 3000) and from the
// converted stop (9000), so the reported number alone shows which source answered.
constexpr LONGLONG kUpstreamCurrent = 4242000;
constexpr LONGLONG kUpstreamStop = 90000000;
// Preset in out arguments. No expected answer is negative, so finding it afterwards proves that
// the call wrote nothing.
constexpr LONGLONG kUnwritten = -7;
// The upstream filter's current format: milliseconds.
LONGLONG ToUpstreamFormat(LONGLONG mediaTime) { return mediaTime / 10000; }

class RendererPositionRig : public ForwarderRig<RendererSeekForwarder> {
 public:
  RendererPositionRig() {
    upstream->SetCurrentPosition(kUpstreamCurrent);
    // A success code of its own, to show the peer's answer arrives unchanged.
    upstream->SetResult("GetCurrentPosition", S_FALSE);
    upstream->SetStopPosition(kUpstreamStop);
    // The fake applies this to each conversion it answers, so an expected local position is the
    // media time divided by 10000: 10000000 becomes 1000.
    upstream->SetConversion(ToUpstreamFormat);
  }

  // The renderer admitting a sample with these times.
  HRESULT Admit(REFERENCE_TIME start, REFERENCE_TIME stop) {
    ComPtr<FakeSample> sample = MakeDouble<FakeSample>();
    sample->SetTime(start, stop);
    return forwarder->NoteSampleTimes(sample.Get());
  }
  HRESULT AdmitStartOnly(REFERENCE_TIME start) {
    ComPtr<FakeSample> sample = MakeDouble<FakeSample>();
    sample->SetStartTimeOnly(start);
    return forwarder->NoteSampleTimes(sample.Get());
  }
  // The sample carries no times at all, which NoteSampleTimes answers with
  // VFW_E_SAMPLE_TIME_NOT_SET, leaving what was stored before untouched.
  HRESULT AdmitUntimed() {
    ComPtr<FakeSample> sample = MakeDouble<FakeSample>();
    return forwarder->NoteSampleTimes(sample.Get());
  }
};

// A moment in a stream's life and the current position reported there.
struct LifeCase {
  const char* name;
  // Runs on a fresh rig, and the call log is cleared after it, so upstream calls made while
  // building the history do not count in the check.
  std::function<void(RendererPositionRig&)> history;
  HRESULT expectedResult;
  LONGLONG expectedPosition;
  bool askedUpstream;  // the peer's own GetCurrentPosition answered
};

void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

const LifeCase kLifeCases[] = {
    {"JustCreated", [](RendererPositionRig&) {}, S_FALSE, kUpstreamCurrent, true},
    {"AfterASample", [](RendererPositionRig& r) { r.Admit(10000000, 15000000); }, S_OK,
     ToUpstreamFormat(10000000), false},
    {"AfterASampleWithOnlyAStartTime", [](RendererPositionRig& r) { r.AdmitStartOnly(20000000); },
     S_OK, ToUpstreamFormat(20000000), false},
    {"AfterTheLaterOfTwoSamples",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       // The second start replaces the first, so the answer is 15000000 / 10000 = 1500.
       r.Admit(15000000, 20000000);
     },
     S_OK, ToUpstreamFormat(15000000), false},
    {"AnUntimedSampleWhenNothingIsKnown", [](RendererPositionRig& r) { r.AdmitUntimed(); }, S_FALSE,
     kUpstreamCurrent, true},
    {"AnUntimedSampleKeepsTheLastTimes",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       r.AdmitUntimed();
     },
     S_OK, ToUpstreamFormat(10000000), false},
    {"AfterStopOrFlush",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       r.forwarder->ForgetSampleTimes();
     },
     S_FALSE, kUpstreamCurrent, true},
    {"AfterEndOfStream",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       // Stores the upstream stop of 90000000 as the position, reported as 9000. Were the stop
       // read at question time, the later change below would give 90000005, which the division
       // also turns into 9000, so the value alone does not separate the two.
       r.forwarder->NoteEndOfStream();
       // Read when end of stream was noted, not later.
       r.upstream->SetStopPosition(kUpstreamStop + 5);
     },
     S_OK, ToUpstreamFormat(kUpstreamStop), false},
    {"EndOfStreamWithNoSample", [](RendererPositionRig& r) { r.forwarder->NoteEndOfStream(); },
     S_FALSE, kUpstreamCurrent, true},
    {"EndOfStreamWhenUpstreamHasNoStop",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       // With no stop to be had, the end of stream leaves the sample's start in place, and 1000 is
       // still reported.
       r.upstream->SetResult("GetStopPosition", E_FAIL);
       r.forwarder->NoteEndOfStream();
     },
     S_OK, ToUpstreamFormat(10000000), false},
    {"AFlushAfterEndOfStream",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       r.forwarder->NoteEndOfStream();
       r.forwarder->ForgetSampleTimes();
     },
     S_FALSE, kUpstreamCurrent, true},
    {"ASampleAfterEndOfStream",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       r.forwarder->NoteEndOfStream();
       r.Admit(30000000, 35000000);
     },
     S_OK, ToUpstreamFormat(30000000), false},
    {"ConversionRefused",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       // A failed conversion makes the forwarder ask upstream for its own position, which brings
       // back that call's S_FALSE and 4242000.
       r.upstream->SetResult("ConvertTimeFormat", VFW_E_NO_TIME_FORMAT_SET);
     },
     S_FALSE, kUpstreamCurrent, true},
    {"ConversionWithAnotherSuccessCode",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       // S_FALSE is a success code, so the converted value stands. The caller gets S_OK, not the
       // converter's code.
       r.upstream->SetResult("ConvertTimeFormat", S_FALSE);
     },
     S_OK, ToUpstreamFormat(10000000), false},
    {"NoUpstreamSeeking",
     [](RendererPositionRig& r) {
       r.Admit(10000000, 15000000);
       // Both the conversion and the fallback need the peer's IMediaSeeking, so neither can answer
       // and the out argument stays as it was.
       r.upstream->OfferSeeking(false);
     },
     E_NOTIMPL, kUnwritten, false},
};

class PositionOverStreamLifeTest : public ::testing::TestWithParam<LifeCase> {};

TEST_P(PositionOverStreamLifeTest, ReportsThePositionOfThatMoment) {
  RendererPositionRig rig;
  ASSERT_EQ(rig.created, S_OK);
  GetParam().history(rig);
  rig.upstream->ClearCalls();

  LONGLONG position = kUnwritten;
  EXPECT_EQ(rig.forwarder->GetCurrentPosition(&position), GetParam().expectedResult);
  EXPECT_EQ(position, GetParam().expectedPosition);
  EXPECT_EQ(rig.upstream->CallsOf("GetCurrentPosition").size(), GetParam().askedUpstream ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Moments, PositionOverStreamLifeTest, ::testing::ValuesIn(kLifeCases),
                         [](const ::testing::TestParamInfo<LifeCase>& info) {
                           return info.param.name;
                         });

TEST(RendererSeekForwarderTest, AKnownPositionIsConvertedFromMediaTimeIntoThePeersFormat) {
  RendererPositionRig rig;
  rig.Admit(10000000, 15000000);
  rig.upstream->ClearCalls();
  // The address of this variable appears in the expected log line, so the conversion must write
  // straight into the caller's argument, not into a temporary.
  LONGLONG position = 0;
  ASSERT_EQ(rig.forwarder->GetCurrentPosition(&position), S_OK);
  // A null target format: the one the upstream filter uses now.
  EXPECT_EQ(rig.upstream->Calls(),
            std::vector<std::string>{"ConvertTimeFormat(" + FakeOutputPin::PointerText(&position) +
                                     ", null, 10000000, TIME_FORMAT_MEDIA_TIME)"});
}

TEST(RendererSeekForwarderTest, LocalPositionConvertsTheStopOnlyWhenAskedAndTheStartConverted) {
  RendererPositionRig rig;
  LONGLONG start = kUnwritten;
  LONGLONG stop = kUnwritten;
  EXPECT_EQ(rig.forwarder->LocalPosition(&start, &stop), E_FAIL);
  EXPECT_EQ(start, kUnwritten);
  EXPECT_TRUE(rig.upstream->Calls().empty());

  rig.Admit(10000000, 15000000);
  EXPECT_EQ(rig.forwarder->LocalPosition(&start, &stop), S_OK);
  EXPECT_EQ(start, ToUpstreamFormat(10000000));
  EXPECT_EQ(stop, ToUpstreamFormat(15000000));

  rig.upstream->ClearCalls();
  // A null stop is allowed and saves the second conversion, hence a single logged call.
  EXPECT_EQ(rig.forwarder->LocalPosition(&start, nullptr), S_OK);
  EXPECT_EQ(rig.upstream->CallsOf("ConvertTimeFormat").size(), 1u);

  rig.upstream->ClearCalls();
  // The start is converted first. Its failure ends the call, so the stop is neither converted nor
  // written.
  rig.upstream->SetResult("ConvertTimeFormat", E_FAIL);
  stop = kUnwritten;
  EXPECT_EQ(rig.forwarder->LocalPosition(&start, &stop), E_FAIL);
  EXPECT_EQ(stop, kUnwritten);
  EXPECT_EQ(rig.upstream->CallsOf("ConvertTimeFormat").size(), 1u);
}

TEST(RendererSeekForwarderTest, OtherPositionQuestionsAlwaysGoUpstream) {
  RendererPositionRig rig;
  // In 100 ns units this is 0.5 s, while the sample below starts at 1 s. Getting 5000000 and 0.5
  // back shows that the stored sample time has no say in these two methods.
  rig.upstream->SetCurrentPosition(5000000);
  rig.Admit(10000000, 15000000);
  LONGLONG current = 0;
  LONGLONG stop = 0;
  EXPECT_EQ(rig.forwarder->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 5000000);
  REFTIME seconds = 0;
  EXPECT_EQ(rig.forwarder->get_CurrentPosition(&seconds), S_OK);
  EXPECT_EQ(seconds, 0.5);
}

TEST(RendererSeekForwarderTest, NoteResults) {
  RendererPositionRig rig;
  EXPECT_EQ(rig.AdmitUntimed(), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(rig.AdmitStartOnly(100), S_OK);
  EXPECT_EQ(rig.Admit(100, 200), S_OK);
  EXPECT_EQ(rig.forwarder->ForgetSampleTimes(), S_OK);

  // Nothing known: E_FAIL without asking upstream.
  rig.upstream->ClearCalls();
  EXPECT_EQ(rig.forwarder->NoteEndOfStream(), E_FAIL);
  EXPECT_TRUE(rig.upstream->Calls().empty());

  // Otherwise the peer's GetStopPosition result, success code included.
  rig.Admit(100, 200);
  rig.upstream->SetResult("GetStopPosition", S_FALSE);
  EXPECT_EQ(rig.forwarder->NoteEndOfStream(), S_FALSE);
  rig.upstream->SetResult("GetStopPosition", VFW_E_WRONG_STATE);
  EXPECT_EQ(rig.forwarder->NoteEndOfStream(), VFW_E_WRONG_STATE);
  // The earlier failed query did not drop the stored times, so this call gets past the
  // nothing-known check and ends at the absent peer: E_NOTIMPL instead of E_FAIL.
  rig.input->SetConnectedTo(nullptr);
  EXPECT_EQ(rig.forwarder->NoteEndOfStream(), E_NOTIMPL);
}

TEST(RendererSeekForwarderTest, KeepsNoReferenceOnSamples) {
  RendererPositionRig rig;
  ComPtr<FakeSample> sample = MakeDouble<FakeSample>();
  sample->SetTime(1LL, 2LL);
  EXPECT_EQ(rig.forwarder->NoteSampleTimes(sample.Get()), S_OK);
  // The one reference left is the local ComPtr's, so the times were copied out and the sample can
  // go back to its allocator.
  EXPECT_EQ(sample->RefCount(), 1);
}

TEST(RendererSeekForwarderTest, AnAnswerNeverMixesTheTimesOfTwoSamples) {
  RendererPositionRig rig;
  // The default division would turn a length of 1000 into 0 and spoil the check. Copying keeps
  // stop - start equal to kLength for each sample.
  rig.upstream->SetConversion(nullptr);  // copies
  constexpr LONGLONG kLength = 1000;
  constexpr int kSamples = 3000;
  // Stored before the thread starts, so the reading loop has times to answer from at once.
  ASSERT_EQ(rig.Admit(0, kLength), S_OK);
  std::atomic<bool> done{false};
  TestThread streaming([&] {
    for (int i = 1; i <= kSamples; ++i) rig.Admit(i * kLength, i * kLength + kLength);
    done = true;
  });
  ASSERT_TRUE(streaming.Started());
  int mixed = 0;
  int answers = 0;
  // Also waits for a first answer, so the check is not empty when the streaming thread finishes
  // before this loop gets going.
  while (!done || answers == 0) {
    LONGLONG start = 0;
    LONGLONG stop = 0;
    if (SUCCEEDED(rig.forwarder->LocalPosition(&start, &stop))) {
      ++answers;
      // Samples start kLength apart, so a start of 1000 paired with the next sample's stop of 3000
      // would differ by 2000 and be counted.
      if (stop != start + kLength) ++mixed;
    }
    // Each answer logs two conversions; clearing keeps the log from growing through the whole
    // race.
    rig.upstream->ClearCalls();
  }
  ASSERT_TRUE(streaming.Join(60000));
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace tacemo::testing
