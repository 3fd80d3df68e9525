// The graph thread's queries (DoQuery): one row per interface call, each
// answering a code and, where the answer can be checked against what the rig
// knows, naming the check it failed.
#include <control.h>
#include <uuids.h>

#include "doubles/poisoned_clock.h"
#include "media/media_type_record.h"
#include "stress_rig.h"

namespace tacemo::stress {

using Microsoft::WRL::ComPtr;

// Picks one query at random, calls it through a member pointer between the journal's Begin and
// End, and judges the answer. A row function returns the code of its calls and may set
// failedCheck, which DoQuery looks at before it compares the code with the row's wanted one. The
// clock and graph queries compare what the filter hands out with expectedClock and inGraph, which
// the graph thread's own operations keep up to date. The other queries are judged by their code
// alone.
struct StressRig::Query {
  const char* name;  // as the journal shows it
  HRESULT wanted;
  HRESULT (StressRig::*run)(const char** failedCheck);
};

// The order is the seeded choice's: a replay of a seed picks the same rows.
const StressRig::Query StressRig::kQueries[] = {
    {"IMediaSeeking::GetCurrentPosition", S_OK, &StressRig::QueryCurrentPosition},
    {"IMediaSeeking::GetPositions", S_OK, &StressRig::QueryPositions},
    {"IMediaSeeking::GetDuration", S_OK, &StressRig::QueryDuration},
    {"IMediaSeeking::GetStopPosition", S_OK, &StressRig::QueryStopPosition},
    {"IMediaSeeking::SetRate(1.0), GetRate", S_OK, &StressRig::QueryRate},
    {"IMediaSeeking::SetRate(0.0)", E_INVALIDARG, &StressRig::QueryZeroRate},
    {"IMediaSeeking::ConvertTimeFormat", S_OK, &StressRig::QueryConvertTimeFormat},
    // The upstream pin offers no IMediaPosition: the renderer says so.
    {"IMediaPosition::get_CurrentPosition", E_NOTIMPL, &StressRig::QueryMediaPosition},
    {"GetSyncSource", S_OK, &StressRig::QuerySyncSource},
    {"QueryFilterInfo", S_OK, &StressRig::QueryFilterInfo},
    {"EnumPins walk, QueryAccept, ConnectionMediaType", S_OK, &StressRig::QueryPins},
};

void StressRig::DoQuery() {
  // The bound comes from the table's size, so a new row can be picked without a change here, but
  // it also changes what an old seed replays.
  const Query& query = kQueries[graphRandom.Below(sizeof(kQueries) / sizeof(kQueries[0]))];
  graphJournal.Begin("%s", query.name);
  const char* failedCheck = nullptr;
  const HRESULT result = (this->*query.run)(&failedCheck);
  graphJournal.End(result);
  // The early return keeps one query from being counted twice, as a failed check and again as an
  // unexpected result.
  if (failedCheck) {
    Failed(&context.figures->failedChecks, 1, &graphJournal, "%s", failedCheck);
    return;
  }
  if (result != query.wanted) Unexpected(&graphJournal, result);
}

HRESULT StressRig::QueryCurrentPosition(const char**) {
  LONGLONG current = 0;
  return seeking->GetCurrentPosition(&current);
}

HRESULT StressRig::QueryPositions(const char**) {
  LONGLONG current = 0;
  LONGLONG stop = 0;
  return seeking->GetPositions(&current, &stop);
}

HRESULT StressRig::QueryDuration(const char**) {
  LONGLONG duration = 0;
  return seeking->GetDuration(&duration);
}

HRESULT StressRig::QueryStopPosition(const char**) {
  LONGLONG stop = 0;
  return seeking->GetStopPosition(&stop);
}

HRESULT StressRig::QueryRate(const char**) {
  HRESULT result = seeking->SetRate(1.0);
  double rate = 0;
  // A refused SetRate is returned as it is; GetRate runs only after a success, so its code cannot
  // hide the refusal.
  if (SUCCEEDED(result)) result = seeking->GetRate(&rate);
  return result;
}

HRESULT StressRig::QueryZeroRate(const char**) { return seeking->SetRate(0.0); }

HRESULT StressRig::QueryConvertTimeFormat(const char**) {
  LONGLONG converted = 0;
  return seeking->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 12345,
                                    &TIME_FORMAT_MEDIA_TIME);
}

HRESULT StressRig::QueryMediaPosition(const char**) {
  REFTIME seconds = 0;
  return position->get_CurrentPosition(&seconds);
}

HRESULT StressRig::QuerySyncSource(const char** failedCheck) {
  ComPtr<IReferenceClock> clock;
  // Shared is enough to read; DoSetSyncSource holds the gate exclusively, so its change of clock
  // cannot overlap this call. It writes expectedClock on the graph thread, which also runs this
  // query.
  AcquireSRWLockShared(&clockGate);
  const HRESULT result = filter->GetSyncSource(&clock);
  ReleaseSRWLockShared(&clockGate);
  // The clock thread's clocks stand for the one chosen.
  IReferenceClock* const inner = clock ? testing::PoisonedClock::InnerOf(clock.Get()) : nullptr;
  // A clock without an inner one stands for itself. With no clock set, both pointers are null and
  // match a null expectedClock.
  IReferenceClock* const chosen = inner ? inner : clock.Get();
  if (result == S_OK && chosen != expectedClock) {
    *failedCheck = "GetSyncSource gave another clock than the one set";
  }
  return result;
}

HRESULT StressRig::QueryFilterInfo(const char** failedCheck) {
  FILTER_INFO info = {};
  const HRESULT result = filter->QueryFilterInfo(&info);
  const bool graphRight =
      inGraph ? info.pGraph == static_cast<IFilterGraph*>(ledger.Get()) : info.pGraph == nullptr;
  // QueryFilterInfo adds a reference to the graph it returns, so each query must give it back, or
  // the ledger would show references left at teardown.
  if (info.pGraph) info.pGraph->Release();
  if (result == S_OK && !graphRight) *failedCheck = "QueryFilterInfo named the wrong graph";
  return result;
}

HRESULT StressRig::QueryPins(const char**) {
  ComPtr<IEnumPins> pins;
  HRESULT result = filter->EnumPins(&pins);
  if (SUCCEEDED(result)) {
    IPin* found[2] = {};
    ULONG fetched = 0;
    // Room for two pins lets one call also show the end of the list: a filter with one pin answers
    // S_FALSE with fetched 1, which counts as success here.
    result = pins->Next(2, found, &fetched);
    for (ULONG i = 0; i < fetched; ++i) found[i]->Release();
    if (result == S_FALSE && fetched == 1) result = S_OK;
  }
  if (SUCCEEDED(result)) result = inputPin->QueryAccept(pcm.Get());
  // QueryAccept refuses a type with S_FALSE, which SUCCEEDED would let through. Tested this way, a
  // refusal is returned and DoQuery reports it.
  if (result == S_OK) {
    AM_MEDIA_TYPE type = {};
    result = inputPin->ConnectionMediaType(&type);
    ReleaseMediaTypeContents(&type);
  }
  return result;
}

}  // namespace tacemo::stress
