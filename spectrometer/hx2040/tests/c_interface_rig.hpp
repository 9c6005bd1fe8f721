// What the C-interface tests of libhx2040 share: device models on ptys
// (mapped as COM ports through SYSTEM_SERIAL_PORTS, so no real port is
// touched; each is named by a link of the rig's own that goes with its
// pty) and on the simulated USB bus, short timings, list helpers, a message
// window of the test thread and the light-model check of a scan.
// The tests reach the library through hx2040.h and its exports only.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/messages.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/tests/temporary_directory.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx2040/hx2040_model.hpp"
#include "spectrometer/hx2040/hx2040.h"

namespace hx2040_c_test {

namespace model = simulators::hx2040;

constexpr int kNoManager = -20;
constexpr int kNoDevice = 1000;
constexpr int kUnknownHandle = -4;
constexpr int kNoneListed = -3;
constexpr std::uint8_t kTestBus = 4;

// Short pauses: the manager's, the engine's.
constexpr char kTimings[] =
    "hx2040.managerPause=1;hx2040.presencePoll=50;hx2040.usbFirstReadPause=1;hx2040.deviceIdleWait="
    "100;"
    "hx2040.openRetryWait=5;hx2040.connectSettle=1;hx2040.REC_GET_IDENT=2000";

inline void UseTestEnvironment() {
  static const bool done = [] {
    // The library chooses its backend from the environment at first use.
    setenv("SYSTEM_USB_BACKEND", "sim", 1);
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    char pattern[] = "/tmp/hx2040-c-registry-XXXXXX";
    if (const char* root = mkdtemp(pattern)) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    return true;
  }();
  (void)done;
}

inline model::DeviceDescription Small(const std::string& serial) {
  model::DeviceDescription d;
  d.serial = serial;
  d.friendlyName = "HX2040 " + serial;
  d.nrPixels = 256;
  d.light.continuumCentre = 128;
  d.light.continuumWidth = 80;
  d.light.linePixel = {60, 190};
  return d;
}

// Models on COM5 and COM7 (ptys) and optionally one on the simulated bus.
class Rig {
 public:
  Rig() {
    UseTestEnvironment();
    EXPECT_TRUE(platform::SetTimingOverrides(kTimings));
  }
  ~Rig() {
    HMQ_Done();
    unsetenv(platform::serial::kPortTableVariable);
    platform::SetTimingOverrides("");
  }
  model::Hx2040Model& AddPty(int com, const std::string& serial) {
    models_.push_back(std::make_unique<model::Hx2040Model>(Small(serial)));
    if (!links_) links_.emplace("hx2040-c-ports");
    const std::string link =
        links_->Path() + "/COM" + std::to_string(com) + "-" + std::to_string(models_.size());
    EXPECT_FALSE(models_.back()->ServePty(link).empty());
    table_ += (table_.empty() ? "" : ";") + std::string("COM") + std::to_string(com) + "=" + link;
    setenv(platform::serial::kPortTableVariable, table_.c_str(), 1);
    return *models_.back();
  }
  model::Hx2040Model& AddUsb(std::uint8_t place, const std::string& serial) {
    models_.push_back(std::make_unique<model::Hx2040Model>(Small(serial)));
    EXPECT_TRUE(models_.back()->PlugUsb(kTestBus, {place}));
    return *models_.back();
  }
  void NoSerialPorts() { setenv(platform::serial::kPortTableVariable, "", 1); }

 private:
  std::string table_;
  // The links named in the table: a model's pty removes its link when it
  // closes, as the kernel removes a node at an unplug, so a closed port's
  // name never leads to another test's pty.  Outlives the models.
  std::optional<platform::testing::TemporaryDirectory> links_;  // made by the first AddPty
  std::vector<std::unique_ptr<model::Hx2040Model>> models_;
};

inline std::vector<DeviceIdentity> List() {
  unsigned required = 0;
  DeviceIdentity probe{};
  HMQ_GetList(0, &required, &probe);
  std::vector<DeviceIdentity> list(required / sizeof(DeviceIdentity));
  if (list.empty()) return list;
  const int n = HMQ_GetList(required, &required, list.data());
  list.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return list;
}

inline std::set<std::string> Serials() {
  std::set<std::string> serials;
  for (const DeviceIdentity& d : List()) serials.insert(d.SerialNumber);
  return serials;
}

inline DeviceIdentity Identity(const char* serial) {
  DeviceIdentity d{};
  std::snprintf(d.SerialNumber, sizeof d.SerialNumber, "%s", serial);
  return d;
}

// A message window of the test thread; Wait takes messages (bounded) until
// one of the given number arrives.
class TestWindow {
 public:
  TestWindow() {
    static const bool registered =
        platform::RegisterWindowClass("hx2040-c-test", platform::DefaultWindowProcedure);
    (void)registered;
    id = platform::CreateMessageWindow("hx2040-c-test");
  }
  ~TestWindow() { platform::DestroyWindow(id); }
  std::optional<platform::WindowMessage> Wait(std::uint32_t message, std::uint32_t boundMs = 5000) {
    platform::WindowMessage m;
    while (platform::NextMessage(m, boundMs) == platform::NextMessageResult::kMessage) {
      if (m.message == message) return m;
    }
    return std::nullopt;
  }
  platform::WindowId id = platform::kNoWindow;
};

inline MeasConfig WholeSensor(float integrationMs) {
  MeasConfig c{};
  c.StartPixel = 0;
  c.StopPixel = 255;
  c.IntegrationTime = integrationMs;
  c.NrAverages = 1;
  c.ForgetPercentage = 100;
  return c;
}

// The shutter of the device models: digital output 3, 1 open (it starts
// closed).
constexpr unsigned char kShutterPort = 3;
constexpr unsigned char kShutterOpen = 1;

// The values of a whole-sensor scan without dark correction against the
// model's light model: the rounded sample divided by 4 (16-bit samples, one
// average).  Sampled pixels: both parities, the lines and the continuum.
inline void ExpectLightModel(const std::vector<double>& values, const model::LightModel& light,
                             double integrationMs, bool shutterOpen) {
  for (const std::uint32_t pixel : {0u, 1u, 59u, 60u, 61u, 128u, 129u, 190u, 255u}) {
    const double expected =
        std::round(model::ModelSample(light, pixel, integrationMs, shutterOpen)) / 4.0;
    EXPECT_DOUBLE_EQ(values.at(pixel), expected)
        << "pixel " << pixel << (shutterOpen ? " open" : " closed");
  }
}

}  // namespace hx2040_c_test
