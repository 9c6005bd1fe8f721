/*
 * Tests starting and stopping systemd services over the bus. UnitNameOf validates names, StateOf
 * maps unit states onto service states, and StartSystemService and StopSystemService run against
 * the private bus with the mocked manager. Each SystemServices test registers units with scripted
 * step lists through AddUnit and runs the call with a FakeClock, so waits are counted instead of
 * slept. It then checks the recorded sleeps and the method calls the mock saw through TakeCalls. A
 * last test points the system bus at a socket path that cannot exist and expects failure.
 */
#include "oskelt/system_services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "oskelt/tests/private_bus.hpp"

namespace oskelt {
namespace {

constexpr std::uint64_t kSecondUsec = 1000000;
// All bits set is the value systemd uses for an infinite timeout.
constexpr std::uint64_t kInfiniteUsec = ~std::uint64_t{0};

TEST(UnitNames, AreValidatedAndGetTheirSuffix) {
  struct Case {
    std::string name;
    std::optional<std::string> unit;
  };
  // A name gets .service appended unless it already ends in it. Other suffixes, empty names,
  // spaces, slashes, shell characters and non-ASCII bytes are refused, and 248 characters plus the
  // suffix is one too many.
  const std::vector<Case> cases = {
      {"cups", "cups.service"},
      {"cups.service", "cups.service"},
      {"getty@tty1", "getty@tty1.service"},
      {"a:b_c-d", "a:b_c-d.service"},
      {"cups.socket", std::nullopt},
      {"my.app", std::nullopt},
      {".service", std::nullopt},
      {"", std::nullopt},
      {"a b", std::nullopt},
      {"a/b", std::nullopt},
      {"x;reboot", std::nullopt},
      {"$(id)", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
      {std::string(247, 'a'), std::string(247, 'a') + ".service"},  // 255 with the suffix
      {std::string(248, 'a'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(UnitNameOf(c.name), c.unit) << c.name;
}

TEST(UnitStates, MapOntoServiceStates) {
  struct Case {
    const char* active;
    bool queued;
    ServiceAction action;
    std::optional<ServiceState> state;
  };
  // A queued job overrides the active state depending on the action: inactive with a start queued
  // is start-pending, and active with a stop queued is stop-pending. Reloading counts as running
  // and failed as stopped, while an unknown state gives nullopt.
  const Case cases[] = {
      {"active", false, ServiceAction::kStart, ServiceState::kRunning},
      {"reloading", false, ServiceAction::kStop, ServiceState::kRunning},
      {"activating", false, ServiceAction::kStop, ServiceState::kStartPending},
      {"deactivating", false, ServiceAction::kStart, ServiceState::kStopPending},
      {"inactive", false, ServiceAction::kStart, ServiceState::kStopped},
      {"failed", false, ServiceAction::kStart, ServiceState::kStopped},
      {"inactive", true, ServiceAction::kStart, ServiceState::kStartPending},
      {"active", true, ServiceAction::kStop, ServiceState::kStopPending},
      {"maintenance", false, ServiceAction::kStart, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StateOf(c.active, c.queued, c.action), c.state) << c.active;
}

// A clock that moves only when the loop sleeps: the loop's decisions are
// exact, and the test sleeps not at all.
struct FakeClock {
  // now advances only by the milliseconds each sleep records.
  std::uint64_t now = 1000;
  std::vector<std::uint32_t> sleeps;
  // Both lambdas capture this, so the FakeClock must outlive any WaitClock it returns.
  WaitClock Clock() {
    return WaitClock{[this] { return now; },
                     [this](std::uint32_t ms) {
                       sleeps.push_back(ms);
                       now += ms;
                     }};
  }
};

class SystemServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed startup ends the test here, before any service call.
    ASSERT_TRUE(bus_.Ready()) << "the private bus or the systemd stand-in did not start";
  }
  bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  // The bus is built for each test, so every test starts with fresh processes and a fresh unit
  // table.
  test::PrivateSystemBus bus_;
  FakeClock clock_;
};

TEST_F(SystemServices, StartsAStoppedUnitAndWaitsWhileItIsPending) {
  // A 90 s start timeout gives 9000 ms sleeps. The reads inactive+job, activating and activating
  // are pending, and the fourth read, active, ends the wait.
  ASSERT_TRUE(bus_.AddUnit("stepper.service", "inactive",
                           {"inactive+job", "activating", "activating", "active"}, {},
                           90 * kSecondUsec, kSecondUsec));
  EXPECT_TRUE(StartSystemService("stepper", clock_.Clock()));
  // Three pending reads after the request: each sleeps the wait hint / 10.
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{9000, 9000, 9000}));
  std::vector<std::string> calls = bus_.TakeCalls();
  EXPECT_TRUE(Has(calls, "LoadUnit stepper.service"));
  EXPECT_TRUE(Has(calls, "StartUnit stepper.service replace"));
  // The unit is found through LoadUnit, so GetUnit is never called.
  EXPECT_FALSE(Has(calls, "GetUnit stepper.service"));
}

TEST_F(SystemServices, WaitHintsBoundTheSleeps) {
  struct Case {
    std::uint64_t timeoutUsec;
    std::uint32_t sleep;
  };
  // Each case replaces hint.service. 200 s gives 20000 ms, which is capped at 10000, and 20 s
  // gives 2000. Both 0 and the infinite value give the 1000 ms floor.
  const Case cases[] = {
      {200 * kSecondUsec, 10000}, {kInfiniteUsec, 1000}, {0, 1000}, {20 * kSecondUsec, 2000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        bus_.AddUnit("hint.service", "inactive", {"inactive+job", "active"}, {}, c.timeoutUsec, 0));
    FakeClock clock;
    EXPECT_TRUE(StartSystemService("hint.service", clock.Clock()));
    EXPECT_EQ(clock.sleeps, std::vector<std::uint32_t>{c.sleep}) << c.timeoutUsec;
  }
}

TEST_F(SystemServices, GivesUpOnAUnitStuckInActivating) {
  ASSERT_TRUE(bus_.AddUnit("stuck.service", "inactive", {"inactive+job", "activating"}, {},
                           5 * kSecondUsec, kSecondUsec));
  EXPECT_FALSE(StartSystemService("stuck.service", clock_.Clock()));
  // 1000 ms sleeps until more than the 5000 ms wait hint have passed.
  EXPECT_EQ(clock_.sleeps, std::vector<std::uint32_t>(6, 1000));
  // A wait hint of 0: one sleep, then the state read last decides.
  ASSERT_TRUE(
      bus_.AddUnit("stuck.service", "inactive", {"activating"}, {}, kInfiniteUsec, kSecondUsec));
  // A fresh clock, so only this call's sleeps are counted.
  FakeClock once;
  EXPECT_FALSE(StartSystemService("stuck.service", once.Clock()));
  EXPECT_EQ(once.sleeps, std::vector<std::uint32_t>{1000});
}

TEST_F(SystemServices, StartingARunningUnitOrStoppingAStoppedOneSendsNoRequest) {
  ASSERT_TRUE(
      bus_.AddUnit("up.service", "active", {"active"}, {"inactive"}, kSecondUsec, kSecondUsec));
  ASSERT_TRUE(
      bus_.AddUnit("down.service", "inactive", {"active"}, {"inactive"}, kSecondUsec, kSecondUsec));
  // Drops the calls made so far, so the check below sees only what the two service calls sent.
  bus_.TakeCalls();
  // Starting a running unit and stopping a stopped one both return false, without any wait.
  EXPECT_FALSE(StartSystemService("up", clock_.Clock()));
  EXPECT_FALSE(StopSystemService("down", clock_.Clock()));
  std::vector<std::string> calls = bus_.TakeCalls();
  EXPECT_FALSE(Has(calls, "StartUnit up.service replace"));
  EXPECT_FALSE(Has(calls, "StopUnit down.service replace"));
  EXPECT_TRUE(clock_.sleeps.empty());
}

TEST_F(SystemServices, StopsARunningUnit) {
  ASSERT_TRUE(bus_.AddUnit("web.service", "active", {}, {"active+job", "deactivating", "inactive"},
                           kSecondUsec, 30 * kSecondUsec));
  EXPECT_TRUE(StopSystemService("web.service", clock_.Clock()));
  // A 30 s stop timeout gives 3000 ms sleeps, one after active+job and one after deactivating,
  // before inactive ends the wait.
  EXPECT_EQ(clock_.sleeps, (std::vector<std::uint32_t>{3000, 3000}));
  EXPECT_TRUE(Has(bus_.TakeCalls(), "StopUnit web.service replace"));
  // A stop that ends in failed counts as stopped.
  ASSERT_TRUE(bus_.AddUnit("web.service", "active", {}, {"failed"}, kSecondUsec, kSecondUsec));
  EXPECT_TRUE(StopSystemService("web.service", clock_.Clock()));
}

TEST_F(SystemServices, UnknownOrInvalidNamesFail) {
  EXPECT_FALSE(StartSystemService("missing", clock_.Clock()));
  // An unknown but valid name still reaches the manager through LoadUnit before the call fails.
  EXPECT_TRUE(Has(bus_.TakeCalls(), "LoadUnit missing.service"));
  // Invalid names are rejected before any connection is made.
  for (const char* name : {"", "a b", "../x", "x.socket", "x;reboot"}) {
    EXPECT_FALSE(StartSystemService(name, clock_.Clock())) << name;
    EXPECT_FALSE(StopSystemService(name, clock_.Clock())) << name;
  }
  EXPECT_TRUE(bus_.TakeCalls().empty());  // no bus call for an invalid name
}

TEST(SystemServicesWithoutBus, FailWhenTheBusIsUnreachable) {
  // There is no PrivateSystemBus here, so the variable is set to a socket path that cannot exist
  // and is unset afterwards by hand.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/oskelt-bus", 1);
  EXPECT_FALSE(StartSystemService("cups", SystemWaitClock()));
  unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace oskelt
