/*
 * Connects, disconnects and queries pins and checks their results, the order of their hooks and
 * the references they keep. ConnectionTest pairs an output pin with an input pin of another
 * filter, and both write to one CallLog, so calls from the two sides can be compared in sequence.
 * Script fields on the pins make single hooks refuse or fail. A successful connection has to be
 * undone on both pins, since Disconnect leaves the peer connected and each connected pin holds a
 * reference on the other's filter. PinCoreTest uses a single filter for interfaces, pin
 * information and default answers.
 */
#include "filter/pin_core.h"

#include <windows.h>

#include <uuids.h>
#include <vfwmsgs.h>

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/fake_clock.h"
#include "doubles/malloc_spy.h"
#include "doubles/test_com.h"
#include "filter/filter_core_test_access.h"
#include "filter/framework_doubles.h"
#include "object/critical_lock.h"

namespace tacemo {
namespace {

using Microsoft::WRL::ComPtr;
using testing::CallLog;
using testing::FilterHandle;
using testing::MakePcmType;
using testing::MakeType;
using testing::TestFilter;
using testing::TestInputPin;
using testing::TestOutputPin;

using Log = std::vector<std::string>;

// Accepts exactly the given subtype.
std::function<HRESULT(const AM_MEDIA_TYPE*)> OnlySubtype(const GUID& subtype) {
  // The subtype is captured by value, so the function stays valid after the argument is gone. A
  // mismatch gives S_FALSE, an ordinary refusal and not a failure code.
  return [subtype](const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->subtype, subtype) ? S_OK : S_FALSE;
  };
}

// An upstream filter with output pin "out" and a downstream filter with input
// pin "in", both logging to one CallLog; the test connects them.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out = upstream->AddOutputPin(L"Out", "out");
    in = downstream->AddInputPin(L"In", "in");
    MakePcmType(&pcm, 44100, 2, 16);
    MakeType(&floatAudio, MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx, 18, 3);
    MakeType(&video, MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo, 88, 4);
    // The counts are taken once both pins exist and before a connection is tried.
    // ExpectNothingConnected compares with them to find a reference left behind.
    upstreamCount = upstream->RefCount();
    downstreamCount = downstream->RefCount();
    // Includes both filters and their pins, so destroying one filter later shows as a lower count.
    liveBefore = LiveObjectCount;
  }
  // After a failed attempt: nothing connected, no reference kept either way.
  void ExpectNothingConnected() {
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());
    EXPECT_EQ(upstream->RefCount(), upstreamCount);
    EXPECT_EQ(downstream->RefCount(), downstreamCount);
  }
  GUID ConnectedSubtype(PinCore* pin) {
    AM_MEDIA_TYPE type;
    EXPECT_EQ(pin->ConnectionMediaType(&type), S_OK);
    // Frees what the copy owns before returning. The subtype lies in the structure itself, so it
    // can still be read afterwards.
    ReleaseMediaTypeContents(&type);
    return type.subtype;
  }

  // Declared before the filters that are given its address, so it is destroyed after them and can
  // still take calls while they are torn down.
  CallLog log;
  FilterHandle upstream{new TestFilter(&log)};
  FilterHandle downstream{new TestFilter(&log)};
  TestOutputPin* out = nullptr;
  TestInputPin* in = nullptr;
  MediaTypeRecord pcm;
  MediaTypeRecord floatAudio;
  MediaTypeRecord video;
  LONG upstreamCount = 0;
  LONG downstreamCount = 0;
  LONG liveBefore = 0;
};

TEST_F(ConnectionTest, FullTypeConnectsBothSidesInProtocolOrder) {
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  // Each side vets the peer, then the type, then stores the type. The output pin finishes these
  // steps before it calls the input pin, and the input pin's OnConnected runs inside
  // ReceiveConnection, ahead of the output pin's own.
  EXPECT_EQ(log.Entries(), (Log{"out.VetPeer", "out.AcceptsMediaType", "out.SetConnectionType",
                                "in.ReceiveConnection", "in.VetPeer", "in.AcceptsMediaType",
                                "in.SetConnectionType", "in.OnConnected", "out.OnConnected"}));
  EXPECT_EQ(out->connectedPin.Get(), in->AsPin());
  EXPECT_EQ(in->connectedPin.Get(), out->AsPin());
  EXPECT_EQ(upstream->RefCount(), upstreamCount + 1) << "the input pin holds its peer";
  EXPECT_EQ(downstream->RefCount(), downstreamCount + 1) << "the output pin holds its peer";
  EXPECT_TRUE(in->connectionType.MatchesPattern(pcm));
  // The pin keeps a copy with its own format block, so the caller may free pcm after connecting.
  EXPECT_NE(in->connectionType.pbFormat, pcm.pbFormat);

  // Each pin holds the other's filter, a cycle that one call does not break. With only one side
  // disconnected, one filter would still be held.
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, RefusedFullTypeTriesNothingElse) {
  // Both lists hold a type that could be tried next. A full type must leave them alone, and the
  // log shows no EnumMediaTypes call.
  in->Propose(pcm);
  out->Propose(pcm);
  in->script.accept = S_FALSE;
  EXPECT_EQ(out->Connect(in->AsPin(), &floatAudio), VFW_E_TYPE_NOT_ACCEPTED);
  // The input pin's hook runs with no peer recorded. The output pin's hook runs twice: first while
  // the peer is still recorded, then once more after it has been forgotten.
  EXPECT_EQ(log.Entries(),
            (Log{"out.VetPeer", "out.AcceptsMediaType", "out.SetConnectionType",
                 "in.ReceiveConnection", "in.VetPeer", "in.AcceptsMediaType", "in.OnDisconnect",
                 "out.OnDisconnect connected", "out.OnDisconnect"}));
  ExpectNothingConnected();
}

// Pairs a hook's answer with the result of the connection. S_FALSE, E_FAIL and E_INVALIDARG count
// as plain refusals and become VFW_E_TYPE_NOT_ACCEPTED, while E_OUTOFMEMORY and E_UNEXPECTED tell
// the caller something more specific and pass through unchanged.
struct RefusalCase {
  const char* name;
  HRESULT accept;    // what AcceptsMediaType answers
  HRESULT expected;  // what the connection reports
};

// GoogleTest finds this function by argument type and prints the case's name in place of its raw
// bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ConnectionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ReceivingSideReportsTheRefusal) {
  const RefusalCase& c = GetParam();
  in->script.accept = c.accept;
  EXPECT_EQ(in->ReceiveConnection(out->AsPin(), &pcm), c.expected);
  // The cleanup hook runs once even though the connection was not completed, so a pin can undo
  // what it prepared while vetting.
  EXPECT_EQ(log.Matching("in.OnDisconnect").size(), 1u);
  ExpectNothingConnected();
}

TEST_P(RefusalTest, ConnectingSideReportsItsOwnRefusal) {
  const RefusalCase& c = GetParam();
  out->script.accept = c.accept;
  EXPECT_EQ(out->Connect(in->AsPin(), &pcm), c.expected);
  // The output pin asks itself before the peer, so its own refusal must end the attempt before
  // ReceiveConnection.
  EXPECT_TRUE(log.Matching("in.").empty()) << "the peer was called";
  ExpectNothingConnected();
}

TEST_P(RefusalTest, QueryAcceptAnswersSuccessCodesAsTheyCome) {
  const RefusalCase& c = GetParam();
  in->script.accept = c.accept;
  // Unlike a connection, this query hides the reason: E_OUTOFMEMORY also becomes S_FALSE. Only
  // failure codes are translated.
  EXPECT_EQ(in->QueryAccept(&pcm), FAILED(c.accept) ? S_FALSE : c.accept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(RefusalCase{"SFalse", S_FALSE, VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"EFail", E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"EInvalidArg", E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"TypeNotAccepted", VFW_E_TYPE_NOT_ACCEPTED,
                                  VFW_E_TYPE_NOT_ACCEPTED},
                      RefusalCase{"OutOfMemory", E_OUTOFMEMORY, E_OUTOFMEMORY},
                      RefusalCase{"Unexpected", E_UNEXPECTED, E_UNEXPECTED}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(ConnectionTest, WithoutATypeTheReceiversListComesFirst) {
  in->Propose(video);
  out->Propose(pcm);
  // The output pin refuses the input pin's only type, video, so the search has to go on to its own
  // list, where it finds PCM.
  out->script.acceptFunction = OnlySubtype(MEDIASUBTYPE_PCM);
  ASSERT_EQ(out->Connect(in->AsPin(), nullptr), S_OK);
  EXPECT_EQ(log.Matching("out.EnumMediaTypes").size(), 1u);
  const Log entries = log.Entries();
  EXPECT_EQ(entries.front(), "in.EnumMediaTypes");
  EXPECT_EQ(ConnectedSubtype(in), MEDIASUBTYPE_PCM);
  EXPECT_EQ(ConnectedSubtype(out), MEDIASUBTYPE_PCM);
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, OwnTypesFirstStopsAtTheFirstThatWorks) {
  in->Propose(video);
  out->Propose(floatAudio);
  // Reverses the order of the two lists. The pin's own float type is accepted at once, so the
  // input pin is not asked for its types.
  out->tryOwnTypesFirst = true;
  ASSERT_EQ(out->Connect(in->AsPin(), nullptr), S_OK);
  EXPECT_EQ(log.Matching("in.EnumMediaTypes").size(), 0u);
  EXPECT_EQ(ConnectedSubtype(in), MEDIASUBTYPE_IEEE_FLOAT);
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, PartialTypeOnlyTriesTypesThatMatchIt) {
  in->Propose(video);
  in->Propose(floatAudio);
  MediaTypeRecord anyAudio;
  // Only the major type is set, so the other fields restrict nothing. Video is dropped by
  // comparison alone, before a hook sees it, and float audio is the single attempt.
  anyAudio.majortype = MEDIATYPE_Audio;
  ASSERT_EQ(out->Connect(in->AsPin(), &anyAudio), S_OK);
  EXPECT_EQ(log.Count("out.AcceptsMediaType"), 1) << "the video type was attempted";
  EXPECT_EQ(ConnectedSubtype(out), MEDIASUBTYPE_IEEE_FLOAT);
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);

  // The first half's attempt would otherwise be counted in the check for zero below.
  log.Clear();
  MediaTypeRecord anyStream;
  // Matches neither proposed type, so both lists are walked without an attempt and the result is
  // VFW_E_NO_ACCEPTABLE_TYPES.
  anyStream.majortype = MEDIATYPE_Stream;
  EXPECT_EQ(out->Connect(in->AsPin(), &anyStream), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(log.Count("out.AcceptsMediaType"), 0);
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, EmptyListsGiveNoAcceptableTypes) {
  EXPECT_EQ(out->Connect(in->AsPin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  // One question for index 0 on each side is enough to learn that the list is empty.
  EXPECT_EQ(in->proposedIndexes, (std::vector<LONG>{0}));
  EXPECT_EQ(out->proposedIndexes, (std::vector<LONG>{0}));
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, FirstSpecificFailureOfAListIsReported) {
  in->Propose(pcm);
  in->Propose(floatAudio);
  in->Propose(video);
  out->script.acceptFunction = OnlySubtype(MEDIASUBTYPE_PCM);
  // PCM passes the type check and then fails while being stored, which is a specific failure.
  // Float and video are merely refused afterwards, so E_OUTOFMEMORY must survive two later
  // refusals and the second list.
  out->script.setConnectionType = E_OUTOFMEMORY;
  EXPECT_EQ(out->Connect(in->AsPin(), nullptr), E_OUTOFMEMORY);
  EXPECT_EQ(log.Count("out.AcceptsMediaType"), 3) << "the list was not tried to its end";
  EXPECT_EQ(log.Count("out.EnumMediaTypes"), 1)
      << "the own, empty list came second and did not hide the failure";
  ExpectNothingConnected();

  out->script.setConnectionType = S_OK;
  // Now all three types are refused at the type check and nothing specific is left to report.
  out->script.acceptFunction = OnlySubtype(MEDIASUBTYPE_Avi);
  EXPECT_EQ(out->Connect(in->AsPin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES)
      << "refusals alone are not specific";
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, SecondListsSpecificFailureReplacesTheFirsts) {
  in->Propose(pcm);
  out->Propose(floatAudio);
  // Each list yields one specific failure: E_OUTOFMEMORY from the input pin's PCM, then
  // E_UNEXPECTED from the output pin's float type. Within one list the first failure is kept, but
  // between the lists the later one wins.
  out->script.acceptFunction = [](const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) ? E_OUTOFMEMORY : E_UNEXPECTED;
  };
  EXPECT_EQ(out->Connect(in->AsPin(), nullptr), E_UNEXPECTED);
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, ListThatCannotBeEnumeratedIsPassedOver) {
  // Even an out-of-memory answer from the peer's enumeration does not end the search; the output
  // pin's own list still provides PCM.
  in->script.enumMediaTypes = E_OUTOFMEMORY;
  out->Propose(pcm);
  ASSERT_EQ(out->Connect(in->AsPin(), nullptr), S_OK);
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, ReceiverFailureUnwindsBothSides) {
  // Makes the input pin's OnConnected fail, the last step inside ReceiveConnection, when both pins
  // have already stored the type.
  in->script.connected = E_OUTOFMEMORY;
  EXPECT_EQ(out->Connect(in->AsPin(), &pcm), E_OUTOFMEMORY);
  // The receiving side forgets the peer before its OnDisconnect; the
  // connecting side still has it recorded.
  EXPECT_EQ(log.Matching("in.OnDisconnect"), (Log{"in.OnDisconnect"}));
  EXPECT_EQ(log.Matching("out.OnDisconnect"),
            (Log{"out.OnDisconnect connected", "out.OnDisconnect"}));
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, ConnectingSidesOnConnectedFailureDisconnectsThePeer) {
  // At this point the input pin has already completed its side, so the output pin must call the
  // peer's Disconnect or the peer would stay connected alone.
  out->script.connected = E_ABORT;
  EXPECT_EQ(out->Connect(in->AsPin(), &pcm), E_ABORT);
  const Log entries = log.Entries();
  // Guards the iterator arithmetic below, which would be undefined with fewer than five entries.
  ASSERT_GE(entries.size(), 5u);
  const Log tail(entries.end() - 5, entries.end());
  EXPECT_EQ(tail, (Log{"out.OnConnected", "in.Disconnect", "in.OnDisconnect connected",
                       "out.OnDisconnect connected", "out.OnDisconnect"}));
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, AlreadyConnectedCallsNobody) {
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  log.Clear();
  EXPECT_EQ(out->Connect(in->AsPin(), &pcm), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(in->ReceiveConnection(out->AsPin(), &pcm), VFW_E_ALREADY_CONNECTED);
  // The one entry comes from the direct call above. Connect returned before reaching the peer, and
  // ReceiveConnection ran no further hook after noticing the connection.
  EXPECT_EQ(log.Entries(), (Log{"in.ReceiveConnection"}));
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, ActiveFiltersRefuseConnectionChanges) {
  // The states are set directly, without running or pausing the filters. Paused and running both
  // count as active.
  FilterCoreTestAccess::SetState(upstream.get(), State_Paused);
  FilterCoreTestAccess::SetState(downstream.get(), State_Running);
  EXPECT_EQ(out->Connect(in->AsPin(), &pcm), VFW_E_NOT_STOPPED);
  EXPECT_EQ(in->ReceiveConnection(out->AsPin(), &pcm), VFW_E_NOT_STOPPED);
  EXPECT_EQ(log.Entries(), (Log{"in.ReceiveConnection"}));
  // These flags let an active filter accept a new connection, but Disconnect still requires a
  // stopped one.
  out->reconnectWhileActive = true;
  in->reconnectWhileActive = true;
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED) << "reconnectWhileActive does not cover it";
  EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_TRUE(in->IsConnected());
  // Both filters must be stopped again, or the Disconnect calls below would be refused and the
  // cross references would remain.
  FilterCoreTestAccess::SetState(upstream.get(), State_Stopped);
  FilterCoreTestAccess::SetState(downstream.get(), State_Stopped);
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, PinsOfOneDirectionDoNotConnect) {
  TestOutputPin* otherOut = downstream->AddOutputPin(L"Out2", "out2");
  EXPECT_EQ(out->Connect(otherOut->AsPin(), &pcm), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(log.Matching("out.OnDisconnect").size(), 2u) << "TryConnection's and Connect's";
  // Gives the list search a type to try; with empty lists no attempt would be made and the
  // direction error could not appear.
  out->Propose(pcm);
  EXPECT_EQ(out->Connect(otherOut->AsPin(), nullptr), VFW_E_INVALID_DIRECTION)
      << "over the type lists it is the specific failure";
  // The receiving side checks the direction by itself and does not rely on the connecting pin
  // having done so.
  EXPECT_EQ(otherOut->ReceiveConnection(out->AsPin(), &pcm), VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(otherOut->IsConnected());
  ExpectNothingConnected();

  // A peer that cannot say its direction is given the benefit of the doubt.
  in->script.queryDirection = E_NOTIMPL;
  EXPECT_EQ(out->VetPeer(in->AsPin()), S_OK);
}

TEST_F(ConnectionTest, BadArgumentsGetClearResults) {
  EXPECT_EQ(out->Connect(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(nullptr, &pcm), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(out->AsPin(), nullptr), E_POINTER);
  // A shallow copy that shares pcm's pointers and owns nothing, so it must not be released.
  // Clearing pbFormat below changes only the copy.
  AM_MEDIA_TYPE hollow = pcm;
  hollow.pbFormat = nullptr;  // a size, but no block
  EXPECT_EQ(out->Connect(in->AsPin(), &hollow), E_INVALIDARG);
  EXPECT_EQ(in->ReceiveConnection(out->AsPin(), &hollow), E_INVALIDARG);
  // For the query a malformed type is just one that is not accepted, while the connection calls
  // above report it as an invalid argument.
  EXPECT_EQ(in->QueryAccept(&hollow), S_FALSE);
  EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
  {
    // TryConnection is called directly here, without Connect around it, so the test holds the
    // pin's lock itself. The scope releases the lock before the checks that follow.
    LockHolder holder(out->lock);
    EXPECT_EQ(out->TryConnection(in->AsPin(), &hollow), VFW_E_TYPE_NOT_ACCEPTED);
  }
  EXPECT_EQ(log.Count("out.AcceptsMediaType") + log.Count("in.AcceptsMediaType"), 0)
      << "a hollow type reached AcceptsMediaType";
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, DisconnectRunsTheHookOnlyWhenConnected) {
  EXPECT_EQ(in->Disconnect(), S_FALSE);
  EXPECT_EQ(log.Count("in.OnDisconnect"), 0);
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  // A failing hook makes Disconnect return the hook's code and keep peer and type, so the caller
  // can try again.
  in->script.disconnect = E_ABORT;
  EXPECT_EQ(in->Disconnect(), E_ABORT);
  EXPECT_TRUE(in->IsConnected()) << "a refused disconnection keeps the connection";
  in->script.disconnect = S_OK;
  log.Clear();
  EXPECT_EQ(in->Disconnect(), S_OK);
  EXPECT_EQ(log.Entries(), (Log{"in.Disconnect", "in.OnDisconnect connected"}));
  EXPECT_TRUE(out->IsConnected()) << "the peer is not told";
  // The output pin still holds the downstream filter and has to be disconnected by its own call.
  ASSERT_EQ(out->Disconnect(), S_OK);
  ExpectNothingConnected();
}

TEST_F(ConnectionTest, ConnectedToAndConnectionMediaType) {
  IPin* peer = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(in->ConnectedTo(nullptr), E_POINTER);
  EXPECT_EQ(in->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(peer, nullptr);
  AM_MEDIA_TYPE type;
  // Fills the structure with a pattern, so the values checked below can only come from the call.
  // Without a connection it must give an initialised type with null pointers, which the caller can
  // release without harm.
  std::memset(&type, 0xAB, sizeof(type));
  EXPECT_EQ(in->ConnectionMediaType(nullptr), E_POINTER);
  EXPECT_EQ(in->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
  EXPECT_TRUE(IsEqualGUID(type.majortype, GUID_NULL));
  EXPECT_EQ(type.bFixedSizeSamples, TRUE);
  EXPECT_EQ(type.lSampleSize, 1u);
  EXPECT_EQ(type.pbFormat, nullptr);
  EXPECT_EQ(type.pUnk, nullptr);

  auto companion = testing::MakeDouble<testing::FakeClock>();
  pcm.pUnk = companion.Get();
  // The record's own reference on the companion. Connecting copies the type, so the count to
  // compare with is read only after that.
  pcm.pUnk->AddRef();
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  ASSERT_EQ(in->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, out->AsPin());
  // One reference belongs to the input pin's connection, the other was handed out by ConnectedTo
  // and is released next.
  EXPECT_EQ(upstream->RefCount(), upstreamCount + 2);
  peer->Release();
  const LONG companionRefs = companion->RefCount();
  // Opened after connecting, so it counts only the copy's memory and not the blocks the pins keep.
  testing::TaskMemoryScope memory;
  ASSERT_EQ(in->ConnectionMediaType(&type), S_OK);
  EXPECT_TRUE(IsEqualGUID(type.subtype, MEDIASUBTYPE_PCM));
  EXPECT_NE(type.pbFormat, in->connectionType.pbFormat);
  EXPECT_EQ(std::memcmp(type.pbFormat, pcm.pbFormat, pcm.cbFormat), 0);
  EXPECT_EQ(companion->RefCount(), companionRefs + 1);
  ReleaseMediaTypeContents(&type);
  EXPECT_EQ(memory.Live(), 0);
  EXPECT_EQ(companion->RefCount(), companionRefs);
  ASSERT_EQ(out->Disconnect(), S_OK);
  ASSERT_EQ(in->Disconnect(), S_OK);
}

TEST_F(ConnectionTest, ConnectedFilterDestroyedWithoutDisconnectReleasesItsPeer) {
  ASSERT_EQ(out->Connect(in->AsPin(), &pcm), S_OK);
  // The output pin has to let go first: it holds the downstream filter, which would otherwise
  // survive the Reset below.
  ASSERT_EQ(out->Disconnect(), S_OK);  // the graph would disconnect both; here only one
  EXPECT_EQ(upstream->RefCount(), upstreamCount + 1);
  downstream.Reset();
  EXPECT_EQ(upstream->RefCount(), upstreamCount);
  // Two objects fewer: the downstream filter and its pin are gone, and the pin's destruction gave
  // back the upstream reference.
  EXPECT_EQ(LiveObjectCount, liveBefore - 2);
}

class PinCoreTest : public ::testing::Test {
 protected:
  // Must stay ahead of the two pins, whose initialisers use it; members are initialised in order
  // of declaration.
  FilterHandle filter{new TestFilter};
  TestInputPin* in = filter->AddInputPin(L"In");
  TestOutputPin* out = filter->AddOutputPin(L"Out");
};

TEST_F(PinCoreTest, EveryFaceCountsOnTheFilter) {
  const LONG before = filter->RefCount();
  ComPtr<IPin> pin(in->AsPin());
  EXPECT_EQ(filter->RefCount(), before + 1);
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(pin->QueryInterface(IID_PPV_ARGS(&quality)), S_OK);
  ComPtr<IMemInputPin> input;
  // Each query starts from the interface obtained last, so the chain also proves that every face
  // leads on to the next.
  ASSERT_EQ(quality->QueryInterface(IID_PPV_ARGS(&input)), S_OK);
  ComPtr<IUnknown> unknown;
  ASSERT_EQ(input->QueryInterface(IID_PPV_ARGS(&unknown)), S_OK);
  EXPECT_EQ(unknown.Get(), in->AsUnknown()) << "the pin's own inner unknown";
  // The four references are pin, quality, input and unknown, and all of them are counted on the
  // filter.
  EXPECT_EQ(filter->RefCount(), before + 4);
  EXPECT_EQ(input->AddRef(), static_cast<ULONG>(before + 5)) << "AddRef answers the filter's count";
  input->Release();

  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(out->AsPin()->QueryInterface(IID_IMemInputPin, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(out->AsPin()->QueryInterface(IID_IPin, nullptr), E_POINTER);
  // The two failed queries took no reference.
  EXPECT_EQ(filter->RefCount(), before + 4);
}

TEST(PinLifetimeTest, AReferenceOnAnyFaceKeepsTheFilterAlive) {
  const LONG liveBefore = LiveObjectCount;
  auto* filter = new TestFilter;
  TestInputPin* in = filter->AddInputPin(L"In");
  // The filter is owned through raw pointers here, so the test decides which release is the last.
  // After the release of input below, filter, in and input are all dangling.
  filter->AsBaseFilter()->AddRef();
  IMemInputPin* input = nullptr;
  ASSERT_EQ(in->AsPin()->QueryInterface(IID_PPV_ARGS(&input)), S_OK);
  filter->AsBaseFilter()->Release();
  EXPECT_EQ(LiveObjectCount, liveBefore + 2);
  EXPECT_EQ(input->Release(), 0u);
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

TEST_F(PinCoreTest, PinInfoAndDirection) {
  PIN_INFO info;
  EXPECT_EQ(in->QueryPinInfo(nullptr), E_POINTER);
  const LONG before = filter->RefCount();
  ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, filter->AsBaseFilter());
  EXPECT_EQ(filter->RefCount(), before + 1);
  // The structure carries a counted filter pointer that the caller has to release, here and after
  // each later query.
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"Out");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);

  const std::wstring longName(300, L'p');
  TestInputPin* named = filter->AddInputPin(longName.c_str());
  ASSERT_EQ(named->QueryPinInfo(&info), S_OK);
  info.pFilter->Release();
  // achName holds 128 characters, so a name of 300 is cut to 127 and a terminator.
  EXPECT_EQ(std::wstring(info.achName), longName.substr(0, 127));
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  TestInputPin* unnamed = filter->AddInputPin(nullptr);
  ASSERT_EQ(unnamed->QueryPinInfo(&info), S_OK);
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"");

  // Starts with the opposite direction, so the input pin has to write its answer.
  PIN_DIRECTION direction = PINDIR_OUTPUT;
  EXPECT_EQ(in->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(in->QueryDirection(&direction), S_OK);
  EXPECT_EQ(direction, PINDIR_INPUT);
}

TEST_F(PinCoreTest, SmallMethods) {
  EXPECT_EQ(in->NewSegment(10, 5, 2.0), S_OK);
  EXPECT_EQ(out->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(out->EnumMediaTypes(nullptr), E_POINTER);
  // The qualified name bypasses virtual dispatch and runs PinCore's own version, even if a derived
  // pin overrides it.
  EXPECT_EQ(out->PinCore::EndOfStream(), S_OK);
  EXPECT_EQ(out->OnRun(5), S_OK);
  EXPECT_EQ(out->CoreOnConnected(nullptr), S_OK);
  MediaTypeRecord type;
  EXPECT_EQ(out->CoreProposedType(0, &type), E_UNEXPECTED);
  EXPECT_EQ(out->TypesVersion(), 1);

  auto sink = testing::MakeDouble<testing::FakeClock>();  // any object: SetSink keeps no reference
  IQualityControl* quality = out;
  // The cast pointer is only stored and compared, not called through, so an object of another
  // interface serves here. The reference count of 1 afterwards confirms that the pin took no share
  // in it.
  EXPECT_EQ(quality->SetSink(reinterpret_cast<IQualityControl*>(sink.Get())), S_OK);
  EXPECT_EQ(out->qualitySink, reinterpret_cast<IQualityControl*>(sink.Get()));
  EXPECT_EQ(sink->RefCount(), 1);
  // Clears the stored pointer while the sink still exists; holding no reference, the pin could not
  // keep it alive.
  EXPECT_EQ(quality->SetSink(nullptr), S_OK);
  EXPECT_EQ(out->qualitySink, nullptr);
}

}  // namespace
}  // namespace tacemo
