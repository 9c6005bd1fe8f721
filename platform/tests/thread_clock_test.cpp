// Threads (name, stack size, priority hint, always joined) and the clocks.
#include <pthread.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/sync.hpp"
#include "platform/thread.hpp"

namespace platform {
namespace {

// Bounds every wait on an event, so a signal that never comes ends the wait instead of hanging the
// test run.
constexpr std::uint32_t kBoundMs = 10000;

TEST(Thread, RunsBodyWithNameAndStackSizeAndIsJoinedByDestructor) {
  std::string name;
  std::size_t stack = 0;
  std::atomic<bool> done{false};
  {
    // The thread object lives only inside this block, so its destructor runs at the closing brace.
    // The check of done after the block then shows whether that destructor waited for the body.
    Thread thread;
    ASSERT_TRUE(
        thread.Start({"probe-thread-with-a-long-name", 1000000, ThreadPriority::kNormal}, [&] {
          char buffer[32] = {};
          pthread_getname_np(pthread_self(), buffer, sizeof buffer);
          name = buffer;
          pthread_attr_t attributes;
          // pthread_getattr_np reports the stack the thread really got, which can be larger than
          // asked for. The check on it further down is therefore "at least", not equal.
          if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
          }
          done = true;
        }));
    EXPECT_TRUE(thread.Joinable());
    EXPECT_FALSE(thread.IsCurrent());
  }
  EXPECT_TRUE(done.load()) << "the destructor returned before the body ended";
  EXPECT_EQ(name, "probe-thread-wi");  // the system keeps 15 bytes
  EXPECT_GE(stack, 1000000u);
}

TEST(Thread, SecondStartWhileAttachedAndEmptyBodyFail) {
  Event release(EventReset::kManual);
  Thread thread;
  // The first body blocks on release, so the thread is still attached when the second Start is
  // tried.
  ASSERT_TRUE(thread.Start({"first"}, [&] { release.Wait(kBoundMs); }));
  // Clearing the error first shows that the refused Start set kInvalidParameter itself, rather
  // than an older value being left over.
  SetLastError(0);
  EXPECT_FALSE(thread.Start({"second"}, [] {}));
  EXPECT_EQ(LastError(), win32::kInvalidParameter);
  release.Set();
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  Thread empty;
  EXPECT_FALSE(empty.Start({"empty"}, nullptr));
  EXPECT_EQ(LastError(), win32::kInvalidParameter);
  // After a join the object starts a new thread.
  std::atomic<bool> ran{false};
  // Reusing the joined object checks that Join left it ready for a new Start.
  ASSERT_TRUE(thread.Start({"again"}, [&] { ran = true; }));
  thread.Join();
  EXPECT_TRUE(ran.load());
}

// The reported result is compared with the priority the thread really has:
// a lower priority is always granted; a raise only with the privilege.
TEST(Thread, PriorityHintIsReportedAsAppliedExactlyWhenItTookEffect) {
  struct Case {
    ThreadPriority priority;
    // This is the nice value the thread should see if the hint took effect: 5 for kBelowNormal,
    // -20 for kTimeCritical.
    int nice;
  };
  for (const Case& c :
       {Case{ThreadPriority::kBelowNormal, 5}, Case{ThreadPriority::kTimeCritical, -20}}) {
    int seen = 0;
    std::atomic<bool> ran{false};
    Thread thread;
    ASSERT_TRUE(thread.Start({"prio", 0, c.priority}, [&] {
      // On Linux the nice value is kept per thread, so getpriority with this thread's id reads the
      // priority the body actually runs at.
      seen = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
      ran = true;
    }));
    const bool applied = thread.PriorityApplied();
    thread.Join();
    EXPECT_TRUE(ran.load()) << "a refused priority stopped the thread";
    // A refused raise leaves seen different from -20, so applied must then be false. A granted one
    // makes both sides true.
    EXPECT_EQ(applied, seen == c.nice);
    if (c.priority == ThreadPriority::kBelowNormal) {
      EXPECT_TRUE(applied);
    }
  }
}

TEST(Thread, ExceptionInBodyEndsOnlyTheThread) {
  Thread thread;
  // An exception escaping a thread would reach std::terminate and end the whole test program.
  // Reaching the checks below shows the exception stopped at the thread.
  ASSERT_TRUE(thread.Start({"thrower"}, [] { throw 42; }));
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
}

TEST(Thread, MoveHandsTheThreadOverAndAssignmentJoinsTheOldOne) {
  std::atomic<int> finished{0};
  Thread a;
  ASSERT_TRUE(a.Start({"a"}, [&] { finished.fetch_add(1); }));
  // Move construction hands the running thread to b and leaves a with nothing to join.
  Thread b(std::move(a));
  EXPECT_FALSE(a.Joinable());
  EXPECT_TRUE(b.Joinable());
  Thread c;
  ASSERT_TRUE(c.Start({"c"}, [&] { finished.fetch_add(1); }));
  c = std::move(b);  // joins c's own thread first
  // c's own body has ended once the assignment returns. a's body, now owned by c, may still be
  // running, hence at least 1 here and exactly 2 after the next Join.
  EXPECT_GE(finished.load(), 1);
  c.Join();
  EXPECT_EQ(finished.load(), 2);
}

TEST(Thread, JoinOnTheThreadItselfDoesNothing) {
  Thread thread;
  Event started(EventReset::kManual);
  Event release(EventReset::kManual);
  bool joinableInside = false;
  ASSERT_TRUE(thread.Start({"self"}, [&] {
    // The body waits until the test thread has returned from Start, so the thread object is fully
    // set up before the body calls Join on it.
    started.Wait(kBoundMs);
    // A thread joining itself would wait forever. This call must return at once and leave the
    // object both joinable and current.
    thread.Join();
    joinableInside = thread.Joinable() && thread.IsCurrent();
    release.Set();
  }));
  started.Set();
  ASSERT_TRUE(release.Wait(kBoundMs));
  // Only this join, from the test thread, ends the thread.
  thread.Join();
  EXPECT_TRUE(joinableInside);
}

TEST(Clock, MonotonicClockAndSleepAdvance) {
  const std::uint64_t before = MonotonicMs();
  // After a 5 ms sleep the monotonic clock has moved by at least 5. SleepMs(0) must still return,
  // and the clock must never go back.
  SleepMs(5);
  const std::uint64_t after = MonotonicMs();
  EXPECT_GE(after - before, 5u);
  SleepMs(0);
  EXPECT_GE(MonotonicMs(), after);
}

// Run with TZ=UTC: the local time is the UTC time of the wall clock.
TEST(Clock, LocalTimeMatchesTheWallClockInTheTestsTimeZone) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Reading the wall clock before and after LocalNow makes sure both fall in the same second.
    // Otherwise the fields could be off by one second, so the attempt is repeated, up to three
    // times.
    const std::int64_t seconds = WallClockSeconds();
    const LocalTime local = LocalNow();
    if (WallClockSeconds() != seconds) continue;  // a second boundary passed
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    EXPECT_EQ(local.year, utc.tm_year + 1900);
    EXPECT_EQ(local.month, utc.tm_mon + 1);
    EXPECT_EQ(local.day, utc.tm_mday);
    EXPECT_EQ(local.dayOfWeek, utc.tm_wday);
    EXPECT_EQ(local.hour, utc.tm_hour);
    EXPECT_EQ(local.minute, utc.tm_min);
    EXPECT_EQ(local.second, utc.tm_sec);
    EXPECT_GE(local.millisecond, 0);
    EXPECT_LE(local.millisecond, 999);
    // hundredths is the milliseconds cut to tens, e.g. 987 ms gives 98.
    EXPECT_EQ(local.hundredths, local.millisecond / 10);
    // time() read now may be at most one second ahead of the second used above.
    EXPECT_EQ(static_cast<std::int64_t>(std::time(nullptr)) - seconds <= 1, true);
    return;
  }
  FAIL() << "the wall clock kept crossing second boundaries";
}

TEST(Clock, MsSinceBootFollowsTheSystemsUptime) {
  std::FILE* file = std::fopen("/proc/uptime", "r");
  ASSERT_NE(file, nullptr);
  double uptime = 0;
  const int read = std::fscanf(file, "%lf", &uptime);
  std::fclose(file);
  ASSERT_EQ(read, 1);
  // /proc/uptime starts with the uptime in seconds with a fraction. For example, 3600.25 becomes
  // 3600250 ms, then is cut to 32 bits like the value MsSinceBoot gives.
  const std::uint32_t expected =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(uptime * 1000));
  // Example of the wrap: expected 0xFFFFFF00 and actual 0x00000100 differ by 0x200, that is 512
  // ms. This is inside the 2000 ms allowed for the time between the two readings.
  const std::uint32_t actual = MsSinceBoot();
  // The difference is taken modulo 2^32, as the value wraps.
  EXPECT_LT(static_cast<std::uint32_t>(actual - expected), 2000u);
}

}  // namespace
}  // namespace platform
