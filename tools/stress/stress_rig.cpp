// The rig itself: the graph it builds, its teardown, and its failure reports.
#include "stress_rig.h"

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "object/result.h"
#include "stress_rig_shared.h"

namespace tacemo::stress {

using Microsoft::WRL::ComPtr;

// Builds one renderer with a fake graph around it, starts the threads that drive it, and at the
// end takes it all apart while counting what was not given back. Create must succeed before Start,
// and Teardown comes last, as it drops the references the other methods work with. Failures go
// through Failed, which adds to figures shared by the rigs and names the operation last written to
// the given journal. Each rig draws from random streams of its own: rig 1 has 3, 4, 5, 0x10002 and
// 0x10003.
StressRig::StressRig(ULONG rigIndex, const RigContext& rigContext)
    : index(rigIndex),
      context(rigContext),
      graphRandom(rigContext.options->seed, rigIndex * 3 + 0),
      upstreamRandom(rigContext.options->seed, rigIndex * 3 + 1),
      flushRandom(rigContext.options->seed, rigIndex * 3 + 2),
      // Streams of their own, after every renderer's first three, so that
      // those stay as they were for a given seed.
      clockRandom(rigContext.options->seed, 0x10000 + rigIndex * 2 + 0),
      statsRandom(rigContext.options->seed, 0x10000 + rigIndex * 2 + 1) {}

// Only closes the handles and does not wait for the threads, so they must have finished with the
// rig by now. Handles are null for threads that a failed Start never created.
StressRig::~StressRig() {
  for (HANDLE thread :
       {graphThread, upstreamBox.thread, flushBox.thread, clockBox.thread, statsBox.thread}) {
    if (thread) CloseHandle(thread);
  }
}

// Stops at the first failure and leaves the members built so far in place for their smart pointers
// to release.
HRESULT StressRig::Create() {
  RETURN_IF_FAILED(context.module->CreateRenderer(&filter));
  RETURN_IF_FAILED(EventLedger::Create(&ledger));
  ledger->SetFilter(filter.Get());
  // The ledger is told before the filter can reach it. Leaving goes the other way round: the
  // filter leaves first, then Left() is called.
  ledger->Joined();
  RETURN_IF_FAILED(filter->JoinFilterGraph(ledger.Get(), L"Velostra Tacemo"));
  RETURN_IF_FAILED(filter->FindPin(L"In", &inputPin));
  RETURN_IF_FAILED(filter.As(&seeking));
  RETURN_IF_FAILED(filter.As(&position));
  RETURN_IF_FAILED(filter.As(&stats));
  RETURN_IF_FAILED(filter->QueryInterface(IID_IAMAudioRendererStats,
                                          reinterpret_cast<void**>(audioStats.GetAddressOf())));
  upstream = testing::MakeDouble<FakeOutputPin>();
  if (!upstream) return E_OUTOFMEMORY;
  // A source of ten minutes that keeps the positions it is given, with no
  // IMediaPosition, and no call log, which would grow for the whole run.
  constexpr REFERENCE_TIME kDuration = 600 * 1000 * kMs;
  upstream->SetDuration(kDuration);
  upstream->SetStopPosition(kDuration);
  upstream->SetAvailable(0, kDuration);
  upstream->StorePositions(true);
  upstream->OfferPosition(false);
  upstream->KeepCallLog(false);
  // The upstream pin connects as usual; then it announces the counting
  // allocator as its own choice, which the renderer commits and decommits.
  testing::AllocatorRequest request;
  request.buffers = 1;
  request.commit = false;
  RETURN_IF_FAILED(upstream->ConnectWithAllocator(inputPin.Get(), *pcm.Get(), request));
  RETURN_IF_FAILED(FakeAllocator::OverPlatform(&allocator));
  // Four buffers: the renderer holds one while ReceiveMultiple has three out.
  ALLOCATOR_PROPERTIES wanted = {4, testing::PcmBytes(pcm.Format(), 20 * kMs), 1, 0};
  ALLOCATOR_PROPERTIES actual = {};
  RETURN_IF_FAILED(allocator->SetProperties(&wanted, &actual));
  ComPtr<IMemInputPin> input;
  RETURN_IF_FAILED(inputPin.As(&input));
  // FALSE means that the samples are not read-only, so the renderer may write to their buffers.
  RETURN_IF_FAILED(input->NotifyAllocator(allocator.Get(), FALSE));
  // Set without clockGate, since the clock thread does not exist before Start. expectedClock must
  // follow each successful change, because QuerySyncSource compares against it.
  RETURN_IF_FAILED(filter->SetSyncSource(context.firstClock));
  expectedClock = context.firstClock;
  ledger->Linger(kRandomLingerMs, kTimerLingerMs);
  return S_OK;
}

// The graph thread is created last because its operations hand work to the others: Settle, for
// one, posts to upstreamBox and waits for the answer. On a failure the threads already created
// keep running, with their handles in their boxes.
HRESULT StressRig::Start() {
  // The flag makes the size the address space reserved for the stack; without it, that much would
  // be committed for each thread.
  upstreamBox.thread = CreateThread(nullptr, kThreadStackBytes, UpstreamMain, this,
                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!upstreamBox.thread) return LastErrorResult();
  flushBox.thread = CreateThread(nullptr, kThreadStackBytes, FlushMain, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!flushBox.thread) return LastErrorResult();
  clockBox.thread = CreateThread(nullptr, kThreadStackBytes, ClockMain, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!clockBox.thread) return LastErrorResult();
  statsBox.thread = CreateThread(nullptr, kThreadStackBytes, StatsMain, this,
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!statsBox.thread) return LastErrorResult();
  graphThread = CreateThread(nullptr, kThreadStackBytes, GraphMain, this,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return graphThread ? S_OK : LastErrorResult();
}

DWORD StressRig::LongestBusy(DWORD nowMs, OpJournal** journal) {
  DWORD longest = 0;
  for (OpJournal* candidate :
       {&graphJournal, &upstreamJournal, &flushJournal, &clockJournal, &statsJournal}) {
    const DWORD busy = candidate->BusyFor(nowMs);
    // With >= the first candidate is taken even when it is busy for 0 ms, so *journal is always
    // set. A tie goes to the later one: 0, 40, 40, 0, 0 gives 40 and the flush journal.
    if (busy >= longest) {
      longest = busy;
      *journal = candidate;
    }
  }
  return longest;
}

void StressRig::PrintJournals(HANDLE out) {
  // The watchdog and the crash report call this from other threads, perhaps
  // while this rig's teardown releases the allocator, or from inside it.
  SampleCounts counts = {};
  // Tries instead of waiting: Teardown holds this lock exclusively during the last release, and a
  // caller inside that release would wait for itself forever. If the lock is not free, the sample
  // counts are printed as zeros.
  if (TryAcquireSRWLockShared(&allocatorRelease)) {
    if (allocator) counts = allocator->Counts();
    ReleaseSRWLockShared(&allocatorRelease);
  }
  WriteLine(out, "renderer %lu: expected %s, in graph %s; samples taken %ld, back %ld, out %ld",
            index, StateName(expectedState), inGraph ? "yes" : "no", counts.taken, counts.returned,
            counts.out);
  graphJournal.Print(out);
  upstreamJournal.Print(out);
  flushJournal.Print(out);
  clockJournal.Print(out);
  statsJournal.Print(out);
}

// Reports -------------------------------------------------------------------

void StressRig::Unexpected(OpJournal* journal, HRESULT result) {
  Failed(&context.figures->unexpectedResults, 1, journal, "answered 0x%08lX",
         static_cast<unsigned long>(result));
}

void StressRig::Failed(std::atomic<long>* figure, long count, OpJournal* journal,
                       const char* format, ...) {
  // Callers can pass a difference or a 0-or-1 flag without testing it first; nothing new means no
  // report.
  if (count <= 0) return;
  // The figure grows by the whole count even when the limits below suppress the line, so the
  // totals stay complete.
  const long before = figure->fetch_add(count);
  static volatile LONG printed = 0;
  // The first limit looks at the figure's total, not at lines printed, so one report with a large
  // count can use it up. The second allows 200 lines for the whole process. A report stopped by
  // the first limit does not use up one of the 200, as the increment is then skipped.
  if (before >= kReportsPerRig * static_cast<long>(context.options->graphs) ||
      InterlockedIncrement(&printed) > 200) {
    return;
  }
  char detail[256];
  va_list arguments;
  va_start(arguments, format);
  // Cuts a longer message to 255 characters and always terminates it.
  vsnprintf(detail, sizeof(detail), format, arguments);
  va_end(arguments);
  char operation[OpJournal::kTextSize];
  // This is the journal's latest operation, so a failure must be reported before the next Begin on
  // the same journal, or it is pinned on the wrong call.
  journal->LastText(operation, sizeof(operation));
  WriteLine(StandardOutput(), "FAIL renderer %lu, %s thread, operation #%ld %s (seed %llu): %s",
            index, journal->Name(), journal->Finished(), operation, context.options->seed, detail);
}

// Runs on the graph journal in a fixed order: stop, disconnect, leave the graph, read the ledger,
// then release. Each object's count is read just before its own last reference goes.
void StressRig::Teardown() {
  DoStop("to tear down");
  graphJournal.Begin("Disconnect both pins");
  // Must follow the stop, since DirectShow pins refuse to disconnect while their filter is not
  // stopped.
  HRESULT result = upstream->DisconnectBoth();
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
  graphJournal.Begin("JoinFilterGraph(null) to tear down");
  result = filter->JoinFilterGraph(nullptr, nullptr);
  ledger->Left();
  inGraph = false;
  graphJournal.End(result);

  const LedgerCounts events = ledger->Counts();
  context.figures->completes += events.completes;
  context.figures->timerCompletes += events.fromOtherThreads;
  context.figures->aborts += events.aborts;
  Failed(&context.figures->extraCompletes, events.doubledCompletes, &graphJournal,
         "%ld EC_COMPLETE beyond one per stream", events.doubledCompletes);
  Failed(&context.figures->extraCompletes, events.completesNotRunning, &graphJournal,
         "%ld EC_COMPLETE while not running", events.completesNotRunning);
  // DoLeaveAndRejoin has already reported part of this total: with 3 events in all and 2 reported,
  // 1 is added here.
  Failed(&context.figures->eventsAfterLeave, events.afterLeave - afterLeaveReported, &graphJournal,
         "%ld event(s) posted or under way after the filter left the graph",
         events.afterLeave - afterLeaveReported);
  Failed(&context.figures->failedChecks, events.wrongSender, &graphJournal,
         "%ld EC_COMPLETE not naming the filter", events.wrongSender);

  // The last references: the filter must go with them, and give back the
  // allocator, the clock and the upstream pin.
  graphJournal.Begin("release the filter");
  // These pointers also hold the filter, so they have to go before the count is read below.
  seeking.Reset();
  position.Reset();
  stats.Reset();
  audioStats.Reset();
  inputPin.Reset();
  // Detach empties the smart pointer without releasing, so the explicit Release is the last one
  // and its return value is the number of references left.
  const ULONG filterLeft = filter.Detach()->Release();
  graphJournal.End(filterLeft == 0 ? S_OK : S_FALSE);
  // Counts objects, not references: a filter left with 3 references adds 1, and the message gives
  // the 3.
  Failed(&context.figures->leakedObjects, filterLeft ? 1 : 0, &graphJournal,
         "the filter kept %lu reference(s) after the last release", filterLeft);

  // Read after the filter's release, so samples it gave back on the way out are not counted as
  // lost, and before the allocator is detached.
  const SampleCounts counts = allocator->Counts();
  context.figures->samplesTaken += counts.taken;
  Failed(&context.figures->lostSamples, counts.out, &graphJournal, "%ld sample(s) never came back",
         counts.out);
  Failed(&context.figures->doubledSamples, counts.doubled - doubledSeen, &graphJournal,
         "%ld sample release(s) after the last", counts.doubled - doubledSeen);
  // Covers both the detach and the release, so PrintJournals either reads a live allocator, finds
  // the pointer null, or fails to get the lock.
  AcquireSRWLockExclusive(&allocatorRelease);
  const ULONG allocatorLeft = allocator.Detach()->Release();
  ReleaseSRWLockExclusive(&allocatorRelease);
  Failed(&context.figures->leakedObjects, allocatorLeft ? 1 : 0, &graphJournal,
         "the allocator kept %lu reference(s)", allocatorLeft);
  // Checked after the filter and the allocator have gone, so a reference the filter gave back in
  // its release no longer shows in the count.
  const ULONG upstreamLeft = upstream.Detach()->Release();
  Failed(&context.figures->leakedObjects, upstreamLeft ? 1 : 0, &graphJournal,
         "the upstream pin kept %lu reference(s)", upstreamLeft);
  const ULONG ledgerLeft = ledger.Detach()->Release();
  Failed(&context.figures->leakedObjects, ledgerLeft ? 1 : 0, &graphJournal,
         "the graph kept %lu reference(s)", ledgerLeft);
}

}  // namespace tacemo::stress
