// tacemo::Module, the developer kit's helper for an unregistered Tacemo.ax,
// against the built module: which paths it takes, and that it frees the
// module only once nothing made from it is alive.
#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <gtest/gtest.h>
#include <string>
#include <wrl/client.h>

#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "tacemo/tacemo_module.h"

namespace {

using Microsoft::WRL::ComPtr;

// Cuts at the last separator and drops it: C:\\bin\\test.exe gives C:\\bin. A path without a
// separator comes back whole.
std::wstring Folder(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // GetModuleFileNameW returns the buffer size when it had to truncate, so a length of MAX_PATH
  // means a cut path and is treated like a failure.
  return length == 0 || length >= MAX_PATH ? std::wstring() : Folder(std::wstring(path, length));
}

std::wstring SystemFile(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  return std::wstring(path, length) + L"\\" + name;
}

// GetModuleHandleW adds no reference, so asking does not keep the module loaded.
bool IsLoaded(const std::wstring& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

class ModuleHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(IsLoaded(path)) << "the test program must not link the module";
  }

  tacemo::testing::ScopedCoInit com;
  const std::wstring path = ProgramFolder() + L"\\Tacemo.ax";
};

TEST_F(ModuleHelperTest, CreatesTheFilterAndFreesTheModuleOnlyOnceTheFilterIsGone) {
  tacemo::Module module;
  ASSERT_EQ(module.Load(path.c_str()), S_OK);
  EXPECT_TRUE(module.Loaded());
  EXPECT_TRUE(IsLoaded(path));

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(module.CreateFilter(&filter), S_OK);
  ASSERT_NE(filter, nullptr);
  CLSID classId = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  EXPECT_TRUE(IsEqualCLSID(classId, CLSID_VelostraTacemo));

  // The filter runs the module's code: the module must stay, and the helper
  // with it, as it was.
  EXPECT_EQ(module.Unload(), S_FALSE);
  EXPECT_TRUE(module.Loaded());
  EXPECT_TRUE(IsLoaded(path));
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  ComPtr<IBaseFilter> another;
  EXPECT_EQ(module.CreateFilter(&another), S_OK) << "a module kept loaded still creates filters";
  ASSERT_NE(another, nullptr);
  EXPECT_EQ(module.Unload(), S_FALSE);

  filter.Reset();
  EXPECT_EQ(module.Unload(), S_FALSE) << "the second filter is still alive";
  another.Reset();
  EXPECT_EQ(module.Unload(), S_OK);
  EXPECT_FALSE(module.Loaded());
  EXPECT_FALSE(IsLoaded(path));
  EXPECT_EQ(module.Unload(), S_OK) << "nothing left to free";

  // Freed, it loads again.
  ASSERT_EQ(module.Load(path.c_str()), S_OK);
  EXPECT_EQ(module.CreateFilter(&filter), S_OK);
  filter.Reset();
  EXPECT_EQ(module.Unload(), S_OK);
  EXPECT_FALSE(IsLoaded(path));
}

TEST_F(ModuleHelperTest, DestructorLeavesAModuleInUseLoaded) {
  ComPtr<IBaseFilter> filter;
  {
    // The inner scope destroys the helper while the filter is still alive.
    tacemo::Module module;
    ASSERT_EQ(module.Load(path.c_str()), S_OK);
    ASSERT_EQ(module.CreateFilter(&filter), S_OK);
  }
  // An assertion rather than an expectation, since the calls below would run unmapped code if the
  // module were gone.
  ASSERT_TRUE(IsLoaded(path));
  CLSID classId = GUID_NULL;
  EXPECT_EQ(filter->GetClassID(&classId), S_OK);
  filter.Reset();
  EXPECT_TRUE(IsLoaded(path)) << "no holder is left to free it";
}

// Type information the filter handed out runs the automation library's code:
// it stays usable once every object of the module is gone and the module
// itself is freed, in a process that never loaded the library on its own.
TEST_F(ModuleHelperTest, TypeInformationOutlivesTheModule) {
  const std::wstring automation = SystemFile(L"oleaut32.dll");
  ASSERT_FALSE(IsLoaded(automation)) << "the test program must not import the automation library";
  struct Face {
    const char* name;
    IID iid;
    ComPtr<ITypeInfo> info;
  };
  Face faces[] = {{"IBasicAudio", IID_IBasicAudio, nullptr},
                  {"IMediaPosition", IID_IMediaPosition, nullptr}};
  {
    tacemo::Module module;
    ASSERT_EQ(module.Load(path.c_str()), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module.CreateFilter(&filter), S_OK);
    for (Face& face : faces) {
      SCOPED_TRACE(face.name);
      ComPtr<IDispatch> dispatch;
      ASSERT_EQ(filter->QueryInterface(face.iid, &dispatch), S_OK);
      ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &face.info), S_OK);
    }
    EXPECT_TRUE(IsLoaded(automation));
    filter.Reset();
    ASSERT_EQ(module.Unload(), S_OK);
    ASSERT_FALSE(IsLoaded(path));
  }
  ASSERT_TRUE(IsLoaded(automation)) << "freed under the type information";
  // Through the library itself: an import would load it into the process.
  using FreeString = void(WINAPI*)(BSTR);
  const auto freeString = reinterpret_cast<FreeString>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(automation.c_str()), "SysFreeString")));
  ASSERT_NE(freeString, nullptr);
  for (Face& face : faces) {
    SCOPED_TRACE(face.name);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(face.info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, face.iid));
    face.info->ReleaseTypeAttr(attributes);
    FUNCDESC* function = nullptr;
    ASSERT_EQ(face.info->GetFuncDesc(0, &function), S_OK);
    BSTR name = nullptr;
    UINT count = 0;
    EXPECT_EQ(face.info->GetNames(function->memid, &name, 1, &count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_NE(name, nullptr);
    face.info->ReleaseFuncDesc(function);
    freeString(name);
    face.info.Reset();
  }
}

TEST_F(ModuleHelperTest, SecondLoadIsRefusedAndTheFirstStaysUsable) {
  tacemo::Module module;
  ASSERT_EQ(module.Load(path.c_str()), S_OK);
  EXPECT_EQ(module.Load(path.c_str()), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(module.CreateFilter(&filter), S_OK);
  filter.Reset();
  // A single Unload is enough, which shows that the refused second Load left no extra reference on
  // the module.
  EXPECT_EQ(module.Unload(), S_OK);
  EXPECT_FALSE(IsLoaded(path));
}

TEST_F(ModuleHelperTest, RefusesWhatIsNotAFullPathToTheFiltersModule) {
  struct Case {
    const char* name;
    std::wstring path;
    bool null;
    HRESULT result;
    bool freed;  // else the module's DllCanUnloadNow decides
  };
  // The substr(2) entry strips the drive: C:\\bin becomes \\bin, giving \\bin\\Tacemo.ax, which is
  // rooted but still depends on the current drive.
  const Case cases[] = {
      {"null", L"", true, E_POINTER, true},
      {"bare name, searched for", L"Tacemo.ax", false, E_INVALIDARG, true},
      {"relative folder", L"x64\\Tacemo.ax", false, E_INVALIDARG, true},
      {"root of the current drive", Folder(path).substr(2) + L"\\Tacemo.ax", false, E_INVALIDARG,
       true},
      {"current folder of a drive", L"C:Tacemo.ax", false, E_INVALIDARG, true},
      {"missing file", ProgramFolder() + L"\\none\\Tacemo.ax", false,
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), true},
      {"a DLL that is no COM server", SystemFile(L"version.dll"), false,
       HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), true},
      {"a COM server without the filter", SystemFile(L"quartz.dll"), false,
       CLASS_E_CLASSNOTAVAILABLE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A system DLL may already be in the process for other reasons, so the check below compares
    // with the state before Load instead of expecting absence.
    const bool wasLoaded = !c.null && IsLoaded(c.path);
    tacemo::Module module;
    EXPECT_EQ(module.Load(c.null ? nullptr : c.path.c_str()), c.result);
    if (c.freed) {
      EXPECT_FALSE(module.Loaded());
      if (!c.null) {
        EXPECT_EQ(IsLoaded(c.path), wasLoaded) << "a refused module is freed";
      }
    } else {
      // Whether this DLL can be unloaded is its own decision, so the test only requires that the
      // helper's view matches the process.
      EXPECT_EQ(module.Loaded(), IsLoaded(c.path));
    }
    // Starts as a non-null dummy to prove that CreateFilter clears the output even when it fails.
    IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(1);
    EXPECT_EQ(module.CreateFilter(&filter), E_UNEXPECTED);
    EXPECT_EQ(filter, nullptr);
  }
  // The bare name and relative cases must not have brought in the real module from the program's
  // folder through the DLL search.
  EXPECT_FALSE(IsLoaded(path));
}

// A rig's many-file run loads the module once per file. Each load and free
// must give back what it took of the process: a thread-local slot kept at
// every load ended a 32-bit run at its 1,085th file (1,088 slots).
TEST_F(ModuleHelperTest, LoadingAndFreeingAThousandTimesKeepsNoThreadSlot) {
  class Observer final : public ITacemoSampleObserver {
   public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
      *out = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITacemoSampleObserver)
                 ? static_cast<ITacemoSampleObserver*>(this)
                 : nullptr;
      return *out ? S_OK : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnSample(const TACEMO_SAMPLE_INFO*) override { return S_OK; }
    STDMETHODIMP OnMediaTypeChanged(const AM_MEDIA_TYPE*) override { return S_OK; }
    STDMETHODIMP OnEndOfStream() override { return S_OK; }
    STDMETHODIMP OnFlush() override { return S_OK; }
    STDMETHODIMP OnUnscheduledSample(const TACEMO_SAMPLE_INFO*) override { return S_OK; }
  } observer;
  // The 32-bit toolchain's threads library, which its static C++ runtime
  // brings into the module, takes a slot at each load and never frees it:
  // a 32-bit process can load the module about 1,080 times (docs/player.md,
  // the workers). The module's own code keeps none.
  if (sizeof(void*) == 4) GTEST_SKIP() << "the 32-bit runtime keeps a thread-local slot per load";
  const DWORD before = TlsAlloc();
  ASSERT_NE(before, TLS_OUT_OF_INDEXES);
  TlsFree(before);
  for (int i = 0; i < 1000; ++i) {
    tacemo::Module module;
    ASSERT_EQ(module.Load(path.c_str()), S_OK) << "load " << i;
    {
      ComPtr<IBaseFilter> filter;
      ASSERT_EQ(module.CreateFilter(&filter), S_OK);
      ComPtr<ITacemoRendererObserve> observe;
      ASSERT_EQ(filter.As(&observe), S_OK);
      // Setting an observer runs the code that once kept a slot.
      ASSERT_EQ(observe->SetObserver(&observer), S_OK);
      ASSERT_EQ(observe->SetObserver(nullptr), S_OK);
    }
    ASSERT_EQ(module.Unload(), S_OK) << "load " << i;
  }
  const DWORD after = TlsAlloc();
  ASSERT_NE(after, TLS_OUT_OF_INDEXES) << "the loads used up every thread-local slot";
  TlsFree(after);
  EXPECT_LE(after, before + 4) << "slots kept by a thousand loads";
}

}  // namespace
