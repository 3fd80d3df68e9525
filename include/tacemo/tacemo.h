/* Velostra Tacemo: the public interface of Tacemo.ax for applications.
 *
 * Include after <windows.h> and <strmif.h>. C and C++; the GUIDs are
 * selectany, so any number of translation units may include this header.
 */
#pragma once

#include <windows.h>

#include <strmif.h>

#ifdef __cplusplus
extern "C" {
#define TACEMO_GUID extern const GUID DECLSPEC_SELECTANY
#else
#define TACEMO_GUID const GUID DECLSPEC_SELECTANY
#endif

/* {5B0D7C31-92AE-4F60-A1D8-3E47C9B2F05A}: the filter "Velostra Tacemo". */
TACEMO_GUID CLSID_VelostraTacemo = {
    0x5b0d7c31, 0x92ae, 0x4f60, {0xa1, 0xd8, 0x3e, 0x47, 0xc9, 0xb2, 0xf0, 0x5a}};

/* {C671C89E-E078-4959-BEDF-D10343E201EF}: the proxy/stub Tacemo.ax serves for
 * ITacemoRendererStats and ITacemoRendererObserve, which a registration-free
 * manifest declares beside the filter (comClass and
 * comInterfaceExternalProxyStub) and TacemoModuleRegisterProxies registers
 * in an apartment. */
TACEMO_GUID CLSID_TacemoProxyStub = {
    0xc671c89e, 0xe078, 0x4959, {0xbe, 0xdf, 0xd1, 0x03, 0x43, 0xe2, 0x01, 0xef}};

/* {C4D51094-45B3-46EE-870F-5274FCE97D61}: the filter "Velostra Tacemo Stand-in",
 * which stands in for the platform's own audio renderers once turned on
 * (regsvr32 /n /i:standin Tacemo.ax). */
TACEMO_GUID CLSID_VelostraTacemoStandIn = {
    0xc4d51094, 0x45b3, 0x46ee, {0x87, 0x0f, 0x52, 0x74, 0xfc, 0xe9, 0x7d, 0x61}};

/* {819E6C05-09A9-4B4B-8679-826F47452B6A}: ITacemoRendererStats. */
TACEMO_GUID IID_ITacemoRendererStats = {
    0x819e6c05, 0x09a9, 0x4b4b, {0x86, 0x79, 0x82, 0x6f, 0x47, 0x45, 0x2b, 0x6a}};

/* What the renderer consumed since it last left Stopped. Times are in 100 ns
 * units (REFERENCE_TIME); sample times are stream times as the samples carry
 * them. Every count is cumulative.
 *
 * Versioned by size: set size to sizeof(TACEMO_RENDERER_STATS) before the
 * call. A later version only appends fields; an older caller's smaller size
 * gets the fields it knows. */
typedef struct TACEMO_RENDERER_STATS {
  DWORD size;
  DWORD reserved; /* 0 */

  ULONGLONG samplesReceived; /* taken by the renderer to be held for their time */
  ULONGLONG samplesRendered; /* released on time or late, after their wait */
  ULONGLONG samplesDropped;  /* released unrendered by a flush or a stop */
  ULONGLONG bytesConsumed;   /* actual data length of the samples rendered, up to their size */

  REFERENCE_TIME mediaTimeCovered; /* sum of stop - start of the samples rendered */
  REFERENCE_TIME firstStartTime;   /* of the first time-stamped sample rendered; 0 before one */
  REFERENCE_TIME lastStopTime;     /* of the latest time-stamped sample rendered; 0 before one */

  /* Lateness at release: reference clock time of the release (as the
   * receive call returns upstream) minus the sample's due time (stream start
   * plus sample start), over the samples rendered against a clock. The
   * percentiles are read from a histogram of 0.1 ms steps up to 100 ms, 1 ms
   * up to 1.1 s and 10 ms up to 11.1 s: each is at most one step below the
   * true value (and never above the maximum, which is exact). A release
   * before the due time counts as 0. */
  ULONGLONG lateSamples; /* released more than TACEMO_LATE_TOLERANCE after due */
  REFERENCE_TIME latenessP50;
  REFERENCE_TIME latenessP99;
  REFERENCE_TIME latenessMax;

  /* Samples that reached the renderer while it was running, more than
   * TACEMO_LATE_ARRIVAL_TOLERANCE after their due time; the total sums their
   * whole time past due.
   *
   * The clock times of arrivals and releases are the reference clock's, read
   * at the moment until its readings have kept the performance counter's
   * pace (within 2 ms, eight readings over 50 ms); from then on they are the
   * latest reading carried forward on the counter, and the clock is read
   * again every second to check that it keeps that pace. */
  ULONGLONG lateArrivals;
  REFERENCE_TIME lateArrivalTotal; /* summed time past due on arrival */

  /* A sample that starts later (a gap) or earlier (an overlap) than the
   * audio delivered before it accounts for, by more than
   * TACEMO_STAMP_TOLERANCE: from the first start of a run of stamps, the
   * bytes received since, at the connected format's rate (nBlockAlign times
   * nSamplesPerSec), give where each start is due. A departure counted
   * starts a new run at that sample, so one hole counts once; so does a
   * sample flagged discontinuous or carrying a new type, after it is judged.
   * Without a rate (no WAVEFORMATEX), each start is held against the
   * previous sample's stop, with the same tolerance. The totals sum the
   * departures counted, each its whole size, so rounding within the
   * tolerance adds nothing to either. A flush, a new segment or a sample
   * without a start begins a new run, so the jump across it counts as
   * neither. Totals stop at their largest value instead of wrapping. */
  ULONGLONG gaps;
  REFERENCE_TIME gapTotal;
  ULONGLONG overlaps;
  REFERENCE_TIME overlapTotal;

  ULONGLONG discontinuities;  /* samples flagged discontinuous */
  ULONGLONG mediaTypeChanges; /* samples that carried a new media type */

  ULONGLONG completeCount; /* EC_COMPLETE posted */
  /* Latest EC_COMPLETE's clock time minus the last stop's due time; 0 without
   * a clock. */
  REFERENCE_TIME completeDelay;

  /* Appended after the first version. Samples the reference clock would not
   * schedule (its AdviseTime failed, as it does for a due time it cannot
   * represent): each is released upstream at once, unrendered. Counted among
   * samplesReceived, and as a break by IAMAudioRendererStats. */
  ULONGLONG samplesUnscheduled;
} TACEMO_RENDERER_STATS;

/* A release later than this after its due time counts as late: well above
 * the clock's own step. */
#define TACEMO_LATE_TOLERANCE ((REFERENCE_TIME)100000) /* 10 ms */

/* An arrival later than this after its due time counts as a late arrival,
 * for the same reason: well above the clock's 1 ms step and the platform's
 * scheduling jitter of about as much, well below a break anyone would hear
 * (a decoder's first frame after start-up comes up to a millisecond late). */
#define TACEMO_LATE_ARRIVAL_TOLERANCE ((REFERENCE_TIME)100000) /* 10 ms */

/* A start within this of where the audio delivered puts it is no gap and no
 * overlap. Matroska and WebM store stamps in whole milliseconds, so each is
 * up to 1 ms off the audio's time, and a splitter's conversion to 100 ns adds
 * a unit; the expectation hangs on one such stamp and is held against
 * another, so a clean stream departs by up to 2 ms and 2 units. 2.5 ms leaves
 * room above that, and a 5 ms hole still departs by 3 ms. */
#define TACEMO_STAMP_TOLERANCE ((REFERENCE_TIME)25000) /* 2.5 ms */

/* {FB6D52C1-57C1-4129-A7C9-2917A31BED86}: ITacemoSampleObserver. */
TACEMO_GUID IID_ITacemoSampleObserver = {
    0xfb6d52c1, 0x57c1, 0x4129, {0xa7, 0xc9, 0x29, 0x17, 0xa3, 0x1b, 0xed, 0x86}};

/* {66F705DF-9954-4608-9305-65DBB4667336}: ITacemoRendererObserve. */
TACEMO_GUID IID_ITacemoRendererObserve = {
    0x66f705df, 0x9954, 0x4608, {0x93, 0x05, 0x65, 0xdb, 0xb4, 0x66, 0x73, 0x36}};

/* One sample as the renderer consumed it, for ITacemoSampleObserver.
 * Versioned by size like TACEMO_RENDERER_STATS: the renderer sets size to
 * what it fills, and a later version only appends fields. */
typedef struct TACEMO_SAMPLE_INFO {
  DWORD size;
  DWORD flags; /* TACEMO_SAMPLE_* */

  REFERENCE_TIME start; /* stream time as the sample carries it; with _TIME_VALID */
  REFERENCE_TIME stop;  /* with _STOP_VALID */

  /* The actual data length, up to the buffer's size (as bytesConsumed
   * counts it), and the bytes: read-only, valid only during the call. */
  LONG length;
  DWORD reserved; /* 0 */
  const BYTE* data;

  /* The stream time (reference clock time minus the run's start) as the
   * sample is released; 0 with TACEMO_SAMPLE_NO_CLOCK. */
  REFERENCE_TIME releaseTime;

  /* The stream time as the sample arrived, before it was held: how late it
   * came is arrivalTime - start. With TACEMO_SAMPLE_ARRIVAL_VALID only: a
   * sample that arrives while paused, or with no clock, has none. */
  REFERENCE_TIME arrivalTime;
} TACEMO_SAMPLE_INFO;

#define TACEMO_SAMPLE_TIME_VALID 0x01    /* start is set */
#define TACEMO_SAMPLE_STOP_VALID 0x02    /* stop is set */
#define TACEMO_SAMPLE_DISCONTINUITY 0x04 /* flagged discontinuous */
#define TACEMO_SAMPLE_TYPE_CHANGED 0x08  /* carried a new media type */
#define TACEMO_SAMPLE_PREROLL 0x10       /* flagged preroll */
#define TACEMO_SAMPLE_NO_CLOCK 0x20      /* no reference clock: releaseTime is 0 */
#define TACEMO_SAMPLE_ARRIVAL_VALID 0x40 /* arrivalTime is set */

/* {F0FB6574-3A1D-4004-85E3-F86B41357D9A}: ITacemoClockControl. */
TACEMO_GUID IID_ITacemoClockControl = {
    0xf0fb6574, 0x3a1d, 0x4004, {0x85, 0xe3, 0xf8, 0x6b, 0x41, 0x35, 0x7d, 0x9a}};

/* The largest rate offset ITacemoClockControl::SetRateOffsetPpm takes, either
 * way: 10 %. */
#define TACEMO_CLOCK_MAX_RATE_OFFSET_PPM 100000

#undef TACEMO_GUID

/* A COM interface has no destructor in its table, so none can be virtual:
 * -Wnon-virtual-dtor would flag each interface below, as it flags the
 * platform's own when their headers are not taken as system headers. In C++
 * each has a protected, non-virtual destructor instead, which changes no
 * table: nothing deletes an object through an interface, and a class that
 * implements one builds under -Wnon-virtual-dtor when it is final or has a
 * virtual destructor of its own. */
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
#ifdef __cplusplus
#define TACEMO_INTERFACE_DESTRUCTOR(name) \
 protected:                               \
  ~name() {}                              \
                                          \
 public:
#else
#define TACEMO_INTERFACE_DESTRUCTOR(name)
#endif

#undef INTERFACE
#define INTERFACE ITacemoRendererStats
DECLARE_INTERFACE_(ITacemoRendererStats, IUnknown) {
  STDMETHOD(QueryInterface)(THIS_ REFIID iid, void** out) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
  /* Fills the first stats->size bytes, or the whole structure of this
   * version when size is larger, and sets size to the bytes filled.
   * E_POINTER for null; E_INVALIDARG when size is smaller than the two header
   * fields. Any thread, any state: one consistent snapshot. */
  STDMETHOD(GetStats)(THIS_ TACEMO_RENDERER_STATS * stats) PURE;
  TACEMO_INTERFACE_DESTRUCTOR(ITacemoRendererStats)
};
#undef INTERFACE

/* Implemented by the client and registered with
 * ITacemoRendererObserve::SetObserver. Return values are ignored.
 *
 * Every call is synchronous on the thread that brings the event: OnSample,
 * OnUnscheduledSample, OnMediaTypeChanged for a sample's type and
 * OnEndOfStream on the upstream filter's streaming thread, before the call
 * that brought them returns upstream; OnFlush on the thread that begins the
 * flush; OnMediaTypeChanged for a connection on the thread that connects.
 * Whatever an observer does there delays the upstream filter (and, on the
 * streaming thread, every later sample): copy or queue what is needed and
 * return. No lock of the renderer's is held during a call, so an observer may
 * call the filter, its statistics included.
 *
 * From inside a call an observer must not stop the graph through the graph
 * manager (IMediaControl::Stop), nor release the last reference to the
 * graph, which stops it too: by DirectShow's rules stopping the upstream
 * filter waits for its streaming thread to end, and that thread is the one
 * inside the call, so neither ever returns. Hand such work to another
 * thread. */
#undef INTERFACE
#define INTERFACE ITacemoSampleObserver
DECLARE_INTERFACE_(ITacemoSampleObserver, IUnknown) {
  STDMETHOD(QueryInterface)(THIS_ REFIID iid, void** out) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
  /* Once for every sample rendered: after its due time, before it goes
   * back upstream. Not for a sample that a stop or a flush abandoned. */
  STDMETHOD(OnSample)(THIS_ const TACEMO_SAMPLE_INFO* sample) PURE;
  /* The connection's type at connection, and a new type a sample carried,
   * before that sample's own call; the type is valid during the call only. */
  STDMETHOD(OnMediaTypeChanged)(THIS_ const AM_MEDIA_TYPE* type) PURE;
  /* End of stream taken from upstream (EC_COMPLETE follows once its last
   * sample's stop time has passed). */
  STDMETHOD(OnEndOfStream)(THIS) PURE;
  /* A flush began: samples held were abandoned unrendered. */
  STDMETHOD(OnFlush)(THIS) PURE;
  /* A sample the reference clock would not schedule, released at once,
   * unrendered (counted as samplesUnscheduled). */
  STDMETHOD(OnUnscheduledSample)(THIS_ const TACEMO_SAMPLE_INFO* sample) PURE;
  TACEMO_INTERFACE_DESTRUCTOR(ITacemoSampleObserver)
};
#undef INTERFACE

/* The filter answers it: registers the observer. */
#undef INTERFACE
#define INTERFACE ITacemoRendererObserve
DECLARE_INTERFACE_(ITacemoRendererObserve, IUnknown) {
  STDMETHOD(QueryInterface)(THIS_ REFIID iid, void** out) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
  /* Replaces the observer; null clears it. The filter holds a reference on
   * the observer while it is set, and releases it when replaced, cleared or
   * when the filter is released. Any thread, any state, while streaming too.
   *
   * Returns once no call of the observer it replaced is in flight on another
   * thread, so its owner may then free what the calls use. Called from
   * within an observer's call, it does not wait for that call (it would never
   * return): the call goes on to its end, its observer still referenced. It
   * still waits for calls on other threads: calls on two threads that both
   * clear it would each wait for the other. Called in a single-threaded
   * apartment, it pumps in the COM way while it waits, so that a call in
   * flight that calls into that apartment (an observer touching the
   * application's objects through a proxy) can finish: other calls into the
   * apartment are delivered then too.
   *
   * On a connected renderer, the new observer first gets the connection's
   * type, OnMediaTypeChanged on the calling thread before SetObserver
   * returns, as one set before the connection got it when it was made (set
   * while samples flow, that call may come beside a sample's on the
   * streaming thread).
   *
   * With no observer set the renderer reads nothing of a sample: its bytes
   * are neither touched nor asked for. S_OK. */
  STDMETHOD(SetObserver)(THIS_ ITacemoSampleObserver * observer) PURE;
  TACEMO_INTERFACE_DESTRUCTOR(ITacemoRendererObserve)
};
#undef INTERFACE

/* For rigs: the reference clock of the stand-in for the platform's audio
 * renderers answers it beside IReferenceClock. The clock runs on the
 * performance counter at the system clock's rate; these bend it. Every change
 * keeps the clock continuous and monotonic (no jump at the change, never
 * backwards), and advises already set fire at the new pace. Any thread. */
#undef INTERFACE
#define INTERFACE ITacemoClockControl
DECLARE_INTERFACE_(ITacemoClockControl, IUnknown) {
  STDMETHOD(QueryInterface)(THIS_ REFIID iid, void** out) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
  /* From now on the clock runs ppm millionths fast (or slow, below 0): +1000
   * gains 1 ms a second. E_INVALIDARG beyond
   * +-TACEMO_CLOCK_MAX_RATE_OFFSET_PPM. 0 restores the counter's rate. */
  STDMETHOD(SetRateOffsetPpm)(THIS_ LONG ppm) PURE;
  /* TRUE: the clock stands still, at the time it shows now, until Stall(FALSE)
   * lets it go on from there at its rate. S_FALSE when it already was so. */
  STDMETHOD(Stall)(THIS_ BOOL stalled) PURE;
  /* The clock jumps forward by forward (100 ns units; 0 does nothing); stalled,
   * it stays stalled at the later time. E_INVALIDARG for a negative forward or
   * one that would take the time past its largest value. */
  STDMETHOD(Step)(THIS_ REFERENCE_TIME forward) PURE;
  /* The rate offset, whether stalled, and the sum of the steps so far.
   * E_POINTER for any null. */
  STDMETHOD(GetSettings)(THIS_ LONG * ppm, BOOL * stalled, REFERENCE_TIME * stepped) PURE;

  TACEMO_INTERFACE_DESTRUCTOR(ITacemoClockControl)
};
#undef INTERFACE

#undef TACEMO_INTERFACE_DESTRUCTOR
#if defined(__cplusplus) && defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* C: calls through the tables in the platform headers' COBJMACROS style,
 * with COBJMACROS defined before this header. */
#if defined(COBJMACROS) && !defined(__cplusplus)
#define ITacemoRendererStats_QueryInterface(This, iid, out) \
  (This)->lpVtbl->QueryInterface(This, iid, out)
#define ITacemoRendererStats_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ITacemoRendererStats_Release(This) (This)->lpVtbl->Release(This)
#define ITacemoRendererStats_GetStats(This, stats) (This)->lpVtbl->GetStats(This, stats)

#define ITacemoSampleObserver_QueryInterface(This, iid, out) \
  (This)->lpVtbl->QueryInterface(This, iid, out)
#define ITacemoSampleObserver_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ITacemoSampleObserver_Release(This) (This)->lpVtbl->Release(This)
#define ITacemoSampleObserver_OnSample(This, sample) (This)->lpVtbl->OnSample(This, sample)
#define ITacemoSampleObserver_OnMediaTypeChanged(This, type) \
  (This)->lpVtbl->OnMediaTypeChanged(This, type)
#define ITacemoSampleObserver_OnEndOfStream(This) (This)->lpVtbl->OnEndOfStream(This)
#define ITacemoSampleObserver_OnFlush(This) (This)->lpVtbl->OnFlush(This)
#define ITacemoSampleObserver_OnUnscheduledSample(This, sample) \
  (This)->lpVtbl->OnUnscheduledSample(This, sample)

#define ITacemoRendererObserve_QueryInterface(This, iid, out) \
  (This)->lpVtbl->QueryInterface(This, iid, out)
#define ITacemoRendererObserve_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ITacemoRendererObserve_Release(This) (This)->lpVtbl->Release(This)
#define ITacemoRendererObserve_SetObserver(This, observer) \
  (This)->lpVtbl->SetObserver(This, observer)

#define ITacemoClockControl_QueryInterface(This, iid, out) \
  (This)->lpVtbl->QueryInterface(This, iid, out)
#define ITacemoClockControl_AddRef(This) (This)->lpVtbl->AddRef(This)
#define ITacemoClockControl_Release(This) (This)->lpVtbl->Release(This)
#define ITacemoClockControl_SetRateOffsetPpm(This, ppm) (This)->lpVtbl->SetRateOffsetPpm(This, ppm)
#define ITacemoClockControl_Stall(This, stalled) (This)->lpVtbl->Stall(This, stalled)
#define ITacemoClockControl_Step(This, forward) (This)->lpVtbl->Step(This, forward)
#define ITacemoClockControl_GetSettings(This, ppm, stalled, stepped) \
  (This)->lpVtbl->GetSettings(This, ppm, stalled, stepped)
#endif

#ifdef __cplusplus
}
/* __uuidof for mingw-w64; Visual C++ reads it from the declaration below. */
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(ITacemoRendererStats, 0x819e6c05, 0x09a9, 0x4b4b, 0x86, 0x79, 0x82, 0x6f, 0x47,
                0x45, 0x2b, 0x6a)
__CRT_UUID_DECL(ITacemoSampleObserver, 0xfb6d52c1, 0x57c1, 0x4129, 0xa7, 0xc9, 0x29, 0x17, 0xa3,
                0x1b, 0xed, 0x86)
__CRT_UUID_DECL(ITacemoRendererObserve, 0x66f705df, 0x9954, 0x4608, 0x93, 0x05, 0x65, 0xdb, 0xb4,
                0x66, 0x73, 0x36)
__CRT_UUID_DECL(ITacemoClockControl, 0xf0fb6574, 0x3a1d, 0x4004, 0x85, 0xe3, 0xf8, 0x6b, 0x41, 0x35,
                0x7d, 0x9a)
#elif defined(_MSC_VER)
struct __declspec(uuid("819E6C05-09A9-4B4B-8679-826F47452B6A")) ITacemoRendererStats;
struct __declspec(uuid("FB6D52C1-57C1-4129-A7C9-2917A31BED86")) ITacemoSampleObserver;
struct __declspec(uuid("66F705DF-9954-4608-9305-65DBB4667336")) ITacemoRendererObserve;
struct __declspec(uuid("F0FB6574-3A1D-4004-85E3-F86B41357D9A")) ITacemoClockControl;
#endif
#endif
