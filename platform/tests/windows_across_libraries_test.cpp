// Two libraries, each with its own copy of the static platform layer,
// loaded with dlopen into one process: library A's thread owns a window,
// library B posts to it, registers it for notifications and raises them,
// and both read the same timing overrides.  Run with
// SYSTEM_TIMING="scale=0.5;probe_b.fixed=3".
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/messages.hpp"
#include "platform/process_state.hpp"
#include "platform/sync.hpp"
#include "platform/tests/window_probe.h"

namespace platform {
namespace {

constexpr std::uint32_t kBoundMs = 10000;
// The class string that B registers A's window under and that every notify call names; both must
// be this same value for a notification to reach the window.
constexpr char kDeviceClass[] = "{7DC6D4C1-A685-11D5-9CFB-00010228FCFB}";

template <class Fn>
Fn Find(void* library, const char* name) {
  // The symbol is looked up in the given library's handle, so the same probe name resolves to that
  // library's own copy of the platform layer.
  return reinterpret_cast<Fn>(dlsym(library, name));
}

// One message as A's window received it; the defaulted == lets a whole vector be compared in order
// by EXPECT_EQ.
struct Recorded {
  std::uint32_t message;
  std::int32_t code;
  std::intptr_t lParam;
  bool operator==(const Recorded&) const = default;
};

class AcrossLibraries : public ::testing::Test {
 protected:
  // Runs once for the suite, so every test shares the two handles. RTLD_LOCAL keeps each library's
  // symbols out of the global scope, so neither binds to the other's static platform layer.
  static void SetUpTestSuite() {
    const char* dir = std::getenv("SYSTEM_LIB_DIR");
    ASSERT_NE(dir, nullptr);
    a_ = dlopen((std::string(dir) + "/libplatform_window_a.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    b_ = dlopen((std::string(dir) + "/libplatform_window_b.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(a_, nullptr) << dlerror();
    ASSERT_NE(b_, nullptr) << dlerror();
  }

  // A's probe fills three parallel arrays of capacity 64 and returns how many entries it wrote;
  // only those n are zipped into records.
  std::vector<Recorded> MessagesOfA() {
    std::uint32_t message[64];
    std::int32_t code[64];
    std::intptr_t lparam[64];
    const std::size_t n =
        Find<probe_a_messages_fn>(a_, "probe_a_messages")(message, code, lparam, 64);
    std::vector<Recorded> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({message[i], code[i], lparam[i]});
    return out;
  }

  // True when B's probe reports success; after false, LastErrorOfB tells why.
  bool PostFromB(std::uintptr_t window, std::uint32_t message, std::int32_t code,
                 std::intptr_t lParam) {
    return Find<probe_b_post_fn>(b_, "probe_b_post")(window, message, code, lParam) != 0;
  }
  std::uint32_t LastErrorOfB() { return Find<probe_b_last_error_fn>(b_, "probe_b_last_error")(); }
  // B's own lookup of its timing entry `name`, with `defaultMs` as that entry's default.
  std::uint32_t TimingOfB(const char* name, std::uint32_t defaultMs) {
    return Find<probe_b_timing_fn>(b_, "probe_b_timing")(name, defaultMs);
  }

  // Static so the handles opened in SetUpTestSuite outlive each test fixture instance.
  static void* a_;
  static void* b_;
};
void* AcrossLibraries::a_ = nullptr;
void* AcrossLibraries::b_ = nullptr;

TEST_F(AcrossLibraries, BReachesTheWindowOfAsThreadUntilItsLoopEnds) {
  // A's thread creates the window and returns its id; 0 means none was made.
  const std::uintptr_t window = Find<probe_a_start_fn>(a_, "probe_a_start")();
  ASSERT_NE(window, 0u);

  // These three posts are queued before the registration, so the expected list shows them in
  // posting order ahead of the device changes.
  ASSERT_TRUE(PostFromB(window, WM_MEASREADY, -16, 42));
  ASSERT_TRUE(PostFromB(window, WM_MEASREADY, -1011, 43));
  ASSERT_TRUE(PostFromB(window, WM_DEVICERESET, 7, 44));
  const std::uintptr_t registration =
      Find<probe_b_register_fn>(b_, "probe_b_register")(window, kDeviceClass);
  ASSERT_NE(registration, 0u);
  const auto notify = Find<probe_b_notify_fn>(b_, "probe_b_notify");
  // Argument 1 arrives as DBT_DEVICEARRIVAL and 0 as DBT_DEVICEREMOVECOMPLETE, each with lParam 0,
  // as the expected list shows; 1 is expected while the registration is live.
  EXPECT_EQ(notify(kDeviceClass, 1), 1u);
  EXPECT_EQ(notify(kDeviceClass, 0), 1u);
  // Posted last, so A's loop handles every earlier message before it ends.
  ASSERT_TRUE(PostFromB(window, WM_DESTROY, 0, 0));

  // WM_DESTROY ends A's loop; A's thread ends without destroying the window.
  EXPECT_EQ(Find<probe_a_join_fn>(a_, "probe_a_join")(), 1);
  const std::vector<Recorded> expected{
      {WM_MEASREADY, -16, 42},
      {WM_MEASREADY, -1011, 43},
      {WM_DEVICERESET, 7, 44},
      {WM_DEVICECHANGE, static_cast<std::int32_t>(DBT_DEVICEARRIVAL), 0},
      {WM_DEVICECHANGE, static_cast<std::int32_t>(DBT_DEVICEREMOVECOMPLETE), 0},
      {WM_DESTROY, 0, 0}};
  EXPECT_EQ(MessagesOfA(), expected);

  // With A's thread joined the window is gone: the post fails and B's last error says the handle
  // is invalid.
  EXPECT_FALSE(PostFromB(window, WM_MEASREADY, 0, 0));
  EXPECT_EQ(LastErrorOfB(), win32::kInvalidWindowHandle);
  EXPECT_EQ(notify(kDeviceClass, 1), 0u) << "the registration outlived its window";

  // A thread that ends without destroying its window takes it along; no
  // later window gets an old id.
  std::set<std::uintptr_t> ids{window};
  // Each abandoned window gets an id; a false .second from insert means the id was seen before.
  for (int i = 0; i < 3; ++i) {
    const std::uintptr_t abandoned = Find<probe_a_abandon_fn>(a_, "probe_a_abandon")();
    ASSERT_NE(abandoned, 0u);
    EXPECT_TRUE(ids.insert(abandoned).second) << "id " << abandoned << " reused";
    EXPECT_FALSE(PostFromB(abandoned, WM_MEASREADY, 0, 0));
    EXPECT_EQ(LastErrorOfB(), win32::kInvalidWindowHandle);
  }
  // A newly started window must also get a fresh id; it is then destroyed and joined so no thread
  // of A stays running.
  const std::uintptr_t again = Find<probe_a_start_fn>(a_, "probe_a_start")();
  EXPECT_TRUE(ids.insert(again).second) << "id " << again << " reused";
  ASSERT_TRUE(PostFromB(again, WM_DESTROY, 0, 0));
  EXPECT_EQ(Find<probe_a_join_fn>(a_, "probe_a_join")(), 1);
}

TEST_F(AcrossLibraries, ClassesBelongToTheirModule) {
  // A registering its class a second time collides with its own earlier registration.
  EXPECT_EQ(Find<probe_a_register_again_fn>(a_, "probe_a_register_again")(),
            win32::kClassAlreadyExists);
  const auto registerInB = Find<probe_b_register_class_fn>(b_, "probe_b_register_class");
  // Class names are kept per module, so B may reuse A's name; the lower-case name then collides
  // with B's own "ProbeWindow", so names compare without regard to case.
  EXPECT_EQ(registerInB("ProbeWindow"), 0u) << "B may use the name of A's class";
  EXPECT_EQ(registerInB("probewindow"), win32::kClassAlreadyExists);
}

// Under scale=0.5, "fixed" takes its explicit 3 ms unscaled and "scaled" gets 1000 × 0.5 = 500.
// After the setter, "scaled" takes 9, "other" gets 1000 × 0.01 = 10, and "fixed" keeps 3 from the
// environment. The empty setting brings scale 0.5 back, so "scaled" is 500 again.
TEST_F(AcrossLibraries, TimingOverridesOfEnvironmentAndSetterReachB) {
  ASSERT_STREQ(std::getenv("SYSTEM_TIMING"), "scale=0.5;probe_b.fixed=3");
  EXPECT_EQ(TimingOfB("fixed", 1000), 3u);
  EXPECT_EQ(TimingOfB("scaled", 1000), 500u);
  EXPECT_EQ(TimingOfB("forever", kInfinite), kInfinite);
  // The test's setter lives in the shared library: B sees it at once.
  ASSERT_EQ(platform_timing_override("scale=0.01;probe_b.scaled=9"), 1);
  EXPECT_EQ(TimingOfB("scaled", 1000), 9u);
  EXPECT_EQ(TimingOfB("other", 1000), 10u);
  EXPECT_EQ(TimingOfB("fixed", 1000), 3u);
  EXPECT_EQ(TimingOfB("forever", kInfinite), kInfinite);
  ASSERT_EQ(platform_timing_override(""), 1);
  EXPECT_EQ(TimingOfB("scaled", 1000), 500u);
}

}  // namespace
}  // namespace platform
