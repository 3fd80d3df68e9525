#include "platform/message_wait.h"

#include <windows.h>

#include <objbase.h>

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "doubles/apartment_object.h"
#include "doubles/test_com.h"
#include "object/critical_lock.h"
#include "platform/sync_event.h"

namespace tacemo {
namespace {

using testing::NowMs;
using testing::TestThread;

// Distinct numbers let a filter on a single number pick out one kind of message, and the WM_APP
// range keeps them apart from the system's own messages.
constexpr UINT kSentMessage = WM_APP + 1;
constexpr UINT kOtherMessage = WM_APP + 2;
constexpr UINT kChosenMessage = WM_APP + 3;
constexpr UINT kThreadMessage = WM_APP + 4;
// Far beyond any wait that should end earlier; reaching it is a failure.
constexpr DWORD kGenerousMs = 10000;

// Registering the same string again yields the same number for the whole session, so this matches
// the number other code gets for that string. Zero means that registration failed.
UINT UnblockMessage() { return RegisterWindowMessageW(L"AMUnblock"); }

// Removes and counts the messages numbered message posted to the thread itself.
int TakeThreadMessages(UINT message) {
  MSG taken;
  // The window handle -1 restricts the peek to messages without a window, which is what
  // PostThreadMessageW posts. Each match is removed, so the loop ends once none is left.
  int count = 0;
  while (PeekMessageW(&taken, reinterpret_cast<HWND>(-1), message, message, PM_REMOVE)) ++count;
  return count;
}

// Takes at most one message, without dispatching it. True therefore proves that the message was
// still queued and had not reached the window procedure through the wait.
bool TakeWindowMessage(HWND window, UINT message) {
  MSG taken;
  return PeekMessageW(&taken, window, message, message, PM_REMOVE) != FALSE;
}

// A null window with the range 0 to 0 matches messages of any number, for the thread and for its
// windows. They are dropped, not dispatched, so no window procedure sees them.
void EmptyQueue() {
  MSG taken;
  while (PeekMessageW(&taken, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// One message that reached RecordingWindow's procedure.
struct Delivery {
  UINT message;
  DWORD threadId;
  int priority;     // of the thread, when the message arrived
  bool duringWait;  // WaitPumpingMessages had been called and not returned
};

// A message-only window on the creating thread that records the WM_APP
// messages it receives, and sets an event when it receives a chosen one.
class RecordingWindow {
 public:
  RecordingWindow() {
    // The class is registered once per process, by the first window built; a second registration
    // of the same name would fail. If the first fails, the stored zero leaves this and later
    // windows with a null handle, which the tests check before going on.
    static const ATOM windowClass = [] {
      WNDCLASSW description = {};
      description.lpfnWndProc = Procedure;
      description.hInstance = GetModuleHandleW(nullptr);
      description.lpszClassName = L"TacemoRecordingWindow";
      return RegisterClassW(&description);
    }();
    if (!windowClass) return;
    handle = CreateWindowExW(0, L"TacemoRecordingWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    // Messages sent while CreateWindowExW runs arrive before this pointer is stored. Procedure
    // finds null for them and leaves them to the default handling.
    if (handle) SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~RecordingWindow() {
    // Windows lets only the creating thread destroy a window, so the object has to die on the
    // thread that built it.
    if (handle) DestroyWindow(handle);
  }
  // The window keeps a pointer to this object and the destructor destroys the window, so a copy
  // would destroy it a second time.
  RecordingWindow(const RecordingWindow&) = delete;
  RecordingWindow& operator=(const RecordingWindow&) = delete;

  HWND Handle() const { return handle; }

  // Calls WaitPumpingMessages with the window's thread marked as waiting.
  DWORD Wait(HANDLE event, DWORD timeoutMs, HWND window, UINT windowMessage, HANDLE second) {
    // Call this on the window's thread. Procedure runs on that same thread, so it sees 1 only for
    // a message dispatched from inside the call, and 0 for one dispatched before or after.
    InterlockedExchange(&waiting, 1);
    const DWORD result = WaitPumpingMessages(event, timeoutMs, window, windowMessage, second);
    InterlockedExchange(&waiting, 0);
    return result;
  }

  // Number and event change under one lock, so Procedure cannot pair a new number with an old
  // event. The handle has to stay open for as long as the chosen message may still arrive.
  void SetEventOn(UINT message, HANDLE event) {
    LockHolder holder(&lock);
    eventMessage = message;
    eventToSet = event;
  }

  // Returns a copy taken under the lock, so the caller can go through it without holding the lock.
  std::vector<Delivery> Deliveries() {
    LockHolder holder(&lock);
    return deliveries;
  }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages below WM_APP, such as those for creation and destruction, are not recorded, so the
    // tests can compare exact counts of deliveries.
    if (!self || message < WM_APP) return DefWindowProcW(window, message, wParam, lParam);
    LockHolder holder(&self->lock);
    // The compare-exchange of 0 with 0 only reads the flag; it never changes it.
    self->deliveries.push_back({message, GetCurrentThreadId(),
                                GetThreadPriority(GetCurrentThread()),
                                InterlockedCompareExchange(&self->waiting, 0, 0) != 0});
    // The event is set after the delivery is stored, so a wait ended by this event finds the
    // message already in the list.
    if (self->eventToSet && message == self->eventMessage) SetEvent(self->eventToSet);
    return 0;
  }

  HWND handle = nullptr;
  volatile LONG waiting = 0;
  CriticalLock lock;
  std::vector<Delivery> deliveries GUARDED_BY(lock);
  UINT eventMessage GUARDED_BY(lock) = 0;
  // While this is null no message sets an event, whatever eventMessage holds.
  HANDLE eventToSet GUARDED_BY(lock) = nullptr;  // not owned
};

class MessageWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zero here would turn the filter in TakeThreadMessages into 0 to 0, which matches messages
    // of any number, and the counts of unblock messages would mean nothing.
    ASSERT_NE(UnblockMessage(), 0u);
    EmptyQueue();
  }
  void TearDown() override {
    EmptyQueue();
    // Later tests on this thread start from normal priority even if a wait left it changed.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
  }

  // TRUE asks for manual reset: a set event stays set after a wait has seen it. Each test gets a
  // new fixture and so starts with both events unsignalled.
  SyncEvent first{TRUE};
  SyncEvent second{TRUE};
};

// passSecond decides whether the second handle is given to the wait at all. The expected value is
// WAIT_OBJECT_0 plus the index of the handle that ends the wait, so 0 for the first and 1 for the
// second.
struct SignalledCase {
  const char* name;
  bool setFirst;
  bool setSecond;
  bool passSecond;
  DWORD expected;
};

void PrintTo(const SignalledCase& c, std::ostream* out) { *out << c.name; }

class AlreadySignalledTest : public MessageWaitTest,
                             public ::testing::WithParamInterface<SignalledCase> {};

// Nothing is pumped: a posted message stays where it is and no "AMUnblock" is
// added, whatever the time-out.
TEST_P(AlreadySignalledTest, ReturnsAtOnceWithoutTouchingTheQueue) {
  const SignalledCase& c = GetParam();
  if (c.setFirst) first.Set();
  if (c.setSecond) second.Set();
  // This message is the probe. With it queued, a wait that pumped would leave an unblock message
  // behind; the time-out of 10000 ms is long enough for pumping, so only the set event can explain
  // an untouched queue.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kThreadMessage, 0, 0));
  const DWORD result = WaitPumpingMessages(first.Handle(), kGenerousMs, nullptr, 0,
                                           c.passSecond ? second.Handle() : nullptr);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(TakeThreadMessages(UnblockMessage()), 0);
  EXPECT_EQ(TakeThreadMessages(kThreadMessage), 1);
}

// With both events set the lower index is expected, as with WaitForMultipleObjects.
INSTANTIATE_TEST_SUITE_P(
    Handles, AlreadySignalledTest,
    ::testing::Values(SignalledCase{"OnlyHandle", true, false, false, WAIT_OBJECT_0},
                      SignalledCase{"First", true, false, true, WAIT_OBJECT_0},
                      SignalledCase{"Second", false, true, true, WAIT_OBJECT_0 + 1},
                      SignalledCase{"BothGiveTheFirst", true, true, true, WAIT_OBJECT_0}),
    [](const ::testing::TestParamInfo<SignalledCase>& info) { return info.param.name; });

struct SliceCase {
  const char* name;
  DWORD timeoutMs;
  bool pumps;  // longer than one slice: the queue is serviced between slices
};

void PrintTo(const SliceCase& c, std::ostream* out) { *out << c.name; }

class TimeoutSliceTest : public MessageWaitTest, public ::testing::WithParamInterface<SliceCase> {};

// Whether the wait was cut into slices shows in the queue: only a pumping wait
// that ends with posted messages queued leaves an "AMUnblock" behind.
TEST_P(TimeoutSliceTest, TimesOutAndPumpsOnlyBetweenSlices) {
  const SliceCase& c = GetParam();
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kThreadMessage, 0, 0));
  const int priority = GetThreadPriority(GetCurrentThread());
  const double start = NowMs();
  // WAIT_TIMEOUT is a signed constant; the cast gives both sides of the comparison the same type.
  EXPECT_EQ(WaitPumpingMessages(first.Handle(), c.timeoutMs, nullptr, 0, nullptr),
            static_cast<DWORD>(WAIT_TIMEOUT));
  const double elapsed = NowMs() - start;
  // The lower bound allows for coarse system timing: 25 ms must last at least 12.5 ms, and a zero
  // time-out has no minimum. The upper bound leaves 5 seconds for a busy machine.
  EXPECT_GE(elapsed, c.timeoutMs / 2.0) << "the time-out ended far too early";
  EXPECT_LT(elapsed, c.timeoutMs + 5000.0);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
  EXPECT_EQ(TakeThreadMessages(UnblockMessage()), c.pumps ? 1 : 0);
  EXPECT_EQ(TakeThreadMessages(kThreadMessage), 1) << "a posted message was taken from the queue";
}

// The names fit slices of 10 ms: 5 ms stays within one, 25 ms needs three (10, 10 and 5) and 100
// ms needs ten. The two short cases must leave the queue as it was.
INSTANTIATE_TEST_SUITE_P(
    Timeouts, TimeoutSliceTest,
    ::testing::Values(SliceCase{"Zero", 0, false}, SliceCase{"WithinOneSlice", 5, false},
                      SliceCase{"ThreeSlices", 25, true}, SliceCase{"TenSlices", 100, true}),
    [](const ::testing::TestParamInfo<SliceCase>& info) { return info.param.name; });

// Three unblock messages are queued beforehand and each of the three calls pumps. A wait that
// merely added its own would leave six; the result of one shows that the old ones are taken out as
// well.
TEST_F(MessageWaitTest, LeavesExactlyOneUnblockMessageHoweverManyWerePosted) {
  const UINT unblock = UnblockMessage();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), unblock, 0, 0));
  // Keeps a posted message in the queue during each call, the condition under which an unblock
  // message is left.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), kThreadMessage, 0, 0));
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(WaitPumpingMessages(first.Handle(), 25, nullptr, 0, nullptr),
              static_cast<DWORD>(WAIT_TIMEOUT));
  }
  EXPECT_EQ(TakeThreadMessages(unblock), 1);
  EXPECT_EQ(TakeThreadMessages(kThreadMessage), 1);
}

// The counterpart of the test above: 25 ms is long enough to pump, but with nothing posted there
// is no reason to leave an unblock message.
TEST_F(MessageWaitTest, NoUnblockMessageWhenTheQueueWasEmpty) {
  EXPECT_EQ(WaitPumpingMessages(first.Handle(), 25, nullptr, 0, nullptr),
            static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(TakeThreadMessages(UnblockMessage()), 0);
}

struct LateSignalCase {
  const char* name;
  bool signalSecond;
  DWORD expected;
};

void PrintTo(const LateSignalCase& c, std::ostream* out) { *out << c.name; }

class LateSignalTest : public MessageWaitTest,
                       public ::testing::WithParamInterface<LateSignalCase> {};

TEST_P(LateSignalTest, SignalFromAnotherThreadEndsAnEndlessWait) {
  const LateSignalCase& c = GetParam();
  // Refers to a member of the fixture, which outlives the test body. Both handles are given to the
  // wait in either case, so the result has to tell which one was set.
  SyncEvent& target = c.signalSecond ? second : first;
  TestThread signaller([&target] {
    Sleep(50);  // long enough for the wait to pump a few times
    target.Set();
  });
  ASSERT_TRUE(signaller.Started());
  const double start = NowMs();
  EXPECT_EQ(WaitPumpingMessages(first.Handle(), INFINITE, nullptr, 0, second.Handle()), c.expected);
  EXPECT_LT(NowMs() - start, kGenerousMs);
}

INSTANTIATE_TEST_SUITE_P(Handles, LateSignalTest,
                         ::testing::Values(LateSignalCase{"First", false, WAIT_OBJECT_0},
                                           LateSignalCase{"Second", true, WAIT_OBJECT_0 + 1}),
                         [](const ::testing::TestParamInfo<LateSignalCase>& info) {
                           return info.param.name;
                         });

// A message sent to a window of the waiting thread is delivered while the wait
// goes on: the sender is answered before the event it sets afterwards ends the
// wait. Delivered only after the wait, the send would time out instead.
TEST_F(MessageWaitTest, SentMessageIsDeliveredDuringTheWait) {
  RecordingWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  const HWND target = window.Handle();
  for (bool passWindow : {false, true}) {
    SCOPED_TRACE(passWindow ? "window given" : "no window");
    // The event is manual-reset and still set from the first round. Without this the second wait
    // would return at once and never pump.
    first.Reset();
    volatile LONG answered = 0;
    TestThread sender([this, target, &answered] {
      Sleep(30);
      DWORD_PTR reply = 0;
      // The limit of 5000 ms lies below the wait's 10000 ms. If the message were not delivered,
      // the send would give up first, the event would still end the wait, and answered would stay
      // 0, so the failure shows there and not in the wait's result.
      if (SendMessageTimeoutW(target, kSentMessage, 0, 0, SMTO_NORMAL, 5000, &reply)) {
        InterlockedExchange(&answered, 1);
      }
      first.Set();
    });
    ASSERT_TRUE(sender.Started());
    EXPECT_EQ(window.Wait(first.Handle(), kGenerousMs, passWindow ? target : nullptr,
                          kChosenMessage, nullptr),
              WAIT_OBJECT_0);
    // The thread writes to answered, a local of this round, so it must have ended before the value
    // is read and the round is left.
    ASSERT_TRUE(sender.Join(kGenerousMs));
    EXPECT_EQ(answered, 1) << "the sent message was not delivered during the wait";
  }
  const std::vector<Delivery> deliveries = window.Deliveries();
  // The window lives through both rounds, so its list holds one delivery from each.
  ASSERT_EQ(deliveries.size(), 2u);
  for (const Delivery& delivery : deliveries) {
    EXPECT_EQ(delivery.message, kSentMessage);
    EXPECT_EQ(delivery.threadId, GetCurrentThreadId());
    EXPECT_TRUE(delivery.duringWait);
  }
}

// With a window given, its posted messages of the chosen number are dispatched
// while waiting (here the dispatch itself ends the wait); its other posted
// messages stay queued.
TEST_F(MessageWaitTest, DispatchesTheChosenPostedMessagesOfTheGivenWindow) {
  RecordingWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  // Nothing else sets this event, so the wait can succeed only if the chosen message was
  // dispatched during it.
  window.SetEventOn(kChosenMessage, first.Handle());
  const HWND target = window.Handle();
  TestThread poster([target] {
    Sleep(30);
    // Posted first, so it stands ahead of the chosen message in the queue and the wait has to
    // reach past it.
    PostMessageW(target, kOtherMessage, 0, 0);
    PostMessageW(target, kChosenMessage, 0, 0);
  });
  ASSERT_TRUE(poster.Started());
  EXPECT_EQ(window.Wait(first.Handle(), kGenerousMs, target, kChosenMessage, nullptr),
            WAIT_OBJECT_0);
  ASSERT_TRUE(poster.Join(kGenerousMs));
  const std::vector<Delivery> deliveries = window.Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].message, kChosenMessage);
  EXPECT_TRUE(deliveries[0].duringWait);
  EXPECT_TRUE(TakeWindowMessage(target, kOtherMessage)) << "the other message left the queue";
  // The other message was still queued when the wait ended, hence one unblock message.
  EXPECT_EQ(TakeThreadMessages(UnblockMessage()), 1);
}

TEST_F(MessageWaitTest, PostedWindowMessagesWaitWhenNoWindowIsGiven) {
  RecordingWindow window;
  ASSERT_NE(window.Handle(), nullptr);
  // Dispatching the message would set the event and turn the expected time-out into WAIT_OBJECT_0,
  // so the result alone would already reveal it.
  window.SetEventOn(kChosenMessage, first.Handle());
  ASSERT_TRUE(PostMessageW(window.Handle(), kChosenMessage, 0, 0));
  EXPECT_EQ(window.Wait(first.Handle(), 50, nullptr, 0, nullptr), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(window.Deliveries().empty());
  EXPECT_TRUE(TakeWindowMessage(window.Handle(), kChosenMessage));
}

TEST_F(MessageWaitTest, FailureOfTheWaitIsPassedOn) {
  const int priority = GetThreadPriority(GetCurrentThread());
  // A null handle makes the underlying wait fail, and the caller has to get WAIT_FAILED, not a
  // time-out.
  EXPECT_EQ(WaitPumpingMessages(nullptr, 100, nullptr, 0, nullptr), WAIT_FAILED);
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority);
}

// The waiting thread gives itself the initial priority; duringPump is what the last delivery must
// show.
struct PriorityCase {
  const char* name;
  int initial;
  int duringPump;
};

void PrintTo(const PriorityCase& c, std::ostream* out) { *out << c.name; }

// Does without the MessageWaitTest fixture, since the wait and the change of priority happen on a
// thread made for each case.
class PumpingPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

// The priority shows in the window procedure of messages sent to the waiting
// thread: the first pumping pass raises it, so every later delivery sees the
// raised one, and the call puts back what it found.
TEST_P(PumpingPriorityTest, RaisedWhilePumpingAndRestoredAfter) {
  const PriorityCase& c = GetParam();
  constexpr int kMessages = 5;
  SyncEvent ready(TRUE);
  SyncEvent stop(TRUE);
  HWND target = nullptr;
  DWORD waitResult = 0;
  int before = 0;
  int after = 0;
  std::vector<Delivery> deliveries;
  // The thread writes to the test's locals by reference. The test reads target only after ready is
  // set and the rest only after Join, so no lock is needed.
  TestThread waiter([&] {
    SetThreadPriority(GetCurrentThread(), c.initial);
    before = GetThreadPriority(GetCurrentThread());
    RecordingWindow window;
    target = window.Handle();
    // Set even when the window could not be made, so the test fails on the null target at once and
    // does not sit out the 10 seconds.
    ready.Set();
    if (!target) return;
    waitResult = window.Wait(stop.Handle(), kGenerousMs, nullptr, 0, nullptr);
    after = GetThreadPriority(GetCurrentThread());
    deliveries = window.Deliveries();
  });
  ASSERT_TRUE(waiter.Started());
  ASSERT_EQ(WaitForSingleObject(ready.Handle(), kGenerousMs), WAIT_OBJECT_0);
  ASSERT_NE(target, nullptr);
  int answered = 0;
  for (int i = 0; i < kMessages; ++i) {
    // Spreads the five messages over at least 75 ms, so the waiting thread has begun to pump by
    // the time the last one arrives.
    Sleep(15);
    DWORD_PTR reply = 0;
    if (SendMessageTimeoutW(target, kSentMessage, i, 0, SMTO_NORMAL, 5000, &reply)) ++answered;
  }
  stop.Set();
  ASSERT_TRUE(waiter.Join(kGenerousMs));

  EXPECT_EQ(before, c.initial) << "the platform refused the starting priority";
  EXPECT_EQ(waitResult, WAIT_OBJECT_0);
  EXPECT_EQ(answered, kMessages);
  ASSERT_EQ(deliveries.size(), static_cast<size_t>(kMessages));
  for (const Delivery& delivery : deliveries) {
    EXPECT_TRUE(delivery.duringWait);
    // An early message may arrive before the first pumping pass and still see the initial
    // priority; only the last one is held to the raised value.
    EXPECT_TRUE(delivery.priority == c.initial || delivery.priority == c.duringPump)
        << "priority " << delivery.priority;
  }
  EXPECT_EQ(deliveries.back().priority, c.duringPump);
  EXPECT_EQ(after, c.initial);
}

// Normal (0) and above normal (1) go up to highest (2). Lower priorities (-1 and -2) are not
// lifted, and highest (2) and time-critical (15) are not brought down.
INSTANTIATE_TEST_SUITE_P(
    Priorities, PumpingPriorityTest,
    ::testing::Values(
        PriorityCase{"NormalIsRaised", THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_HIGHEST},
        PriorityCase{"AboveNormalIsRaised", THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST},
        PriorityCase{"BelowNormalIsKept", THREAD_PRIORITY_BELOW_NORMAL,
                     THREAD_PRIORITY_BELOW_NORMAL},
        PriorityCase{"LowestIsKept", THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_LOWEST},
        PriorityCase{"HighestIsKept", THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_HIGHEST},
        PriorityCase{"TimeCriticalIsKept", THREAD_PRIORITY_TIME_CRITICAL,
                     THREAD_PRIORITY_TIME_CRITICAL}),
    [](const ::testing::TestParamInfo<PriorityCase>& info) { return info.param.name; });

// The apartment a test thread joins: none, the multithreaded one or an STA.
enum class Apartment { kNone, kMultithreaded, kSingleThreaded };

struct ApartmentCase {
  const char* name;
  Apartment apartment;
  bool singleThreaded;
};

void PrintTo(const ApartmentCase& c, std::ostream* out) { *out << c.name; }

const ApartmentCase kApartmentCases[] = {
    {"OutsideCom", Apartment::kNone, false},
    {"Multithreaded", Apartment::kMultithreaded, false},
    {"SingleThreaded", Apartment::kSingleThreaded, true},
};

// Runs body on a new thread in the apartment; false when it did not end.
bool RunIn(Apartment apartment, const std::function<void()>& body) {
  TestThread thread([&] {
    std::optional<testing::ScopedCoInit> com;
    if (apartment == Apartment::kMultithreaded) com.emplace(COINIT_MULTITHREADED);
    if (apartment == Apartment::kSingleThreaded) com.emplace(COINIT_APARTMENTTHREADED);
    if (com) {
      ASSERT_EQ(com->Result(), S_OK);
    }
    body();
  });
  return thread.Started() && thread.Join(kGenerousMs);
}

class ApartmentWaitTest : public ::testing::TestWithParam<ApartmentCase> {};

// Both ways of telling agree with the apartment joined, and the way by
// joining leaves a thread outside COM as it found it.
TEST_P(ApartmentWaitTest, TellsASingleThreadedApartment) {
  const ApartmentCase& c = GetParam();
  ASSERT_TRUE(RunIn(c.apartment, [&] {
    EXPECT_EQ(InSingleThreadedApartment(), c.singleThreaded);
    EXPECT_EQ(SingleThreadedByJoining(), c.singleThreaded);
    if (c.apartment != Apartment::kNone) return;
    const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(joined, S_OK) << "the probe left the thread in an apartment";
    if (SUCCEEDED(joined)) CoUninitialize();
  }));
}

// Signalled, at once; not signalled, the time-out; a bad handle, a failure.
TEST_P(ApartmentWaitTest, WaitsForTheEventOrTheTimeOut) {
  const ApartmentCase& c = GetParam();
  ASSERT_TRUE(RunIn(c.apartment, [&] {
    SyncEvent event(TRUE);
    EXPECT_EQ(WaitInApartment(event.Handle(), 20), static_cast<DWORD>(WAIT_TIMEOUT));
    event.Set();
    EXPECT_EQ(WaitInApartment(event.Handle(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitInApartment(nullptr, 20), WAIT_FAILED);
  }));
}

INSTANTIATE_TEST_SUITE_P(Apartments, ApartmentWaitTest, ::testing::ValuesIn(kApartmentCases),
                         [](const ::testing::TestParamInfo<ApartmentCase>& info) {
                           return std::string(info.param.name);
                         });

// A thread of another apartment calls an object of this STA through a proxy
// and sets the event when the call has returned: only a wait that pumps in
// the COM way lets the call run, here, during the wait.
TEST(ApartmentWaitTest, DeliversACallIntoTheStaDuringTheWait) {
  ASSERT_TRUE(RunIn(Apartment::kSingleThreaded, [] {
    auto object = testing::MakeDouble<testing::ApartmentObject>();
    IStream* marshaled = nullptr;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object.Get(), &marshaled), S_OK);
    SyncEvent returned(TRUE);
    HRESULT called = E_PENDING;
    TestThread caller([&] {
      testing::ScopedCoInit com(COINIT_MULTITHREADED);
      Microsoft::WRL::ComPtr<IDispatch> proxy;
      if (FAILED(CoGetInterfaceAndReleaseStream(marshaled, IID_PPV_ARGS(&proxy)))) return;
      UINT count = 0;
      called = proxy->GetTypeInfoCount(&count);
      returned.Set();
    });
    ASSERT_TRUE(caller.Started());
    EXPECT_EQ(WaitInApartment(returned.Handle(), kGenerousMs), WAIT_OBJECT_0);
    EXPECT_EQ(called, S_OK);
    EXPECT_EQ(object->calledOn.load(), GetCurrentThreadId());
    // The proxy's release calls this apartment too.
    HANDLE thread = caller.Handle();
    DWORD index = 0;
    EXPECT_EQ(CoWaitForMultipleHandles(0, kGenerousMs, 1, &thread, &index), S_OK);
  }));
}

}  // namespace
}  // namespace tacemo
