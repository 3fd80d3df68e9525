/*
 * Feeds a single input pin by hand and checks its allocator handling, streaming checks, sample
 * properties, runtime errors and blocking answer. The fixture puts a filter with that pin into a
 * recording graph, so events raised by the pin can be read back. Samples go in through
 * IMemInputPin and are accepted only once the filter is paused or running. Scripted doubles decide
 * how the pin, its allocator, its samples and its peers answer, while the call log, reference
 * counts and a memory spy show what the pin did with them.
 */
#include "filter/input_pin_core.h"

#include <windows.h>

#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_allocator.h"
#include "doubles/fake_sample.h"
#include "doubles/malloc_spy.h"
#include "doubles/recording_graph.h"
#include "doubles/test_com.h"
#include "filter/filter_core_test_access.h"
#include "filter/framework_doubles.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::CallLog;
using testing::FakeAllocator;
using testing::FakeSample;
using testing::FilterHandle;
using testing::MakeDouble;
using testing::MakePcmType;
using testing::MakeType;
using testing::RecordingGraph;
using testing::ScopedCoInit;
using testing::TaskMemoryScope;
using testing::TestFilter;
using testing::TestInputPin;
using testing::TestOutputPin;

// An input pin on a filter in a recording graph, fed by hand.
class InputPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(filter->AsBaseFilter()->JoinFilterGraph(graph.Get(), L"input"), S_OK);
    in = filter->AddInputPin(L"In", "in");
    MakePcmType(&pcm, 48000, 2, 16);
  }
  // Stops the filter before taking it out of the graph, whichever state the test left it in.
  // Joining a null graph is how a filter is told that it has left.
  void TearDown() override {
    filter->AsBaseFilter()->Stop();
    filter->AsBaseFilter()->JoinFilterGraph(nullptr, nullptr);
  }
  // Gives the pin as its upstream peer sees it, so calls are made through the interface.
  IMemInputPin* Input() { return in; }
  // A timed sync-point sample.
  ComPtr<FakeSample> Sample(bool sample2) {
    // The flag chooses whether the double offers IMediaSample2 or only the plain IMediaSample
    // methods; the pin fills its properties differently for each.
    auto sample = MakeDouble<FakeSample>(sample2);
    sample->SetTime(100LL, 200LL);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(64);
    return sample;
  }

  ScopedCoInit com;
  CallLog log;
  ComPtr<RecordingGraph> graph = MakeDouble<RecordingGraph>();
  FilterHandle filter{new TestFilter(&log)};
  TestInputPin* in = nullptr;
  MediaTypeRecord pcm;
};

TEST_F(InputPinTest, GetAllocatorCreatesTheStandardOneOnce) {
  EXPECT_EQ(Input()->GetAllocator(nullptr), E_POINTER);
  ComPtr<IMemAllocator> first;
  ASSERT_EQ(Input()->GetAllocator(&first), S_OK);
  ASSERT_NE(first.Get(), nullptr);
  EXPECT_EQ(in->allocator.Get(), first.Get()) << "the pin keeps its own reference";
  ComPtr<IMemAllocator> second;
  ASSERT_EQ(Input()->GetAllocator(&second), S_OK);
  EXPECT_EQ(second.Get(), first.Get());
  // The three references are first, second and the pin's own. Once NotifyAllocator has replaced
  // the allocator, two remain.
  EXPECT_EQ(testing::RefCountOf(first.Get()), 3);

  auto chosen = MakeDouble<FakeAllocator>();
  ASSERT_EQ(Input()->NotifyAllocator(chosen.Get(), TRUE), S_OK);
  EXPECT_TRUE(in->readOnly);
  EXPECT_EQ(testing::RefCountOf(first.Get()), 2) << "the replaced allocator is released";
  ComPtr<IMemAllocator> third;
  ASSERT_EQ(Input()->GetAllocator(&third), S_OK);
  EXPECT_EQ(third.Get(), chosen.Get());
  // Again three: chosen, third and the pin's own.
  EXPECT_EQ(chosen->RefCount(), 3);
}

// Being told of the allocator it already holds must neither leak a reference nor drop the last
// one: the count stays at 2, for the local pointer and the pin. The read-only flag still follows
// the latest call.
TEST_F(InputPinTest, NotifyingTheHeldAllocatorAgainKeepsItsCount) {
  auto chosen = MakeDouble<FakeAllocator>();
  EXPECT_EQ(Input()->NotifyAllocator(nullptr, FALSE), E_POINTER);
  ASSERT_EQ(Input()->NotifyAllocator(chosen.Get(), TRUE), S_OK);
  EXPECT_EQ(chosen->RefCount(), 2);
  ASSERT_EQ(Input()->NotifyAllocator(chosen.Get(), FALSE), S_OK);
  EXPECT_EQ(chosen->RefCount(), 2);
  EXPECT_FALSE(in->readOnly);
  ALLOCATOR_PROPERTIES properties;
  EXPECT_EQ(Input()->GetAllocatorRequirements(&properties), E_NOTIMPL);
  // The pin states no requirements, so the answer is E_NOTIMPL before the pointer matters.
  EXPECT_EQ(Input()->GetAllocatorRequirements(nullptr), E_NOTIMPL);
}

// The allocator is never disconnected here, so the count can fall from 2 to 1 only through the
// pin's destruction.
TEST_F(InputPinTest, DestroyedPinReleasesItsAllocator) {
  auto chosen = MakeDouble<FakeAllocator>();
  {
    FilterHandle lone(new TestFilter);
    IMemInputPin* input = lone->AddInputPin(L"In");
    ASSERT_EQ(input->NotifyAllocator(chosen.Get(), FALSE), S_OK);
    EXPECT_EQ(chosen->RefCount(), 2);
  }
  EXPECT_EQ(chosen->RefCount(), 1);
}

// Disconnect decommits first and gives things up only when that succeeds. On failure both the
// connection and the allocator stay, so the same call can be repeated, which is why two decommits
// are counted at the end.
TEST_F(InputPinTest, DisconnectDecommitsAndDropsTheAllocator) {
  FilterHandle upstream(new TestFilter);
  TestOutputPin* out = upstream->AddOutputPin(L"Out");
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  auto chosen = MakeDouble<FakeAllocator>();
  ASSERT_EQ(Input()->NotifyAllocator(chosen.Get(), FALSE), S_OK);

  chosen->FailDecommit(VFW_E_BUFFERS_OUTSTANDING);
  EXPECT_EQ(in->Disconnect(), VFW_E_BUFFERS_OUTSTANDING);
  EXPECT_TRUE(in->IsConnected()) << "a refused decommit keeps the connection";
  EXPECT_EQ(in->allocator.Get(), chosen.Get());

  chosen->FailDecommit(S_OK);
  EXPECT_EQ(in->Disconnect(), S_OK);
  EXPECT_EQ(chosen->DecommitCalls(), 2);
  EXPECT_EQ(in->allocator.Get(), nullptr);
  EXPECT_EQ(chosen->RefCount(), 1);
  // The other side keeps its own connection state and is disconnected separately.
  EXPECT_EQ(out->Disconnect(), S_OK);
}

struct StreamCase {
  const char* name;
  FILTER_STATE state;
  bool flushing;
  bool runtimeError;
  HRESULT expected;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamCheckTest : public InputPinTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamCheckTest, ReceiveChecksStateThenFlushingThenErrors) {
  const StreamCase& c = GetParam();
  // Sets the state directly, without a transition, so each row can combine a state with the two
  // flags freely.
  FilterCoreTestAccess::SetState(filter.get(), c.state);
  in->flushing = c.flushing;
  in->runtimeError = c.runtimeError;
  auto sample = Sample(true);
  EXPECT_EQ(in->CheckCanStream(), c.expected);
  EXPECT_EQ(Input()->Receive(sample.Get()), c.expected);
  // An accepted sample has its properties read exactly once. A refused one must be turned away
  // before it is touched.
  EXPECT_EQ(sample->GetPropertiesCalls(), c.expected == S_OK ? 1 : 0)
      << "a refused sample was read";
  // Puts back the state that was forced above, so TearDown's Stop finds a stopped filter.
  FilterCoreTestAccess::SetState(filter.get(), State_Stopped);
}

// Rows with several conditions fix the order of precedence. StoppedWhileFlushing has all three set
// and yields the state error; FlushingAfterAnError yields S_FALSE, so flushing hides the runtime
// error.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamCheckTest,
    ::testing::Values(StreamCase{"Stopped", State_Stopped, false, false, VFW_E_WRONG_STATE},
                      StreamCase{"StoppedWhileFlushing", State_Stopped, true, true,
                                 VFW_E_WRONG_STATE},
                      StreamCase{"Flushing", State_Paused, true, false, S_FALSE},
                      StreamCase{"FlushingAfterAnError", State_Running, true, true, S_FALSE},
                      StreamCase{"AfterAnError", State_Paused, false, true, VFW_E_RUNTIME_ERROR},
                      StreamCase{"Paused", State_Paused, false, false, S_OK},
                      StreamCase{"Running", State_Running, false, false, S_OK}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

// The filter is still stopped here, so E_POINTER instead of VFW_E_WRONG_STATE shows that pointers
// are checked before the state.
TEST_F(InputPinTest, NullSamplesAreRefusedFirst) {
  EXPECT_EQ(Input()->Receive(nullptr), E_POINTER);
  long processed = 5;
  EXPECT_EQ(Input()->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
  IMediaSample* none[1] = {};
  EXPECT_EQ(Input()->ReceiveMultiple(none, 1, nullptr), E_POINTER);
  EXPECT_EQ(in->Notify(nullptr, Quality{}), E_POINTER);
  EXPECT_EQ(in->Notify(filter->AsBaseFilter(), Quality{}), S_OK);
}

// The flags are composed from single bits. 0x111 is sync point 0x1, valid start time 0x10 and
// valid stop time 0x100; 0x116 is preroll 0x2, discontinuity 0x4 and the same two time bits.
TEST_F(InputPinTest, PropertiesOfAPlainSampleAreBuiltFromItsMethods) {
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  struct Case {
    const char* name;
    bool timed, syncPoint, preroll, discontinuity;
    DWORD flags;
  };
  const Case cases[] = {
      {"TimedSyncPoint", true, true, false, false, 0x111},
      {"Untimed", false, false, false, false, 0},
      {"PrerollDiscontinuity", true, false, true, true, 0x116},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // False makes it a plain sample, and 100 is the buffer size expected back in cbBuffer, as
    // opposed to the 40 bytes in use.
    auto sample = MakeDouble<FakeSample>(false, 100);
    if (c.timed) sample->SetTime(1000LL, 3000LL);
    sample->SetSyncPoint(c.syncPoint);
    sample->SetPreroll(c.preroll);
    sample->SetDiscontinuity(c.discontinuity);
    sample->SetActualDataLength(40);
    ASSERT_EQ(Input()->Receive(sample.Get()), S_OK);
    const AM_SAMPLE2_PROPERTIES& props = in->sampleProps;
    EXPECT_EQ(props.cbData, sizeof(AM_SAMPLE2_PROPERTIES));
    EXPECT_EQ(props.dwSampleFlags, c.flags);
    EXPECT_EQ(props.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
    EXPECT_EQ(props.dwTypeSpecificFlags, 0u);
    // Without the time flags the two time fields carry no meaning, so they are left unchecked for
    // the untimed sample.
    if (c.timed) {
      EXPECT_EQ(props.tStart, 1000);
      EXPECT_EQ(props.tStop, 3000);
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    EXPECT_EQ(props.pbBuffer, buffer);
    EXPECT_EQ(props.lActual, 40);
    EXPECT_EQ(props.cbBuffer, 100);
    EXPECT_EQ(props.pMediaType, nullptr);
  }
}

TEST_F(InputPinTest, PropertiesOfASample2AreAskedForWhole) {
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  auto sample = Sample(true);
  ASSERT_EQ(Input()->Receive(sample.Get()), S_OK);
  EXPECT_EQ(sample->LastPropertiesSize(), sizeof(AM_SAMPLE2_PROPERTIES));
  EXPECT_EQ(in->sampleProps.dwSampleFlags, 0x111u);
  EXPECT_EQ(in->sampleProps.tStart, 100);
  EXPECT_EQ(in->sampleProps.tStop, 200);
  // A failure to read the properties comes back from Receive unchanged.
  sample->FailGetProperties(E_UNEXPECTED);
  EXPECT_EQ(Input()->Receive(sample.Get()), E_UNEXPECTED);
}

// The parameter is passed to Sample, so each test runs with and without IMediaSample2.
class NewTypeTest : public InputPinTest, public ::testing::WithParamInterface<bool> {};

// The pin asks once whether the new type is acceptable, then leaves the flag and the type pointer
// in sampleProps, where code handling the sample can find them.
TEST_P(NewTypeTest, AcceptedTypeIsLeftForTheRenderer) {
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  auto sample = Sample(GetParam());
  sample->SetMediaType(&pcm);
  ASSERT_EQ(Input()->Receive(sample.Get()), S_OK);
  EXPECT_TRUE(in->sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  ASSERT_NE(in->sampleProps.pMediaType, nullptr);
  EXPECT_TRUE(IsEqualGUID(in->sampleProps.pMediaType->subtype, MEDIASUBTYPE_PCM));
  EXPECT_EQ(log.Count("in.AcceptsMediaType"), 1);
  EXPECT_FALSE(in->runtimeError);
  EXPECT_EQ(graph->Events().size(), 0u);
}

// A refused type ends the stream in one step: the error is latched, end of stream is delivered and
// EC_ERRORABORT goes to the graph. Later samples fail with VFW_E_RUNTIME_ERROR, BeginFlush turns
// that into S_FALSE, and only EndFlush clears the latch.
TEST_P(NewTypeTest, RefusedTypeRaisesARuntimeErrorUntilEndFlush) {
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  in->script.accept = S_FALSE;
  auto sample = Sample(GetParam());
  sample->SetMediaType(&pcm);
  EXPECT_EQ(Input()->Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
  EXPECT_TRUE(in->runtimeError);
  EXPECT_EQ(in->EndOfStreamCount(), 1) << "end of stream goes through the pin's own face";
  const auto events = graph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].param1, VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(events[0].param2, 0);

  auto next = Sample(GetParam());
  EXPECT_EQ(Input()->Receive(next.Get()), VFW_E_RUNTIME_ERROR);
  ASSERT_EQ(in->BeginFlush(), S_OK);
  EXPECT_TRUE(in->flushing);
  EXPECT_EQ(Input()->Receive(next.Get()), S_FALSE);
  ASSERT_EQ(in->EndFlush(), S_OK);
  EXPECT_FALSE(in->flushing);
  EXPECT_FALSE(in->runtimeError);
  // The script still refuses types, but this sample carries none, so nothing is asked and it
  // passes.
  EXPECT_EQ(Input()->Receive(next.Get()), S_OK);
  // Still one event: samples refused because of the latched error do not report it again.
  EXPECT_EQ(graph->Events().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Samples, NewTypeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithSample2" : "PlainSample";
                         });

// A plain sample hands out its type as an allocated copy, which the pin then owns. The copy is
// followed through its three ways of ending: the next sample, OnDisconnect and the pin's
// destruction.
TEST_F(InputPinTest, CopiedSampleTypeLivesUntilTheNextSampleOrDisconnect) {
  ASSERT_NE(testing::MallocSpy::Get(), nullptr);
  TaskMemoryScope memory;
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  auto typed = Sample(false);
  typed->SetMediaType(&pcm);
  auto plain = Sample(false);

  ASSERT_EQ(Input()->Receive(typed.Get()), S_OK);
  const AM_MEDIA_TYPE* copy = in->sampleProps.pMediaType;
  EXPECT_TRUE(testing::MallocSpy::Get()->IsLive(copy));
  ASSERT_EQ(Input()->Receive(plain.Get()), S_OK);
  // The pointer is dead by now and serves only as an address for the spy to look up.
  EXPECT_FALSE(testing::MallocSpy::Get()->IsLive(copy)) << "the next sample frees the copy";
  EXPECT_EQ(in->sampleProps.pMediaType, nullptr);

  ASSERT_EQ(Input()->Receive(typed.Get()), S_OK);
  ASSERT_EQ(filter->AsBaseFilter()->Stop(), S_OK);
  EXPECT_EQ(in->OnDisconnect(), S_OK);
  EXPECT_EQ(in->sampleProps.pMediaType, nullptr) << "no pointer left to freed memory";

  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  {
    // This pin is destroyed while it still holds a copy, as no further sample or disconnect comes
    // before the end of the block.
    FilterHandle lone(new TestFilter);
    lone->AsBaseFilter()->Pause();
    IMemInputPin* input = lone->AddInputPin(L"In");
    ASSERT_EQ(input->Receive(typed.Get()), S_OK);
    lone->AsBaseFilter()->Stop();
  }
  // The doubles hold allocations of their own, so they must go before the live count can be
  // expected to reach 0.
  typed.Reset();  // the sample's own copy of its type
  plain.Reset();
  EXPECT_EQ(memory.Live(), 0) << "destruction frees the copy";
}

// The processed count covers only samples taken before the stop, and is written on failure as
// well. A zero or negative count is an empty batch: S_OK with 0 processed.
TEST_F(InputPinTest, ReceiveMultipleStopsAtTheFirstSampleNotTaken) {
  ASSERT_EQ(filter->AsBaseFilter()->Pause(), S_OK);
  ComPtr<FakeSample> samples[3] = {Sample(true), Sample(true), Sample(true)};
  IMediaSample* batch[3] = {samples[0].Get(), samples[1].Get(), samples[2].Get()};
  long processed = -1;
  EXPECT_EQ(Input()->ReceiveMultiple(batch, 0, &processed), S_OK);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(Input()->ReceiveMultiple(batch, -4, &processed), S_OK);
  EXPECT_EQ(processed, 0);
  EXPECT_EQ(Input()->ReceiveMultiple(batch, 3, &processed), S_OK);
  EXPECT_EQ(processed, 3);

  in->refuseSample = batch[1];
  EXPECT_EQ(Input()->ReceiveMultiple(batch, 3, &processed), S_FALSE)
      << "the derived pin's Receive decides";
  EXPECT_EQ(processed, 1);
  // Three from the full batch, then the first sample and the refused one, make 5. A sixth would
  // mean that the loop went on after the refusal.
  EXPECT_EQ(in->ReceivedSamples().size(), 5u);

  IMediaSample* holed[2] = {samples[0].Get(), nullptr};
  // The null entry is met only when its turn comes, so the sample before it has already been taken
  // and processed is 1.
  EXPECT_EQ(Input()->ReceiveMultiple(holed, 2, &processed), E_POINTER);
  EXPECT_EQ(processed, 1);
}

// Filters for ReceiveCanBlock: a middle filter with the input pin under test
// and output pins whose peers answer as scripted.
class CanBlockTest : public InputPinTest {
 protected:
  // The answer is given in ReceiveCanBlock's terms: S_OK means that the peer may block, S_FALSE
  // that it does not.
  TestInputPin* AddPeer(HRESULT answer) {
    TestInputPin* peer = downstream->AddInputPin(L"Peer");
    peer->scriptCanBlock = true;
    peer->canBlock = answer;
    return peer;
  }
  TestOutputPin* AddOutput() { return filter->AddOutputPin(L"Out"); }
  // Only the output's side is set, with no negotiation, so the peer does not know of the link.
  void Link(TestOutputPin* out, IPin* peer) { out->connectedPin = peer; }

  FilterHandle downstream{new TestFilter};
};

TEST_F(CanBlockTest, WithoutConnectedOutputsReceiveMayBlock) {
  EXPECT_EQ(Input()->ReceiveCanBlock(), S_OK);
  filter->AddHole();
  AddOutput();
  EXPECT_EQ(Input()->ReceiveCanBlock(), S_OK) << "an unconnected output is not counted";
}

// One peer that may block is enough: with answers S_FALSE and S_OK the result turns from S_FALSE
// to S_OK.
TEST_F(CanBlockTest, NonBlockingOnlyWhenEveryPeerIs) {
  Link(AddOutput(), AddPeer(S_FALSE)->AsPin());
  filter->AddHole();
  EXPECT_EQ(Input()->ReceiveCanBlock(), S_FALSE);
  Link(AddOutput(), AddPeer(S_OK)->AsPin());
  EXPECT_EQ(Input()->ReceiveCanBlock(), S_OK);
}

TEST_F(CanBlockTest, PeersWithoutMemInputPinMayBlock) {
  Link(AddOutput(), AddPeer(S_FALSE)->AsPin());
  // An output pin as peer offers no IMemInputPin to ask, so it counts as one that may block, even
  // beside a peer that does not.
  Link(AddOutput(), downstream->AddOutputPin(L"NotAnInput")->AsPin());
  const LONG before = downstream->RefCount();
  EXPECT_EQ(Input()->ReceiveCanBlock(), S_OK);
  EXPECT_EQ(downstream->RefCount(), before) << "a peer reference was kept";
}

// The only peer answers S_FALSE, so E_UNEXPECTED can come only from the direction query: a pin
// whose direction is unknown is not skipped.
TEST_F(CanBlockTest, DirectionFailureIsReturned) {
  TestOutputPin* out = AddOutput();
  Link(out, AddPeer(S_FALSE)->AsPin());
  out->script.queryDirection = E_UNEXPECTED;
  EXPECT_EQ(Input()->ReceiveCanBlock(), E_UNEXPECTED);
}

}  // namespace
}  // namespace tacemo
