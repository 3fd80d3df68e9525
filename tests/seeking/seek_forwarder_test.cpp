#include "seeking/seek_forwarder.h"

#include <uuids.h>
#include <vfwmsgs.h>

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

#include "seeking_test_support.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

// Renders an address the way the fake's log does, so a matching line proves that the caller's own
// pointer reached the peer and not a copy's.
std::string P(const void* pointer) { return FakeOutputPin::PointerText(pointer); }

// Whether the caller's out arguments hold the peer's answer afterwards.
enum class Output { kNone, kWritten, kUntouched };

// A wrong value counts as untouched too, so a garbled answer fails the tests that expect a
// successful write.
Output WrittenIf(bool written) { return written ? Output::kWritten : Output::kUntouched; }

struct Outcome {
  // What the forwarder returned to its caller, to be compared with the code the test chose for the
  // peer.
  HRESULT result;
  std::string expectedCall;  // the log line the peer must have seen
  Output output;
};

// One forwarded method: sets distinct peer values, calls the forwarder with
// arguments of its own, and says what the peer must have seen.
struct ForwardedCase {
  const char* name;
  // Selects which interface the tests count queries for and which one they offer or withhold.
  bool onPosition;  // goes through the peer's IMediaPosition
  // The out arguments are locals of the lambda, so both the log text with their addresses and the
  // verdict on their values must be worked out before it returns.
  std::function<Outcome(SeekForwarder*, FakeOutputPin*)> call;
};

void PrintTo(const ForwardedCase& c, std::ostream* os) { *os << c.name; }

const ForwardedCase kForwardedCases[] = {
    {"GetCapabilities", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetCapabilities(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration);
       DWORD capabilities = 0;
       const HRESULT hr = f->GetCapabilities(&capabilities);
       return Outcome{
           hr, "GetCapabilities(" + P(&capabilities) + ")",
           WrittenIf(capabilities == (AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration))};
     }},
    {"CheckCapabilities", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetCapabilities(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration);
       // Here the argument goes in as well as out. Asking for absolute and forward seeking of a
       // peer that has absolute seeking and duration leaves the common bit, absolute seeking.
       DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards;
       // Built before the call because the log shows the value passed in, and a successful call
       // overwrites it.
       const std::string expected =
           "CheckCapabilities(" + P(&capabilities) + "=" + std::to_string(capabilities) + ")";
       const HRESULT hr = f->CheckCapabilities(&capabilities);
       return Outcome{hr, expected, WrittenIf(capabilities == AM_SEEKING_CanSeekAbsolute)};
     }},
    {"IsFormatSupported", false,
     [](SeekForwarder* f, FakeOutputPin*) {
       // Format and answer travel by the argument and the return code alone. With nothing to
       // inspect, kNone makes the tests skip the output check.
       return Outcome{f->IsFormatSupported(&TIME_FORMAT_FRAME),
                      "IsFormatSupported(TIME_FORMAT_FRAME)", Output::kNone};
     }},
    {"QueryPreferredFormat", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetTimeFormatValue(TIME_FORMAT_SAMPLE);
       // Preset to a format the peer will not report, so an unwritten argument cannot pass for an
       // answer.
       GUID format = GUID_NULL;
       const HRESULT hr = f->QueryPreferredFormat(&format);
       return Outcome{hr, "QueryPreferredFormat(" + P(&format) + ")",
                      WrittenIf(IsEqualGUID(format, TIME_FORMAT_SAMPLE))};
     }},
    {"GetTimeFormat", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetTimeFormatValue(TIME_FORMAT_BYTE);
       GUID format = GUID_NULL;
       const HRESULT hr = f->GetTimeFormat(&format);
       return Outcome{hr, "GetTimeFormat(" + P(&format) + ")",
                      WrittenIf(IsEqualGUID(format, TIME_FORMAT_BYTE))};
     }},
    {"IsUsingTimeFormat", false,
     [](SeekForwarder* f, FakeOutputPin*) {
       return Outcome{f->IsUsingTimeFormat(&TIME_FORMAT_FIELD),
                      "IsUsingTimeFormat(TIME_FORMAT_FIELD)", Output::kNone};
     }},
    {"SetTimeFormat", false,
     [](SeekForwarder* f, FakeOutputPin*) {
       return Outcome{f->SetTimeFormat(&TIME_FORMAT_FRAME), "SetTimeFormat(TIME_FORMAT_FRAME)",
                      Output::kNone};
     }},
    {"GetDuration", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetDuration(123456789);
       LONGLONG duration = -1;
       const HRESULT hr = f->GetDuration(&duration);
       return Outcome{hr, "GetDuration(" + P(&duration) + ")", WrittenIf(duration == 123456789)};
     }},
    {"GetStopPosition", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetStopPosition(987654321);
       LONGLONG stop = -1;
       const HRESULT hr = f->GetStopPosition(&stop);
       return Outcome{hr, "GetStopPosition(" + P(&stop) + ")", WrittenIf(stop == 987654321)};
     }},
    {"GetCurrentPosition", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetCurrentPosition(5550000);
       LONGLONG current = -1;
       const HRESULT hr = f->GetCurrentPosition(&current);
       return Outcome{hr, "GetCurrentPosition(" + P(&current) + ")", WrittenIf(current == 5550000)};
     }},
    {"ConvertTimeFormat", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       // A conversion that changes the number: 4410 must come back as 8820, which a forwarder
       // merely copying the source to the target would not give.
       peer->SetConversion([](LONGLONG source) { return source * 2; });
       LONGLONG target = -1;
       const HRESULT hr =
           f->ConvertTimeFormat(&target, &TIME_FORMAT_SAMPLE, 4410, &TIME_FORMAT_MEDIA_TIME);
       return Outcome{hr,
                      "ConvertTimeFormat(" + P(&target) +
                          ", TIME_FORMAT_SAMPLE, 4410, TIME_FORMAT_MEDIA_TIME)",
                      WrittenIf(target == 8820)};
     }},
    {"SetPositions", false,
     [](SeekForwarder* f, FakeOutputPin*) {
       LONGLONG current = 100;
       LONGLONG stop = 200;
       // The two positions and the two flags all differ, so swapping the current and stop halves
       // would show in the logged line.
       const HRESULT hr = f->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                          AM_SEEKING_IncrementalPositioning);
       return Outcome{hr,
                      "SetPositions(" + P(&current) + "=100, " +
                          std::to_string(AM_SEEKING_AbsolutePositioning) + ", " + P(&stop) +
                          "=200, " + std::to_string(AM_SEEKING_IncrementalPositioning) + ")",
                      Output::kNone};
     }},
    {"GetPositions", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       // Two different values, so crossed out pointers would be noticed as well as missing ones.
       peer->SetCurrentPosition(11);
       peer->SetStopPosition(22);
       LONGLONG current = -1;
       LONGLONG stop = -1;
       const HRESULT hr = f->GetPositions(&current, &stop);
       return Outcome{hr, "GetPositions(" + P(&current) + ", " + P(&stop) + ")",
                      WrittenIf(current == 11 && stop == 22)};
     }},
    {"GetAvailable", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetAvailable(33, 44);
       LONGLONG earliest = -1;
       LONGLONG latest = -1;
       const HRESULT hr = f->GetAvailable(&earliest, &latest);
       return Outcome{hr, "GetAvailable(" + P(&earliest) + ", " + P(&latest) + ")",
                      WrittenIf(earliest == 33 && latest == 44)};
     }},
    {"SetRate", false,
     [](SeekForwarder* f, FakeOutputPin*) {
       // A negative rate is the peer's to judge.
       return Outcome{f->SetRate(-1.5), "SetRate(-1.5)", Output::kNone};
     }},
    {"GetRate", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetRateValue(0.25);
       // Preset to a value other than the peer's. The rates in this table are exact in binary,
       // which makes the plain == comparisons reliable.
       double rate = -1.0;
       const HRESULT hr = f->GetRate(&rate);
       return Outcome{hr, "GetRate(" + P(&rate) + ")", WrittenIf(rate == 0.25)};
     }},
    {"GetPreroll", false,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetPreroll(7000);
       LONGLONG preroll = -1;
       const HRESULT hr = f->GetPreroll(&preroll);
       return Outcome{hr, "GetPreroll(" + P(&preroll) + ")", WrittenIf(preroll == 7000)};
     }},
    {"get_Duration", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       // The peer holds 100 ns units and this interface speaks in seconds: 25000000 / 10000000 =
       // 2.5. The log must show get_Duration itself, so the forwarder may not compute this from
       // GetDuration.
       peer->SetDuration(25000000);
       REFTIME duration = -1.0;
       const HRESULT hr = f->get_Duration(&duration);
       return Outcome{hr, "get_Duration(" + P(&duration) + ")", WrittenIf(duration == 2.5)};
     }},
    {"put_CurrentPosition", true,
     [](SeekForwarder* f, FakeOutputPin*) {
       // 1.25 must arrive as seconds, not scaled to 100 ns units on the way.
       return Outcome{f->put_CurrentPosition(1.25), "put_CurrentPosition(1.25)", Output::kNone};
     }},
    {"get_CurrentPosition", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetCurrentPosition(7500000);
       REFTIME time = -1.0;
       const HRESULT hr = f->get_CurrentPosition(&time);
       return Outcome{hr, "get_CurrentPosition(" + P(&time) + ")", WrittenIf(time == 0.75)};
     }},
    {"get_StopTime", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       // 32500000 / 10000000 = 3.25 seconds, again exact in binary.
       peer->SetStopPosition(32500000);
       REFTIME time = -1.0;
       const HRESULT hr = f->get_StopTime(&time);
       return Outcome{hr, "get_StopTime(" + P(&time) + ")", WrittenIf(time == 3.25)};
     }},
    {"put_StopTime", true,
     [](SeekForwarder* f, FakeOutputPin*) {
       return Outcome{f->put_StopTime(3.5), "put_StopTime(3.5)", Output::kNone};
     }},
    {"get_PrerollTime", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetPreroll(1250000);
       REFTIME time = -1.0;
       const HRESULT hr = f->get_PrerollTime(&time);
       return Outcome{hr, "get_PrerollTime(" + P(&time) + ")", WrittenIf(time == 0.125)};
     }},
    {"put_PrerollTime", true,
     [](SeekForwarder* f, FakeOutputPin*) {
       return Outcome{f->put_PrerollTime(0.5), "put_PrerollTime(0.5)", Output::kNone};
     }},
    {"put_Rate", true,
     [](SeekForwarder* f, FakeOutputPin*) {
       // The log prints a double without trailing zeros, hence -2. A negative rate is passed on
       // here just as in SetRate.
       return Outcome{f->put_Rate(-2.0), "put_Rate(-2)", Output::kNone};
     }},
    {"get_Rate", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetRateValue(4.0);
       double rate = -1.0;
       const HRESULT hr = f->get_Rate(&rate);
       return Outcome{hr, "get_Rate(" + P(&rate) + ")", WrittenIf(rate == 4.0)};
     }},
    {"CanSeekForward", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       peer->SetCapabilities(AM_SEEKING_CanSeekForwards);
       // Neither OATRUE (-1) nor OAFALSE (0), so a write of either value can be told from no
       // write.
       LONG can = 7;
       const HRESULT hr = f->CanSeekForward(&can);
       return Outcome{hr, "CanSeekForward(" + P(&can) + ")", WrittenIf(can == OATRUE)};
     }},
    {"CanSeekBackward", true,
     [](SeekForwarder* f, FakeOutputPin* peer) {
       // Forward seeking alone is offered, so the answer is OAFALSE. An answer taken from the
       // forward capability by mistake would be OATRUE.
       peer->SetCapabilities(AM_SEEKING_CanSeekForwards);
       LONG can = 7;
       const HRESULT hr = f->CanSeekBackward(&can);
       return Outcome{hr, "CanSeekBackward(" + P(&can) + ")", WrittenIf(can == OAFALSE)};
     }},
};

class ForwardedMethodTest : public ::testing::TestWithParam<ForwardedCase> {
 protected:
  // The interface the current case must go through, used to count how often the forwarder asks the
  // peer for it.
  REFIID PeerInterface() const {
    return GetParam().onPosition ? IID_IMediaPosition : IID_IMediaSeeking;
  }

  // Each test gets its own rig, so logs, query counts and connections do not carry over between
  // cases.
  ForwarderRig<SeekForwarder> rig;
};

TEST_P(ForwardedMethodTest, ReachesThePeerUnchangedAndReturnsItsResult) {
  ASSERT_EQ(rig.created, S_OK);
  // Success codes other than S_OK must come back as they are, too.
  const HRESULT kResults[] = {S_OK, S_FALSE, static_cast<HRESULT>(0x0004AB12), E_FAIL,
                              VFW_E_WRONG_STATE};
  // One rig serves all five results, so the log is cleared on each pass and the query count is
  // compared with its value before the call. 0x0004AB12 has its top bit clear, which makes it a
  // success code.
  for (const HRESULT chosen : kResults) {
    SCOPED_TRACE(::testing::Message() << "peer result 0x" << std::hex << chosen);
    rig.upstream->ClearCalls();
    // The table name doubles as the fake's key for the result, so it has to match the method name
    // exactly.
    rig.upstream->SetResult(GetParam().name, chosen);
    const int queriesBefore = rig.upstream->QueryCount(PeerInterface());
    // Taken before the call, so an unreleased pin or interface shows up as a higher count
    // afterwards.
    const LONG peerCount = rig.upstream->RefCount();

    const Outcome outcome = GetParam().call(rig.forwarder.get(), rig.upstream.Get());

    EXPECT_EQ(outcome.result, chosen);
    // The whole log is compared, so an additional call to the peer fails the test just as a wrong
    // one does.
    EXPECT_EQ(rig.upstream->Calls(), std::vector<std::string>{outcome.expectedCall});
    if (outcome.output != Output::kNone) {
      // The output must be written exactly when the chosen code is a success: S_FALSE requires the
      // peer's value, E_FAIL requires the preset to survive.
      EXPECT_EQ(outcome.output == Output::kWritten, SUCCEEDED(chosen));
    }
    // Fetched afresh for the call and released after it.
    EXPECT_EQ(rig.upstream->QueryCount(PeerInterface()), queriesBefore + 1);
    EXPECT_EQ(rig.upstream->RefCount(), peerCount);
  }
}

TEST_P(ForwardedMethodTest, NotConnectedGivesNotImplAndLeavesTheArguments) {
  rig.input->SetConnectedTo(nullptr);
  const Outcome outcome = GetParam().call(rig.forwarder.get(), rig.upstream.Get());
  EXPECT_EQ(outcome.result, E_NOTIMPL);
  // Cases without output report kNone even here, so the check rules out kWritten instead of
  // demanding kUntouched.
  EXPECT_NE(outcome.output, Output::kWritten);
  EXPECT_TRUE(rig.upstream->Calls().empty());
  // One look at the connection is enough to learn that there is no peer; a second lookup could see
  // a different state if the pin were reconnected in between.
  EXPECT_EQ(rig.input->CallsOf("ConnectedTo").size(), 1);
}

TEST_P(ForwardedMethodTest, NeedsOnlyItsOwnInterfaceOnThePeer) {
  const LONG peerCount = rig.upstream->RefCount();
  // Offered only the other interface: refused, and the peer pin is released.
  rig.upstream->OfferSeeking(GetParam().onPosition);
  // For GetDuration, onPosition is false, so seeking is withheld and position offered. The
  // forwarder must not make up the answer from the other interface.
  rig.upstream->OfferPosition(!GetParam().onPosition);
  Outcome outcome = GetParam().call(rig.forwarder.get(), rig.upstream.Get());
  EXPECT_EQ(outcome.result, E_NOTIMPL);
  EXPECT_NE(outcome.output, Output::kWritten);
  EXPECT_TRUE(rig.upstream->Calls().empty());
  // An absolute count: neither building the rig nor constructing the forwarder may have asked the
  // peer for this interface already.
  EXPECT_EQ(rig.upstream->QueryCount(PeerInterface()), 1);
  EXPECT_EQ(rig.upstream->RefCount(), peerCount);

  // Offered only its own: it works.
  rig.upstream->OfferSeeking(!GetParam().onPosition);
  rig.upstream->OfferPosition(GetParam().onPosition);
  // Sets the result explicitly, so the check does not depend on what the fake answers by default.
  rig.upstream->SetResult(GetParam().name, S_OK);
  outcome = GetParam().call(rig.forwarder.get(), rig.upstream.Get());
  EXPECT_EQ(outcome.result, S_OK);
  // Accepts kWritten, or kNone for the methods that have no output to inspect.
  EXPECT_NE(outcome.output, Output::kUntouched);
  EXPECT_EQ(rig.upstream->Calls(), std::vector<std::string>{outcome.expectedCall});
  EXPECT_EQ(rig.upstream->RefCount(), peerCount);
}

INSTANTIATE_TEST_SUITE_P(AllMethods, ForwardedMethodTest, ::testing::ValuesIn(kForwardedCases),
                         [](const ::testing::TestParamInfo<ForwardedCase>& info) {
                           return info.param.name;
                         });

TEST(SeekForwarderTest, NullPointersArePassedToThePeerToJudge) {
  ForwarderRig<SeekForwarder> rig;
  EXPECT_EQ(rig.forwarder->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(rig.forwarder->get_Rate(nullptr), E_POINTER);
  // The peer accepts two nulls here while it refuses them in the calls above. A null check in the
  // forwarder would take that decision away from it.
  EXPECT_EQ(rig.forwarder->GetPositions(nullptr, nullptr), S_OK);
  EXPECT_EQ(rig.upstream->Calls(), (std::vector<std::string>{"GetDuration(null)", "get_Rate(null)",
                                                             "GetPositions(null, null)"}));
}

TEST(SeekForwarderTest, ZeroAndNaNRatesAreRefusedWithoutAskingAnyone) {
  // Negative zero compares equal to zero, but NaN compares unequal to everything, itself included,
  // so a test against zero does not catch it.
  const double kRefused[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN()};
  // The disconnected round fixes the order of the checks: looking for the peer first would return
  // E_NOTIMPL instead of E_INVALIDARG.
  for (const bool connected : {true, false}) {
    ForwarderRig<SeekForwarder> rig;
    if (!connected) rig.input->SetConnectedTo(nullptr);
    for (const double rate : kRefused) {
      SCOPED_TRACE(::testing::Message() << "rate " << rate << (connected ? ", connected" : ""));
      EXPECT_EQ(rig.forwarder->SetRate(rate), E_INVALIDARG);
      EXPECT_EQ(rig.forwarder->put_Rate(rate), E_INVALIDARG);
    }
    // The refusal comes before the input pin is even asked for its peer.
    EXPECT_EQ(rig.input->CallsOf("ConnectedTo").size(), 0);
    EXPECT_TRUE(rig.upstream->Calls().empty());
  }
}

TEST(SeekForwarderTest, ReachesANewPeerAfterReconnection) {
  ForwarderRig<SeekForwarder> rig;
  ComPtr<FakeOutputPin> other = MakeDouble<FakeOutputPin>();
  other->SetDuration(42);
  rig.upstream->SetDuration(41);
  LONGLONG duration = 0;
  EXPECT_EQ(rig.forwarder->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 41);
  // The forwarder is not told of the change. A peer remembered from the first call would still
  // answer 41.
  rig.input->SetConnectedTo(other.Get());
  EXPECT_EQ(rig.forwarder->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 42);
  rig.input->SetConnectedTo(nullptr);
  // With the input disconnected, what remains is the ComPtr held by this test, and below it the
  // rig's own. The forwarder has kept neither peer alive.
  EXPECT_EQ(other->RefCount(), 1);
  EXPECT_EQ(rig.upstream->RefCount(), 1);
}

TEST(SeekForwarderTest, ConstructionWithoutAPinReportsEPointer) {
  ComPtr<TestOuter> outer = MakeDouble<TestOuter>();
  HRESULT result = S_OK;
  SeekForwarder withoutPin(outer.Get(), &result, nullptr);
  EXPECT_EQ(result, E_POINTER);

  ComPtr<FakeOutputPin> input = MakeInputPinDouble();
  result = S_FALSE;  // whatever the creator preset stays
  SeekForwarder withPin(outer.Get(), &result, input.Get());
  EXPECT_EQ(result, S_FALSE);
}

TEST(SeekForwarderTest, CountsAsALiveObjectAndKeepsNoReferenceOnThePin) {
  // The tests compare against this starting value instead of zero, so objects left alive elsewhere
  // in the process do not matter.
  const LONG before = LiveObjectCount;
  {
    ForwarderRig<SeekForwarder> rig;
    // The rig holds fakes besides the forwarder, yet the count rises by one: the forwarder is what
    // counts.
    EXPECT_EQ(LiveObjectCount, before + 1);
    // The reference is the rig's own. Because the forwarder holds none on the pin it uses in each
    // call, the pin has to outlive it.
    EXPECT_EQ(rig.input->RefCount(), 1);
    // An aggregated part that counted a reference on its outer object would form a cycle, and
    // neither could be freed.
    EXPECT_EQ(rig.outer->RefCount(), 1);
  }
  EXPECT_EQ(LiveObjectCount, before);
}

// What InnerQueryInterface hands out, and where the reference lands.
struct InnerQueryCase {
  const char* name;
  const IID* iid;
  HRESULT expected;
  // The two faces count their references on the outer object, the inner unknown counts on the
  // forwarder itself, and kNothing means a refusal with no reference taken.
  enum { kSeekingFace, kPositionFace, kInnerUnknown, kNothing } handedOut;
};

void PrintTo(const InnerQueryCase& c, std::ostream* os) { *os << c.name; }

class InnerQueryTest : public ::testing::TestWithParam<InnerQueryCase> {};

TEST_P(InnerQueryTest, HandsOutTheFaceWithAReferenceWhereItBelongs) {
  ForwarderRig<SeekForwarder> rig;
  const InnerQueryCase& c = GetParam();
  // Starts as a non-null value, so the null check in the kNothing case proves that a refusal
  // clears the out pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(rig.forwarder->InnerQueryInterface(*c.iid, &out), c.expected);
  switch (c.handedOut) {
    case InnerQueryCase::kSeekingFace:
      // The cast yields the address of that particular base. The two faces lie at different
      // addresses in the object, so handing out the wrong one fails here.
      EXPECT_EQ(out, static_cast<IMediaSeeking*>(rig.forwarder.get()));
      // Taken through the face, so on the outer unknown.
      EXPECT_EQ(rig.outer->RefCount(), 2);
      // Goes through the face and so takes the reference back from the outer object, restoring the
      // count of 1 checked after the switch.
      static_cast<IUnknown*>(out)->Release();
      break;
    case InnerQueryCase::kPositionFace:
      EXPECT_EQ(out, static_cast<IMediaPosition*>(rig.forwarder.get()));
      EXPECT_EQ(rig.outer->RefCount(), 2);
      static_cast<IUnknown*>(out)->Release();
      break;
    case InnerQueryCase::kInnerUnknown:
      // The aggregator's way to the non-delegating unknown: its own count.
      EXPECT_EQ(out, rig.forwarder->AsUnknown());
      EXPECT_EQ(rig.outer->RefCount(), 1);
      // The count returned is 2: the query took the first reference and this call the second, so
      // the inner count stood at zero after construction.
      EXPECT_EQ(rig.forwarder->InnerAddRef(), 2u);
      EXPECT_EQ(rig.forwarder->InnerRelease(), 1u);
      // The handed-out reference is left: the owner deletes the forwarder
      // directly, and a release to zero would delete it a second time.
      break;
    case InnerQueryCase::kNothing:
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(rig.outer->RefCount(), 1);
      break;
  }
  // Whichever way the case went, the outer object is back to the rig's single reference.
  EXPECT_EQ(rig.outer->RefCount(), 1);
}

// IMediaPosition derives from IDispatch, yet a query for IDispatch is refused. IPin stands for an
// interface that has nothing to do with seeking.
const InnerQueryCase kInnerQueryCases[] = {
    {"MediaSeeking", &IID_IMediaSeeking, S_OK, InnerQueryCase::kSeekingFace},
    {"MediaPosition", &IID_IMediaPosition, S_OK, InnerQueryCase::kPositionFace},
    {"Unknown", &IID_IUnknown, S_OK, InnerQueryCase::kInnerUnknown},
    {"DispatchIsNotAnswered", &IID_IDispatch, E_NOINTERFACE, InnerQueryCase::kNothing},
    {"Pin", &IID_IPin, E_NOINTERFACE, InnerQueryCase::kNothing},
};

INSTANTIATE_TEST_SUITE_P(Interfaces, InnerQueryTest, ::testing::ValuesIn(kInnerQueryCases),
                         [](const ::testing::TestParamInfo<InnerQueryCase>& info) {
                           return info.param.name;
                         });

TEST(SeekForwarderTest, InnerQueryInterfaceWithoutAnOutPointerGivesEPointer) {
  ForwarderRig<SeekForwarder> rig;
  // The null check must come before the interface is matched, since this one is supported and
  // would otherwise be written through the null pointer.
  EXPECT_EQ(rig.forwarder->InnerQueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  EXPECT_EQ(rig.outer->RefCount(), 1);
}

TEST(SeekForwarderTest, BothFacesAreFacesOfTheOuterObject) {
  ForwarderRig<SeekForwarder> rig;
  // Each face asks the outer object, so each reaches the other, and
  // IID_IDispatch, which the outer does not route, is refused.
  ComPtr<IMediaPosition> position;
  // The query goes to the outer object, which has to route it back to the forwarder for the
  // position face to come out.
  ASSERT_EQ(rig.Seeking()->QueryInterface(IID_PPV_ARGS(&position)), S_OK);
  EXPECT_EQ(position.Get(), rig.Position());
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(rig.Position()->QueryInterface(IID_PPV_ARGS(&seeking)), S_OK);
  EXPECT_EQ(seeking.Get(), rig.Seeking());
  ComPtr<IUnknown> identity;
  ASSERT_EQ(rig.Position()->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
  // COM requires one IUnknown address per object, whichever interface is asked. For an aggregated
  // part that address is the outer object's, not the inner unknown's.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(rig.outer.Get()));
  ComPtr<IDispatch> dispatch;
  EXPECT_EQ(rig.Position()->QueryInterface(IID_PPV_ARGS(&dispatch)), E_NOINTERFACE);
  // The rig's own reference plus position, seeking and identity make 4; the refused IDispatch
  // query added none.
  EXPECT_EQ(rig.outer->RefCount(), 4);
  // These three resets bring the count down to 1, which the exact numbers below start from.
  seeking.Reset();
  position.Reset();
  identity.Reset();

  // AddRef and Release of either face count on the outer object.
  EXPECT_EQ(rig.Seeking()->AddRef(), 2u);
  // Returns 3 although it is the first AddRef on this face: both faces share the outer object's
  // count, already raised to 2 through the other one.
  EXPECT_EQ(rig.Position()->AddRef(), 3u);
  EXPECT_EQ(rig.outer->RefCount(), 3);
  EXPECT_EQ(rig.Seeking()->Release(), 2u);
  EXPECT_EQ(rig.Position()->Release(), 1u);
}

}  // namespace
}  // namespace tacemo::testing
