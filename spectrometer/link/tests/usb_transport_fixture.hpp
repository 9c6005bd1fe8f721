// What the USB transport tests share: the simulated backend, shortened
// timings, a registry of their own, a device on the simulated bus and
// bounded waits.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.hpp"
#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/device_ids.hpp"
#include "platform/usb/testbed/sim_device.hpp"
#include "spectrometer/link/message.hpp"

namespace usb_transport_test {

namespace usb = platform::usb;
using usb::testbed::SimDevice;

inline constexpr std::uint8_t kIn = 0x81;
inline constexpr std::uint8_t kOut = 0x02;
inline constexpr std::uint32_t kBoundMs = 5000;  // never reached when the code works

// The timings of the tests: no pause before the first read, short write
// time-outs and silences.
inline constexpr char kShortTimings[] =
    "hx2040.usbFirstReadPause=1;hx2040.usbWriteTimeout=30;hx2040.usbFrameSilence=20;"
    "hx2040.usbPipeNotConnectedPause=1;hx110.usbFirstReadPause=1;hx110.usbWriteTimeout=30";

// The simulated backend and a registry root of the test's own, once per process.
inline void UseSimulatedBackend() {
  static const bool done = [] {
    usb::SelectBackend(usb::BackendKind::kSim);
    char pattern[] = "/tmp/usb-transport-registry-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (root) setenv("SYSTEM_REGISTRY_ROOT", root, 1);
    return true;
  }();
  (void)done;
}

// Waits (bounded) until `condition` holds.
template <class Condition>
bool WaitUntil(Condition condition, std::uint32_t boundMs = kBoundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline std::vector<std::uint8_t> MessageBytes(const spectrometer::link::Message& message) {
  const auto bytes = message.Bytes();
  return {bytes.begin(), bytes.end()};
}

inline std::vector<std::uint8_t> Text(const char* text) {
  return {text, text + std::char_traits<char>::length(text)};
}

class UsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSimulatedBackend();
    ASSERT_TRUE(platform::SetTimingOverrides(kShortTimings));
  }
  void TearDown() override { platform::SetTimingOverrides(""); }

  platform::Event receive_{platform::EventReset::kManual};
  platform::Event unsolicited_{platform::EventReset::kManual};
  platform::Event error_{platform::EventReset::kAuto};
};

}  // namespace usb_transport_test
