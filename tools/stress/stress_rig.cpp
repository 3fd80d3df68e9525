#include "stress_rig.h"

#include <control.h>
#include <evcode.h>
#include <objbase.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "doubles/poisoned_clock.h"
#include "object/com_uuids.h"
#include "object/result.h"

namespace tacemo::stress {
namespace {

using Microsoft::WRL::ComPtr;

constexpr REFERENCE_TIME kMs = 10000;
// Operations per round over the three threads; each round ends at rest.
constexpr ULONG kRoundOperations = 300;
// A round's settle completes this far after its end of stream: more than the
// 50 ms under which the renderer posts at once, so a timer is armed.
constexpr REFERENCE_TIME kRoundSettleLead = 120 * kMs;
// The last settle of every renderer, all at once, well beyond the platform's
// 16 one-shot timers.
constexpr REFERENCE_TIME kFinalSettleLead = 600 * kMs;
// EC_COMPLETE may come this much before the last stop time: the renderer posts
// at once under 50 ms, and the clock and timers step by about 1 ms.
constexpr REFERENCE_TIME kAllowedEarly = 52 * kMs;
// What one failing renderer prints at most, so the figures stay readable.
constexpr long kReportsPerRig = 12;
constexpr SIZE_T kThreadStackBytes = 256 * 1024;
// How long each EC_COMPLETE stays in the sink's Notify while operations run,
// as a graph busy with its own lock keeps it: a renderer that lets a state
// change or JoinFilterGraph overtake a Notify under way is caught. Longer for
// the timer's thread, whose EC_COMPLETE races with everything the driving
// threads do.
constexpr DWORD kRandomLingerMs = 3;
constexpr DWORD kTimerLingerMs = 20;
// How long after end of stream a calm round starts its stream again: past the
// longest last sample, so the timer's EC_COMPLETE has come.
constexpr DWORD kCalmLoopMs = 300;
// The longest a graph or flushing operation waits for the upstream thread to
// catch up (KeepPace).
constexpr int kPaceWaitMs = 40;
// The clock and statistics threads' operations per round, as a share of the
// round's; they come on top and are not counted as operations.
constexpr ULONG kClockSwapsPercent = 30;
constexpr ULONG kStatsReadsPercent = 30;

// How the upstream thread stamps a sample.
enum TimesKind {
  kTimesNormal,
  kTimesOverlapping,
  kTimesInverted,
  kTimesNone,
  kTimesStartOnly,
  kTimesEqual,
  kTimesFarPast,
  kTimesFarFuture,
  kTimesExtreme,
  kTimesKinds
};
const ULONG kTimesWeights[kTimesKinds] = {70, 7, 5, 5, 3, 3, 3, 2, 2};
const char* const kTimesNames[kTimesKinds] = {"normal",   "overlapping", "inverted",
                                              "none",     "start-only",  "equal",
                                              "far-past", "far-future",  "extreme"};

enum TypeKind { kTypeSame, kTypeAccepted, kTypeRefused, kTypeKinds };
const ULONG kTypeWeights[kTypeKinds] = {970, 20, 10};

// What a sample's Receive may answer: rendered or dropped quietly (S_OK),
// refused by the pin's checks (E_FAIL: stopped, flushing, run-time error, a
// refused type), or one sample too many (E_UNEXPECTED: after end of stream).
bool IsReceiveResult(HRESULT result) {
  return result == S_OK || result == E_FAIL || result == E_UNEXPECTED;
}

// How the platform's allocator refuses a buffer once the renderer has
// decommitted it: at once, or, for a GetBuffer already waiting, with a time-out.
bool IsBufferRefusal(HRESULT result) {
  return result == VFW_E_NOT_COMMITTED || result == VFW_E_TIMEOUT;
}

bool IsEndOfStreamResult(HRESULT result) {
  return result == S_OK || result == S_FALSE || result == VFW_E_WRONG_STATE ||
         result == VFW_E_RUNTIME_ERROR;
}

const char* StateName(FILTER_STATE state) {
  switch (state) {
    case State_Stopped:
      return "stopped";
    case State_Paused:
      return "paused";
    case State_Running:
      return "running";
  }
  return "?";
}

REFERENCE_TIME ClockNow(IReferenceClock* clock) {
  REFERENCE_TIME now = 0;
  if (clock) clock->GetTime(&now);
  return now;
}

// A type no audio renderer takes.
AM_MEDIA_TYPE RefusedType() {
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_RGB24;
  type.formattype = GUID_NULL;
  return type;
}

}  // namespace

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

StressRig::~StressRig() {
  for (HANDLE thread :
       {graphThread, upstreamBox.thread, flushBox.thread, clockBox.thread, statsBox.thread}) {
    if (thread) CloseHandle(thread);
  }
}

HRESULT StressRig::Create() {
  RETURN_IF_FAILED(context.module->CreateRenderer(&filter));
  RETURN_IF_FAILED(EventLedger::Create(&ledger));
  ledger->SetFilter(filter.Get());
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
  RETURN_IF_FAILED(input->NotifyAllocator(allocator.Get(), FALSE));
  RETURN_IF_FAILED(filter->SetSyncSource(context.firstClock));
  expectedClock = context.firstClock;
  ledger->Linger(kRandomLingerMs, kTimerLingerMs);
  return S_OK;
}

HRESULT StressRig::Start() {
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
  if (count <= 0) return;
  const long before = figure->fetch_add(count);
  static volatile LONG printed = 0;
  if (before >= kReportsPerRig * static_cast<long>(context.options->graphs) ||
      InterlockedIncrement(&printed) > 200) {
    return;
  }
  char detail[256];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(detail, sizeof(detail), format, arguments);
  va_end(arguments);
  char operation[OpJournal::kTextSize];
  journal->LastText(operation, sizeof(operation));
  WriteLine(StandardOutput(), "FAIL renderer %lu, %s thread, operation #%ld %s (seed %llu): %s",
            index, journal->Name(), journal->Finished(), operation, context.options->seed, detail);
}

// Threads -------------------------------------------------------------------

DWORD WINAPI StressRig::GraphMain(void* self) {
  static_cast<StressRig*>(self)->ledger->DrivenBy(GetCurrentThreadId());
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<StressRig*>(self)->RunGraph();
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

DWORD WINAPI StressRig::UpstreamMain(void* self) {
  auto* rig = static_cast<StressRig*>(self);
  rig->ledger->DrivenBy(GetCurrentThreadId());
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    ULONG budget = 0;
    const Order order = rig->AwaitOrder(&rig->upstreamBox, &budget);
    if (order == Order::kExit) break;
    if (order == Order::kRandom) {
      for (ULONG i = 0; i < budget; ++i) {
        rig->UpstreamOperation();
        InterlockedIncrement(&rig->upstreamProgress);
      }
    } else {
      rig->RunSettleScript();
    }
    rig->upstreamBox.done.Set();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

DWORD WINAPI StressRig::FlushMain(void* self) {
  auto* rig = static_cast<StressRig*>(self);
  rig->ledger->DrivenBy(GetCurrentThreadId());
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    ULONG budget = 0;
    const Order order = rig->AwaitOrder(&rig->flushBox, &budget);
    if (order == Order::kExit) break;
    for (ULONG i = 0; i < budget; ++i) {
      rig->KeepPace(i, budget);
      rig->FlushOperation();
    }
    rig->flushBox.done.Set();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

DWORD WINAPI StressRig::SideMain(Mailbox* mailbox, StressRig* rig, void (StressRig::*operation)()) {
  rig->ledger->DrivenBy(GetCurrentThreadId());
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (;;) {
    ULONG budget = 0;
    if (rig->AwaitOrder(mailbox, &budget) == Order::kExit) break;
    for (ULONG i = 0; i < budget; ++i) {
      rig->KeepPace(i, budget);
      (rig->*operation)();
    }
    mailbox->done.Set();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

DWORD WINAPI StressRig::ClockMain(void* self) {
  auto* rig = static_cast<StressRig*>(self);
  return SideMain(&rig->clockBox, rig, &StressRig::ClockOperation);
}

DWORD WINAPI StressRig::StatsMain(void* self) {
  auto* rig = static_cast<StressRig*>(self);
  return SideMain(&rig->statsBox, rig, &StressRig::StatsOperation);
}

// The upstream thread's operations take longest (a sample waits for its
// time); the other two spread theirs over the same stretch, so that all three
// overlap for the whole round. A wait ends after a while all the same: the
// upstream thread may be held until this thread acts.
void StressRig::KeepPace(ULONG done, ULONG budget) {
  if (budget == 0 || roundUpstreamBudget == 0) return;
  for (int waited = 0; waited < kPaceWaitMs; ++waited) {
    const ULONGLONG upstreamShare =
        static_cast<ULONGLONG>(upstreamProgress) * budget;  // compared without division
    if (upstreamShare >= static_cast<ULONGLONG>(done) * roundUpstreamBudget) return;
    Sleep(1);
  }
}

void StressRig::Post(Mailbox* mailbox, Order order, ULONG budget) {
  mailbox->done.Reset();
  mailbox->budget = budget;
  InterlockedExchange(&mailbox->order, static_cast<LONG>(order));
  mailbox->posted.Set();
}

void StressRig::AwaitDone(Mailbox* mailbox) {
  // No limit here: a worker stuck in a call is the watchdog's to report.
  WaitForSingleObject(mailbox->done.Handle(), INFINITE);
}

StressRig::Order StressRig::AwaitOrder(Mailbox* mailbox, ULONG* budget) {
  WaitForSingleObject(mailbox->posted.Handle(), INFINITE);
  *budget = mailbox->budget;
  return static_cast<Order>(mailbox->order);
}

void StressRig::RunGraph() {
  const ULONG total = context.options->operations;
  ULONG done = 0;
  ULONG round = 0;
  while (done < total) {
    const ULONG thisRound = total - done < kRoundOperations ? total - done : kRoundOperations;
    const ULONG graphOps = thisRound * 35 / 100;
    const ULONG flushOps = thisRound * 20 / 100;
    const ULONG upstreamOps = thisRound - graphOps - flushOps;
    InterlockedExchange(&upstreamProgress, 0);
    roundUpstreamBudget = upstreamOps;
    calmRound = graphRandom.Percent(35);
    Post(&upstreamBox, Order::kRandom, upstreamOps);
    Post(&flushBox, Order::kRandom, flushOps);
    // Beyond the round's operations: these change nothing the others expect.
    Post(&clockBox, Order::kRandom, thisRound * kClockSwapsPercent / 100);
    Post(&statsBox, Order::kRandom, thisRound * kStatsReadsPercent / 100);
    for (ULONG i = 0; i < graphOps; ++i) {
      KeepPace(i, graphOps);
      if (calmRound && i == 0) {
        DoRun(ChooseStreamStart(), "to play a calm round");
        Count();
        continue;
      }
      GraphOperation();
    }
    // A stop releases an upstream thread held by a pause or a distant sample;
    // after it every sample is refused at once, so the others finish soon.
    DoStop("end of round");
    AwaitDone(&upstreamBox);
    AwaitDone(&flushBox);
    AwaitDone(&clockBox);
    AwaitDone(&statsBox);
    char where[48];
    snprintf(where, sizeof(where), "at rest after round %lu", round);
    CheckAtRest(where);
    Settle(kRoundSettleLead, false);
    done += thisRound;
    ++round;
    if (context.options->verbose) {
      WriteLine(StandardOutput(), "renderer %lu: round %lu done (%lu of %lu operations)", index,
                round, done, total);
    }
  }
  context.finalSettle->ArriveAndWait();
  Settle(kFinalSettleLead, true);
  Teardown();
  Post(&upstreamBox, Order::kExit, 0);
  Post(&flushBox, Order::kExit, 0);
  Post(&clockBox, Order::kExit, 0);
  Post(&statsBox, Order::kExit, 0);
  for (HANDLE thread : {upstreamBox.thread, flushBox.thread, clockBox.thread, statsBox.thread}) {
    WaitForSingleObject(thread, INFINITE);
  }
}

// The graph thread -----------------------------------------------------------

void StressRig::GraphOperation() {
  enum { kStop, kPause, kRun, kGetState, kSeek, kQuery, kClock, kLeave, kIdle, kKinds };
  static const ULONG kWeights[kKinds] = {12, 14, 18, 14, 8, 14, 6, 3, 4};
  // A calm round plays its streams out: no state change, seek or flush, so
  // that end of stream falls due on the timer, whose EC_COMPLETE then races
  // with what remains (queries, clock changes, leaving the graph).
  static const ULONG kCalmWeights[kKinds] = {0, 0, 0, 20, 0, 20, 2, 5, 20};
  switch (graphRandom.Pick(calmRound ? kCalmWeights : kWeights, kKinds)) {
    case kStop:
      DoStop("");
      break;
    case kPause:
      DoPause("");
      break;
    case kRun:
      DoRun(ChooseStreamStart(), "");
      break;
    case kGetState:
      DoGetState();
      break;
    case kSeek:
      DoSeek();
      break;
    case kQuery:
      DoQuery();
      break;
    case kClock: {
      const ULONG pick = graphRandom.Below(5);
      DoSetSyncSource(pick < 2 ? context.firstClock : pick < 4 ? context.secondClock : nullptr, "");
      break;
    }
    case kLeave:
      DoLeaveAndRejoin();
      break;
    default: {
      const DWORD ms = graphRandom.Below(8);
      graphJournal.Begin("Sleep(%lu)", ms);
      Sleep(ms);
      graphJournal.End(S_OK);
      break;
    }
  }
  Count();
}

HRESULT StressRig::DoStop(const char* why) {
  graphJournal.Begin("Stop() %s", why);
  const HRESULT result = filter->Stop();
  graphJournal.End(result);
  // The source stops: its thread, released from GetBuffer by the decommit, leaves the allocator.
  graphJournal.Begin("Stop(): upstream leaves the allocator");
  AcquireSRWLockExclusive(&allocatorGate);
  ReleaseSRWLockExclusive(&allocatorGate);
  graphJournal.End(S_OK);
  ledger->StopRunning();
  InterlockedIncrement(&streamGeneration);
  expectedState = State_Stopped;
  if (result != S_OK) Unexpected(&graphJournal, result);
  CheckAfterStop("after Stop");
  return result;
}

HRESULT StressRig::DoPause(const char* why) {
  graphJournal.Begin("Pause() %s from %s", why, StateName(expectedState));
  const HRESULT result = filter->Pause();
  graphJournal.End(result);
  ledger->StopRunning();
  expectedState = State_Paused;
  if (result != S_OK && result != S_FALSE) Unexpected(&graphJournal, result);
  if (context.aloneInProcess && RaisedPeriods() != 0) {
    Failed(&context.figures->periodImbalance, 1, &graphJournal,
           "timer resolution still raised %ld time(s) after a pause", RaisedPeriods());
  }
  return result;
}

HRESULT StressRig::DoRun(REFERENCE_TIME start, const char* why) {
  if (expectedState != State_Running) ledger->BeginRun();
  graphJournal.Begin("Run(%lld) %s from %s, clock %s", start, why, StateName(expectedState),
                     expectedClock ? "set" : "none");
  InterlockedExchange64(&runStart, start);
  InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&runClock), expectedClock);
  const HRESULT result = filter->Run(start);
  graphJournal.End(result);
  expectedState = State_Running;
  if (result != S_OK) Unexpected(&graphJournal, result);
  if (context.aloneInProcess && RaisedPeriods() != 1) {
    Failed(&context.figures->periodImbalance, 1, &graphJournal,
           "timer resolution raised %ld time(s) while running", RaisedPeriods());
  }
  return result;
}

// A stream start that makes the upstream's next sample due a little before or
// after now, as a graph that runs again after a pause would choose.
REFERENCE_TIME StressRig::ChooseStreamStart() {
  const REFERENCE_TIME jitter = graphRandom.Between(-20 * kMs, 30 * kMs);
  if (!expectedClock) return jitter;
  return ClockNow(expectedClock) - streamPosition + jitter;
}

void StressRig::DoGetState() {
  static const DWORD kTimeouts[] = {0, 1, 5, 20};
  const DWORD timeoutMs = kTimeouts[graphRandom.Below(4)];
  FILTER_STATE state = State_Stopped;
  graphJournal.Begin("GetState(%lu) expecting %s", timeoutMs, StateName(expectedState));
  const HRESULT result = filter->GetState(timeoutMs, &state);
  graphJournal.End(result);
  if (result != S_OK && result != VFW_S_STATE_INTERMEDIATE) {
    Unexpected(&graphJournal, result);
  } else if (state != expectedState) {
    Failed(&context.figures->failedChecks, 1, &graphJournal, "GetState gave %s, not %s",
           StateName(state), StateName(expectedState));
  } else if (state == State_Stopped && result != S_OK) {
    Failed(&context.figures->failedChecks, 1, &graphJournal,
           "a stopped filter reported an intermediate state");
  }
}

// A seek as a graph makes one: a running graph pauses, the source takes the
// new position, flushes downstream and starts a new segment; then the graph
// runs again with a stream start for the new position.
void StressRig::DoSeek() {
  const bool wasRunning = expectedState == State_Running;
  if (wasRunning) DoPause("for a seek");
  LONGLONG target = graphRandom.Between(0, 20000) * kMs;
  graphJournal.Begin("SetPositions(%lld, absolute)", target);
  HRESULT result = seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr,
                                         AM_SEEKING_NoPositioning);
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
  if (FlushPair(&graphJournal, 0) == S_OK) {
    InterlockedExchange64(&seekTarget, target);
    InterlockedIncrement(&seekGeneration);
    InterlockedExchange64(&streamPosition, target);
  }
  if (wasRunning) DoRun(ChooseStreamStart(), "after a seek");
}

void StressRig::DoQuery() {
  enum {
    kCurrent,
    kPositions,
    kDuration,
    kStop,
    kRate,
    kZeroRate,
    kConvert,
    kMediaPosition,
    kSyncSource,
    kFilterInfo,
    kPinWalk,
    kKinds
  };
  const ULONG kind = graphRandom.Below(kKinds);
  HRESULT result = S_OK;
  HRESULT wanted = S_OK;
  LONGLONG first = 0;
  LONGLONG second = 0;
  switch (kind) {
    case kCurrent:
      graphJournal.Begin("IMediaSeeking::GetCurrentPosition");
      result = seeking->GetCurrentPosition(&first);
      break;
    case kPositions:
      graphJournal.Begin("IMediaSeeking::GetPositions");
      result = seeking->GetPositions(&first, &second);
      break;
    case kDuration:
      graphJournal.Begin("IMediaSeeking::GetDuration");
      result = seeking->GetDuration(&first);
      break;
    case kStop:
      graphJournal.Begin("IMediaSeeking::GetStopPosition");
      result = seeking->GetStopPosition(&first);
      break;
    case kRate: {
      graphJournal.Begin("IMediaSeeking::SetRate(1.0), GetRate");
      result = seeking->SetRate(1.0);
      double rate = 0;
      if (SUCCEEDED(result)) result = seeking->GetRate(&rate);
      break;
    }
    case kZeroRate:
      graphJournal.Begin("IMediaSeeking::SetRate(0.0)");
      result = seeking->SetRate(0.0);
      wanted = E_INVALIDARG;
      break;
    case kConvert:
      graphJournal.Begin("IMediaSeeking::ConvertTimeFormat");
      result = seeking->ConvertTimeFormat(&first, &TIME_FORMAT_MEDIA_TIME, 12345,
                                          &TIME_FORMAT_MEDIA_TIME);
      break;
    case kMediaPosition: {
      // The upstream pin offers no IMediaPosition: the renderer says so.
      graphJournal.Begin("IMediaPosition::get_CurrentPosition");
      REFTIME seconds = 0;
      result = position->get_CurrentPosition(&seconds);
      wanted = E_NOTIMPL;
      break;
    }
    case kSyncSource: {
      graphJournal.Begin("GetSyncSource");
      ComPtr<IReferenceClock> clock;
      AcquireSRWLockShared(&clockGate);
      result = filter->GetSyncSource(&clock);
      ReleaseSRWLockShared(&clockGate);
      // The clock thread's clocks stand for the one chosen.
      IReferenceClock* const chosen = clock && testing::PoisonedClock::InnerOf(clock.Get())
                                          ? testing::PoisonedClock::InnerOf(clock.Get())
                                          : clock.Get();
      if (result == S_OK && chosen != expectedClock) {
        graphJournal.End(result);
        Failed(&context.figures->failedChecks, 1, &graphJournal,
               "GetSyncSource gave another clock than the one set");
        return;
      }
      break;
    }
    case kFilterInfo: {
      graphJournal.Begin("QueryFilterInfo");
      FILTER_INFO info = {};
      result = filter->QueryFilterInfo(&info);
      const bool graphRight = inGraph ? info.pGraph == static_cast<IFilterGraph*>(ledger.Get())
                                      : info.pGraph == nullptr;
      if (info.pGraph) info.pGraph->Release();
      if (result == S_OK && !graphRight) {
        graphJournal.End(result);
        Failed(&context.figures->failedChecks, 1, &graphJournal,
               "QueryFilterInfo named the wrong graph");
        return;
      }
      break;
    }
    default: {
      graphJournal.Begin("EnumPins walk, QueryAccept, ConnectionMediaType");
      ComPtr<IEnumPins> pins;
      result = filter->EnumPins(&pins);
      if (SUCCEEDED(result)) {
        IPin* found[2] = {};
        ULONG fetched = 0;
        result = pins->Next(2, found, &fetched);
        for (ULONG i = 0; i < fetched; ++i) found[i]->Release();
        if (result == S_FALSE && fetched == 1) result = S_OK;
      }
      if (SUCCEEDED(result)) result = inputPin->QueryAccept(pcm.Get());
      if (result == S_OK) {
        AM_MEDIA_TYPE type = {};
        result = inputPin->ConnectionMediaType(&type);
        testing::FreeMediaTypeFields(&type);
      }
      break;
    }
  }
  graphJournal.End(result);
  if (result != wanted) Unexpected(&graphJournal, result);
}

void StressRig::DoSetSyncSource(IReferenceClock* clock, const char* why) {
  graphJournal.Begin("SetSyncSource(%s) %s while %s",
                     clock == context.firstClock    ? "first clock"
                     : clock == context.secondClock ? "second clock"
                                                    : "none",
                     why, StateName(expectedState));
  AcquireSRWLockExclusive(&clockGate);
  const HRESULT result = filter->SetSyncSource(clock);
  if (result == S_OK) expectedClock = clock;
  ReleaseSRWLockExclusive(&clockGate);
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
}

// The graph removes the filter and adds it again. EC_COMPLETE lingers in the
// sink (EventLedger::Linger), so a Notify racing with the removal is caught.
void StressRig::DoLeaveAndRejoin() {
  graphJournal.Begin("JoinFilterGraph(null) while %s", StateName(expectedState));
  HRESULT result = filter->JoinFilterGraph(nullptr, nullptr);
  ledger->Left();
  inGraph = false;
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
  const long afterLeave = ledger->Counts().afterLeave;
  Failed(&context.figures->eventsAfterLeave, afterLeave - afterLeaveReported, &graphJournal,
         "an event was still being delivered to the graph when JoinFilterGraph(null) returned");
  afterLeaveReported = afterLeave;
  const DWORD awayMs = graphRandom.Below(4);
  graphJournal.Begin("Sleep(%lu), JoinFilterGraph(graph)", awayMs);
  Sleep(awayMs);
  ledger->Joined();
  result = filter->JoinFilterGraph(ledger.Get(), L"Velostra Tacemo");
  inGraph = true;
  graphJournal.End(result);
  if (result != S_OK) Unexpected(&graphJournal, result);
}

// Right after a stop the renderer holds no sample: only the upstream thread
// may still have one it has not released yet, with its own reference alone.
void StressRig::CheckAfterStop(const char* where) {
  const SampleCounts counts = allocator->Counts();
  if (counts.sharedOut > 0) {
    Failed(&context.figures->lostSamples, counts.sharedOut, &graphJournal,
           "%ld sample(s) still referenced by the renderer %s", counts.sharedOut, where);
  }
  if (context.aloneInProcess && RaisedPeriods() != 0) {
    Failed(&context.figures->periodImbalance, 1, &graphJournal,
           "timer resolution still raised %ld time(s) %s", RaisedPeriods(), where);
  }
}

// Stopped, with the other threads quiet: every sample is back. Called after
// DoStop, whose CheckAfterStop has already counted what the stop left, so a
// sample the renderer kept is counted here once, as not back.
void StressRig::CheckAtRest(const char* where) {
  const SampleCounts counts = allocator->Counts();
  if (counts.out > 0) {
    Failed(&context.figures->lostSamples, counts.out, &graphJournal, "%ld sample(s) not back %s",
           counts.out, where);
  }
  if (counts.doubled > doubledSeen) {
    Failed(&context.figures->doubledSamples, counts.doubled - doubledSeen, &graphJournal,
           "%ld sample release(s) after the last %s", counts.doubled - doubledSeen, where);
    doubledSeen = counts.doubled;
  }
  if (counts.out == 0) allocator->Reclaim();
  FILTER_STATE state = State_Running;
  graphJournal.Begin("GetState(0) %s", where);
  const HRESULT result = filter->GetState(0, &state);
  graphJournal.End(result);
  if (result != S_OK || state != State_Stopped) {
    Failed(&context.figures->failedChecks, 1, &graphJournal, "GetState gave 0x%08lX, %s %s",
           static_cast<unsigned long>(result), StateName(state), where);
  }
}

// One stream from a pause to its EC_COMPLETE: a sample completes the pause,
// the filter runs, a second sample ends `lead` after its start, end of stream
// follows, and EC_COMPLETE must come once, at that stop time (when timed).
void StressRig::Settle(REFERENCE_TIME lead, bool timed) {
  ++context.figures->settles;
  DoSetSyncSource(context.firstClock, "to settle");
  ledger->Linger(0, 0);
  ledger->TimeWith(context.firstClock);
  DoPause("to settle");
  settleLead = lead;
  Post(&upstreamBox, Order::kSettle, 0);
  FILTER_STATE state = State_Stopped;
  graphJournal.Begin("GetState(10000) for the first sample");
  HRESULT result = filter->GetState(10000, &state);
  graphJournal.End(result);
  if (result != S_OK || state != State_Paused) {
    Failed(&context.figures->failedChecks, 1, &graphJournal,
           "a pause with a sample delivered did not complete (0x%08lX, %s)",
           static_cast<unsigned long>(result), StateName(state));
  }
  const REFERENCE_TIME start = ClockNow(context.firstClock) + 20 * kMs;
  DoRun(start, "to settle");
  AwaitDone(&upstreamBox);
  for (HRESULT delivered : settleResults) {
    if (delivered != S_OK) Unexpected(&upstreamJournal, delivered);
  }
  const REFERENCE_TIME due = start + 10 * kMs + lead;
  graphJournal.Begin("wait for EC_COMPLETE due at %lld", due);
  const bool completed = ledger->WaitForComplete(static_cast<DWORD>(lead / kMs) + 10000);
  graphJournal.End(completed ? S_OK : S_FALSE);
  if (!completed) {
    Failed(&context.figures->missingCompletes, 1, &graphJournal,
           "no EC_COMPLETE after end of stream (due %lld ms ahead)", lead / kMs);
  } else if (timed) {
    const REFERENCE_TIME offset = ledger->LastCompleteTime() - due;
    ++context.figures->timedCompletes;
    KeepLowest(&context.figures->earliestUs, offset / 10);
    KeepHighest(&context.figures->latestUs, offset / 10);
    if (offset < -kAllowedEarly) {
      Failed(&context.figures->earlyCompletes, 1, &graphJournal,
             "EC_COMPLETE %.1f ms before the last stop time", -offset / 10000.0);
    }
  }
  // A second one would come now, if at all.
  Sleep(20);
  ledger->TimeWith(nullptr);
  DoStop("after settling");
  CheckAtRest("after settling");
  ledger->Linger(kRandomLingerMs, kTimerLingerMs);
}

void StressRig::Teardown() {
  DoStop("to tear down");
  graphJournal.Begin("Disconnect both pins");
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
  Failed(&context.figures->eventsAfterLeave, events.afterLeave - afterLeaveReported, &graphJournal,
         "%ld event(s) posted or under way after the filter left the graph",
         events.afterLeave - afterLeaveReported);
  Failed(&context.figures->failedChecks, events.wrongSender, &graphJournal,
         "%ld EC_COMPLETE not naming the filter", events.wrongSender);

  // The last references: the filter must go with them, and give back the
  // allocator, the clock and the upstream pin.
  graphJournal.Begin("release the filter");
  seeking.Reset();
  position.Reset();
  stats.Reset();
  audioStats.Reset();
  inputPin.Reset();
  const ULONG filterLeft = filter.Detach()->Release();
  graphJournal.End(filterLeft == 0 ? S_OK : S_FALSE);
  Failed(&context.figures->leakedObjects, filterLeft ? 1 : 0, &graphJournal,
         "the filter kept %lu reference(s) after the last release", filterLeft);

  const SampleCounts counts = allocator->Counts();
  context.figures->samplesTaken += counts.taken;
  Failed(&context.figures->lostSamples, counts.out, &graphJournal, "%ld sample(s) never came back",
         counts.out);
  Failed(&context.figures->doubledSamples, counts.doubled - doubledSeen, &graphJournal,
         "%ld sample release(s) after the last", counts.doubled - doubledSeen);
  AcquireSRWLockExclusive(&allocatorRelease);
  const ULONG allocatorLeft = allocator.Detach()->Release();
  ReleaseSRWLockExclusive(&allocatorRelease);
  Failed(&context.figures->leakedObjects, allocatorLeft ? 1 : 0, &graphJournal,
         "the allocator kept %lu reference(s)", allocatorLeft);
  const ULONG upstreamLeft = upstream.Detach()->Release();
  Failed(&context.figures->leakedObjects, upstreamLeft ? 1 : 0, &graphJournal,
         "the upstream pin kept %lu reference(s)", upstreamLeft);
  const ULONG ledgerLeft = ledger.Detach()->Release();
  Failed(&context.figures->leakedObjects, ledgerLeft ? 1 : 0, &graphJournal,
         "the graph kept %lu reference(s)", ledgerLeft);
}

// The upstream thread ---------------------------------------------------------

// A flush, a seek or a stop ends the stream the upstream was sending; like a
// source, it starts over (at the seek's position, or where it was).
void StressRig::NoticeNewStream() {
  const LONG generation = streamGeneration;
  const LONG seek = seekGeneration;
  if (generation == seenGeneration && seek == seenSeek) return;
  seenGeneration = generation;
  endOfStreamSent = false;
  InterlockedExchange(&endOfStreamAcceptedMs, 0);
  if (seek != seenSeek) {
    seenSeek = seek;
    const LONGLONG target = seekTarget;
    upstreamJournal.Begin("NewSegment(%lld) after a seek", target);
    const HRESULT result = inputPin->NewSegment(target, 600 * 1000 * kMs, 1.0);
    upstreamJournal.End(result);
    if (result != S_OK) Unexpected(&upstreamJournal, result);
  }
}

void StressRig::UpstreamOperation() {
  NoticeNewStream();
  enum { kSample, kMultiple, kEndOfStream, kLastSample, kSegment, kIdle, kKinds };
  // After end of stream a source sends nothing more until a flush or a stop;
  // now and then this one does, and the renderer must refuse it.
  static const ULONG kWeights[kKinds] = {66, 6, 7, 3, 3, 5};
  static const ULONG kCalmWeights[kKinds] = {66, 6, 3, 10, 2, 5};
  static const ULONG kWeightsAfterEnd[kKinds] = {3, 1, 2, 0, 1, 40};
  // In a calm round it keeps to the rules, so the stream's end is the timer's.
  static const ULONG kCalmWeightsAfterEnd[kKinds] = {0, 0, 1, 0, 1, 40};
  const ULONG* weights = calmRound ? (endOfStreamSent ? kCalmWeightsAfterEnd : kCalmWeights)
                                   : (endOfStreamSent ? kWeightsAfterEnd : kWeights);
  const ULONG kind = upstreamRandom.Pick(weights, kKinds);
  switch (kind) {
    case kSample: {
      const REFERENCE_TIME length = upstreamRandom.Between(1, 20) * kMs;
      const int timesKind = static_cast<int>(upstreamRandom.Pick(kTimesWeights, kTimesKinds));
      const int typeKind = static_cast<int>(upstreamRandom.Pick(kTypeWeights, kTypeKinds));
      const LONGLONG position = streamPosition;
      DeliverOne(position, position + length, timesKind, typeKind, upstreamRandom.Percent(5),
                 "Receive");
      break;
    }
    case kMultiple:
      DoReceiveMultiple();
      break;
    case kEndOfStream:
      DoEndOfStream();
      break;
    case kLastSample: {
      // A long last sample: its end of stream falls due well after the sample
      // was taken, so the renderer arms its timer, and the timer's
      // EC_COMPLETE races with everything the other threads do.
      const REFERENCE_TIME length = upstreamRandom.Between(60, 250) * kMs;
      // From the stream's present time at the latest, as a source that
      // skipped a gap sends it, so that the stop time lies ahead.
      LONGLONG position = streamPosition;
      if (IReferenceClock* clock = runClock) {
        const LONGLONG present = ClockNow(clock) - runStart;
        if (present > position) position = present;
      }
      if (SUCCEEDED(DeliverOne(position, position + length, kTimesNormal, kTypeSame, false,
                               "Receive last"))) {
        DoEndOfStream();
      }
      break;
    }
    case kSegment: {
      const LONGLONG position = streamPosition;
      upstreamJournal.Begin("NewSegment(%lld)", position);
      const HRESULT result = inputPin->NewSegment(position, 600 * 1000 * kMs, 1.0);
      upstreamJournal.End(result);
      if (result != S_OK) Unexpected(&upstreamJournal, result);
      break;
    }
    default: {
      const DWORD ms = upstreamRandom.Below(5);
      upstreamJournal.Begin("Sleep(%lu)", ms);
      Sleep(ms);
      upstreamJournal.End(S_OK);
      break;
    }
  }
  Count();
}

HRESULT StressRig::DeliverOne(REFERENCE_TIME start, REFERENCE_TIME stop, int timesKind,
                              int typeKind, bool discontinuity, const char* what) {
  REFERENCE_TIME sampleStart = start;
  REFERENCE_TIME sampleStop = stop;
  switch (timesKind) {
    case kTimesOverlapping:
      sampleStart = start - (stop - start) / 2 - kMs;
      break;
    case kTimesInverted:
      sampleStart = stop;
      sampleStop = start;
      break;
    case kTimesEqual:
      sampleStop = start;
      break;
    case kTimesFarPast:
      sampleStart = start - 100LL * 24 * 3600 * 1000 * kMs;  // a hundred days back
      sampleStop = sampleStart + (stop - start);
      break;
    case kTimesFarFuture:
      sampleStart = start + 100LL * 24 * 3600 * 1000 * kMs;
      sampleStop = sampleStart + (stop - start);
      break;
    case kTimesExtreme:
      sampleStart = upstreamRandom.Percent(50) ? LLONG_MIN : LLONG_MAX - 1;
      sampleStop = upstreamRandom.Percent(50) ? LLONG_MAX : LLONG_MIN;
      break;
    default:
      break;
  }
  upstreamJournal.Begin("%s GetBuffer", what);
  ComPtr<IMediaSample> sample;
  AcquireSRWLockExclusive(&allocatorGate);
  HRESULT result = TakeBuffer(&sample);
  ReleaseSRWLockExclusive(&allocatorGate);
  upstreamJournal.End(result);
  if (FAILED(result)) {
    // Decommitted by a stop: a source waits for the next pause.
    if (!IsBufferRefusal(result)) Unexpected(&upstreamJournal, result);
    Sleep(1);
    return result;
  }
  // PCM at another rate: a type the renderer accepts in the middle of a stream.
  static testing::PcmType alternative(22050, 1, 16);
  AM_MEDIA_TYPE refused = RefusedType();
  switch (timesKind) {
    case kTimesNone:
      sample->SetTime(nullptr, nullptr);
      break;
    case kTimesStartOnly:
      sample->SetTime(&sampleStart, nullptr);
      break;
    default:
      sample->SetTime(&sampleStart, &sampleStop);
      break;
  }
  if (typeKind == kTypeAccepted) sample->SetMediaType(alternative.Get());
  if (typeKind == kTypeRefused) sample->SetMediaType(&refused);
  sample->SetDiscontinuity(discontinuity);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(sample->GetSize());
  upstreamJournal.Begin("%s(%s times %lld..%lld%s%s)", what, kTimesNames[timesKind], sampleStart,
                        sampleStop,
                        typeKind == kTypeAccepted  ? ", PCM type change"
                        : typeKind == kTypeRefused ? ", refused type"
                                                   : "",
                        discontinuity ? ", discontinuity" : "");
  result = upstream->Deliver(sample.Get());
  upstreamJournal.End(result);
  if (!IsReceiveResult(result)) Unexpected(&upstreamJournal, result);
  if (timesKind == kTimesNormal || timesKind == kTimesEqual) {
    InterlockedExchange64(&streamPosition, stop);
  }
  // A refused sample comes back at once; a source waits a little before it
  // tries again, so that a short flush does not take a burst of samples.
  if (FAILED(result)) Sleep(1 + upstreamRandom.Below(3));
  return result;
}

HRESULT StressRig::TakeBuffer(IMediaSample** sample) {
  // Wine's allocator can leave a GetBuffer that runs into a Decommit blocked
  // for ever, with every buffer free. Asking without waiting first keeps that
  // fault of the platform out of the figures; a GetBuffer that must wait, all
  // buffers being out, still has to be released by the renderer's Stop.
  const HRESULT result = allocator->GetBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT);
  if (result != VFW_E_TIMEOUT) return result;
  return allocator->GetBuffer(sample, nullptr, nullptr, 0);
}

void StressRig::DoReceiveMultiple() {
  const ULONG wanted = 2 + upstreamRandom.Below(2);
  IMediaSample* samples[3] = {};
  ULONG taken = 0;
  HRESULT result = S_OK;
  LONGLONG position = streamPosition;
  AcquireSRWLockExclusive(&allocatorGate);
  for (; taken < wanted; ++taken) {
    upstreamJournal.Begin("ReceiveMultiple: GetBuffer %lu of %lu", taken + 1, wanted);
    result = TakeBuffer(&samples[taken]);
    upstreamJournal.End(result);
    if (FAILED(result)) break;
    REFERENCE_TIME start = position;
    REFERENCE_TIME stop = position + 10 * kMs;
    samples[taken]->SetTime(&start, &stop);
    samples[taken]->SetActualDataLength(samples[taken]->GetSize());
    position = stop;
  }
  ReleaseSRWLockExclusive(&allocatorGate);
  if (FAILED(result) && !IsBufferRefusal(result)) Unexpected(&upstreamJournal, result);
  if (taken > 0) {
    ComPtr<IMemInputPin> input;
    inputPin.As(&input);
    long processed = 0;
    upstreamJournal.Begin("ReceiveMultiple(%lu samples from %lld)", taken,
                          static_cast<LONGLONG>(streamPosition));
    result = input->ReceiveMultiple(samples, static_cast<long>(taken), &processed);
    upstreamJournal.End(result);
    if (!IsReceiveResult(result) && result != S_FALSE) Unexpected(&upstreamJournal, result);
    if (processed < 0 || processed > static_cast<long>(taken)) {
      Failed(&context.figures->failedChecks, 1, &upstreamJournal,
             "ReceiveMultiple processed %ld of %lu", processed, taken);
    }
    InterlockedExchange64(&streamPosition, position);
  }
  for (ULONG i = 0; i < taken; ++i) samples[i]->Release();
}

HRESULT StressRig::DoEndOfStream() {
  upstreamJournal.Begin("EndOfStream");
  const HRESULT result = upstream->DeliverEndOfStream();
  upstreamJournal.End(result);
  if (!IsEndOfStreamResult(result)) Unexpected(&upstreamJournal, result);
  if (result == S_OK) {
    endOfStreamSent = true;
    InterlockedExchange(&endOfStreamAcceptedMs, static_cast<LONG>(GetTickCount() | 1));
  }
  return result;
}

void StressRig::RunSettleScript() {
  NoticeNewStream();
  InterlockedExchange64(&streamPosition, 0);
  settleResults[0] =
      DeliverOne(0, 10 * kMs, kTimesNormal, kTypeSame, false, "settle Receive (held by pause)");
  settleResults[1] =
      DeliverOne(10 * kMs, 10 * kMs + settleLead, kTimesNormal, kTypeSame, false, "settle Receive");
  settleResults[2] = DoEndOfStream();
}

// The flushing thread --------------------------------------------------------

// In a calm round a flush comes only once a stream has ended and its
// EC_COMPLETE has had time to arrive, as a player that loops seeks back.
bool StressRig::CalmStreamOver() {
  const LONG ended = endOfStreamAcceptedMs;
  return ended != 0 && GetTickCount() - static_cast<DWORD>(ended) > kCalmLoopMs;
}

void StressRig::FlushOperation() {
  if (calmRound ? CalmStreamOver() : flushRandom.Percent(45)) {
    FlushPair(&flushJournal, flushRandom.Below(4));
  } else {
    const DWORD ms = 1 + flushRandom.Below(12);
    flushJournal.Begin("Sleep(%lu)", ms);
    Sleep(ms);
    flushJournal.End(S_OK);
  }
  Count();
}

HRESULT StressRig::FlushPair(OpJournal* journal, DWORD holdMs) {
  journal->Begin("BeginFlush");
  HRESULT result = inputPin->BeginFlush();
  journal->End(result);
  // What follows belongs to another stream, even if this flush failed.
  ledger->NewStream();
  InterlockedIncrement(&streamGeneration);
  if (result != S_OK) Unexpected(journal, result);
  if (holdMs) Sleep(holdMs);
  journal->Begin("EndFlush");
  const HRESULT ended = inputPin->EndFlush();
  journal->End(ended);
  if (ended != S_OK) Unexpected(journal, ended);
  return result != S_OK ? result : ended;
}

// The clock thread ------------------------------------------------------------

// A new clock over the graph thread's choice, most often poisoned, released by
// this thread as soon as the filter has it: the filter's reference is then the
// last, and a use of the clock after the filter lets it go faults. With no
// clock chosen, none is set again.
void StressRig::ClockOperation() {
  AcquireSRWLockExclusive(&clockGate);
  IReferenceClock* const chosen = expectedClock;
  ComPtr<IReferenceClock> clock;
  HRESULT result = S_OK;
  const bool poisoned = chosen && clockRandom.Percent(80);
  if (poisoned) {
    result = testing::PoisonedClock::Create(chosen, &clock);
  } else {
    clock = chosen;
  }
  clockJournal.Begin("SetSyncSource(%s) while %s",
                     !chosen    ? "none"
                     : poisoned ? "poisoned clock"
                                : (chosen == context.firstClock ? "first clock" : "second clock"),
                     StateName(expectedState));
  if (SUCCEEDED(result)) result = filter->SetSyncSource(clock.Get());
  clock.Reset();
  ReleaseSRWLockExclusive(&clockGate);
  clockJournal.End(result);
  if (result != S_OK) {
    Unexpected(&clockJournal, result);
    return;
  }
  ++context.figures->clockSwaps;
  if (poisoned) ++context.figures->poisonedClocks;
  const DWORD ms = clockRandom.Below(3);
  if (ms) Sleep(ms);
}

// The statistics thread ---------------------------------------------------------

void StressRig::StatsOperation() {
  statsJournal.Begin("GetStats");
  TACEMO_RENDERER_STATS read = {};
  read.size = sizeof(read);
  HRESULT result = stats->GetStats(&read);
  statsJournal.End(result);
  if (result != S_OK || read.size != sizeof(read)) {
    Unexpected(&statsJournal, result != S_OK ? result : E_UNEXPECTED);
    return;
  }
  ++context.figures->statsReads;
  // Those the renderer keeps answer S_OK; the slave-mode ones and the rest
  // E_NOTIMPL.
  static const struct {
    DWORD param;
    HRESULT wanted;
  } kParams[] = {
      {AM_AUDREND_STAT_PARAM_BREAK_COUNT, S_OK},     {AM_AUDREND_STAT_PARAM_SILENCE_DUR, S_OK},
      {AM_AUDREND_STAT_PARAM_LAST_BUFFER_DUR, S_OK}, {AM_AUDREND_STAT_PARAM_DISCONTINUITIES, S_OK},
      {AM_AUDREND_STAT_PARAM_JITTER, E_NOTIMPL},
  };
  const auto& pick = kParams[statsRandom.Below(sizeof(kParams) / sizeof(kParams[0]))];
  statsJournal.Begin("GetStatParam(%lu)", pick.param);
  DWORD first = 0, second = 0;
  result = audioStats->GetStatParam(pick.param, &first, &second);
  statsJournal.End(result);
  if (result != pick.wanted) {
    Unexpected(&statsJournal, result);
    return;
  }
  ++context.figures->statsReads;
  const DWORD ms = statsRandom.Below(3);
  if (ms) Sleep(ms);
}

}  // namespace tacemo::stress
