// tacemo-bench: how well the renderer consumes audio on time, each figure
// measured next to the floor the platform sets beneath any clock-driven
// renderer, in the same process and run. Asserts nothing: a figure that
// misses its goal is reported, never failed.
//
// tacemo-bench.exe [--quick] [--json FILE] [--only 1,2,...] [--rounds N]
//                  [--scale 1,16,...] [--module PATH] [--run-id TOKEN] [--media STEM]
// tacemo-bench.exe [--quick] --write-wav PATH
// --only picks figures (1 to 9 and 11: figure 10 is the script's; --quick
// leaves 11 out unless --only names it), --rounds and --scale override the rounds and the
// renderer counts of figure 6, --module measures another build of Tacemo.ax
// (to compare a change), --run-id is a token unique to this run that
// lets the program find its own Linux process for fine processor times.
#include <windows.h>

#include <objbase.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "figures.h"
#include "support/precise_clock.h"
#include "support/wav_file.h"

namespace tacemo::bench {

// A first look in well under half a minute per architecture: fewer and
// shorter rounds, a 3 s WAV, no 256-renderer run and no figure 11.
BenchConfig QuickConfig() {
  BenchConfig config;
  config.quick = true;
  config.rounds = 3;
  config.pacingSeconds = 0.5;
  config.throughputSeconds = 0.25;
  config.releaseTries = 25;
  config.endOfStreamTries = 4;
  config.idleRounds = 2;
  config.idleSeconds = 0.3;
  config.scaleCounts = {16, 64};
  config.scaleRounds = 1;
  config.scaleSeconds = 0.3;
  config.scaleWarmUp = 0.2;
  config.wavSeconds = 3;
  config.graphRounds = 1;
  config.statisticsRounds = 3;
  config.statisticsPairs = 2;
  config.fastGraphSeconds = 30;
  config.fastGraphRounds = 1;
  return config;
}

BenchConfig FullConfig() { return BenchConfig(); }

void Progress(const char* format, ...) {
  static const LONGLONG started = support::PreciseNow();
  std::va_list arguments;
  va_start(arguments, format);
  std::fprintf(stderr,
               "bench: %5.1f s: ", static_cast<double>(support::PreciseNow() - started) / 1e7);
  std::vfprintf(stderr, format, arguments);
  std::fprintf(stderr, "\n");
  va_end(arguments);
  std::fflush(stderr);
}

HRESULT PrerollFeed(tools::RendererRig& rig, tools::SampleFeeder& feeder,
                    const tools::FeedPlan& plan) {
  RETURN_IF_FAILED(rig.Pause());
  RETURN_IF_FAILED(feeder.Start(plan));
  if (rig.WaitForState(5000) == S_OK) return S_OK;
  rig.Stop();
  feeder.Join(INFINITE);
  return VFW_E_TIME_EXPIRED;
}

std::string HresultText(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(result));
  return text;
}

namespace {

struct Options {
  bool quick = false;
  const char* json = nullptr;
  const char* runId = nullptr;
  const char* modulePath = nullptr;
  std::set<int> only;
  std::vector<int> scaleCounts;
  int rounds = 0;
  const char* mediaStem = nullptr;  // figure 9's files
  const char* writeWav = nullptr;   // only write figure 9's WAV there
};

std::wstring Wide(const char* text) {
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

bool ParseList(const char* text, int low, int high, std::vector<int>* out) {
  for (const char* at = text; *at;) {
    char* end = nullptr;
    const long value = std::strtol(at, &end, 10);
    if (end == at || value < low || value > high) return false;
    out->push_back(static_cast<int>(value));
    at = *end == ',' ? end + 1 : end;
  }
  return !out->empty();
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argument, "--quick") == 0) {
      options->quick = true;
    } else if (std::strcmp(argument, "--json") == 0 && hasValue) {
      options->json = argv[++i];
    } else if (std::strcmp(argument, "--module") == 0 && hasValue) {
      options->modulePath = argv[++i];
    } else if (std::strcmp(argument, "--run-id") == 0 && hasValue) {
      options->runId = argv[++i];
    } else if (std::strcmp(argument, "--only") == 0 && hasValue) {
      std::vector<int> figures;
      if (!ParseList(argv[++i], 1, 11, &figures)) return false;
      options->only.insert(figures.begin(), figures.end());
    } else if (std::strcmp(argument, "--scale") == 0 && hasValue) {
      if (!ParseList(argv[++i], 1, 1024, &options->scaleCounts)) return false;
    } else if (std::strcmp(argument, "--media") == 0 && hasValue) {
      options->mediaStem = argv[++i];
    } else if (std::strcmp(argument, "--write-wav") == 0 && hasValue) {
      options->writeWav = argv[++i];
    } else if (std::strcmp(argument, "--rounds") == 0 && hasValue) {
      options->rounds = std::atoi(argv[++i]);
      if (options->rounds < 1) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The machine's load average over the last minute, as Linux reports it
// (through drive Z: under Wine); empty elsewhere.
std::string LoadAverage() {
  const HANDLE file =
      CreateFileA("Z:\\proc\\loadavg", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char text[128] = {};
  DWORD got = 0;
  ReadFile(file, text, sizeof(text) - 1, &got, nullptr);
  CloseHandle(file);
  std::string load(text, got);
  return load.substr(0, load.find(' '));
}

std::string WineVersion() {
  using GetVersion = const char*(CDECL*)();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll ? reinterpret_cast<GetVersion>(reinterpret_cast<void (*)()>(
                               GetProcAddress(ntdll, "wine_get_version")))
                         : nullptr;
  return get ? std::string("Wine ") + get() : std::string("not Wine");
}

int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: tacemo-bench.exe [--quick] [--json FILE] [--only 1,2,...] [--rounds N]\n"
                 "                         [--scale 1,16,...] [--module PATH] [--run-id TOKEN]\n"
                 "                         [--media STEM] | [--quick] --write-wav PATH\n");
    return 2;
  }
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com)) {
    std::fprintf(stderr, "bench: CoInitializeEx failed, %s\n", HresultText(com).c_str());
    return 1;
  }
  BenchConfig config = options.quick ? QuickConfig() : FullConfig();
  if (options.writeWav) {
    // Figure 9's source, from which the script encodes its FLAC and MP3: a
    // tone, so that the encoders and decoders have something to work on.
    const HRESULT written = support::WritePcmWav(
        Wide(options.writeWav), 44100, 2, 16, static_cast<DWORD>(config.fastGraphSeconds * 1000));
    if (FAILED(written)) {
      std::fprintf(stderr, "bench: cannot write %s: %s\n", options.writeWav,
                   HresultText(written).c_str());
    }
    CoUninitialize();
    return FAILED(written) ? 1 : 0;
  }
  if (options.mediaStem) config.mediaStem = Wide(options.mediaStem);
  if (!options.scaleCounts.empty()) config.scaleCounts = options.scaleCounts;
  if (options.rounds) {
    config.rounds = config.scaleRounds = config.idleRounds = config.statisticsRounds =
        options.rounds;
  }
  const char* arch = sizeof(void*) == 8 ? "x64" : "x86";
  Report report(arch, options.quick ? "quick" : "full", config.rounds);

  tools::RendererModule module;
  std::wstring modulePath;
  if (options.modulePath) {
    for (const char* at = options.modulePath; *at; ++at) modulePath += static_cast<wchar_t>(*at);
  }
  const HRESULT loaded = module.Load(options.modulePath ? modulePath.c_str() : nullptr);
  if (FAILED(loaded)) {
    std::fprintf(
        stdout, "bench: cannot create the renderer from %ls: %s%s\n", module.Path(),
        HresultText(loaded).c_str(),
        loaded == CLASS_E_CLASSNOTAVAILABLE ? " (the module has no renderer class yet)" : "");
    CoUninitialize();
    return 1;
  }
  const tools::ProcessCpuMeter cpu(options.runId);
  SYSTEM_INFO system;
  GetNativeSystemInfo(&system);
  report.SetInfo("machine",
                 std::to_string(system.dwNumberOfProcessors) + " cores, " + WineVersion());
  report.SetInfo("processor time", cpu.Source());
  if (options.modulePath) report.SetInfo("module", options.modulePath);
  report.SetInfo("lateness",
                 "clock time at release minus (stream start + sample start), the "
                 "1 ms clock interpolated with the performance counter");

  BenchContext context{module, cpu, config, report};
  using Figure = HRESULT (*)(BenchContext&);
  const struct {
    int number;
    Figure run;
    bool inQuick;
  } figures[] = {{1, RunPacing, true},      {2, RunThroughput, true},     {3, RunRelease, true},
                 {4, RunEndOfStream, true}, {5, RunIdle, true},           {6, RunScale, true},
                 {7, RunRealGraph, true},   {8, RunStatisticsCost, true}, {9, RunFastGraph, true},
                 {11, RunClockDrift, false}};
  const std::string loadBefore = LoadAverage();
  const LONGLONG started = support::PreciseNow();
  for (const auto& figure : figures) {
    if (options.only.empty() ? options.quick && !figure.inQuick
                             : !options.only.count(figure.number)) {
      continue;
    }
    // A figure that cannot be measured is noted and the others go on.
    figure.run(context);
  }
  char elapsed[64];
  std::snprintf(elapsed, sizeof(elapsed), "%.1f s",
                static_cast<double>(support::PreciseNow() - started) / 1e7);
  report.SetInfo("run time", elapsed);
  if (!loadBefore.empty()) {
    report.SetInfo("load average (1 min)",
                   loadBefore + " at the start, " + LoadAverage() + " at the end");
  }

  report.PrintTable(stdout);
  if (options.json) {
    FILE* json = std::fopen(options.json, "w");
    if (!json) {
      std::fprintf(stdout, "bench: cannot write %s\n", options.json);
    } else {
      std::fprintf(json, "%s\n", ReportJson(report).c_str());
      std::fclose(json);
    }
  }
  CoUninitialize();
  return 0;
}

}  // namespace
}  // namespace tacemo::bench

int main(int argc, char** argv) { return tacemo::bench::Main(argc, argv); }
