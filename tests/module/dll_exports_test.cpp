// Tacemo.ax as a COM client sees it: loaded by full path with LoadLibraryW and
// driven only through its exports.
#include <windows.h>

#include <ocidl.h>
#include <strmif.h>

#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "doubles/aggregation_doubles.h"
#include "doubles/test_com.h"

namespace tacemo {
namespace {

using DllMainFunction = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using NoArgumentFunction = HRESULT(STDAPICALLTYPE*)();
using testing::CountingOuter;

// {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}, the filter's class id.
constexpr CLSID kRendererClass = {
    0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}};
// {0E6C1B8A-3F0B-4E55-9A52-6D1C0A9F70EE}, a class no module provides.
constexpr CLSID kUnknownClass = {
    0x0e6c1b8a, 0x3f0b, 0x4e55, {0x9a, 0x52, 0x6d, 0x1c, 0x0a, 0x9f, 0x70, 0xee}};

// A marker for out parameters: a slot still holding it was left alone, while null would mean the
// callee wrote to it. It is compared, not dereferenced.
void* const kUntouched = reinterpret_cast<void*>(0x5a5a5a5a);

// Swaps the file name in the running program's own path. For C:\out\tests.exe the last separator
// is at index 6, so seven characters are kept and the module name follows them. The result is
// empty if the path can't be had.
std::wstring ModulePathNextToTest() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A path that doesn't fit is cut short and reported with the buffer size as its length, so a
  // length of MAX_PATH counts as a failure too.
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring result(path, length);
  return result.substr(0, result.find_last_of(L"\\/") + 1) + L"Tacemo.ax";
}

template <class Function>
Function Export(HMODULE module, const char* name) {
  // The step through void (*)() keeps compilers from warning about a cast between unlike function
  // types. A missing export stays null, which SetUp tests for.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Owns one LoadLibraryW reference. The function pointers point into the module and are valid only
// while that reference is held; copying is barred because two owners would free it twice.
class LoadedModule {
 public:
  explicit LoadedModule(const std::wstring& path) : module(LoadLibraryW(path.c_str())) {
    if (!module) return;
    dllMain = Export<DllMainFunction>(module, "DllMain");
    getClassObject = Export<GetClassObjectFunction>(module, "DllGetClassObject");
    canUnloadNow = Export<NoArgumentFunction>(module, "DllCanUnloadNow");
    registerServer = Export<NoArgumentFunction>(module, "DllRegisterServer");
    unregisterServer = Export<NoArgumentFunction>(module, "DllUnregisterServer");
  }
  ~LoadedModule() { Free(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // A test may call this early and the destructor calls it again; the cleared handle makes the
  // second call do nothing.
  void Free() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }

  HMODULE module;
  DllMainFunction dllMain = nullptr;
  GetClassObjectFunction getClassObject = nullptr;
  NoArgumentFunction canUnloadNow = nullptr;
  NoArgumentFunction registerServer = nullptr;
  NoArgumentFunction unregisterServer = nullptr;
};

class DllExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before the load: if the module were already in the process, its state would
    // carry over from test to test and FreeLibrary would not unload it.
    ASSERT_EQ(GetModuleHandleW(L"Tacemo.ax"), nullptr)
        << "the test program must not link the module";
    loaded = std::make_unique<LoadedModule>(path);
    ASSERT_NE(loaded->module, nullptr) << "LoadLibraryW failed: " << GetLastError();
    ASSERT_NE(loaded->dllMain, nullptr);
    ASSERT_NE(loaded->getClassObject, nullptr);
    ASSERT_NE(loaded->canUnloadNow, nullptr);
    ASSERT_NE(loaded->registerServer, nullptr);
    ASSERT_NE(loaded->unregisterServer, nullptr);
  }

  // The module's class table is its own business; a factory is only there when
  // the filter's class is in it.
  IClassFactory* RendererFactory() {
    // On success the caller owns the returned reference and must release it, or the module stays
    // in use.
    IClassFactory* factory = nullptr;
    const HRESULT result = loaded->getClassObject(kRendererClass, IID_IClassFactory,
                                                  reinterpret_cast<void**>(&factory));
    EXPECT_TRUE(result == S_OK || result == CLASS_E_CLASSNOTAVAILABLE) << std::hex << result;
    return result == S_OK ? factory : nullptr;
  }

  testing::ScopedCoInit com;
  const std::wstring path = ModulePathNextToTest();
  std::unique_ptr<LoadedModule> loaded;
};

TEST_F(DllExportsTest, FreshModuleCanUnloadAndRefusesUnknownClasses) {
  EXPECT_EQ(loaded->canUnloadNow(), S_OK);
  void* out = kUntouched;
  EXPECT_EQ(loaded->getClassObject(kUnknownClass, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  // A refusal leaves the slot as it was, so callers can't rely on finding null there.
  EXPECT_EQ(out, kUntouched);
  // The interface is tested before the class.
  EXPECT_EQ(loaded->getClassObject(kUnknownClass, IID_IPersist, &out), E_NOINTERFACE);
  EXPECT_EQ(loaded->getClassObject(kRendererClass, IID_IClassFactory2, &out), E_NOINTERFACE);
  EXPECT_EQ(out, kUntouched);
  EXPECT_EQ(loaded->canUnloadNow(), S_OK);
}

TEST_F(DllExportsTest, DllMainAcceptsEveryReason) {
  // The loader has already attached; thread notifications are switched off, and
  // a direct call with any other reason changes nothing.
  EXPECT_TRUE(loaded->dllMain(loaded->module, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(loaded->dllMain(loaded->module, DLL_THREAD_DETACH, nullptr));
  // The defined reasons run from 0 to 3, so 0x7f is none of them.
  EXPECT_TRUE(loaded->dllMain(loaded->module, 0x7f, nullptr));
  EXPECT_EQ(loaded->canUnloadNow(), S_OK);
}

TEST_F(DllExportsTest, UnloadsAndLoadsAgain) {
  loaded->Free();
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "something still holds the module";
  // The new object is built before the old one is destroyed. The old handle is already null, so
  // that destructor can't free the new load.
  loaded = std::make_unique<LoadedModule>(path);
  ASSERT_NE(loaded->module, nullptr);
  ASSERT_NE(loaded->canUnloadNow, nullptr);
  EXPECT_EQ(loaded->canUnloadNow(), S_OK);
}

TEST_F(DllExportsTest, FactoriesLocksAndObjectsHoldTheModule) {
  IClassFactory* factory = RendererFactory();
  if (!factory) {
    // No filter row yet: nothing of the module can be alive.
    EXPECT_EQ(loaded->canUnloadNow(), S_OK);
    return;
  }
  EXPECT_EQ(loaded->canUnloadNow(), S_FALSE);
  IClassFactory* second = RendererFactory();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, factory);
  factory->Release();
  EXPECT_EQ(loaded->canUnloadNow(), S_FALSE) << "the second factory is still alive";

  EXPECT_EQ(second->LockServer(TRUE), S_OK);
  second->Release();
  EXPECT_EQ(loaded->canUnloadNow(), S_FALSE) << "the server lock is still held";
  // The lock was taken through a factory that is now gone and is dropped through a fresh one: the
  // lock count belongs to the module, not to a factory.
  factory = RendererFactory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);

  // Failed creations leave nothing alive.
  void* out = kUntouched;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  CountingOuter outer;  // a refused aggregation must never call it
  out = kUntouched;
  // Under COM's rules an aggregating caller may ask only for IUnknown at creation. This refusal
  // leaves the slot unwritten, while the failed creation above set it to null.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &out), E_NOINTERFACE);
  EXPECT_EQ(outer.calls, 0);
  EXPECT_EQ(out, kUntouched);
  factory->Release();
  EXPECT_EQ(loaded->canUnloadNow(), S_OK);

  factory = RendererFactory();
  ASSERT_NE(factory, nullptr);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  factory->Release();
  EXPECT_EQ(loaded->canUnloadNow(), S_FALSE) << "the filter outlives its factory";
  EXPECT_EQ(testing::RefCountOf(filter), 1);
  filter->Release();
  EXPECT_EQ(loaded->canUnloadNow(), S_OK);
}

}  // namespace
}  // namespace tacemo
