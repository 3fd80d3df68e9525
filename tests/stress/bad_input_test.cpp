// Bad input through every interface the filter and its pin hand out: null
// pointers on every method, malformed and unknown media types, absurd sample
// times, enumerators asked for more than they hold, and peers that answer
// strangely. Nothing crashes or hangs: each is refused with its own code, or
// handled as the argument asks (a null clock runs without one).
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <climits>
#include <gtest/gtest.h>
#include <vector>

#include "doubles/fake_output_pin.h"
#include "doubles/fake_sample.h"
#include "doubles/recording_graph.h"
#include "doubles/renderer_fixture.h"
#include "module/class_factory.h"
#include "module/class_table.h"
#include "object/com_uuids.h"
#include "renderer/silent_audio_renderer.h"
#include "stress_test_support.h"

namespace tacemo::testing {
namespace {

// Every face of the filter and its pin, and the objects they hand out.
struct Faces {
  ComPtr<IClassFactory> factory;
  ComPtr<IBaseFilter> filter;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaPosition> position;
  ComPtr<IAMovieSetup> setup;
  ComPtr<IPin> pin;
  ComPtr<IMemInputPin> input;
  ComPtr<IQualityControl> quality;
  // Both enumerators are fetched once in SetUp and shared by the calls of a test, so a call that
  // moves the position affects those after it.
  ComPtr<IEnumPins> pins;
  ComPtr<IEnumMediaTypes> types;
};

using FaceCall = HRESULT (*)(Faces& faces);

struct NullCase {
  const char* name;
  // A plain function pointer; the lambdas in the tables convert to it because they capture
  // nothing.
  FaceCall call;
  HRESULT expected;
};

// Calls with a null pointer that the renderer refuses with E_POINTER, connected
// or not. Null arguments that mean something else are checked with the
// behaviour they select, below.
const NullCase kNullCases[] = {
    {"IClassFactory_CreateInstance",
     [](Faces& f) { return f.factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr); },
     E_POINTER},
    {"IClassFactory_QueryInterface",
     [](Faces& f) { return f.factory->QueryInterface(IID_IUnknown, nullptr); }, E_POINTER},
    {"IBaseFilter_QueryInterface",
     [](Faces& f) { return f.filter->QueryInterface(IID_IBaseFilter, nullptr); }, E_POINTER},
    {"IBaseFilter_QueryInterfaceForSeeking",
     [](Faces& f) { return f.filter->QueryInterface(IID_IMediaSeeking, nullptr); }, E_POINTER},
    {"IBaseFilter_GetClassID", [](Faces& f) { return f.filter->GetClassID(nullptr); }, E_POINTER},
    {"IBaseFilter_GetState", [](Faces& f) { return f.filter->GetState(0, nullptr); }, E_POINTER},
    {"IBaseFilter_GetSyncSource", [](Faces& f) { return f.filter->GetSyncSource(nullptr); },
     E_POINTER},
    {"IBaseFilter_EnumPins", [](Faces& f) { return f.filter->EnumPins(nullptr); }, E_POINTER},
    {"IBaseFilter_FindPinOut", [](Faces& f) { return f.filter->FindPin(L"In", nullptr); },
     E_POINTER},
    {"IBaseFilter_FindPinId",
     [](Faces& f) {
       // A valid place for the result, which leaves the null identifier as the reason for the
       // refusal.
       ComPtr<IPin> found;
       return f.filter->FindPin(nullptr, &found);
     },
     E_POINTER},
    {"IBaseFilter_QueryFilterInfo", [](Faces& f) { return f.filter->QueryFilterInfo(nullptr); },
     E_POINTER},
    {"IAMovieSetup_QueryInterface",
     [](Faces& f) { return f.setup->QueryInterface(IID_IUnknown, nullptr); }, E_POINTER},
    {"IMediaSeeking_QueryInterface",
     [](Faces& f) { return f.seeking->QueryInterface(IID_IMediaPosition, nullptr); }, E_POINTER},
    {"IMediaPosition_QueryInterface",
     [](Faces& f) { return f.position->QueryInterface(IID_IMediaSeeking, nullptr); }, E_POINTER},
    {"IMediaPosition_GetTypeInfoCount",
     [](Faces& f) { return f.position->GetTypeInfoCount(nullptr); }, E_POINTER},
    {"IMediaPosition_GetTypeInfo", [](Faces& f) { return f.position->GetTypeInfo(0, 0, nullptr); },
     E_POINTER},
    {"IPin_QueryInterface", [](Faces& f) { return f.pin->QueryInterface(IID_IPin, nullptr); },
     E_POINTER},
    {"IPin_Connect", [](Faces& f) { return f.pin->Connect(nullptr, nullptr); }, E_POINTER},
    {"IPin_ReceiveConnectionPin",
     [](Faces& f) {
       // The media type is a usable one, so that E_POINTER can be put down to the missing peer.
       PcmType pcm;
       return f.pin->ReceiveConnection(nullptr, pcm.Get());
     },
     E_POINTER},
    {"IPin_ConnectedTo", [](Faces& f) { return f.pin->ConnectedTo(nullptr); }, E_POINTER},
    {"IPin_ConnectionMediaType", [](Faces& f) { return f.pin->ConnectionMediaType(nullptr); },
     E_POINTER},
    {"IPin_QueryPinInfo", [](Faces& f) { return f.pin->QueryPinInfo(nullptr); }, E_POINTER},
    {"IPin_QueryDirection", [](Faces& f) { return f.pin->QueryDirection(nullptr); }, E_POINTER},
    {"IPin_QueryId", [](Faces& f) { return f.pin->QueryId(nullptr); }, E_POINTER},
    {"IPin_QueryAccept", [](Faces& f) { return f.pin->QueryAccept(nullptr); }, E_POINTER},
    {"IPin_EnumMediaTypes", [](Faces& f) { return f.pin->EnumMediaTypes(nullptr); }, E_POINTER},
    {"IMemInputPin_QueryInterface",
     [](Faces& f) { return f.input->QueryInterface(IID_IPin, nullptr); }, E_POINTER},
    {"IMemInputPin_GetAllocator", [](Faces& f) { return f.input->GetAllocator(nullptr); },
     E_POINTER},
    {"IMemInputPin_NotifyAllocator",
     [](Faces& f) { return f.input->NotifyAllocator(nullptr, FALSE); }, E_POINTER},
    {"IMemInputPin_ReceiveMultipleArray",
     [](Faces& f) {
       long processed = 0;
       return f.input->ReceiveMultiple(nullptr, 1, &processed);
     },
     E_POINTER},
    {"IMemInputPin_ReceiveMultipleProcessed",
     [](Faces& f) {
       // The array exists, though its one entry is null; the answer expected here is the one for
       // the missing counter.
       IMediaSample* none[1] = {};
       return f.input->ReceiveMultiple(none, 1, nullptr);
     },
     E_POINTER},
    {"IQualityControl_QueryInterface",
     [](Faces& f) { return f.quality->QueryInterface(IID_IUnknown, nullptr); }, E_POINTER},
    {"IQualityControl_Notify",
     [](Faces& f) {
       Quality quality = {};
       return f.quality->Notify(nullptr, quality);
     },
     E_POINTER},
    {"IEnumPins_QueryInterface",
     [](Faces& f) { return f.pins->QueryInterface(IID_IEnumPins, nullptr); }, E_POINTER},
    {"IEnumPins_Next", [](Faces& f) { return f.pins->Next(1, nullptr, nullptr); }, E_POINTER},
    {"IEnumPins_Clone", [](Faces& f) { return f.pins->Clone(nullptr); }, E_POINTER},
    {"IEnumMediaTypes_QueryInterface",
     [](Faces& f) { return f.types->QueryInterface(IID_IEnumMediaTypes, nullptr); }, E_POINTER},
    {"IEnumMediaTypes_Next", [](Faces& f) { return f.types->Next(1, nullptr, nullptr); },
     E_POINTER},
    {"IEnumMediaTypes_Clone", [](Faces& f) { return f.types->Clone(nullptr); }, E_POINTER},
};

// Seeking and position calls with null pointers: the renderer passes them on
// unchanged, so the answer is the upstream pin's own, or E_NOTIMPL without one.
using PeerCall = HRESULT (*)(IMediaSeeking* seeking, IMediaPosition* position);

// Holds no expected answer: the test gets it by making the same call on the upstream pin directly.
struct PassThroughCase {
  const char* name;
  PeerCall call;
};

const PassThroughCase kPassThroughCases[] = {
    {"GetCapabilities",
     [](IMediaSeeking* s, IMediaPosition*) { return s->GetCapabilities(nullptr); }},
    {"CheckCapabilities",
     [](IMediaSeeking* s, IMediaPosition*) { return s->CheckCapabilities(nullptr); }},
    {"IsFormatSupported",
     [](IMediaSeeking* s, IMediaPosition*) { return s->IsFormatSupported(nullptr); }},
    {"QueryPreferredFormat",
     [](IMediaSeeking* s, IMediaPosition*) { return s->QueryPreferredFormat(nullptr); }},
    {"GetTimeFormat", [](IMediaSeeking* s, IMediaPosition*) { return s->GetTimeFormat(nullptr); }},
    {"IsUsingTimeFormat",
     [](IMediaSeeking* s, IMediaPosition*) { return s->IsUsingTimeFormat(nullptr); }},
    {"SetTimeFormat", [](IMediaSeeking* s, IMediaPosition*) { return s->SetTimeFormat(nullptr); }},
    {"GetDuration", [](IMediaSeeking* s, IMediaPosition*) { return s->GetDuration(nullptr); }},
    {"GetStopPosition",
     [](IMediaSeeking* s, IMediaPosition*) { return s->GetStopPosition(nullptr); }},
    {"GetCurrentPosition",
     [](IMediaSeeking* s, IMediaPosition*) { return s->GetCurrentPosition(nullptr); }},
    {"ConvertTimeFormat",
     [](IMediaSeeking* s, IMediaPosition*) {
       return s->ConvertTimeFormat(nullptr, nullptr, 0, nullptr);
     }},
    {"SetPositions",
     [](IMediaSeeking* s, IMediaPosition*) {
       // Absolute positioning on both sides makes both pointers matter. With the flag for no
       // positioning, a null position would be an ordinary argument.
       return s->SetPositions(nullptr, AM_SEEKING_AbsolutePositioning, nullptr,
                              AM_SEEKING_AbsolutePositioning);
     }},
    {"GetPositions",
     [](IMediaSeeking* s, IMediaPosition*) { return s->GetPositions(nullptr, nullptr); }},
    {"GetAvailable",
     [](IMediaSeeking* s, IMediaPosition*) { return s->GetAvailable(nullptr, nullptr); }},
    {"GetRate", [](IMediaSeeking* s, IMediaPosition*) { return s->GetRate(nullptr); }},
    {"GetPreroll", [](IMediaSeeking* s, IMediaPosition*) { return s->GetPreroll(nullptr); }},
    {"get_Duration", [](IMediaSeeking*, IMediaPosition* p) { return p->get_Duration(nullptr); }},
    {"get_CurrentPosition",
     [](IMediaSeeking*, IMediaPosition* p) { return p->get_CurrentPosition(nullptr); }},
    {"get_StopTime", [](IMediaSeeking*, IMediaPosition* p) { return p->get_StopTime(nullptr); }},
    {"get_PrerollTime",
     [](IMediaSeeking*, IMediaPosition* p) { return p->get_PrerollTime(nullptr); }},
    {"get_Rate", [](IMediaSeeking*, IMediaPosition* p) { return p->get_Rate(nullptr); }},
    {"CanSeekForward",
     [](IMediaSeeking*, IMediaPosition* p) { return p->CanSeekForward(nullptr); }},
    {"CanSeekBackward",
     [](IMediaSeeking*, IMediaPosition* p) { return p->CanSeekBackward(nullptr); }},
};

// The module's filter from the class factory, in a recording graph, with every
// face at hand; connected to a FakeOutputPin when asked.
class BadInputTest : public RendererTest {
 protected:
  // The filter sits in a graph so that the tests can count the events it posts, and starts without
  // a clock. Tests that need real timing set one themselves, as RealClockTest does.
  BadInputTest() : RendererTest({true, RendererSetup::Clock::kNone, /*inGraph=*/true}) {}

  void SetUp() override {
    RendererTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(GetClassObjectFromTable(ModuleClassTable, CLSID_VelostraTacemo, IID_IClassFactory,
                                      &faces.factory),
              S_OK);
    faces.filter = filter;
    faces.pin = pin;
    faces.input = input;
    ASSERT_EQ(faces.filter.As(&faces.seeking), S_OK);
    ASSERT_EQ(faces.filter.As(&faces.position), S_OK);
    ASSERT_EQ(faces.filter.As(&faces.setup), S_OK);
    ASSERT_EQ(faces.pin.As(&faces.quality), S_OK);
    ASSERT_EQ(faces.filter->EnumPins(&faces.pins), S_OK);
    ASSERT_EQ(faces.pin->EnumMediaTypes(&faces.types), S_OK);
  }

  void TearDown() override {
    // A test may have disconnected by itself: the fixture disconnects (and
    // expects S_OK) only a connection that is still there.
    if (faces.pin) connected = IsConnected();
    // Assigning an empty Faces releases every interface held here, the enumerators included, so
    // that none of them outlives the base fixture's teardown.
    faces = Faces();
    RendererTest::TearDown();
  }

  // Each call unconnected, then connected, while stopped: its expected answer,
  // and no event posted.
  template <size_t N>
  void ExpectEachUnconnectedAndConnected(const NullCase (&cases)[N]) {
    // The unconnected pass has to come first, because nothing in this loop disconnects. Both
    // passes use the same objects, so a case must not leave behind a state that changes the answer
    // of a later one.
    for (bool connect : {false, true}) {
      SCOPED_TRACE(connect ? "connected" : "unconnected");
      if (connect) Connect();
      for (const NullCase& nullCase : cases) {
        SCOPED_TRACE(nullCase.name);
        EXPECT_EQ(nullCase.call(faces), nullCase.expected);
      }
      // Checked once per pass, after the whole table, so a failure here does not name the case
      // that posted the event.
      EXPECT_EQ(graph->Events().size(), 0u) << "a stopped filter posts nothing for bad calls";
    }
  }
  // Any answer other than S_OK counts as not connected. ConnectedTo hands out a reference to the
  // peer, which the local pointer releases on return.
  bool IsConnected() {
    ComPtr<IPin> peer;
    return faces.pin->ConnectedTo(&peer) == S_OK;
  }

  Faces faces;
};

TEST_F(BadInputTest, NullPointersOnEveryMethodAreRefusedUnconnectedAndConnected) {
  ExpectEachUnconnectedAndConnected(kNullCases);
}

// A null clock and a null quality sink are not refusals: they select running
// without a clock and sending quality messages nowhere.
const NullCase kNullMeansNoneCases[] = {
    {"IBaseFilter_SetSyncSourceNone", [](Faces& f) { return f.filter->SetSyncSource(nullptr); },
     S_OK},
    {"IQualityControl_SetSinkNone", [](Faces& f) { return f.quality->SetSink(nullptr); }, S_OK},
};

// Methods the renderer does not implement answer E_NOTIMPL before they look at
// their arguments.
const NullCase kNotImplementedCases[] = {
    {"IBaseFilter_QueryVendorInfo", [](Faces& f) { return f.filter->QueryVendorInfo(nullptr); },
     E_NOTIMPL},
    {"IPin_QueryInternalConnections",
     [](Faces& f) { return f.pin->QueryInternalConnections(nullptr, nullptr); }, E_NOTIMPL},
    {"IMemInputPin_GetAllocatorRequirements",
     [](Faces& f) { return f.input->GetAllocatorRequirements(nullptr); }, E_NOTIMPL},
};

// An enumerator asked for more than one item must be given somewhere to say
// how many it fetched.
const NullCase kManyWithoutCountCases[] = {
    {"IEnumPins_NextManyWithoutCount",
     [](Faces& f) {
       // Room for both items is provided, so the missing count is the one thing wrong. The answer
       // is E_INVALIDARG here, whereas a null array with a request for one item gives E_POINTER in
       // kNullCases.
       IPin* found[2] = {};
       return f.pins->Next(2, found, nullptr);
     },
     E_INVALIDARG},
    {"IEnumMediaTypes_NextManyWithoutCount",
     [](Faces& f) {
       AM_MEDIA_TYPE* found[2] = {};
       return f.types->Next(2, found, nullptr);
     },
     E_INVALIDARG},
};

TEST_F(BadInputTest, NullClockAndNullQualitySinkMeanNone) {
  ExpectEachUnconnectedAndConnected(kNullMeansNoneCases);
}

TEST_F(BadInputTest, UnimplementedMethodsSaySoWhateverTheirArguments) {
  ExpectEachUnconnectedAndConnected(kNotImplementedCases);
}

TEST_F(BadInputTest, EnumeratorsAskedForManyNeedACount) {
  ExpectEachUnconnectedAndConnected(kManyWithoutCountCases);
}

TEST_F(BadInputTest, NullPointersOnSeekingAndPositionGetTheUpstreamAnswer) {
  ComPtr<IMediaSeeking> upstreamSeeking;
  ComPtr<IMediaPosition> upstreamPosition;
  // The upstream pin's interfaces are fetched directly, so the comparison below does not go
  // through the renderer. No particular code is written down for any method; changing what the
  // double answers needs no change here.
  ASSERT_EQ(upstream.As(&upstreamSeeking), S_OK);
  ASSERT_EQ(upstream.As(&upstreamPosition), S_OK);
  for (bool connect : {false, true}) {
    SCOPED_TRACE(connect ? "connected" : "unconnected");
    if (connect) Connect();
    for (const PassThroughCase& passCase : kPassThroughCases) {
      SCOPED_TRACE(passCase.name);
      const HRESULT direct = passCase.call(upstreamSeeking.Get(), upstreamPosition.Get());
      // The direct answer is fetched in both passes but counts only once connected. Before that
      // there is nobody to forward to, and E_NOTIMPL is expected whatever the upstream pin would
      // have said.
      EXPECT_EQ(passCase.call(faces.seeking.Get(), faces.position.Get()),
                connect ? direct : E_NOTIMPL);
    }
  }
}

// The automation calls whose pointers the platform's type information would
// write through or read (it writes through a null DISPID array): refused with
// E_POINTER before it sees them.
TEST_F(BadInputTest, DispatchNullPointersAreRefusedBeforeThePlatformSeesThem) {
  OLECHAR name[] = L"Duration";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  VARIANT result;
  VariantInit(&result);
  // Each of these three calls leaves out one pointer and supplies the rest of what it needs: first
  // the array for the DISPIDs, then the names, then the parameter block of Invoke.
  EXPECT_EQ(faces.position->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_POINTER);
  EXPECT_EQ(faces.position->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);
  EXPECT_EQ(faces.position->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr,
                                   nullptr),
            E_POINTER);
}

// A null sample is refused like any sample the pin's checks refuse: stopped,
// before it is looked at, with nothing posted; running, the stream stops with
// EC_ERRORABORT as after any failure.
TEST_F(BadInputTest, NullSampleIsRefusedStoppedAndAbortsTheStreamRunning) {
  EXPECT_EQ(faces.input->Receive(nullptr), E_FAIL) << "stopped and unconnected";
  Connect();
  EXPECT_EQ(faces.input->Receive(nullptr), E_FAIL) << "stopped and connected";
  // Covers both refusals above, the unconnected and the connected one, before Run changes what a
  // refusal does.
  EXPECT_EQ(graph->Events().size(), 0u) << "a stopped filter posts nothing for bad calls";
  ASSERT_EQ(faces.filter->Run(0), S_OK);
  EXPECT_EQ(faces.input->Receive(nullptr), E_FAIL);
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
  // The second refusal returns the same code, but the event count below must stay at 1: the error
  // has already stopped the stream, and later samples are turned away without another report.
  EXPECT_EQ(faces.input->Receive(nullptr), E_FAIL);
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1) << "reported once until the stream restarts";
}

// Media types ------------------------------------------------------------------

const GUID kUnknownGuid = {
    0x6f1e7d3a, 0x54b2, 0x4c11, {0x9a, 0x0e, 0x2b, 0x77, 0x31, 0xc4, 0x8d, 0x05}};

struct TypeCase {
  const char* name;
  GUID major;
  GUID sub;
  GUID format;
  // Kept apart from formatBlock so that a case can claim a size and supply no block.
  // FormatSizeWithoutBlock gives cbFormat 18, the size of WAVEFORMATEX, with a null pbFormat.
  ULONG formatBytes;   // cbFormat
  bool formatBlock;    // pbFormat points at formatBytes of zeros
  // The two answers differ in kind. ReceiveConnection gives an error that says why, while
  // QueryAccept just says no with S_FALSE, for a malformed type as for an unknown one.
  HRESULT connection;  // IPin::ReceiveConnection
  HRESULT accept;      // IPin::QueryAccept
};

void PrintTo(const TypeCase& typeCase, std::ostream* out) { *out << typeCase.name; }

class MediaTypeTest : public BadInputTest, public ::testing::WithParamInterface<TypeCase> {
 protected:
  AM_MEDIA_TYPE MakeType() {
    const TypeCase& c = GetParam();
    // The returned type points into this member rather than owning a copy. It stays valid until
    // the next MakeType call or the end of the fixture, so the block cannot be a local variable.
    block.assign(c.formatBlock ? c.formatBytes : 0, 0);
    AM_MEDIA_TYPE type = {};
    type.majortype = c.major;
    type.subtype = c.sub;
    type.formattype = c.format;
    type.bFixedSizeSamples = TRUE;
    type.lSampleSize = 4;
    type.cbFormat = c.formatBytes;
    type.pbFormat = c.formatBlock ? block.data() : nullptr;
    return type;
  }
  std::vector<BYTE> block;
};

TEST_P(MediaTypeTest, ConnectionIsRefusedOrKeepsTheWholeType) {
  AM_MEDIA_TYPE type = MakeType();
  // Asked before connecting, while the pin is still free, so that the answer depends on the type
  // alone.
  EXPECT_EQ(faces.pin->QueryAccept(&type), GetParam().accept);
  const HRESULT connection = faces.pin->ReceiveConnection(upstream.Get(), &type);
  EXPECT_EQ(connection, GetParam().connection);
  EXPECT_EQ(IsConnected(), connection == S_OK);
  if (connection != S_OK) {
    // The one remaining reference is the fixture's own. A refused connection has to give back
    // whatever it took on the peer while it was judging the type.
    EXPECT_EQ(upstream->RefCount(), 1) << "a refused peer was kept";
    return;
  }
  AM_MEDIA_TYPE agreed = {};
  ASSERT_EQ(faces.pin->ConnectionMediaType(&agreed), S_OK);
  // Shows that the block was kept at its full size, from 0 bytes and 1 byte up to the 4,194,304
  // bytes of FourMegabyteFormatBlock. The contents are not compared.
  EXPECT_EQ(agreed.cbFormat, type.cbFormat);
  // ConnectionMediaType fills in a copy whose format block belongs to the caller, so it has to be
  // freed here.
  FreeMediaTypeFields(&agreed);
  EXPECT_EQ(faces.pin->Disconnect(), S_OK);
}

// The accepted rows pair audio and PCM with a format block of zeros, one too short for its format
// type, or none. The refused rows have a wrong major type or subtype, or claim a size without a
// block. A change that makes the renderer read the format block would have to revisit the accepted
// rows.
INSTANTIATE_TEST_SUITE_P(
    Types, MediaTypeTest,
    ::testing::Values(TypeCase{"FormatSizeWithoutBlock", MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
                               FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), false, E_INVALIDARG,
                               S_FALSE},
                      TypeCase{"OneByteFormatBlock", MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
                               FORMAT_WaveFormatEx, 1, true, S_OK, S_OK},
                      TypeCase{"NoFormatAtAll", MEDIATYPE_Audio, MEDIASUBTYPE_PCM, GUID_NULL, 0,
                               false, S_OK, S_OK},
                      TypeCase{"FourMegabyteFormatBlock", MEDIATYPE_Audio, MEDIASUBTYPE_PCM,
                               FORMAT_WaveFormatEx, 4u << 20, true, S_OK, S_OK},
                      TypeCase{"UnknownMajorType", kUnknownGuid, MEDIASUBTYPE_PCM,
                               FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), true,
                               VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
                      TypeCase{"UnknownSubType", MEDIATYPE_Audio, kUnknownGuid, FORMAT_WaveFormatEx,
                               sizeof(WAVEFORMATEX), true, VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
                      TypeCase{"VideoType", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo,
                               0, false, VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
                      TypeCase{"AllZero", GUID_NULL, GUID_NULL, GUID_NULL, 0, false,
                               VFW_E_TYPE_NOT_ACCEPTED, S_FALSE}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// A sample announcing a new type the renderer refuses, or one that says it has
// a format block and has none: the stream stops with a run-time error, once.
class ChangedTypeSample : public FakeSample {
 public:
  // Copies the structure but not the format block. Its pbFormat still points at the block of the
  // type passed in, which must outlive the sample.
  explicit ChangedTypeSample(const AM_MEDIA_TYPE& carried) : carriedType(carried) {}
  STDMETHODIMP GetProperties(DWORD size, BYTE* properties) override {
    // The base class fills in the ordinary properties first. The type change is then laid over
    // them, so the sample is otherwise a normal one. On failure the result is returned before the
    // buffer is touched.
    const HRESULT result = FakeSample::GetProperties(size, properties);
    if (FAILED(result)) return result;
    auto* props = reinterpret_cast<AM_SAMPLE2_PROPERTIES*>(properties);
    props->dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
    // Points into the sample itself, so the type can be read for as long as the caller holds the
    // sample.
    props->pMediaType = &carriedType;
    return result;
  }

 private:
  AM_MEDIA_TYPE carriedType;
};

TEST_F(BadInputTest, SamplesCarryingRefusedOrMalformedTypesStopTheStream) {
  struct Carried {
    const char* name;
    AM_MEDIA_TYPE type;
  };
  // Both variants start from the valid PCM type and change one field each, so the refusal can be
  // traced to that field. Neither owns a format block; the first shares the one that pcm holds.
  AM_MEDIA_TYPE unknownMajor = *pcm.Get();
  unknownMajor.majortype = kUnknownGuid;
  AM_MEDIA_TYPE noBlock = *pcm.Get();
  // cbFormat keeps its value, which makes this the malformed case: a size is announced and no
  // block is there.
  noBlock.pbFormat = nullptr;
  const Carried cases[] = {{"unknown major type", unknownMajor}, {"size without block", noBlock}};
  Connect();
  for (const Carried& carried : cases) {
    SCOPED_TRACE(carried.name);
    // Events of the previous case would otherwise be counted again, and front() below would return
    // the older one.
    graph->ClearEvents();
    ASSERT_EQ(faces.filter->Run(0), S_OK);
    auto sample = MakeDouble<ChangedTypeSample>(carried.type);
    EXPECT_EQ(faces.input->Receive(sample.Get()), E_FAIL);
    EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
    const std::vector<RecordedEvent> events = graph->Events();
    ASSERT_FALSE(events.empty());
    // Receive itself answers a plain E_FAIL; the precise reason travels in the first event
    // parameter. The cast widens a negative HRESULT with its sign, so in a 64-bit program
    // 0x8004022A is compared as 0xFFFFFFFF8004022A.
    EXPECT_EQ(events.front().param1, static_cast<LONG_PTR>(VFW_E_TYPE_NOT_ACCEPTED));
    // An ordinary sample with no type change, to show that it is the stream that has stopped and
    // not just the one sample that was refused.
    EXPECT_EQ(faces.input->Receive(MakeDouble<FakeSample>().Get()), E_FAIL)
        << "refused until the stream restarts";
    EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 1);
    EXPECT_EQ(sample->RefCount(), 1);
    // Stopping is what lets the next case start afresh: Run then begins a new stream, in which an
    // error is reported again.
    ASSERT_EQ(faces.filter->Stop(), S_OK);
  }
}

// Sample times -------------------------------------------------------------------

enum class TimeOutcome { kAtOnce, kHeldUntilStop };

struct TimeCase {
  const char* name;
  // Start and stop are stream times, counted from the moment passed to Run, and may be negative.
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  TimeOutcome outcome;
};

void PrintTo(const TimeCase& timeCase, std::ostream* out) { *out << timeCase.name; }

// The factors before kStressMs come to 8,640,000,000, more than 32 bits can hold. The LL on the
// first factor makes the whole product 64 bits wide.
constexpr REFERENCE_TIME kHundredDays = 100LL * 24 * 3600 * 1000 * kStressMs;

// Connected and on the platform's own system clock, which judges advise times.
class RealClockTest : public BadInputTest {
 protected:
  void SetUp() override {
    BadInputTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateSystemClock(&clock), S_OK);
    // The clock is set while the filter is stopped and before it is connected, so each test here
    // reaches Run with both already in place.
    ASSERT_EQ(faces.filter->SetSyncSource(clock.Get()), S_OK);
    Connect();
  }
  void TearDown() override {
    BadInputTest::TearDown();
    // Comes after the base teardown, because until then the filter may rightly hold the clock.
    // What remains must be this fixture's own reference.
    EXPECT_EQ(OtherReferences(clock.Get()), 0u);
  }
  // The result of GetTime is not tested. S_FALSE means the same time as at the previous call,
  // which is still a usable value; if the call fails without writing, 0 is returned.
  REFERENCE_TIME Now() {
    REFERENCE_TIME now = 0;
    clock->GetTime(&now);
    return now;
  }
  ComPtr<IReferenceClock> clock;
};

// A sample the clock cannot schedule is dropped at once, one far ahead is held
// until the graph stops; none hangs, and none is kept afterwards.
class SampleTimeTest : public RealClockTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(SampleTimeTest, IsDroppedOrHeldAndNeverKept) {
  ASSERT_EQ(faces.filter->Run(Now()), S_OK);
  auto sample = MakeDouble<FakeSample>();
  sample->SetTime(GetParam().start, GetParam().stop);
  {
    Delivery delivery(faces.input.Get(), sample.Get());
    if (GetParam().outcome == TimeOutcome::kAtOnce) {
      ASSERT_TRUE(delivery.WaitDone(5000)) << "a sample that can never be due was held";
    } else {
      ASSERT_TRUE(WaitHeldByStatistics(faces.filter.Get(), delivery)) << "the sample was not held";
      EXPECT_EQ(faces.filter->Stop(), S_OK);
      ASSERT_TRUE(delivery.WaitDone(5000)) << "Stop did not release the sample";
    }
    EXPECT_EQ(delivery.Result(), S_OK);
  }
  EXPECT_EQ(graph->EventCount(EC_ERRORABORT), 0) << "odd times are not an error of the stream";
  EXPECT_EQ(faces.filter->Stop(), S_OK);
  EXPECT_EQ(sample->RefCount(), 1) << "the renderer kept the sample";
}

// The last two rows try the limits of the arithmetic. The due time is the stream time plus the
// time given to Run, so for LLONG_MAX - 1 any run time above 1 takes the sum past 64 bits. Such a
// sample must be dropped, while the one a hundred days ahead still fits and is held.
INSTANTIATE_TEST_SUITE_P(
    Times, SampleTimeTest,
    ::testing::Values(
        TimeCase{"StopBeforeStart", 500 * kStressMs, 100 * kStressMs, TimeOutcome::kAtOnce},
        TimeCase{"FarPast", -kHundredDays, -kHundredDays + kStressMs, TimeOutcome::kAtOnce},
        TimeCase{"FarFuture", kHundredDays, kHundredDays + kStressMs, TimeOutcome::kHeldUntilStop},
        TimeCase{"Int64Extremes", LLONG_MIN, LLONG_MAX, TimeOutcome::kAtOnce},
        TimeCase{"LatestPossibleStart", LLONG_MAX - 1, LLONG_MAX, TimeOutcome::kAtOnce}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// End of stream after a last sample whose stop lies absurdly far ahead: the
// stream does not end before that stop time, so no EC_COMPLETE may come now,
// however the due time is reckoned.
struct EndCase {
  const char* name;
  // The start is 0 in each case, so this is the only time that varies.
  REFERENCE_TIME stop;
};

void PrintTo(const EndCase& endCase, std::ostream* out) { *out << endCase.name; }

class FarEndOfStreamTest : public RealClockTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FarEndOfStreamTest, PostsNothingBeforeTheLastStopTime) {
  ASSERT_EQ(faces.filter->Run(Now()), S_OK);
  auto sample = MakeDouble<FakeSample>();
  // A start of 0 is due at the moment of Run, so Receive returns without a long wait and only the
  // stop time lies far ahead.
  sample->SetTime(0LL, GetParam().stop);
  ASSERT_EQ(faces.input->Receive(sample.Get()), S_OK);
  // Returns at once although the end is not due yet; EC_COMPLETE is left to come later.
  ASSERT_EQ(faces.pin->EndOfStream(), S_OK);
  // Gives a wrongly reckoned due time the chance to show. With LLONG_MAX, adding the run time can
  // wrap to a negative value, which looks long past and would post EC_COMPLETE almost immediately.
  Sleep(300);
  EXPECT_EQ(graph->EventCount(EC_COMPLETE), 0) << "completed long before the last stop time";
  // Stops with the end of stream still pending, which has to succeed without waiting for the stop
  // time.
  EXPECT_EQ(faces.filter->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Ends, FarEndOfStreamTest,
                         ::testing::Values(EndCase{"HundredDaysAhead", kHundredDays},
                                           EndCase{"LargestStopTime", LLONG_MAX}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

// Enumerators ------------------------------------------------------------------

TEST_F(BadInputTest, PinEnumeratorAskedForMoreThanItHoldsAndSkippedPastTheEnd) {
  IPin* found[5] = {};
  // Starts at a value that no call here returns, so the check shows that the enumerator wrote the
  // count.
  ULONG fetched = 99;
  // The pin enumerator holds one pin. Five are asked for and one is delivered, so the answer is
  // S_FALSE with a count of 1, and the pin has to be released by the caller.
  EXPECT_EQ(faces.pins->Next(5, found, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  ASSERT_NE(found[0], nullptr);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(found[i], nullptr) << "wrote past what it had";
  found[0]->Release();
  found[0] = nullptr;
  EXPECT_EQ(faces.pins->Next(1, found, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(faces.pins->Reset(), S_OK);
  // With one pin and the position back at 0, a skip of 2 goes too far. It is refused as a whole
  // and does not stop at the end, which the Next call below proves by still finding the pin.
  EXPECT_EQ(faces.pins->Skip(2), S_FALSE) << "more than it holds";
  EXPECT_EQ(faces.pins->Skip(0xFFFFFFFFu), S_FALSE);
  // The array has room for five, far fewer than the count claims. That is enough because the
  // enumerator writes no more than the one pin it holds.
  EXPECT_EQ(faces.pins->Next(0xFFFFFFFFu, found, &fetched), S_FALSE) << "asked for everything";
  EXPECT_EQ(fetched, 1u) << "a refused Skip leaves the position";
  ASSERT_NE(found[0], nullptr);
  found[0]->Release();
  found[0] = nullptr;
  // The Next above took the only pin, so the position is at the end and even one step is too many.
  EXPECT_EQ(faces.pins->Skip(1), S_FALSE);
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(faces.pins->Clone(&clone), S_OK);
  // A clone starts where the original stands, here at the end, and so has nothing to give. The
  // null count is allowed because a single item is asked for.
  EXPECT_EQ(clone->Next(1, found, nullptr), S_FALSE);
  EXPECT_EQ(found[0], nullptr);
}

TEST_F(BadInputTest, MediaTypeEnumeratorOfAPinProposingNothing) {
  AM_MEDIA_TYPE* found[3] = {};
  ULONG fetched = 99;
  // The renderer's pin proposes no types of its own, so any request for at least one ends with
  // S_FALSE and a count of 0.
  EXPECT_EQ(faces.types->Next(3, found, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  for (AM_MEDIA_TYPE* type : found) EXPECT_EQ(type, nullptr);
  EXPECT_EQ(faces.types->Skip(1), S_FALSE);
  EXPECT_EQ(faces.types->Skip(0xFFFFFFFFu), S_FALSE);
  // Asking for nothing is fully met even by an empty enumerator, hence S_OK where a request for
  // one or more gives S_FALSE.
  EXPECT_EQ(faces.types->Next(0, found, &fetched), S_OK);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(faces.types->Next(0xFFFFFFFFu, found, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(faces.types->Reset(), S_OK);
  EXPECT_EQ(faces.types->Next(1, found, nullptr), S_FALSE);
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(faces.types->Clone(&clone), S_OK);
  // The clone of an empty enumerator is just as empty, so one step already goes too far.
  EXPECT_EQ(clone->Skip(1), S_FALSE);
}

// Peers that answer strangely ----------------------------------------------------

// A peer without IMediaSeeking or IMediaPosition, which each case then makes
// strange in its own way.
ComPtr<FakeOutputPin> MakeStrangePeer() {
  auto peer = MakeDouble<FakeOutputPin>(L"Strange");
  // With both switched off, a connected renderer has no interface to forward to, and the seeking
  // call in StrangePeerTest gets E_NOTIMPL.
  peer->OfferSeeking(false);
  peer->OfferPosition(false);
  return peer;
}

struct PeerCase {
  const char* name;
  // Receives the peer to alter, the renderer under test and a second renderer, so that a case can
  // make the peer claim to belong to either filter.
  void (*prepare)(FakeOutputPin* peer, IBaseFilter* renderer, IBaseFilter* other);
  HRESULT connection;
};

void PrintTo(const PeerCase& peerCase, std::ostream* out) { *out << peerCase.name; }

class StrangePeerTest : public BadInputTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(StrangePeerTest, ReceiveConnectionJudgesOnlyDirectionAndType) {
  ComPtr<IBaseFilter> other;
  // A second, unrelated renderer. Only NamesAnotherFilter makes use of it, but it is created for
  // every case so that they share one signature.
  ASSERT_EQ(CreateFactoryRenderer(&other), S_OK);
  auto peer = MakeStrangePeer();
  GetParam().prepare(peer.Get(), faces.filter.Get(), other.Get());
  const HRESULT connection = faces.pin->ReceiveConnection(peer.Get(), pcm.Get());
  EXPECT_EQ(connection, GetParam().connection);
  EXPECT_EQ(IsConnected(), connection == S_OK);
  if (connection == S_OK) {
    ComPtr<IMediaSeeking> seeking = faces.seeking;
    LONGLONG duration = 0;
    // Holds for HandsOutNullSeeking too: a null interface pointer from the peer has to be treated
    // like a missing interface, not called through.
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL) << "a peer without IMediaSeeking";
    EXPECT_EQ(faces.pin->Disconnect(), S_OK);
  }
  EXPECT_EQ(peer->RefCount(), 1) << "the renderer kept the peer";
}

// Only a peer that plainly says it is an input is refused. A failed QueryDirection or a direction
// of 7 does not count as that answer and the connection goes ahead; which filter the peer names
// makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Peers, StrangePeerTest,
    ::testing::Values(
        PeerCase{"QueryDirectionFails",
                 [](FakeOutputPin* p, IBaseFilter*, IBaseFilter*) {
                   p->SetResult("QueryDirection", E_FAIL);
                 },
                 S_OK},
        PeerCase{
            "ClaimsToBeAnInput",
            [](FakeOutputPin* p, IBaseFilter*, IBaseFilter*) { p->SetDirection(PINDIR_INPUT); },
            VFW_E_INVALID_DIRECTION},
        PeerCase{"DirectionOutOfRange",
                 [](FakeOutputPin* p, IBaseFilter*, IBaseFilter*) {
                   p->SetDirection(static_cast<PIN_DIRECTION>(7));
                 },
                 S_OK},
        PeerCase{"NamesAnotherFilter",
                 [](FakeOutputPin* p, IBaseFilter*, IBaseFilter* other) { p->SetFilter(other); },
                 S_OK},
        PeerCase{
            "NamesTheRendererItself",
            [](FakeOutputPin* p, IBaseFilter* renderer, IBaseFilter*) { p->SetFilter(renderer); },
            S_OK},
        PeerCase{"HandsOutNullSeeking",
                 [](FakeOutputPin* p, IBaseFilter*, IBaseFilter*) { p->HandOutNullSeeking(true); },
                 S_OK}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

TEST_F(BadInputTest, ReceiveConnectionFromItselfOrWhenBusyIsRefused) {
  // Direction is what rules this out: the pin reports itself as an input, just like the
  // ClaimsToBeAnInput peer, so no special check for its own address is needed to get this answer.
  EXPECT_EQ(faces.pin->ReceiveConnection(faces.pin.Get(), pcm.Get()), VFW_E_INVALID_DIRECTION)
      << "its own pin is an input";
  EXPECT_FALSE(IsConnected());
  Connect();
  auto second = MakeStrangePeer();
  EXPECT_EQ(faces.pin->ReceiveConnection(second.Get(), pcm.Get()), VFW_E_ALREADY_CONNECTED);
  // Removes the first reason for refusal, so that the paused state is the only one left when the
  // same peer tries again.
  EXPECT_EQ(faces.pin->Disconnect(), S_OK);
  ASSERT_EQ(faces.filter->Pause(), S_OK);
  EXPECT_EQ(faces.pin->ReceiveConnection(second.Get(), pcm.Get()), VFW_E_NOT_STOPPED);
  // Covers both refused attempts: neither the busy pin nor the paused filter may have kept a
  // reference to the second peer.
  EXPECT_EQ(second->RefCount(), 1);
}

}  // namespace
}  // namespace tacemo::testing
