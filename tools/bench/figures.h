#pragma once

#include <windows.h>

#include <vfwmsgs.h>

#include <string>
#include <vector>

#include "bench_report.h"
#include "object/result.h"
#include "process_cpu.h"
#include "renderer_module.h"
#include "renderer_rig.h"
#include "sample_feeder.h"

namespace tacemo::bench {

// How long and how often each figure is measured.
// The defaults are the full run's.
struct BenchConfig {
  bool quick = false;
  int rounds = 4;
  double pacingSeconds = 3.0;      // the stream of figure 1, per round and side
  double throughputSeconds = 1.0;  // figure 2
  int releaseTries = 100;          // figure 3, per round and kind
  int endOfStreamTries = 8;        // figure 4, per round and path
  int idleRounds = 3;              // figure 5
  double idleSeconds = 1.2;        // figure 5, each window
  // Figure 6: 64, whose goal is the noisiest to judge, gets scaleRounds;
  // smaller counts one round fewer (at least one); beyond 64, one round,
  // reported only.
  std::vector<int> scaleCounts = {1, 16, 64, 256};
  int scaleRounds = 4;
  double scaleSeconds = 1.0;       // the measured window, after a warm-up
  double scaleWarmUp = 0.3;        // from the stream start to the window
  double wavSeconds = 10.0;        // figure 7, the file's length
  int graphRounds = 2;             // figure 7
  int statisticsRounds = 12;       // figure 8: what it resolves is small
  int statisticsPairs = 8;         // figure 8, passes per round and side
  double statisticsSeconds = 0.5;  // figure 8, each pass
  double fastGraphSeconds = 600;   // figure 9, the files' length
  int fastGraphRounds = 5;         // figure 9, per file
  // Figure 9's files: the stem, to which .wav, .flac and .mp3 are added
  // (--media); none, and the figure is skipped.
  std::wstring mediaStem;
  // Figure 11, a minute of real time per round: in the full run only, or
  // when --only names it.
  double driftSeconds = 30;  // the WAV's length
  LONG driftPpm = 1000;      // the fast side's offset
  int driftRounds = 1;       // each a play at 0 ppm and one at driftPpm
};

BenchConfig QuickConfig();
BenchConfig FullConfig();

// What every figure needs: the loaded module, the processor-time meter, the
// configuration and the report to add rows to. Figures run one after another
// on the main thread.
struct BenchContext {
  const tools::RendererModule& module;
  const tools::ProcessCpuMeter& cpu;
  const BenchConfig& config;
  Report& report;
};

// Each runs all rounds of one figure and its floor and adds its rows; a
// failure to set up is noted in the report and returned.
HRESULT RunPacing(BenchContext& context);          // 1
HRESULT RunThroughput(BenchContext& context);      // 2
HRESULT RunRelease(BenchContext& context);         // 3
HRESULT RunEndOfStream(BenchContext& context);     // 4
HRESULT RunIdle(BenchContext& context);            // 5
HRESULT RunScale(BenchContext& context);           // 6
HRESULT RunRealGraph(BenchContext& context);       // 7
HRESULT RunStatisticsCost(BenchContext& context);  // 8
HRESULT RunFastGraph(BenchContext& context);       // 9
// 10 is the script's (scripts/bench-jobs.sh).
HRESULT RunClockDrift(BenchContext& context);  // 11

// Pauses the rig and starts feeder on plan; S_OK once the pause has
// completed on the first sample, else the rig stopped, the feeder joined and
// VFW_E_TIME_EXPIRED.
HRESULT PrerollFeed(tools::RendererRig& rig, tools::SampleFeeder& feeder,
                    const tools::FeedPlan& plan);

// Progress on the standard error stream (the terminal sees it after the run).
void Progress(const char* format, ...);

// A failure as text for notes: "0x80040227".
std::string HresultText(HRESULT result);

constexpr REFERENCE_TIME kUnitsPerMs = 10000;
constexpr REFERENCE_TIME kSampleLength = 10 * kUnitsPerMs;  // 10 ms
constexpr double ToMs(LONGLONG units) { return static_cast<double>(units) / kUnitsPerMs; }

}  // namespace tacemo::bench
