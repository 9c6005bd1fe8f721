// Message windows and device notifications within one library: classes,
// ids, posting, the queue's limit, the loop, destruction.
#include "platform/window.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/device_notification.hpp"
#include "platform/error.hpp"
#include "platform/thread.hpp"

namespace platform {
namespace {

// Bounds the waits of the multi-threaded tests, so that a lost message fails the test instead of
// hanging it.
constexpr std::uint32_t kBoundMs = 10000;

// What the test procedure saw, per process (the procedure has no context).
struct Seen {
  std::mutex mutex;
  std::vector<WindowMessage> messages;
  // Holds one entry per WM_DESTROY. RecordingProcedure stores whether IsWindow was still true, and
  // ReentrantProcedure stores the result of its nested DestroyWindow.
  std::vector<bool> aliveDuringDestroy;
};
// A global, because a window procedure gets no context pointer. SetUp clears it before every test.
Seen seen;

// Returns the message plus 1, for example 1026 for WM_MEASREADY, so that tests can check that
// DispatchMessage passes back the procedure's own result.
std::intptr_t RecordingProcedure(WindowId window, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
  std::lock_guard lock(seen.mutex);
  seen.messages.push_back({window, message, wParam, lParam});
  if (message == WM_DESTROY) seen.aliveDuringDestroy.push_back(IsWindow(window));
  return static_cast<std::intptr_t>(message) + 1;
}

// Destroys its window again from inside WM_DESTROY.
std::intptr_t ReentrantProcedure(WindowId window, std::uint32_t message, std::uintptr_t,
                                 std::intptr_t) {
  if (message == WM_DESTROY) {
    std::lock_guard lock(seen.mutex);
    seen.aliveDuringDestroy.push_back(DestroyWindow(window));
  }
  return 0;
}

class Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(RegisterWindowClass("Recording", &RecordingProcedure));
    ASSERT_TRUE(RegisterWindowClass("Reentrant", &ReentrantProcedure));
  }
  void SetUp() override {
    std::lock_guard lock(seen.mutex);
    seen.messages.clear();
    seen.aliveDuringDestroy.clear();
  }
  void TearDown() override {
    // Nothing stays queued for the next test.
    WindowMessage m;
    // A time-out of 0 returns at once, so the loop ends as soon as the queue is empty. Without it,
    // leftover messages would show up in the next test's NextMessage.
    while (NextMessage(m, 0) != NextMessageResult::kTimeout) {
    }
  }
};

// Names are compared without regard to case, so "RECORDING" clashes with "Recording" in the same
// module. A different module pointer may register "recording", and it is then unregistered as
// "Recording". An empty name or a null procedure gives kInvalidParameter.
TEST_F(Windows, ClassNamesArePerModuleAndCaseInsensitive) {
  SetLastError(0);
  EXPECT_FALSE(RegisterWindowClass("RECORDING", &RecordingProcedure));
  EXPECT_EQ(LastError(), win32::kClassAlreadyExists);
  // Another module may use the name.
  static const int otherModule = 0;
  EXPECT_TRUE(RegisterWindowClass("recording", &RecordingProcedure, &otherModule));
  EXPECT_TRUE(UnregisterWindowClass("Recording", &otherModule));
  EXPECT_FALSE(UnregisterWindowClass("Recording", &otherModule));
  EXPECT_EQ(LastError(), win32::kClassDoesNotExist);
  struct Bad {
    std::string_view name;
    WindowProcedure procedure;
  };
  for (const Bad& bad : {Bad{"", &RecordingProcedure}, Bad{"NoProcedure", nullptr}}) {
    SetLastError(0);
    EXPECT_FALSE(RegisterWindowClass(bad.name, bad.procedure));
    EXPECT_EQ(LastError(), win32::kInvalidParameter);
  }
  SetLastError(0);
  EXPECT_EQ(CreateMessageWindow("NoSuchClass"), kNoWindow);
  EXPECT_EQ(LastError(), win32::kCannotFindWindowClass);
  // After its unregistration, the other module has no "Recording" class left to create a window
  // from.
  EXPECT_EQ(CreateMessageWindow("Recording", &otherModule), kNoWindow);
}

// Creates 200 windows by a lowercase name and destroys every other one at once. The set rejects a
// repeated id, so an id freed by DestroyWindow must never be handed out again.
TEST_F(Windows, IdsAreNeverReused) {
  std::set<WindowId> ids;
  for (int i = 0; i < 200; ++i) {
    const WindowId id = CreateMessageWindow("recording");
    ASSERT_NE(id, kNoWindow);
    EXPECT_TRUE(ids.insert(id).second) << "id " << id << " given twice";
    if (i % 2 == 0) {
      ASSERT_TRUE(DestroyWindow(id));
    }
  }
  // Also covers the windows already destroyed; those calls simply fail.
  for (WindowId id : ids) DestroyWindow(id);
}

TEST_F(Windows, PostedMessagesArriveInOrderWithTheirParameters) {
  const WindowId window = CreateMessageWindow("Recording");
  ASSERT_NE(window, kNoWindow);
  struct Posted {
    std::uint32_t message;
    std::int32_t code;
    std::intptr_t lParam;
  };
  // The codes cover 0, small negatives, the int32 extremes and a code of another message. The
  // lParam values cover 0, -1 and INTPTR_MAX.
  const Posted posted[] = {
      {WM_MEASREADY, 0, 7},         {WM_MEASREADY, -8, 7},       {WM_MEASREADY, -16, INTPTR_MAX},
      {WM_MEASREADY, -1000, -1},    {WM_MEASREADY, -1011, 0},    {WM_DEVICERESET, 3, 0},
      {WM_MEASREADY, INT32_MIN, 1}, {WM_MEASREADY, INT32_MAX, 1}};
  for (const Posted& p : posted)
    ASSERT_TRUE(PostMessage(window, p.message, WParamFromCode(p.code), p.lParam));
  for (const Posted& p : posted) {
    WindowMessage m;
    ASSERT_EQ(NextMessage(m, 0), NextMessageResult::kMessage);
    EXPECT_EQ(m.window, window);
    EXPECT_EQ(m.message, p.message);
    EXPECT_EQ(CodeFromWParam(m.wParam), p.code);
    EXPECT_EQ(m.lParam, p.lParam);
    EXPECT_EQ(DispatchMessage(m), static_cast<std::intptr_t>(p.message) + 1);
  }
  WindowMessage m;
  EXPECT_EQ(NextMessage(m, 0), NextMessageResult::kTimeout);
  // A 2 ms wait on the empty queue also ends in a time-out.
  EXPECT_EQ(NextMessage(m, 2), NextMessageResult::kTimeout);
  EXPECT_EQ(seen.messages.size(), std::size(posted));
  DestroyWindow(window);
}

TEST_F(Windows, WParamCodesAreSignExtendedLikeAWindowsPost) {
  // Sign extension fills the upper bits: -8 becomes ~7, all ones except the low three bits. 0x8000
  // fits in an int32, so it comes back as positive 32768.
  static_assert(WParamFromCode(-16) == static_cast<std::uintptr_t>(-16));
  static_assert(CodeFromWParam(WParamFromCode(-1011)) == -1011);
  static_assert(CodeFromWParam(0x8000) == 0x8000);
  // Pins the message and notification numbers at compile time.
  static_assert(WM_DESTROY == 2 && WM_QUIT == 0x12 && WM_DEVICECHANGE == 0x219 &&
                WM_MEASREADY == 1025 && WM_DEVICERESET == 1027 && DBT_DEVICEARRIVAL == 0x8000 &&
                DBT_DEVICEREMOVECOMPLETE == 0x8004);
  EXPECT_EQ(WParamFromCode(-8), ~std::uintptr_t{7});
}

TEST_F(Windows, PostFailsForNoUnknownAndDestroyedWindows) {
  const WindowId window = CreateMessageWindow("Recording");
  ASSERT_TRUE(PostMessage(window, WM_MEASREADY, 0, 0));
  ASSERT_TRUE(DestroyWindow(window));
  // The targets are no window, the destroyed window, an id far beyond any issued, and all bits
  // set; each must fail with kInvalidWindowHandle.
  for (WindowId target : {kNoWindow, window, window + 1000000, ~WindowId{0}}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessage(target, WM_MEASREADY, 0, 0)) << target;
    EXPECT_EQ(LastError(), win32::kInvalidWindowHandle) << target;
  }
  // The message posted just before the destroy must have been dropped with its window.
  WindowMessage m;
  EXPECT_EQ(NextMessage(m, 0), NextMessageResult::kTimeout)
      << "a destroyed window's message stayed queued";
  SetLastError(0);
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(LastError(), win32::kInvalidWindowHandle);
}

// Fills the queue to kMaxQueuedMessages, after which one more post fails with kNotEnoughQuota.
// Taking one message frees a slot again, and its lParam of 0 shows that the oldest message leaves
// first.
TEST_F(Windows, QueueHoldsTenThousandMessages) {
  const WindowId window = CreateMessageWindow("Recording");
  for (std::size_t i = 0; i < kMaxQueuedMessages; ++i) {
    ASSERT_TRUE(PostMessage(window, WM_MEASREADY, 0, static_cast<std::intptr_t>(i))) << i;
  }
  SetLastError(0);
  EXPECT_FALSE(PostMessage(window, WM_MEASREADY, 0, -1));
  EXPECT_EQ(LastError(), win32::kNotEnoughQuota);
  WindowMessage m;
  ASSERT_EQ(NextMessage(m, 0), NextMessageResult::kMessage);
  EXPECT_EQ(m.lParam, 0);
  EXPECT_TRUE(PostMessage(window, WM_MEASREADY, 0, -2));
  DestroyWindow(window);
}

// The procedure sees WM_DESTROY exactly once, while IsWindow is still true. The reentrant class
// destroys its window again from inside WM_DESTROY, and that nested call must return false.
TEST_F(Windows, DestroyCallsProcedureWhileTheIdIsValidOnlyOnce) {
  const WindowId window = CreateMessageWindow("Recording");
  ASSERT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  ASSERT_EQ(seen.messages.size(), 1u);
  EXPECT_EQ(seen.messages[0].message, WM_DESTROY);
  EXPECT_EQ(seen.aliveDuringDestroy, std::vector<bool>{true});

  seen.aliveDuringDestroy.clear();
  const WindowId reentrant = CreateMessageWindow("Reentrant");
  ASSERT_TRUE(DestroyWindow(reentrant));
  EXPECT_EQ(seen.aliveDuringDestroy, std::vector<bool>{false}) << "destroyed twice";
  EXPECT_FALSE(IsWindow(reentrant));
}

TEST_F(Windows, OnlyTheOwnerThreadDestroysItsWindow) {
  const WindowId window = CreateMessageWindow("Recording");
  // Starts as true, so that only the thread's own false result can pass the check.
  bool destroyed = true;
  std::uint32_t error = 0;
  std::thread other([&] {
    destroyed = DestroyWindow(window);
    error = LastError();
  });
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(error, win32::kAccessDenied);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(DestroyWindow(window));
}

// The quit is posted between two posts, yet the loop still dispatches both before returning -3. A
// WM_QUIT posted to the window instead keeps its place in the queue: the loop returns 5 at it, and
// the message behind it stays queued.
TEST_F(Windows, QuitComesAfterTheQueuedMessagesAndEndsTheLoop) {
  const WindowId window = CreateMessageWindow("Recording");
  ASSERT_TRUE(PostMessage(window, WM_MEASREADY, 1, 0));
  PostQuitMessage(-3);
  ASSERT_TRUE(PostMessage(window, WM_MEASREADY, 2, 0));
  EXPECT_EQ(RunMessageLoop(), -3);
  ASSERT_EQ(seen.messages.size(), 2u);
  EXPECT_EQ(seen.messages[0].wParam, 1u);
  EXPECT_EQ(seen.messages[1].wParam, 2u);
  // A WM_QUIT posted to the window ends the loop in its place.
  ASSERT_TRUE(PostMessage(window, WM_QUIT, WParamFromCode(5), 0));
  ASSERT_TRUE(PostMessage(window, WM_MEASREADY, 3, 0));
  EXPECT_EQ(RunMessageLoop(), 5);
  WindowMessage m;
  ASSERT_EQ(NextMessage(m, 0), NextMessageResult::kMessage);
  EXPECT_EQ(m.wParam, 3u);
  DestroyWindow(window);
}

// The inner scope ends the Thread object before the checks. Afterwards the window and its
// registration are gone, and no WM_DESTROY was recorded.
TEST_F(Windows, ThreadThatEndsDestroysItsWindowsAndTheirRegistrations) {
  WindowId window = kNoWindow;
  {
    Thread owner;
    ASSERT_TRUE(owner.Start({"owner"}, [&] {
      window = CreateMessageWindow("Recording");
      RegisterDeviceNotification(window, "{class-a}");
    }));
  }
  ASSERT_NE(window, kNoWindow);
  EXPECT_FALSE(IsWindow(window));
  SetLastError(0);
  EXPECT_FALSE(PostMessage(window, WM_MEASREADY, 0, 0));
  EXPECT_EQ(LastError(), win32::kInvalidWindowHandle);
  EXPECT_EQ(NotifyDeviceChange("{class-a}", DeviceChange::kArrival), 0u);
  EXPECT_TRUE(seen.messages.empty()) << "WM_DESTROY reached a procedure after its thread ended";
}

// Posts of several threads keep each poster's order.
TEST_F(Windows, ConcurrentPostersKeepTheirOrder) {
  const WindowId window = CreateMessageWindow("Recording");
  constexpr int kPosters = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    // Each poster sends its index as wParam and the values 0 to 999 as lParam. Posters may
    // interleave freely, but next[p] must rise by exactly 1 for each message from poster p.
    posters.emplace_back([=] {
      for (int i = 0; i < kEach; ++i)
        PostMessage(window, WM_MEASREADY, static_cast<std::uintptr_t>(p), i);
    });
  }
  std::vector<std::intptr_t> next(kPosters, 0);
  for (int received = 0; received < kPosters * kEach; ++received) {
    WindowMessage m;
    ASSERT_EQ(NextMessage(m, kBoundMs), NextMessageResult::kMessage);
    ASSERT_LT(m.wParam, static_cast<std::uintptr_t>(kPosters));
    EXPECT_EQ(m.lParam, next[m.wParam]++) << "poster " << m.wParam;
  }
  for (std::thread& t : posters) t.join();
  DestroyWindow(window);
}

// kInfinite has no time-out, so only the other thread's post can wake the wait.
TEST_F(Windows, WaitWithoutLimitWakesForAPostFromAnotherThread) {
  const WindowId window = CreateMessageWindow("Recording");
  std::thread poster([=] { PostMessage(window, WM_DEVICERESET, 9, 0); });
  WindowMessage m;
  EXPECT_EQ(NextMessage(m, kInfinite), NextMessageResult::kMessage);
  EXPECT_EQ(m.message, WM_DEVICERESET);
  poster.join();
  DestroyWindow(window);
}

// Class names are matched without regard to case, so both mixed-case registrations count in the
// first notification, giving 2. After b is unregistered, the removal reaches first alone. The
// three messages arrive in that order with lParam 0. A second unregistration of b fails, and
// destroying second ends its "{other}" registration.
TEST_F(Windows, DeviceNotificationsReachTheRegisteredWindowsOfTheirClass) {
  const WindowId first = CreateMessageWindow("Recording");
  const WindowId second = CreateMessageWindow("Recording");
  const NotificationId a =
      RegisterDeviceNotification(first, "{7DC6D4C1-A685-11D5-9CFB-00010228FCFB}");
  const NotificationId b =
      RegisterDeviceNotification(second, "{7dc6d4c1-a685-11d5-9cfb-00010228fcfb}");
  const NotificationId other = RegisterDeviceNotification(second, "{other}");
  ASSERT_NE(a, kNoNotification);
  ASSERT_NE(b, kNoNotification);
  EXPECT_NE(a, b);
  EXPECT_EQ(NotifyDeviceChange("{7DC6D4C1-a685-11D5-9CFB-00010228FCFB}", DeviceChange::kArrival),
            2u);
  EXPECT_EQ(NotifyDeviceChange("{nobody}", DeviceChange::kArrival), 0u);
  ASSERT_TRUE(UnregisterDeviceNotification(b));
  EXPECT_EQ(NotifyDeviceChange("{7DC6D4C1-A685-11D5-9CFB-00010228FCFB}", DeviceChange::kRemoval),
            1u);
  struct Expected {
    WindowId window;
    std::uintptr_t wParam;
  };
  for (const Expected& e : {Expected{first, DBT_DEVICEARRIVAL}, Expected{second, DBT_DEVICEARRIVAL},
                            Expected{first, DBT_DEVICEREMOVECOMPLETE}}) {
    WindowMessage m;
    ASSERT_EQ(NextMessage(m, 0), NextMessageResult::kMessage);
    EXPECT_EQ(m.window, e.window);
    EXPECT_EQ(m.message, WM_DEVICECHANGE);
    EXPECT_EQ(m.wParam, e.wParam);
    EXPECT_EQ(m.lParam, 0);
  }
  SetLastError(0);
  EXPECT_FALSE(UnregisterDeviceNotification(b));
  EXPECT_EQ(LastError(), win32::kInvalidHandle);
  // A registration ends with its window.
  ASSERT_TRUE(DestroyWindow(second));
  EXPECT_FALSE(UnregisterDeviceNotification(other));
  EXPECT_EQ(NotifyDeviceChange("{other}", DeviceChange::kArrival), 0u);
  SetLastError(0);
  EXPECT_EQ(RegisterDeviceNotification(second, "{other}"), kNoNotification);
  EXPECT_EQ(LastError(), win32::kInvalidWindowHandle);
  // An empty class name is refused with kInvalidParameter.
  EXPECT_EQ(RegisterDeviceNotification(first, ""), kNoNotification);
  EXPECT_EQ(LastError(), win32::kInvalidParameter);
  DestroyWindow(first);
}

}  // namespace
}  // namespace platform
