// What the engine tests share: a Device connected to the HX2040 device
// model over a pty (serial frames, through the COM table) or on the
// simulated USB bus, short timings through the timing seam, a port wrapper
// that scripts open and acknowledgement failures, and a watchdog for tests
// that would otherwise hang.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.hpp"
#include "platform/clock.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/link/rs232_interface.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/usb_interface.hpp"

namespace hx2040_test {

namespace hx = spectrometer::hx2040;
namespace model = simulators::hx2040;
namespace frame = simulators::device_frame;
using spectrometer::link::Hx2040Form;

enum class Transport { kPty, kUsb };

inline std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kPty ? "Pty" : "Usb";
}

// Short pauses, unchanged command waits unless a test sets its own; the
// USB port's first read without its pause.
inline constexpr char kTestTimings[] =
    "hx2040.usbFirstReadPause=1;hx2040.deviceIdleWait=100;hx2040.openRetryWait=5;hx2040."
    "connectSettle=1;"
    "hx2040.REC_GET_IDENT=2000;hx2040.saveSpectraSdBound=3000;hx2040.deleteDirectoryBound=3000";

// Sets the test timings plus `extra` (same syntax).
inline void SetTimings(const std::string& extra = "") {
  ASSERT_TRUE(
      platform::SetTimingOverrides(std::string(kTestTimings) + (extra.empty() ? "" : ";" + extra)));
}

// The simulated backend and a registry of the tests' own (no debug log
// level, so the log stays quiet), once per process.
inline void UseTestEnvironment() {
  static const bool done = [] {
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    char pattern[] = "/tmp/hx2040-engine-registry-XXXXXX";
    if (const char* root = mkdtemp(pattern)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    return true;
  }();
  (void)done;
}

// Aborts the process when a test has not finished in time, so a hang shows
// as a failure with its name instead of a stuck run.
class Watchdog {
 public:
  explicit Watchdog(std::uint32_t seconds = 30) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: test hung\n");
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// A port that forwards to another and can fail on purpose: the first
// opens with given results, the first acknowledgements.
class ScriptedPort final : public hx::Port {
 public:
  explicit ScriptedPort(std::unique_ptr<hx::Port> inner)
      : hx::Port(inner->GetPortName()), inner_(std::move(inner)) {}

  std::uint32_t OpenPort(platform::Event* r, platform::Event* u, platform::Event* e) override {
    ++opens;
    {
      std::lock_guard lock(mutex_);
      if (!openResults_.empty()) {
        const std::uint32_t result = openResults_.front();
        openResults_.erase(openResults_.begin());
        return result;
      }
    }
    return inner_->OpenPort(r, u, e);
  }
  void ClosePort() override {
    ++closes;
    inner_->ClosePort();
  }
  bool IsLinkAlive() override { return inner_->IsLinkAlive(); }
  bool HasReceivedMsg() override { return inner_->HasReceivedMsg(); }
  std::unique_ptr<spectrometer::link::RecMessageBuf> GetReceivedMsg() override {
    return inner_->GetReceivedMsg();
  }
  std::unique_ptr<spectrometer::link::RecMessageBuf> GetUnsolMsg() override {
    return inner_->GetUnsolMsg();
  }
  bool HasUnsolMsg() override { return inner_->HasUnsolMsg(); }
  bool SendMsg(spectrometer::link::Message* m) override { return inner_->SendMsg(m); }
  bool SendAckMsg(spectrometer::link::Message* m) override {
    ++ackAttempts;
    if (failAcks.load() > 0) {
      --failAcks;
      m->ReleaseStorage();
      return false;
    }
    return inner_->SendAckMsg(m);
  }
  int GetPortNumber() override { return inner_->GetPortNumber(); }
  spectrometer::link::LossCount LinkLosses() override { return inner_->LinkLosses(); }
  std::uint64_t UnfinishedFrameSince() override { return inner_->UnfinishedFrameSince(); }
  int ResetPort() override { return inner_->ResetPort(); }

  void FailOpens(std::vector<std::uint32_t> results) {
    std::lock_guard lock(mutex_);
    openResults_ = std::move(results);
  }

  std::atomic<int> opens{0};
  std::atomic<int> closes{0};
  std::atomic<int> ackAttempts{0};
  std::atomic<int> failAcks{0};

 private:
  std::unique_ptr<hx::Port> inner_;
  std::mutex mutex_;
  std::vector<std::uint32_t> openResults_;
};

// A model, the port to it and a Device.
class ModelDevice {
 public:
  explicit ModelDevice(Transport transport, model::DeviceDescription description = SmallDevice())
      : model(std::move(description)) {
    UseTestEnvironment();
    if (transport == Transport::kPty) {
      const std::string path = model.ServePty();
      EXPECT_FALSE(path.empty());
      const int number = NextNumber();
      AddSerialPort(number, path);
      port = std::make_unique<ScriptedPort>(
          std::make_unique<spectrometer::link::RS232NetworkInterface<Hx2040Form>>(
              spectrometer::link::SerialPortName(number)));
    } else {
      const auto place = static_cast<std::uint8_t>(NextNumber());
      EXPECT_TRUE(model.PlugUsb(kTestBus, {place}));
      port = std::make_unique<ScriptedPort>(
          std::make_unique<spectrometer::link::UsbNetworkInterface<Hx2040Form>>(
              "usb:" + std::to_string(kTestBus) + "-" + std::to_string(place)));
    }
    device = std::make_unique<hx::Device>(1);
  }
  ~ModelDevice() {
    device.reset();  // closes the port
    port.reset();
  }

  // Connect and BringUp: 0 when both succeed.
  int BringUp() {
    const int connected = device->Connect(port.get());
    if (connected != 0) return connected;
    return device->BringUp();
  }

  // A device of 256 pixels: small scans, quick configuration transfers.
  static model::DeviceDescription SmallDevice() {
    model::DeviceDescription d;
    d.nrPixels = 256;
    d.light.continuumCentre = 128;
    d.light.continuumWidth = 80;
    d.light.linePixel = {60, 190};
    d.files = {
        {"", "A.TXT", {'a', 'b', 'c'}}, {"", "B.TXT", {1, 2, 3, 4, 5}}, {"DATA", "C.BIN", {9}}};
    return d;
  }

  // The last command of `code` the model decoded.
  std::optional<model::Hx2040Model::Command> LastCommand(std::uint8_t code) const {
    const auto log = model.Log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->code == code) return *it;
    }
    return std::nullopt;
  }
  std::size_t CountCommands(std::uint8_t code) const {
    std::size_t n = 0;
    for (const auto& c : model.Log()) n += c.code == code ? 1 : 0;
    return n;
  }

  // Scripts a fault of the model.
  void AddFault(frame::FaultKind kind, int key, int value = -1, std::uint32_t delayMs = 0,
                int times = 1) {
    frame::Fault fault;
    fault.kind = kind;
    fault.key = key;
    fault.value = value;
    fault.delayMs = delayMs;
    fault.times = times;
    model.Faults().Add(fault);
  }

  // Starts a run of `scans` scans (0: until stopped) of the whole small
  // sensor; without a measurement side the engine drops and acknowledges
  // them.
  int StartStream(std::uint16_t scans) { return StartScans(*device, 255, 1.0f, scans); }

  model::Hx2040Model model;
  std::unique_ptr<ScriptedPort> port;
  std::unique_ptr<hx::Device> device;

 private:
  static constexpr std::uint8_t kTestBus = 3;

  static int NextNumber() {
    static std::atomic<int> next{10};
    return next++;
  }
  static void AddSerialPort(int number, const std::string& path) {
    static std::mutex lock;
    static std::string table;
    std::lock_guard guard(lock);
    table += (table.empty() ? "" : ";") + std::string("COM") + std::to_string(number) + "=" + path;
    setenv(platform::serial::kPortTableVariable, table.c_str(), 1);
  }
};

// A test with a device brought up over each transport; ExtraTimings adds
// to the test timings.
class ConnectedDeviceTest : public ::testing::TestWithParam<Transport> {
 protected:
  virtual std::string ExtraTimings() const { return ""; }
  void SetUp() override {
    SetTimings(ExtraTimings());
    rig_ = std::make_unique<ModelDevice>(GetParam());
    ASSERT_EQ(rig_->BringUp(), 0);
    ASSERT_EQ(rig_->device->State(), hx::DeviceState::kReady);
  }
  void TearDown() override {
    rig_.reset();
    platform::SetTimingOverrides("");
  }

  std::unique_ptr<ModelDevice> rig_;
};

// Milliseconds a call took.
template <class F>
std::uint64_t ElapsedMs(F&& f) {
  const std::uint64_t start = platform::MonotonicMs();
  f();
  return platform::MonotonicMs() - start;
}

}  // namespace hx2040_test
