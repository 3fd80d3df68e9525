// The kit's interfaces across apartments, through the proxy/stub and type
// library that the built Tacemo.ax registers (regsvr32): a single-threaded
// apartment owns the graph, a multithreaded-apartment worker reads the
// statistics and sets the observer through marshaled pointers.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <strmif.h>
#include <uuids.h>

#include <cstddef>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <wrl/client.h>

#include "doubles/counter_clock_access.h"
#include "doubles/quiet_observer.h"
#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "object/ref_counted_unknown.h"
#include "platform/counter_clock.h"
#include "registration/registered_module.h"
#include "registration/registration_support.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

// The proxy/stub's own class, not the filter's.
const CLSID kProxyStubClass = {
    0xc671c89e, 0xe078, 0x4959, {0xbe, 0xdf, 0xd1, 0x03, 0x43, 0xe2, 0x01, 0xef}};
const GUID kTypeLibrary = {
    0xc34528c3, 0x64af, 0x4dfc, {0x8a, 0x80, 0x85, 0x4d, 0x67, 0x1d, 0xdf, 0x18}};
const std::wstring kTypeLibKey = L"TypeLib\\" + GuidString(kTypeLibrary);
#ifdef _WIN64
const std::wstring kTypeLibPathKey = kTypeLibKey + L"\\1.0\\0\\win64";
#else
const std::wstring kTypeLibPathKey = kTypeLibKey + L"\\1.0\\0\\win32";
#endif
constexpr DWORD kWaitMs = 30000;

std::wstring InterfaceKey(const IID& iid) { return L"Interface\\" + GuidString(iid); }

// Runs body on a new thread in the given apartment and waits for it to end;
// an STA caller keeps pumping its messages meanwhile, so that calls into its
// apartment get through. False when the thread did not end in time.
bool RunInApartment(DWORD model, std::function<void()> body) {
  TestThread thread([model, &body] {
    ScopedCoInit com(model);
    body();
  });
  if (!thread.Started()) return false;
  HANDLE handle = thread.Handle();
  DWORD index = 0;
  const HRESULT waited = CoWaitForMultipleHandles(0, kWaitMs, 1, &handle, &index);
  if (waited == RPC_E_NO_SYNC || waited == CO_E_NOTINITIALIZED) {
    return thread.Join(kWaitMs);  // not in COM: a plain wait
  }
  return waited == S_OK && thread.Join(0);
}

// Statistics read through a pointer, from a caller's struct of the given
// size, guard bytes after it: the result, the figures and whether the bytes
// past its size stayed untouched.
struct StatsRead {
  HRESULT result = E_FAIL;
  TACEMO_RENDERER_STATS figures = {};
  bool guardKept = false;
};

constexpr BYTE kGuard = 0xA5;

StatsRead ReadStats(ITacemoRendererStats* stats, DWORD size) {
  struct {
    TACEMO_RENDERER_STATS figures;
    BYTE after[64];
  } buffer;
  std::memset(&buffer, kGuard, sizeof(buffer));
  buffer.figures.size = size;
  StatsRead read;
  read.result = stats->GetStats(&buffer.figures);
  std::memcpy(&read.figures, &buffer.figures, sizeof(read.figures));
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&buffer);
  const size_t filled = SUCCEEDED(read.result) ? buffer.figures.size : sizeof(DWORD);
  read.guardKept = true;
  for (size_t i = filled; i < sizeof(buffer); ++i) read.guardKept &= bytes[i] == kGuard;
  return read;
}

// Caller sizes: this version, the first one (without samplesUnscheduled), the
// header alone, more than there is, and too small.
struct SizeCase {
  const char* name;
  DWORD size;
};
const SizeCase kSizes[] = {
    {"Current", sizeof(TACEMO_RENDERER_STATS)},
    {"FirstVersion", offsetof(TACEMO_RENDERER_STATS, samplesUnscheduled)},
    {"HeaderOnly", 8},
    {"Larger", sizeof(TACEMO_RENDERER_STATS) + 40},
    {"TooSmall", 4},
};

// The same answer as the direct call, byte for byte up to the size filled.
void ExpectSameRead(const StatsRead& direct, const StatsRead& marshaled) {
  EXPECT_EQ(marshaled.result, direct.result);
  EXPECT_TRUE(marshaled.guardKept);
  if (FAILED(direct.result)) return;
  ASSERT_EQ(marshaled.figures.size, direct.figures.size);
  EXPECT_EQ(std::memcmp(&marshaled.figures, &direct.figures, direct.figures.size), 0);
}

// An observer that the renderer may call from any thread: it aggregates the
// free-threaded marshaler, as tacemo.idl asks of an observer set across
// apartments. Without it (agile false) it marshals the standard way.
class CountingObserver final : public QuietObserver {
 public:
  explicit CountingObserver(bool agile) {
    if (agile) CoCreateFreeThreadedMarshaler(static_cast<IUnknown*>(this), &marshaler);
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out && marshaler && IsEqualIID(iid, IID_IMarshal)) {
      return marshaler->QueryInterface(iid, out);
    }
    return QuietObserver::QueryInterface(iid, out);
  }
  STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO*) override {
    InterlockedIncrement(&samples);
    return S_OK;
  }
  STDMETHODIMP OnEndOfStream() override {
    InterlockedIncrement(&endsOfStream);
    return S_OK;
  }

  volatile LONG samples = 0;
  volatile LONG endsOfStream = 0;

 private:
  ~CountingObserver() override = default;
  ComPtr<IUnknown> marshaler;  // the aggregated free-threaded marshaler
};

// The graph of an STA: the filter created through the registry, a WAV
// rendered into it.
struct StaGraph {
  HRESULT Build(const std::wstring& wav) {
    HRESULT result =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    if (FAILED(result)) return result;
    result = CoCreateInstance(CLSID_VelostraTacemo, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&filter));
    if (FAILED(result)) return result;
    if (FAILED(result = graph->AddFilter(filter.Get(), L"Velostra Tacemo"))) return result;
    if (FAILED(result = graph->RenderFile(wav.c_str(), nullptr))) return result;
    if (FAILED(result = filter.As(&stats))) return result;
    return filter.As(&observe);
  }
  // Runs to EC_COMPLETE and stops.
  HRESULT Play() {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    HRESULT result = graph.As(&control);
    if (SUCCEEDED(result)) result = graph.As(&events);
    if (SUCCEEDED(result)) result = control->Run();
    if (FAILED(result)) return result;
    LONG code = 0;
    result = events->WaitForCompletion(20000, &code);
    control->Stop();
    if (FAILED(result)) return result;
    return code == EC_COMPLETE ? S_OK : E_FAIL;
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> filter;
  ComPtr<ITacemoRendererStats> stats;
  ComPtr<ITacemoRendererObserve> observe;
};

// Every test starts with the module registered and ends with it removed.
class MarshalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Unregister(BuiltModule());
    ASSERT_NE(GetFileAttributesW(BuiltModule().c_str()), INVALID_FILE_ATTRIBUTES);
    ASSERT_EQ(Register(BuiltModule()), 0u);
    ASSERT_EQ(support::WritePcmWav(wav.Path(), 44100, 2, 16, 400), S_OK);
  }
  void TearDown() override {
    EXPECT_EQ(Unregister(BuiltModule()), 0u);
    ExpectNothingRegistered();
  }
  static void ExpectNothingRegistered() {
    for (const IID* iid : {&IID_ITacemoRendererStats, &IID_ITacemoRendererObserve,
                           &IID_ITacemoSampleObserver, &IID_ITacemoClockControl}) {
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey(*iid))) << GuidString(*iid);
    }
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kProxyStubClass)));
    // The library's key is shared by both architectures: the other one's
    // registration may keep it.
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibPathKey));
  }

  support::ScopedTempFile wav{L"marshal-test.wav"};
};

// The slots of iid's vtable, IUnknown's included, as the type library built
// from tacemo.idl has them; empty when it cannot be read.
std::wstring VtableSlots(const IID& iid) {
  ScopedCoInit com;
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> info;
  if (FAILED(LoadRegTypeLib(kTypeLibrary, 1, 0, LOCALE_NEUTRAL, &library)) ||
      FAILED(library->GetTypeInfoOfGuid(iid, &info))) {
    return L"";
  }
  TYPEATTR* attributes = nullptr;
  if (FAILED(info->GetTypeAttr(&attributes))) return L"";
  const std::wstring slots = std::to_wstring(attributes->cbSizeVft / sizeof(void*));
  info->ReleaseTypeAttr(attributes);
  return slots;
}

TEST_F(MarshalTest, RegistersTheProxyStubAndTypeLibraryAndUnregisteringRemovesThem) {
  const std::wstring module = BuiltModule();
  // Absent there unless the other architecture's module is registered.
  const bool otherViewBefore =
      KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kProxyStubClass), kOtherView);
  std::wstring text;
  const struct {
    const IID* iid;
    const wchar_t* methods;  // IUnknown's three and the interface's own
  } marshaled[] = {{&IID_ITacemoRendererStats, L"4"},
                   {&IID_ITacemoRendererObserve, L"4"},
                   {&IID_ITacemoClockControl, L"7"}};
  for (const auto& face : marshaled) {
    SCOPED_TRACE(GuidString(*face.iid));
    EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, InterfaceKey(*face.iid) + L"\\ProxyStubClsid32",
                           nullptr, &text));
    EXPECT_EQ(text, GuidString(kProxyStubClass));
    EXPECT_TRUE(
        ReadString(HKEY_CLASSES_ROOT, InterfaceKey(*face.iid) + L"\\NumMethods", nullptr, &text));
    EXPECT_EQ(text, face.methods);
    EXPECT_EQ(text, VtableSlots(*face.iid)) << "not the IDL's count";
  }
  // Local: its calls never cross (tacemo.idl).
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey(IID_ITacemoSampleObserver)));
  const std::wstring server = ClassKeyPath(kProxyStubClass) + L"\\InprocServer32";
  EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, server, nullptr, &text));
  EXPECT_EQ(text, module);
  EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, server, L"ThreadingModel", &text));
  EXPECT_EQ(text, L"Both");
  EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(kProxyStubClass), kOtherView),
            otherViewBefore);
  EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT, kTypeLibPathKey, nullptr, &text));
  EXPECT_EQ(text, module);
  {
    ScopedCoInit com;
    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadRegTypeLib(kTypeLibrary, 1, 0, LOCALE_NEUTRAL, &library), S_OK);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(library->GetTypeInfoOfGuid(IID_ITacemoRendererStats, &info), S_OK);
  }

  ASSERT_EQ(Unregister(module), 0u);
  ExpectNothingRegistered();
  EXPECT_EQ(Unregister(module), 0u);  // nothing left: still a success

  // Another server's registration of the interface survives ours going.
  ASSERT_EQ(Register(module), 0u);
  const CLSID other = kTestClassA;
  ASSERT_EQ(CreateKeyWithValue(HKEY_CLASSES_ROOT,
                               InterfaceKey(IID_ITacemoRendererObserve) + L"\\ProxyStubClsid32"),
            ERROR_SUCCESS);
  HKEY key = nullptr;
  ASSERT_EQ(
      RegOpenKeyExW(HKEY_CLASSES_ROOT,
                    (InterfaceKey(IID_ITacemoRendererObserve) + L"\\ProxyStubClsid32").c_str(), 0,
                    KEY_SET_VALUE, &key),
      ERROR_SUCCESS);
  const std::wstring otherText = GuidString(other);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(otherText.c_str()),
                 static_cast<DWORD>((otherText.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  ASSERT_EQ(Unregister(module), 0u);
  EXPECT_TRUE(ReadString(HKEY_CLASSES_ROOT,
                         InterfaceKey(IID_ITacemoRendererObserve) + L"\\ProxyStubClsid32", nullptr,
                         &text));
  EXPECT_EQ(text, otherText);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, InterfaceKey(IID_ITacemoRendererStats)));
  ForceRemoveKey(HKEY_CLASSES_ROOT, InterfaceKey(IID_ITacemoRendererObserve));
}

// What a GUI application does: its STA owns the graph, a worker of the MTA
// reads the figures while the STA keeps its messages flowing.
TEST_F(MarshalTest, AnMtaWorkerReadsTheStaFiltersStatisticsByStreamAndGlobalTable) {
  struct Reads {
    StatsRead direct, stream, global;
  };
  HRESULT built = E_FAIL, played = E_FAIL, marshaled = E_FAIL, unmarshaled = E_FAIL;
  HRESULT fromGlobal = E_FAIL;
  bool proxied = false;
  Reads reads[sizeof(kSizes) / sizeof(kSizes[0])];
  ASSERT_TRUE(RunInApartment(COINIT_APARTMENTTHREADED, [&] {
    StaGraph sta;
    if (FAILED(built = sta.Build(wav.Path())) || FAILED(played = sta.Play())) return;
    ComPtr<IStream> stream;
    ComPtr<IGlobalInterfaceTable> table;
    DWORD cookie = 0;
    marshaled =
        CoMarshalInterThreadInterfaceInStream(IID_ITacemoRendererStats, sta.stats.Get(), &stream);
    if (SUCCEEDED(marshaled)) {
      marshaled = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&table));
    }
    if (SUCCEEDED(marshaled)) {
      marshaled =
          table->RegisterInterfaceInGlobal(sta.stats.Get(), IID_ITacemoRendererStats, &cookie);
    }
    if (FAILED(marshaled)) return;
    ITacemoRendererStats* const raw = sta.stats.Get();
    RunInApartment(COINIT_MULTITHREADED, [&] {
      ComPtr<ITacemoRendererStats> viaStream, viaGlobal;
      unmarshaled =
          CoGetInterfaceAndReleaseStream(stream.Detach(), IID_ITacemoRendererStats,
                                         reinterpret_cast<void**>(viaStream.GetAddressOf()));
      fromGlobal = table->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&viaGlobal));
      if (FAILED(unmarshaled) || FAILED(fromGlobal)) return;
      proxied = viaStream.Get() != raw && viaGlobal.Get() != raw;
      for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
        // The raw pointer works from any thread too: the reference answer.
        reads[i].direct = ReadStats(raw, kSizes[i].size);
        reads[i].stream = ReadStats(viaStream.Get(), kSizes[i].size);
        reads[i].global = ReadStats(viaGlobal.Get(), kSizes[i].size);
      }
    });
    table->RevokeInterfaceFromGlobal(cookie);
  }));
  ASSERT_EQ(built, S_OK);
  ASSERT_EQ(played, S_OK);
  ASSERT_EQ(marshaled, S_OK);
  ASSERT_EQ(unmarshaled, S_OK);
  ASSERT_EQ(fromGlobal, S_OK);
  EXPECT_TRUE(proxied) << "the worker got the filter itself, not a proxy";
  const TACEMO_RENDERER_STATS& figures = reads[0].direct.figures;
  EXPECT_GT(figures.samplesRendered, 0u);
  EXPECT_EQ(figures.bytesConsumed, support::PcmDataBytes(44100, 2, 16, 400));
  EXPECT_EQ(figures.completeCount, 1u);
  for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
    SCOPED_TRACE(kSizes[i].name);
    ExpectSameRead(reads[i].direct, reads[i].stream);
    ExpectSameRead(reads[i].direct, reads[i].global);
  }
  EXPECT_EQ(reads[4].direct.result, E_INVALIDARG);
  EXPECT_EQ(reads[1].stream.figures.size, offsetof(TACEMO_RENDERER_STATS, samplesUnscheduled));
  EXPECT_EQ(reads[3].stream.figures.size, sizeof(TACEMO_RENDERER_STATS));
}

// The observer set from the MTA through a marshaled ITacemoRendererObserve:
// an agile one crosses as itself and gets the STA graph's samples; one that
// would need a proxy is refused at the call, and holds no reference after.
TEST_F(MarshalTest, AnMtaWorkerSetsAnAgileObserverAndOneThatNeedsAProxyIsRefused) {
  ComPtr<CountingObserver> agile, plain;  // made in the MTA, which the marshaler needs
  HRESULT built = E_FAIL, played = E_FAIL, unmarshaled = E_FAIL;
  HRESULT setPlain = S_OK, setAgile = E_FAIL, cleared = E_FAIL;
  TACEMO_RENDERER_STATS figures = {};
  figures.size = sizeof(figures);
  LONG agileCountWhileSet = 0;
  ASSERT_TRUE(RunInApartment(COINIT_APARTMENTTHREADED, [&] {
    StaGraph sta;
    if (FAILED(built = sta.Build(wav.Path()))) return;
    ComPtr<IStream> stream;
    if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_ITacemoRendererObserve, sta.observe.Get(),
                                                     &stream))) {
      return;
    }
    ComPtr<ITacemoRendererObserve> viaStream;  // the MTA's proxy, kept for the clearing
    RunInApartment(COINIT_MULTITHREADED, [&] {
      unmarshaled =
          CoGetInterfaceAndReleaseStream(stream.Detach(), IID_ITacemoRendererObserve,
                                         reinterpret_cast<void**>(viaStream.GetAddressOf()));
      if (FAILED(unmarshaled)) return;
      agile = MakeDouble<CountingObserver>(true);
      plain = MakeDouble<CountingObserver>(false);
      setPlain = viaStream->SetObserver(plain.Get());
      setAgile = viaStream->SetObserver(agile.Get());
    });
    if (agile) agileCountWhileSet = agile->RefCount();
    played = sta.Play();
    sta.stats->GetStats(&figures);
    // The proxy belongs to the MTA: cleared from there.
    RunInApartment(COINIT_MULTITHREADED, [&] {
      cleared = viaStream->SetObserver(nullptr);
      viaStream.Reset();
    });
  }));
  ASSERT_EQ(built, S_OK);
  ASSERT_EQ(unmarshaled, S_OK);
  ASSERT_TRUE(agile && plain);
  // The global interface table finds no proxy/stub for the local interface.
  EXPECT_EQ(setPlain, E_NOINTERFACE);
  EXPECT_EQ(plain->RefCount(), 1);
  EXPECT_EQ(plain->samples, 0);
  EXPECT_EQ(setAgile, S_OK);
  EXPECT_EQ(agileCountWhileSet, 2);  // ours and the filter's: the object itself crossed
  ASSERT_EQ(played, S_OK);
  EXPECT_GT(figures.samplesRendered, 0u);
  EXPECT_EQ(static_cast<ULONGLONG>(agile->samples), figures.samplesRendered);
  EXPECT_EQ(agile->endsOfStream, 1);
  EXPECT_EQ(cleared, S_OK);
  EXPECT_EQ(agile->RefCount(), 1);
}

// Statistics from an object of the test's own, so that Tacemo.ax is in the
// process only as the proxy/stub.
class FixedStats final : public DoubleUnknown<ITacemoRendererStats> {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoRendererStats)) {
      *out = static_cast<ITacemoRendererStats*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // As the filter answers: up to the caller's size, each byte past the header
  // its own offset.
  STDMETHODIMP GetStats(TACEMO_RENDERER_STATS* stats) override {
    if (!stats) return E_POINTER;
    if (stats->size < 8) return E_INVALIDARG;
    const DWORD filled = stats->size < sizeof(*stats) ? stats->size : sizeof(*stats);
    BYTE* bytes = reinterpret_cast<BYTE*>(stats);
    for (DWORD i = 8; i < filled; ++i) bytes[i] = static_cast<BYTE>(i);
    stats->size = filled;
    stats->reserved = 0;
    return S_OK;
  }

 private:
  ~FixedStats() override = default;
};

// A rig in an STA bends the stand-in's clock, made in the MTA, through a
// proxy: each call's result and out values cross as the clock gave them.
TEST_F(MarshalTest, AnStaRigBendsAnMtaClockThroughItsProxy) {
  const LONG liveBefore = LiveObjectCount;
  ComPtr<CounterClock> clock;
  HRESULT created = E_FAIL, marshaled = E_FAIL, unmarshaled = E_FAIL;
  bool proxied = false;
  HRESULT rate = E_FAIL, refused = S_OK, stall = E_FAIL, stallAgain = E_FAIL, step = E_FAIL;
  HRESULT backwards = S_OK, settings = E_FAIL;
  LONG ppm = 0;
  BOOL stalled = FALSE;
  REFERENCE_TIME stepped = 0;
  HANDLE thread = nullptr;  // the clock's advise thread
  ASSERT_TRUE(RunInApartment(COINIT_MULTITHREADED, [&] {
    if (FAILED(created = CounterClock::Create(nullptr, clock.GetAddressOf()))) return;
    thread = OpenThread(SYNCHRONIZE, FALSE, CounterClockTestAccess::AdviseThreadId(clock.Get()));
    ComPtr<IStream> stream;
    marshaled = CoMarshalInterThreadInterfaceInStream(
        IID_ITacemoClockControl, static_cast<ITacemoClockControl*>(clock.Get()), &stream);
    if (FAILED(marshaled)) return;
    RunInApartment(COINIT_APARTMENTTHREADED, [&] {
      ComPtr<ITacemoClockControl> proxy;
      unmarshaled = CoGetInterfaceAndReleaseStream(stream.Detach(), IID_ITacemoClockControl,
                                                   reinterpret_cast<void**>(proxy.GetAddressOf()));
      if (FAILED(unmarshaled)) return;
      proxied = proxy.Get() != static_cast<ITacemoClockControl*>(clock.Get());
      rate = proxy->SetRateOffsetPpm(-2500);
      refused = proxy->SetRateOffsetPpm(TACEMO_CLOCK_MAX_RATE_OFFSET_PPM + 1);
      stall = proxy->Stall(TRUE);
      stallAgain = proxy->Stall(TRUE);
      step = proxy->Step(123456789);
      backwards = proxy->Step(-1);
      settings = proxy->GetSettings(&ppm, &stalled, &stepped);
    });
  }));
  ASSERT_EQ(created, S_OK);
  ASSERT_EQ(marshaled, S_OK);
  ASSERT_EQ(unmarshaled, S_OK);
  EXPECT_TRUE(proxied) << "the STA got the clock itself, not a proxy";
  EXPECT_EQ(rate, S_OK);
  EXPECT_EQ(refused, E_INVALIDARG);
  EXPECT_EQ(stall, S_OK);
  EXPECT_EQ(stallAgain, S_FALSE);
  EXPECT_EQ(step, S_OK);
  EXPECT_EQ(backwards, E_INVALIDARG);
  EXPECT_EQ(settings, S_OK);
  EXPECT_EQ(ppm, -2500);
  EXPECT_EQ(stalled, TRUE);
  EXPECT_EQ(stepped, 123456789);
  LONG directPpm = 0;
  BOOL directStalled = FALSE;
  REFERENCE_TIME directStepped = 0;
  ASSERT_EQ(clock->GetSettings(&directPpm, &directStalled, &directStepped), S_OK);
  EXPECT_EQ(directPpm, -2500);
  EXPECT_EQ(directStalled, TRUE);
  EXPECT_EQ(directStepped, 123456789);
  clock.Reset();
  // Its advise thread ends by itself.
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(LiveObjectCount, liveBefore);
}

using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();
using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// DllCanUnloadNow counts what the proxy/stub has alive, so COM never frees
// the module under a proxy of a process that holds no filter.
TEST_F(MarshalTest, AModuleLoadedOnlyForTheProxyStaysWhileAProxyLivesAndCanUnloadAfter) {
  // Our own reference, so that the module stays to be asked; COM loads the
  // same file through ProxyStubClsid32.
  const HMODULE module = LoadLibraryW(BuiltModule().c_str());
  ASSERT_NE(module, nullptr);
  const auto canUnloadNow = Export<CanUnloadNowFunction>(module, "DllCanUnloadNow");
  const auto getClassObject = Export<GetClassObjectFunction>(module, "DllGetClassObject");
  ASSERT_NE(canUnloadNow, nullptr);
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_EQ(canUnloadNow(), S_OK);

  // The factory is handed out for its own class only, and counts.
  {
    ComPtr<IPSFactoryBuffer> factory;
    ASSERT_EQ(getClassObject(kProxyStubClass, IID_PPV_ARGS(&factory)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    // Not for an interface's IID taken as a class, as NdrDllGetClassObject alone would.
    void* out = nullptr;
    EXPECT_NE(getClassObject(IID_ITacemoRendererStats, IID_IPSFactoryBuffer, &out), S_OK);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(canUnloadNow(), S_OK);

  const ComPtr<FixedStats> fixed = MakeDouble<FixedStats>();
  HRESULT marshaled = E_FAIL, unmarshaled = E_FAIL;
  HRESULT whileProxied = E_FAIL, afterRelease = E_FAIL;
  StatsRead direct[sizeof(kSizes) / sizeof(kSizes[0])], proxied[sizeof(kSizes) / sizeof(kSizes[0])];
  ASSERT_TRUE(RunInApartment(COINIT_MULTITHREADED, [&] {
    ComPtr<IStream> stream;
    marshaled =
        CoMarshalInterThreadInterfaceInStream(IID_ITacemoRendererStats, fixed.Get(), &stream);
    if (FAILED(marshaled)) return;
    RunInApartment(COINIT_APARTMENTTHREADED, [&] {
      ComPtr<ITacemoRendererStats> proxy;
      unmarshaled = CoGetInterfaceAndReleaseStream(stream.Detach(), IID_ITacemoRendererStats,
                                                   reinterpret_cast<void**>(proxy.GetAddressOf()));
      if (FAILED(unmarshaled)) return;
      for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
        direct[i] = ReadStats(fixed.Get(), kSizes[i].size);
        proxied[i] = ReadStats(proxy.Get(), kSizes[i].size);
      }
      whileProxied = canUnloadNow();
      proxy.Reset();
    });
  }));
  // Both apartments are gone, and with them every proxy, stub and factory.
  afterRelease = canUnloadNow();
  ASSERT_EQ(marshaled, S_OK);
  ASSERT_EQ(unmarshaled, S_OK);
  for (size_t i = 0; i < sizeof(kSizes) / sizeof(kSizes[0]); ++i) {
    SCOPED_TRACE(kSizes[i].name);
    ExpectSameRead(direct[i], proxied[i]);
  }
  EXPECT_EQ(whileProxied, S_FALSE);
  EXPECT_EQ(afterRelease, S_OK);
  EXPECT_EQ(fixed->RefCount(), 1);
  FreeLibrary(module);
}

}  // namespace
}  // namespace tacemo::testing
