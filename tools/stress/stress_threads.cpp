// The rig's threads: each one's main loop, the mailboxes the graph thread
// posts its orders in, the pacing between them, and the rounds.
#include <cstdio>
#include <initializer_list>

#include "stress_rig.h"
#include "stress_rig_shared.h"
#include "support/scoped_co_init.h"

namespace tacemo::stress {

using Microsoft::WRL::ComPtr;

DWORD WINAPI StressRig::GraphMain(void* self) {
  static_cast<StressRig*>(self)->ledger->DrivenBy(GetCurrentThreadId());
  const support::ScopedCoInit com;
  static_cast<StressRig*>(self)->RunGraph();
  return 0;
}

DWORD WINAPI StressRig::UpstreamMain(void* self) {
  auto* rig = static_cast<StressRig*>(self);
  rig->ledger->DrivenBy(GetCurrentThreadId());
  const support::ScopedCoInit com;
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
  return 0;
}

DWORD WINAPI StressRig::FlushMain(void* self) {
  auto* rig = static_cast<StressRig*>(self);
  rig->ledger->DrivenBy(GetCurrentThreadId());
  const support::ScopedCoInit com;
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
  return 0;
}

DWORD WINAPI StressRig::SideMain(Mailbox* mailbox, StressRig* rig, void (StressRig::*operation)()) {
  rig->ledger->DrivenBy(GetCurrentThreadId());
  const support::ScopedCoInit com;
  for (;;) {
    ULONG budget = 0;
    if (rig->AwaitOrder(mailbox, &budget) == Order::kExit) break;
    for (ULONG i = 0; i < budget; ++i) {
      rig->KeepPace(i, budget);
      (rig->*operation)();
    }
    mailbox->done.Set();
  }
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

}  // namespace tacemo::stress
