// The device manager over a fake transport whose ports answer every
// identification at once with a record of the port's own serial number:
// handles, their wrap (the rule itself in a table, the skip of a held
// handle over 1000 real discoveries), and the life of a device an export
// still holds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync.hpp"
#include "platform/timing.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device_manager.hpp"

namespace spectrometer::hx110 {
namespace {

namespace sim = simulators::hx110;

constexpr std::uint8_t kAnswerBit = 0x80;

// A port whose device answers an identification (0x0F or 0x01) with the
// record of the port's name as serial number, every other command with its
// good answer code alone.
class FakePort final : public Port {
 public:
  explicit FakePort(const std::string& name) : Port(name) {
    sim::DeviceDescription d = sim::DefaultDescription();
    d.serial = name;
    record_ = sim::EncodeRecord(d);
  }
  std::uint32_t OpenPort() override {
    std::lock_guard lock(mutex_);
    open_ = true;
    return 0;
  }
  void ClosePort() override {
    std::lock_guard lock(mutex_);
    open_ = false;
    queue_.clear();
  }
  bool IsLinkAlive() override { return true; }
  bool HasReceivedMsg() override {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }
  std::unique_ptr<link::RecMessageBuf> GetReceivedMsg() override {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return nullptr;
    auto m = std::move(queue_.front());
    queue_.pop_front();
    return m;
  }
  bool SendMsg(platform::Event* receiveEvent, link::Message* message) override {
    if (message == nullptr) return false;
    const auto bytes = message->Bytes();
    const bool identify =
        !bytes.empty() && (bytes[0] == sim::kIdentify || bytes[0] == sim::kIdentifyAlternative);
    const std::uint8_t code = bytes.empty() ? 0 : bytes[0];
    message->ReleaseStorage();
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    auto answer = std::make_unique<link::RecMessageBuf>(link::Hx110Form::kUsbMessageCapacity);
    answer->Append(static_cast<std::uint8_t>(code | kAnswerBit));
    if (identify) answer->Append(record_);
    queue_.push_back(std::move(answer));
    if (receiveEvent != nullptr) receiveEvent->Set();
    return true;
  }
  int GetPortNumber() override { return 0; }

 private:
  sim::Record record_{};
  std::mutex mutex_;
  bool open_ = false;
  std::deque<std::unique_ptr<link::RecMessageBuf>> queue_;
};

// Lists the names the test sets.
struct NameList {
  std::mutex mutex;
  std::vector<std::string> current;
  void Set(std::vector<std::string> names) {
    std::lock_guard lock(mutex);
    current = std::move(names);
  }
};

class FakeNetwork final : public Network {
 public:
  explicit FakeNetwork(std::shared_ptr<NameList> source) : source_(std::move(source)) {}
  int Enumerate(int) override {
    std::lock_guard lock(source_->mutex);
    names_ = source_->current;
    return static_cast<int>(names_.size());
  }
  std::unique_ptr<link::PhysInterface<link::Hx110Form>> CreateInterface(unsigned index) override {
    if (!HasIndex(index)) return nullptr;
    return std::make_unique<FakePort>(names_[index]);
  }
  bool RegisterNotification(link::WindowHandle) override { return true; }

 private:
  std::shared_ptr<NameList> source_;
};

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registry = [] {
      char pattern[] = "/tmp/hx110-manager-registry-XXXXXX";  // no log level: the log stays quiet
      if (const char* root = mkdtemp(pattern)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
      return true;
    }();
    (void)registry;
    ASSERT_TRUE(platform::SetTimingOverrides("hx110.identifyTimeout=2000;hx110.idleWait=100"));
    names_ = std::make_shared<NameList>();
    manager_ = std::make_unique<DeviceManager>([names = names_](int) {
      std::vector<std::unique_ptr<Network>> networks;
      networks.push_back(std::make_unique<FakeNetwork>(names));
      return networks;
    });
  }
  void TearDown() override {
    manager_.reset();
    platform::SetTimingOverrides("");
  }
  // One update listing exactly `names`.
  void Update(std::vector<std::string> names) {
    const std::size_t n = names.size();
    names_->Set(std::move(names));
    std::vector<std::uint8_t> entries(kListEntryBytes * (n + 1));
    std::uint32_t required = 0;
    ASSERT_EQ(
        manager_->GetList(static_cast<std::uint32_t>(entries.size()), &required, entries.data()),
        static_cast<int>(n));
  }
  static std::string Name(int k) { return "P" + std::to_string(10000 + k); }

  std::shared_ptr<NameList> names_;
  std::unique_ptr<DeviceManager> manager_;
};

TEST(TakeHandle, SkipsHeldHandlesAndWrapsAtOneThousand) {
  struct Case {
    std::int32_t counter;
    std::vector<std::int32_t> held;
    std::int32_t handle;
    std::int32_t next;
  };
  const Case cases[] = {
      {0, {}, 0, 1},           {999, {}, 999, 0},        {0, {0}, 1, 2},
      {998, {998, 999}, 0, 1}, {999, {999, 0, 1}, 2, 3},
  };
  for (const Case& c : cases) {
    std::int32_t counter = c.counter;
    const std::int32_t h = TakeHandle(counter, [&](std::int32_t x) {
      return std::find(c.held.begin(), c.held.end(), x) != c.held.end();
    });
    EXPECT_EQ(h, c.handle) << c.counter;
    EXPECT_EQ(counter, c.next) << c.counter;
  }
}

// 1000 discoveries while the first entry (handle 0) stays listed: the next
// handle then wraps to 0, which is held, so the next discovery gets 1.
TEST_F(ManagerTest, TheWrapSkipsAHandleStillListed) {
  names_->Set({"KEEP"});
  ASSERT_EQ(manager_->Init(kPortUsbOnly), 0);
  constexpr int kPerUpdate = 27;  // 999 = 37 x 27 further discoveries
  for (int round = 0; round < (kHandleLimit - 1) / kPerUpdate; ++round) {
    std::vector<std::string> names{"KEEP"};
    for (int k = 0; k < kPerUpdate; ++k) names.push_back(Name(round * kPerUpdate + k));
    Update(names);
  }
  EXPECT_EQ(manager_->Activate(Name(kHandleLimit - 2).c_str()), kHandleLimit - 1);
  Update({"KEEP", "NEXT", "AFTER"});
  EXPECT_EQ(manager_->Activate("KEEP"), 0);
  EXPECT_EQ(manager_->Activate("NEXT"), 1);
  EXPECT_EQ(manager_->Activate("AFTER"), 2);
}

TEST_F(ManagerTest, ADeviceHeldByACallOutlivesDeactivateAndDone) {
  names_->Set({"HELD", "OTHER"});
  ASSERT_EQ(manager_->Init(kPortUsbOnly), 0);
  const std::int32_t handle = manager_->Activate("HELD");
  ASSERT_NE(handle, kNoDevice);
  std::shared_ptr<Device> held = manager_->FindDevice(handle);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->ConnectionState(), connection::kConnected);
  EXPECT_EQ(manager_->Deactivate(handle), 1);
  EXPECT_EQ(manager_->FindDevice(handle), nullptr);
  // Ended, not destroyed: the call that holds it finishes on a live object.
  EXPECT_EQ(held->ConnectionState(), connection::kNotConnected);
  int pixels = 0;
  EXPECT_EQ(held->GetNumPixels(pixels), engine_result::kNotReady);

  const std::int32_t other = manager_->Activate("OTHER");
  ASSERT_NE(other, kNoDevice);
  std::shared_ptr<Device> second = manager_->FindDevice(other);
  manager_->Done();
  EXPECT_EQ(manager_->FindDevice(other), nullptr);
  EXPECT_EQ(second->ConnectionState(), connection::kNotConnected);
  held.reset();
  second.reset();  // the last references destroy them here
}

}  // namespace
}  // namespace spectrometer::hx110
