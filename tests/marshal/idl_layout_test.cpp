// The IDL that the proxy/stub and the type library come from describes what
// include/tacemo/tacemo.h declares: the same IIDs and struct layouts (checked
// at compile time, on each architecture), the same method order (a call
// through the IDL's vtable reaches the header's method), and a type library
// in the built module with the same layout.
#include <windows.h>

#include <objbase.h>
#include <ole2.h>
#include <rpc.h>
#include <rpcndr.h>
#include <strmif.h>
#include <unknwn.h>

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/test_com.h"

// The IIDs each header gives __uuidof, captured as constants.
#pragma push_macro("__CRT_UUID_DECL")
#undef __CRT_UUID_DECL
// Each interface declaration in tacemo.h now leaves a constexpr GUID in header_uuids under the
// interface's own name, in place of the usual __uuidof support. The define has to precede the
// header's first inclusion, or the constants don't exist. The Windows headers are included further
// up so that their own uses of the macro keep the normal meaning.
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  namespace header_uuids {                                               \
  constexpr GUID type = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};   \
  }
#include "tacemo/tacemo.h"
#undef __CRT_UUID_DECL
// The same capture for the widl header. That header is included inside namespace idl, so its
// constants end up in idl::idl_uuids and can stand beside those of header_uuids.
#define __CRT_UUID_DECL(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  namespace idl_uuids {                                                  \
  constexpr GUID type = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};   \
  }
// The widl header declares the same names: kept apart in a namespace. Its
// forward typedefs would name tacemo.h's structs, so they are skipped; each
// definition then declares the namespace's own.
#define __ITacemoRendererStats_FWD_DEFINED__
#define __ITacemoSampleObserver_FWD_DEFINED__
#define __ITacemoRendererObserve_FWD_DEFINED__
#define __ITacemoClockControl_FWD_DEFINED__
namespace idl {
#include "tacemo_marshal.h"
}  // namespace idl
#undef __CRT_UUID_DECL
#pragma pop_macro("__CRT_UUID_DECL")

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

// Compares member by member because it has to run inside static_assert, where a comparison built
// on memcmp can't be evaluated.
constexpr bool SameGuid(const GUID& a, const GUID& b) {
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3;
}

// A mismatch stops the build. Callers ask for an interface by IID, so a proxy or type library made
// under another IID would never be matched to the header's interface.
static_assert(SameGuid(header_uuids::ITacemoRendererStats, idl::idl_uuids::ITacemoRendererStats));
static_assert(SameGuid(header_uuids::ITacemoSampleObserver, idl::idl_uuids::ITacemoSampleObserver));
static_assert(SameGuid(header_uuids::ITacemoRendererObserve,
                       idl::idl_uuids::ITacemoRendererObserve));
static_assert(SameGuid(header_uuids::ITacemoClockControl, idl::idl_uuids::ITacemoClockControl));
// The coclass is the filter: {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}.
static_assert(
    SameGuid(idl::idl_uuids::VelostraTacemo,
             GUID{0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}}));

// Offset and size are both needed. Swapped fields of equal size show up in the offsets, while a
// field that shrinks in front of padding moves nothing and shows up only in its size. The message
// is pasted together from the arguments, for instance "TACEMO_RENDERER_STATS.size differs between
// tacemo.h and tacemo.idl".
#define TACEMO_SAME_FIELD(type, field)                                   \
  static_assert(offsetof(::type, field) == offsetof(idl::type, field) && \
                    sizeof(::type::field) == sizeof(idl::type::field),   \
                #type "." #field " differs between tacemo.h and tacemo.idl");

// The total size catches a field added at the end of only one declaration, which the field checks
// below would not mention.
static_assert(sizeof(::TACEMO_RENDERER_STATS) == sizeof(idl::TACEMO_RENDERER_STATS));
// A field listed here must exist in both declarations or the line doesn't compile. A new field
// needs a line here and an entry in the offsets that DescribesTheStructsWithTheHeadersLayout
// expects.
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, size)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, reserved)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, samplesReceived)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, samplesRendered)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, samplesDropped)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, bytesConsumed)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, mediaTimeCovered)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, firstStartTime)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, lastStopTime)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, lateSamples)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, latenessP50)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, latenessP99)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, latenessMax)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, lateArrivals)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, lateArrivalTotal)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, gaps)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, gapTotal)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, overlaps)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, overlapTotal)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, discontinuities)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, mediaTypeChanges)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, completeCount)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, completeDelay)
TACEMO_SAME_FIELD(TACEMO_RENDERER_STATS, samplesUnscheduled)

static_assert(sizeof(::TACEMO_SAMPLE_INFO) == sizeof(idl::TACEMO_SAMPLE_INFO));
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, size)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, flags)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, start)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, stop)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, length)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, reserved)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, data)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, releaseTime)
TACEMO_SAME_FIELD(TACEMO_SAMPLE_INFO, arrivalTime)

// Both vtables: IUnknown's three, then the interface's own methods.
static_assert(sizeof(idl::ITacemoRendererStats) == sizeof(void*));

// Implements the header's interfaces and records which method ran, so that a
// call through the IDL's declaration shows the slot it lands in.
class Recorder final : public DoubleUnknown<ITacemoRendererStats, ITacemoSampleObserver,
                                            ITacemoRendererObserve, ITacemoClockControl> {
 public:
  // The tests reach each interface by cast, not by query, so every IID is refused, with the out
  // pointer cleared as COM requires on failure.
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The overrides ignore their arguments, which lets the slot test pass nulls and zeros. The text
  // given to Ran must equal the name in the matching SlotCase.
  STDMETHODIMP GetStats(TACEMO_RENDERER_STATS*) override { return Ran("GetStats"); }
  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO*) override { return Ran("OnSample"); }
  STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE*) override {
    return Ran("OnMediaTypeChanged");
  }
  STDMETHODIMP OnEndOfStream() override { return Ran("OnEndOfStream"); }
  STDMETHODIMP OnFlush() override { return Ran("OnFlush"); }
  STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO*) override {
    return Ran("OnUnscheduledSample");
  }
  STDMETHODIMP SetObserver(ITacemoSampleObserver*) override { return Ran("SetObserver"); }
  STDMETHODIMP SetRateOffsetPpm(LONG) override { return Ran("SetRateOffsetPpm"); }
  STDMETHODIMP Stall(BOOL) override { return Ran("Stall"); }
  STDMETHODIMP Step(REFERENCE_TIME) override { return Ran("Step"); }
  STDMETHODIMP GetSettings(LONG*, BOOL*, REFERENCE_TIME*) override { return Ran("GetSettings"); }

  // Name of the override that ran last, empty when none has run since the test cleared it.
  std::string last;

 private:
  // Returning S_OK from each override gives the test a second sign, besides the name, that the
  // call arrived.
  HRESULT Ran(const char* name) {
    last = name;
    return S_OK;
  }
};

// One call through the IDL's vtable. The name serves both as trace label and as the text expected
// in Recorder::last. The call is a plain function pointer, so the lambdas that fill it can't
// capture and get the recorder as an argument.
struct SlotCase {
  const char* name;
  HRESULT (*call)(Recorder* recorder);
};

// The compiler picks the slot from the IDL's declaration, while the vtable behind the pointer was
// laid out from the header's. OnFlush, for example, is the observer's fourth own method, so it
// sits at index 6 after IUnknown's 0 to 2. If one side had it swapped with OnEndOfStream, the call
// would record "OnEndOfStream" and the case would fail.
TEST(IdlLayoutTest, EachMethodOfTheIdlLandsInTheHeadersMethodOfTheSameName) {
  const SlotCase cases[] = {
      {"GetStats",
       [](Recorder* r) {
         // The reinterpret_cast changes only the static type. The two declarations are unrelated
         // classes to the compiler, so no other cast would convert between them.
         return reinterpret_cast<idl::ITacemoRendererStats*>(static_cast<ITacemoRendererStats*>(r))
             ->GetStats(nullptr);
       }},
      {"OnSample",
       [](Recorder* r) {
         // The static_cast must come first. Recorder has a separate vtable pointer for each
         // interface, and this step moves the pointer to the observer's. A reinterpret_cast
         // straight from Recorder* would keep the address and call through another interface's
         // vtable.
         return reinterpret_cast<idl::ITacemoSampleObserver*>(
                    static_cast<ITacemoSampleObserver*>(r))
             ->OnSample(nullptr);
       }},
      {"OnMediaTypeChanged",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoSampleObserver*>(
                    static_cast<ITacemoSampleObserver*>(r))
             ->OnMediaTypeChanged(nullptr);
       }},
      {"OnEndOfStream",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoSampleObserver*>(
                    static_cast<ITacemoSampleObserver*>(r))
             ->OnEndOfStream();
       }},
      {"OnFlush",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoSampleObserver*>(
                    static_cast<ITacemoSampleObserver*>(r))
             ->OnFlush();
       }},
      {"OnUnscheduledSample",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoSampleObserver*>(
                    static_cast<ITacemoSampleObserver*>(r))
             ->OnUnscheduledSample(nullptr);
       }},
      {"SetObserver",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoRendererObserve*>(
                    static_cast<ITacemoRendererObserve*>(r))
             ->SetObserver(nullptr);
       }},
      {"SetRateOffsetPpm",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoClockControl*>(static_cast<ITacemoClockControl*>(r))
             ->SetRateOffsetPpm(0);
       }},
      {"Stall",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoClockControl*>(static_cast<ITacemoClockControl*>(r))
             ->Stall(FALSE);
       }},
      {"Step",
       [](Recorder* r) {
         return reinterpret_cast<idl::ITacemoClockControl*>(static_cast<ITacemoClockControl*>(r))
             ->Step(0);
       }},
      {"GetSettings",
       [](Recorder* r) {
         // The arguments are checked against the IDL's parameter list, so a parameter added or
         // dropped there shows up as a compile error here.
         return reinterpret_cast<idl::ITacemoClockControl*>(static_cast<ITacemoClockControl*>(r))
             ->GetSettings(nullptr, nullptr, nullptr);
       }},
  };
  const ComPtr<Recorder> recorder = MakeDouble<Recorder>();
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The names all differ, so a leftover name could not pass for the next one. Clearing makes a
    // call that recorded nothing show an empty string instead of the previous case's name.
    recorder->last.clear();
    EXPECT_EQ(c.call(recorder.Get()), S_OK);
    EXPECT_EQ(recorder->last, c.name);
  }
}

// Looks for the module beside the test executable, whatever the current directory:
// C:\out\tests.exe gives C:\out\Tacemo.ax. With no backslash in the path, find_last_of returns
// npos, adding 1 wraps it to 0, and the bare file name remains.
std::wstring BuiltModule() {
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path);
  return directory.substr(0, directory.find_last_of(L'\\') + 1) + L"Tacemo.ax";
}

// Lists an interface's own methods in the order the type library stores them. The attributes must
// come from the same info and not be released yet. A method that can't be read is left out, so the
// caller's comparison fails on the shorter list.
std::vector<std::wstring> MemberNames(ITypeInfo* info, const TYPEATTR& attributes) {
  std::vector<std::wstring> names;
  for (UINT i = 0; i < attributes.cFuncs; ++i) {
    FUNCDESC* function = nullptr;
    if (FAILED(info->GetFuncDesc(i, &function))) continue;
    BSTR name = nullptr;
    UINT count = 0;
    // GetNames puts the method's name first and its parameters' names after it. Room for one entry
    // therefore yields just the method.
    if (SUCCEEDED(info->GetNames(function->memid, &name, 1, &count)) && count == 1) {
      names.push_back(name);
      SysFreeString(name);
    }
    // Descriptions belong to the type info that handed them out and go back through it, also when
    // the name could not be read.
    info->ReleaseFuncDesc(function);
  }
  return names;
}

// What importers read: TYPELIB 1 of the built module.
class TypeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // REGKIND_NONE loads the library without registering it, so these tests leave the registry
    // alone. A fatal failure in SetUp keeps the test body from running, so the tests can use
    // library without a null check.
    ASSERT_EQ(LoadTypeLibEx(BuiltModule().c_str(), REGKIND_NONE, &library), S_OK);
  }

  // Declared before library because members are destroyed in reverse order: the type library is
  // released while this object still exists.
  ScopedCoInit com{COINIT_MULTITHREADED};
  ComPtr<ITypeLib> library;
};

TEST_F(TypeLibraryTest, DescribesTheKitsInterfacesWithTheirMethodsInOrder) {
  const struct {
    const char* name;
    const IID* iid;
    // Own methods only, in vtable order. The count also gives the expected vtable size: the
    // observer's five make 3 + 5 = 8 slots, which is 64 bytes with 8-byte pointers and 32 with
    // 4-byte ones.
    std::vector<std::wstring> methods;
  } cases[] = {
      {"ITacemoRendererStats", &IID_ITacemoRendererStats, {L"GetStats"}},
      {"ITacemoSampleObserver",
       &IID_ITacemoSampleObserver,
       {L"OnSample", L"OnMediaTypeChanged", L"OnEndOfStream", L"OnFlush", L"OnUnscheduledSample"}},
      {"ITacemoRendererObserve", &IID_ITacemoRendererObserve, {L"SetObserver"}},
      {"ITacemoClockControl",
       &IID_ITacemoClockControl,
       {L"SetRateOffsetPpm", L"Stall", L"Step", L"GetSettings"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*c.iid, &info), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    // A plain vtable interface. A dual or dispatch interface would be reported as TKIND_DISPATCH.
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    // Slots after IUnknown's three.
    EXPECT_EQ(attributes->cbSizeVft, (3 + c.methods.size()) * sizeof(void*));
    // Comparing whole vectors checks the count and the order as well as the names.
    EXPECT_EQ(MemberNames(info.Get(), *attributes), c.methods);
    info->ReleaseTypeAttr(attributes);
  }
  ComPtr<ITypeInfo> filter;
  // Only the lookup by CLSID is checked for the coclass; its attributes are not read.
  EXPECT_EQ(library->GetTypeInfoOfGuid(CLSID_VelostraTacemo, &filter), S_OK);
  TLIBATTR* libraryAttributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
  // {C34528C3-64AF-4DFC-8A80-854D671DDF18}
  EXPECT_EQ(GuidString(libraryAttributes->guid), L"{C34528C3-64AF-4DFC-8A80-854D671DDF18}");
  // marshal_test.cpp loads the registered library by this GUID and version 1.0 and builds its
  // registry path from them, so the two files change together.
  EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
  EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
  library->ReleaseTLibAttr(libraryAttributes);
}

// Offsets of the header's structs, field by field, as the library records them.
TEST_F(TypeLibraryTest, DescribesTheStructsWithTheHeadersLayout) {
  const struct {
    const wchar_t* name;
    size_t size;
    // In declaration order, because the comparison below goes position by position.
    std::vector<size_t> offsets;
  } cases[] = {
      {L"TACEMO_RENDERER_STATS",
       sizeof(::TACEMO_RENDERER_STATS),
       {offsetof(::TACEMO_RENDERER_STATS, size),
        offsetof(::TACEMO_RENDERER_STATS, reserved),
        offsetof(::TACEMO_RENDERER_STATS, samplesReceived),
        offsetof(::TACEMO_RENDERER_STATS, samplesRendered),
        offsetof(::TACEMO_RENDERER_STATS, samplesDropped),
        offsetof(::TACEMO_RENDERER_STATS, bytesConsumed),
        offsetof(::TACEMO_RENDERER_STATS, mediaTimeCovered),
        offsetof(::TACEMO_RENDERER_STATS, firstStartTime),
        offsetof(::TACEMO_RENDERER_STATS, lastStopTime),
        offsetof(::TACEMO_RENDERER_STATS, lateSamples),
        offsetof(::TACEMO_RENDERER_STATS, latenessP50),
        offsetof(::TACEMO_RENDERER_STATS, latenessP99),
        offsetof(::TACEMO_RENDERER_STATS, latenessMax),
        offsetof(::TACEMO_RENDERER_STATS, lateArrivals),
        offsetof(::TACEMO_RENDERER_STATS, lateArrivalTotal),
        offsetof(::TACEMO_RENDERER_STATS, gaps),
        offsetof(::TACEMO_RENDERER_STATS, gapTotal),
        offsetof(::TACEMO_RENDERER_STATS, overlaps),
        offsetof(::TACEMO_RENDERER_STATS, overlapTotal),
        offsetof(::TACEMO_RENDERER_STATS, discontinuities),
        offsetof(::TACEMO_RENDERER_STATS, mediaTypeChanges),
        offsetof(::TACEMO_RENDERER_STATS, completeCount),
        offsetof(::TACEMO_RENDERER_STATS, completeDelay),
        offsetof(::TACEMO_RENDERER_STATS, samplesUnscheduled)}},
      {L"TACEMO_SAMPLE_INFO",
       sizeof(::TACEMO_SAMPLE_INFO),
       {offsetof(::TACEMO_SAMPLE_INFO, size), offsetof(::TACEMO_SAMPLE_INFO, flags),
        offsetof(::TACEMO_SAMPLE_INFO, start), offsetof(::TACEMO_SAMPLE_INFO, stop),
        offsetof(::TACEMO_SAMPLE_INFO, length), offsetof(::TACEMO_SAMPLE_INFO, reserved),
        offsetof(::TACEMO_SAMPLE_INFO, data), offsetof(::TACEMO_SAMPLE_INFO, releaseTime),
        offsetof(::TACEMO_SAMPLE_INFO, arrivalTime)}},
  };
  for (const auto& c : cases) {
    // Narrows the wide name one character at a time, which is enough for these ASCII identifiers.
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    ComPtr<ITypeInfo> info;
    // The structs are found by name, going through the library until info is set. An entry whose
    // name can't be read is passed over.
    for (UINT i = 0; !info && i < library->GetTypeInfoCount(); ++i) {
      BSTR name = nullptr;
      if (FAILED(library->GetDocumentation(i, &name, nullptr, nullptr, nullptr))) continue;
      if (name && wcscmp(name, c.name) == 0) library->GetTypeInfo(i, &info);
      SysFreeString(name);
    }
    // Keeps a struct that is absent from the library apart from one with a wrong layout, and
    // guards the calls on info below.
    ASSERT_TRUE(info) << "not in the library";
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_RECORD);
    // The instance size includes trailing padding, so it is compared with sizeof and not with the
    // end of the last field.
    EXPECT_EQ(attributes->cbSizeInstance, c.size);
    std::vector<size_t> offsets;
    for (UINT i = 0; i < attributes->cVars; ++i) {
      VARDESC* variable = nullptr;
      ASSERT_EQ(info->GetVarDesc(i, &variable), S_OK);
      // For a record's field, oInst is its byte offset from the start of the struct.
      offsets.push_back(variable->oInst);
      info->ReleaseVarDesc(variable);
    }
    EXPECT_EQ(offsets, c.offsets);
    info->ReleaseTypeAttr(attributes);
  }
}

// Importers and late-bound tools read what each interface and method is for,
// and the header's constants with their values.
TEST_F(TypeLibraryTest, CarriesHelpStringsAndTheHeadersConstants) {
  for (const IID* iid : {&IID_ITacemoRendererStats, &IID_ITacemoSampleObserver,
                         &IID_ITacemoRendererObserve, &IID_ITacemoClockControl}) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*iid, &info), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    BSTR name = nullptr, help = nullptr;
    // MEMBERID_NIL asks for the documentation of the interface itself; the loop below passes each
    // method's memid instead.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_TRUE(help && *help) << "no help string on the interface";
    for (UINT i = 0; i < attributes->cFuncs; ++i) {
      FUNCDESC* function = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
      BSTR method = nullptr, methodHelp = nullptr;
      EXPECT_EQ(info->GetDocumentation(function->memid, &method, &methodHelp, nullptr, nullptr),
                S_OK);
      // A missing string and an empty one both fail. The check is not fatal, so the remaining
      // methods are still examined and the strings still freed.
      EXPECT_TRUE(methodHelp && *methodHelp) << "no help string on a method of " << name;
      SysFreeString(method);
      SysFreeString(methodHelp);
      info->ReleaseFuncDesc(function);
    }
    // Freed only after the loop, since the messages for the methods print the interface's name.
    SysFreeString(name);
    SysFreeString(help);
    info->ReleaseTypeAttr(attributes);
  }

  const struct {
    const wchar_t* name;
    // Wide enough to hold tolerances and flags alike, and the same type that the library's values
    // are converted to below.
    LONGLONG value;
  } constants[] = {{L"TACEMO_LATE_TOLERANCE", TACEMO_LATE_TOLERANCE},
                   {L"TACEMO_LATE_ARRIVAL_TOLERANCE", TACEMO_LATE_ARRIVAL_TOLERANCE},
                   {L"TACEMO_SAMPLE_TIME_VALID", TACEMO_SAMPLE_TIME_VALID},
                   {L"TACEMO_SAMPLE_STOP_VALID", TACEMO_SAMPLE_STOP_VALID},
                   {L"TACEMO_SAMPLE_DISCONTINUITY", TACEMO_SAMPLE_DISCONTINUITY},
                   {L"TACEMO_SAMPLE_TYPE_CHANGED", TACEMO_SAMPLE_TYPE_CHANGED},
                   {L"TACEMO_SAMPLE_PREROLL", TACEMO_SAMPLE_PREROLL},
                   {L"TACEMO_SAMPLE_NO_CLOCK", TACEMO_SAMPLE_NO_CLOCK},
                   {L"TACEMO_SAMPLE_ARRIVAL_VALID", TACEMO_SAMPLE_ARRIVAL_VALID}};
  // Every constant in one of the library's enums, with the header's value.
  size_t found = 0;
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    // The kind is read only when the call succeeded, thanks to the short circuit. Interfaces,
    // structs and the coclass are skipped here.
    if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_ENUM) continue;
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfo(i, &info), S_OK);
    BSTR enumHelp = nullptr;
    info->GetDocumentation(MEMBERID_NIL, nullptr, &enumHelp, nullptr, nullptr);
    EXPECT_TRUE(enumHelp && *enumHelp) << "an enum without a help string";
    SysFreeString(enumHelp);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    for (UINT v = 0; v < attributes->cVars; ++v) {
      VARDESC* variable = nullptr;
      ASSERT_EQ(info->GetVarDesc(v, &variable), S_OK);
      BSTR name = nullptr, help = nullptr;
      info->GetDocumentation(variable->memid, &name, &help, nullptr, nullptr);
      SCOPED_TRACE(std::string(name, name + SysStringLen(name)));
      VARIANT value;
      // VariantChangeType clears its destination before writing to it, so the VARIANT must be
      // initialized first. The VT_I8 result owns nothing and needs no clearing afterwards.
      VariantInit(&value);
      // An enum's constant is kept in lpvarValue in whatever integer type the library chose.
      // Converting it to VT_I8 makes llVal the right member to read for each of them.
      ASSERT_EQ(VariantChangeType(&value, variable->lpvarValue, 0, VT_I8), S_OK);
      for (const auto& constant : constants) {
        // A constant in the library that the table doesn't list is passed over without failing the
        // test.
        if (wcscmp(constant.name, name) != 0) continue;
        ++found;
        EXPECT_EQ(constant.value, value.llVal);
      }
      SysFreeString(name);
      SysFreeString(help);
      info->ReleaseVarDesc(variable);
    }
    info->ReleaseTypeAttr(attributes);
  }
  // Catches what the loop can't see, a constant that the library lacks altogether. The table has
  // nine entries, so one missing leaves found at 8, and one defined in two enums brings it to 10.
  EXPECT_EQ(found, sizeof(constants) / sizeof(constants[0]));
}

}  // namespace
}  // namespace tacemo::testing
