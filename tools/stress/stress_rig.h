#pragma once

#include <windows.h>

#include <control.h>
#include <strmif.h>

#include <wrl/client.h>

#include "doubles/event_ledger.h"
#include "doubles/fake_allocator.h"
#include "doubles/fake_output_pin.h"
#include "doubles/pcm_type.h"
#include "doubles/timer_watch.h"
#include "object/com_uuids.h"
#include "op_journal.h"
#include "platform/sync_event.h"
#include "renderer_module.h"
#include "seeded_random.h"
#include "stress_figures.h"
#include "stress_options.h"
#include "tacemo/tacemo.h"

namespace tacemo::stress {

using testing::EventLedger;
using testing::FakeAllocator;
using testing::FakeOutputPin;
using testing::LedgerCounts;
using testing::ModuleTimerCounts;
using testing::RaisedPeriods;
using testing::SampleCounts;
using testing::TimerCounts;
using testing::WatchModuleTimers;

// Lets a number of threads go on only once all of them have arrived. Any thread.
class ArrivalBarrier {
 public:
  explicit ArrivalBarrier(LONG parties) : remaining(parties) {}
  void ArriveAndWait() {
    if (InterlockedDecrement(&remaining) <= 0) allArrived.Set();
    WaitForSingleObject(allArrived.Handle(), INFINITE);
  }

 private:
  volatile LONG remaining;
  SyncEvent allArrived{TRUE};
};

// What one renderer's run shares with the others of the process.
struct RigContext {
  const StressOptions* options;
  const tools::RendererModule* module;
  IReferenceClock* firstClock;  // the two clocks the graph thread switches between
  IReferenceClock* secondClock;
  StressFigures* figures;
  ArrivalBarrier* finalSettle;  // all renderers' last settle at once
  bool aloneInProcess;          // the timer-resolution count is this renderer's alone
};

// One renderer from the module's class factory, in an EventLedger as its
// graph, connected to a FakeOutputPin that delivers samples of a FakeAllocator
// over the platform's, and three threads that drive it at once with seeded
// random operations:
// - the graph thread: Stop, Pause, Run with varying stream starts, GetState
//   with short time-outs, seeks and position queries through IMediaSeeking and
//   IMediaPosition, SetSyncSource with either clock or none, leaving and
//   rejoining the graph;
// - the upstream thread: samples with ordinary, overlapping, inverted,
//   missing and absurd times, now and then a media type change (accepted or
//   refused), ReceiveMultiple, end of stream and new segments;
// - the flushing thread: BeginFlush and EndFlush pairs;
// - the clock thread: SetSyncSource with a new clock over the one the graph
//   thread chose, most of them poisoned (testing::PoisonedClock: the memory
//   goes with the last Release, which the filter's is, so a use of a clock the
//   filter let go faults and counts as a crash);
// - the statistics thread: GetStats and GetStatParam, as a monitor reads them
//   while the stream runs.
// The run goes in rounds; after each, the graph thread stops the filter, the
// others come to rest, and the rig checks that every sample is back, then
// settles: it pauses, delivers a last stream, runs and waits for its one
// EC_COMPLETE. The last settle of all renderers happens at once and is timed
// against the sample's stop time. Checks run after each operation too; every
// failure goes to the figures with a line naming the renderer, the thread,
// the operation and the seed.
//
// Created and torn down on the main thread's call of Create and by the graph
// thread at the end of Run; the watchdog reads the journals from its own thread.
//
// One file per job: stress_rig.cpp builds the graph, tears it down and
// reports failures; stress_threads.cpp runs the threads and their rounds;
// stress_graph_ops.cpp, stress_queries.cpp, stress_upstream.cpp and
// stress_side_ops.cpp hold each thread's operations.
class StressRig {
 public:
  StressRig(ULONG index, const RigContext& context);
  ~StressRig();
  StressRig(const StressRig&) = delete;
  StressRig& operator=(const StressRig&) = delete;

  HRESULT Create();
  // Starts the graph thread, which starts the other two and ends when the
  // rig's operations are done and the rig is torn down.
  HRESULT Start();
  HANDLE GraphThread() const { return graphThread; }

  // The longest call under way on any of the rig's threads, in milliseconds,
  // and the journal of that thread.
  DWORD LongestBusy(DWORD nowMs, OpJournal** journal);
  void PrintJournals(HANDLE out);
  ULONG Index() const { return index; }

 private:
  enum class Order : LONG { kRandom, kSettle, kExit };

  // A worker thread's orders: the graph thread posts one and waits for it to
  // be carried out.
  struct Mailbox {
    SyncEvent posted{FALSE};
    SyncEvent done{TRUE};
    volatile LONG order = 0;
    ULONG budget = 0;
    HANDLE thread = nullptr;
  };

  static DWORD WINAPI GraphMain(void* self);
  static DWORD WINAPI UpstreamMain(void* self);
  static DWORD WINAPI FlushMain(void* self);
  // The clock and statistics threads: budget operations per round, paced
  // like the flushing thread's.
  static DWORD WINAPI SideMain(Mailbox* mailbox, StressRig* rig, void (StressRig::*operation)());
  static DWORD WINAPI ClockMain(void* self);
  static DWORD WINAPI StatsMain(void* self);

  void RunGraph();
  void KeepPace(ULONG done, ULONG budget);
  void Post(Mailbox* mailbox, Order order, ULONG budget);
  void AwaitDone(Mailbox* mailbox);
  Order AwaitOrder(Mailbox* mailbox, ULONG* budget);

  // The graph thread's operations.
  void GraphOperation();
  HRESULT DoStop(const char* why);
  HRESULT DoPause(const char* why);
  HRESULT DoRun(REFERENCE_TIME start, const char* why);
  void DoGetState();
  void DoSeek();
  // One query of the table kQueries (stress_queries.cpp), picked at random.
  void DoQuery();
  void DoSetSyncSource(IReferenceClock* clock, const char* why);
  void DoLeaveAndRejoin();
  REFERENCE_TIME ChooseStreamStart();
  void CheckAfterStop(const char* where);
  void CheckAtRest(const char* where);
  void Settle(REFERENCE_TIME lead, bool timed);
  void Teardown();

  // DoQuery's rows: each makes one call and answers its code; a check of the
  // answer that fails names itself in *failedCheck.
  struct Query;
  static const Query kQueries[];
  HRESULT QueryCurrentPosition(const char** failedCheck);
  HRESULT QueryPositions(const char** failedCheck);
  HRESULT QueryDuration(const char** failedCheck);
  HRESULT QueryStopPosition(const char** failedCheck);
  HRESULT QueryRate(const char** failedCheck);
  HRESULT QueryZeroRate(const char** failedCheck);
  HRESULT QueryConvertTimeFormat(const char** failedCheck);
  HRESULT QueryMediaPosition(const char** failedCheck);
  HRESULT QuerySyncSource(const char** failedCheck);
  HRESULT QueryFilterInfo(const char** failedCheck);
  HRESULT QueryPins(const char** failedCheck);

  // The upstream thread's operations.
  void UpstreamOperation();
  void NoticeNewStream();
  HRESULT DeliverOne(REFERENCE_TIME start, REFERENCE_TIME stop, int timesKind, int typeKind,
                     bool discontinuity, const char* what);
  HRESULT TakeBuffer(IMediaSample** sample);
  void DoReceiveMultiple();
  HRESULT DoEndOfStream();
  void RunSettleScript();

  // The flushing thread's operation.
  void FlushOperation();
  bool CalmStreamOver();
  HRESULT FlushPair(OpJournal* journal, DWORD holdMs);

  // The clock thread's operation.
  void ClockOperation();
  // The statistics thread's operation.
  void StatsOperation();

  // Failure reports.
  void Unexpected(OpJournal* journal, HRESULT result);
  void Failed(std::atomic<long>* figure, long count, OpJournal* journal, const char* format, ...);

  void Count() { ++context.figures->operations; }

  const ULONG index;
  const RigContext context;
  SeededRandom graphRandom;
  SeededRandom upstreamRandom;
  SeededRandom flushRandom;
  SeededRandom clockRandom;
  SeededRandom statsRandom;
  OpJournal graphJournal{"graph"};
  OpJournal upstreamJournal{"upstream"};
  OpJournal flushJournal{"flushing"};
  OpJournal clockJournal{"clock"};
  OpJournal statsJournal{"statistics"};

  Microsoft::WRL::ComPtr<IBaseFilter> filter;
  Microsoft::WRL::ComPtr<IPin> inputPin;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking;
  Microsoft::WRL::ComPtr<IMediaPosition> position;
  Microsoft::WRL::ComPtr<ITacemoRendererStats> stats;
  Microsoft::WRL::ComPtr<IAMAudioRendererStats> audioStats;
  Microsoft::WRL::ComPtr<EventLedger> ledger;
  testing::PcmType pcm{48000, 2, 16};
  Microsoft::WRL::ComPtr<FakeOutputPin> upstream;
  Microsoft::WRL::ComPtr<FakeAllocator> allocator;

  HANDLE graphThread = nullptr;
  Mailbox upstreamBox;
  Mailbox flushBox;
  Mailbox clockBox;
  Mailbox statsBox;

  // The graph thread's view; it alone changes the filter's state and clock.
  FILTER_STATE expectedState = State_Stopped;
  // The clock chosen by the graph thread, one of the context's two or none;
  // the filter's may be a poisoned clock over it, set by the clock thread.
  // Written under clockGate, exclusive; the clock thread reads it there too.
  IReferenceClock* expectedClock = nullptr;  // not owned
  bool inGraph = true;
  long doubledSeen = 0;
  long afterLeaveReported = 0;

  // Between the threads.
  volatile LONGLONG streamPosition = 0;  // the upstream's next start time
  volatile LONG streamGeneration = 0;    // bumped by a flush, a seek or a stop
  volatile LONGLONG seekTarget = 0;      // where the next stream starts after a seek
  volatile LONG seekGeneration = 0;
  volatile LONG upstreamProgress = 0;            // operations done in this round
  ULONG roundUpstreamBudget = 0;                 // written before the round is posted
  bool calmRound = false;                        // chosen before the round is posted
  volatile LONG endOfStreamAcceptedMs = 0;       // when the stream's end was taken, or 0
  volatile LONGLONG runStart = 0;                // the latest Run's stream start
  IReferenceClock* volatile runClock = nullptr;  // and the clock it ran on; not owned
  // Held by the upstream thread while it asks the allocator for buffers. A
  // source's own Stop, which a graph calls after the renderer's and before any
  // pause, waits for its thread to leave the allocator; the platform's
  // allocator faults on a GetBuffer that waits across a Decommit and the next
  // Commit, so the graph thread waits here after each Stop as the source would.
  SRWLOCK allocatorGate = SRWLOCK_INIT;
  // Taken by the teardown while it lets the allocator go, so that a report
  // from another thread does not read it as it is freed.
  SRWLOCK allocatorRelease = SRWLOCK_INIT;
  // Keeps each SetSyncSource and the graph thread's GetSyncSource check in
  // step with expectedClock: exclusive to set, shared to check.
  SRWLOCK clockGate = SRWLOCK_INIT;
  // The upstream thread's own.
  LONG seenGeneration = 0;
  LONG seenSeek = 0;
  bool endOfStreamSent = false;
  // The last settle's stream, written by the graph thread before posting it.
  REFERENCE_TIME settleLead = 0;
  HRESULT settleResults[3] = {};
};

}  // namespace tacemo::stress
