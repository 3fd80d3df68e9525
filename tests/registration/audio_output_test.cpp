// The built Tacemo.ax among the platform's audio outputs, as an application
// that lets the user choose one finds it: through the system device
// enumerator's list of CLSID_AudioRendererCategory, bound by its moniker.
#include <windows.h>

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <ocidl.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/audio_outputs.h"
#include "doubles/test_com.h"
#include "object/com_uuids.h"
#include "registered_module.h"
#include "registration_support.h"
#include "support/wav_file.h"
#include "tacemo/tacemo.h"

namespace tacemo::testing {
namespace {

using Microsoft::WRL::ComPtr;

// The key the platform's mapper gives the entry.
const std::wstring kCategoryEntry =
    ClassKeyPath(CLSID_AudioRendererCategory) + L"\\Instance\\Velostra Tacemo";
const std::wstring kDefaultCategoryEntry =
    ClassKeyPath(CLSID_LegacyAmFilterCategory) + L"\\Instance\\" + GuidString(CLSID_VelostraTacemo);

std::vector<AudioOutput> AudioOutputs() {
  std::vector<AudioOutput> outputs;
  EXPECT_EQ(ListAudioOutputs(&outputs), S_OK);
  return outputs;
}

// The entries of the filter's class among them.
std::vector<AudioOutput> OurAudioOutputs() {
  std::vector<AudioOutput> ours;
  for (const AudioOutput& output : AudioOutputs()) {
    if (output.classId == GuidString(CLSID_VelostraTacemo)) ours.push_back(output);
  }
  return ours;
}

std::vector<std::wstring> Names(const std::vector<AudioOutput>& outputs) {
  std::vector<std::wstring> names;
  for (const AudioOutput& output : outputs) names.push_back(output.name);
  return names;
}

// The filters of the graph whose class is the filter's.
std::vector<ComPtr<IBaseFilter>> FiltersOfOurClass(IFilterGraph* graph) {
  std::vector<ComPtr<IBaseFilter>> found;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(&filters))) return found;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, filter.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    CLSID classId = GUID_NULL;
    if (SUCCEEDED(filter->GetClassID(&classId)) && IsEqualCLSID(classId, CLSID_VelostraTacemo)) {
      found.push_back(filter);
    }
  }
  return found;
}

// Every test starts and ends with the module unregistered.
class AudioOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com.Result(), S_OK);
    RemoveEverything();
    ASSERT_NE(GetFileAttributesW(BuiltModule().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no Tacemo.ax beside the test";
    ASSERT_TRUE(OurAudioOutputs().empty()) << "an entry left by another test cannot be removed";
  }
  void TearDown() override {
    EXPECT_EQ(Unregister(BuiltModule()), 0u);
    EXPECT_TRUE(OurAudioOutputs().empty());
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCategoryEntry));
    RemoveEverything();
  }
  static void RemoveEverything() {
    Unregister(BuiltModule());
    ForceRemoveKey(HKEY_CLASSES_ROOT, kCategoryEntry);
  }

  ScopedCoInit com{COINIT_MULTITHREADED};
};

TEST_F(AudioOutputTest, ListedOnceByItsFriendlyNameWithNoMeritAndGoneOnceUnregistered) {
  // Without it, a headless prefix lists only the platform's own devices.
  const size_t platformOutputs = AudioOutputs().size();
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ASSERT_EQ(Register(BuiltModule()), 0u);  // replaces the first entry

  const std::vector<AudioOutput> ours = OurAudioOutputs();
  ASSERT_EQ(Names(ours), std::vector<std::wstring>{L"Velostra Tacemo"});
  EXPECT_EQ(ours[0].merit, static_cast<DWORD>(MERIT_DO_NOT_USE));
  EXPECT_EQ(AudioOutputs().size(), platformOutputs + 1);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kCategoryEntry));
  // The default category's entry is what it was.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kDefaultCategoryEntry));

  ASSERT_EQ(Unregister(BuiltModule()), 0u);
  EXPECT_TRUE(OurAudioOutputs().empty());
  EXPECT_EQ(AudioOutputs().size(), platformOutputs);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kCategoryEntry));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDefaultCategoryEntry));
  EXPECT_EQ(Unregister(BuiltModule()), 0u);  // nothing left: still a success
}

TEST_F(AudioOutputTest, UnregisteringSucceedsWithTheEntryAlreadyGone) {
  ASSERT_EQ(Register(BuiltModule()), 0u);
  ASSERT_EQ(ForceRemoveKey(HKEY_CLASSES_ROOT, kCategoryEntry), ERROR_SUCCESS);
  ASSERT_TRUE(OurAudioOutputs().empty());
  EXPECT_EQ(Unregister(BuiltModule()), 0u);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKeyPath(CLSID_VelostraTacemo)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kDefaultCategoryEntry));
}

// What an application does with the user's choice: bind the moniker, add the
// filter and render a file into it.
TEST_F(AudioOutputTest, TheChosenMonikerBindsToAFilterThatAGraphRendersAWavInto) {
  support::ScopedTempFile wav(L"audio-output-render.wav");
  ASSERT_EQ(support::WritePcmWav(wav.Path(), 44100, 2, 16, 500), S_OK);
  ASSERT_EQ(Register(BuiltModule()), 0u);
  const std::vector<AudioOutput> ours = OurAudioOutputs();
  ASSERT_EQ(ours.size(), 1u);

  ComPtr<IBaseFilter> chosen;
  ASSERT_EQ(ours[0].moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&chosen)), S_OK);
  ComPtr<ITacemoRendererStats> stats;
  ASSERT_EQ(chosen.As(&stats), S_OK);

  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph)),
      S_OK);
  ASSERT_EQ(graph->AddFilter(chosen.Get(), L"Velostra Tacemo"), S_OK);
  ASSERT_EQ(graph->RenderFile(wav.Path().c_str(), nullptr), S_OK);
  // The graph builder used the filter in the graph, not one of its own.
  const std::vector<ComPtr<IBaseFilter>> inGraph = FiltersOfOurClass(graph.Get());
  ASSERT_EQ(inGraph.size(), 1u);
  EXPECT_EQ(inGraph[0].Get(), chosen.Get());

  ASSERT_NO_FATAL_FAILURE(RunToCompletion(graph.Get()));

  TACEMO_RENDERER_STATS figures = {};
  figures.size = sizeof(figures);
  ASSERT_EQ(stats->GetStats(&figures), S_OK);
  EXPECT_GT(figures.samplesRendered, 0u);
  EXPECT_EQ(figures.bytesConsumed, support::PcmDataBytes(44100, 2, 16, 500));
  EXPECT_EQ(figures.completeCount, 1u);
}

}  // namespace
}  // namespace tacemo::testing
