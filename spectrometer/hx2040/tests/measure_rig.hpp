// A device with its measurement side on the device model, a window on the
// test thread for its WM_MEASREADY messages, and the lamps the measurement
// tests light it with.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device_fixture.hpp"
#include "platform/window.hpp"
#include "spectrometer/hx2040/operations/measurement_sink.hpp"

namespace hx2040_test {

inline constexpr std::uint8_t kShutterPort = 3;
inline constexpr std::uint8_t kShutterOpen = 1;
inline constexpr std::uint32_t kMessageBoundMs = 10000;
inline constexpr double kDivisor = 4.0;  // without the 16-bit scaling

// A lamp with equal even and odd dark levels on the small sensor (type 3).
inline model::DeviceDescription Lamp() {
  model::DeviceDescription d = ModelDevice::SmallDevice();
  d.light.darkEven = 1000;
  d.light.darkOdd = 1000;
  return d;
}

// The same lamp on a sensor of 2,048 pixels: its scans take as long on a
// 115,200-baud line as a real device's.
inline model::DeviceDescription LongLamp() {
  model::DeviceDescription d = Lamp();
  const model::LightModel defaults;
  d.nrPixels = 2048;
  d.light.continuumCentre = defaults.continuumCentre;
  d.light.continuumWidth = defaults.continuumWidth;
  d.light.linePixel = defaults.linePixel;
  return d;
}

inline std::intptr_t Procedure(platform::WindowId w, std::uint32_t m, std::uintptr_t wp,
                               std::intptr_t lp) {
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

// A device with the measurement side on the model, a window on the test
// thread for its messages, the shutter open.
class MeasureRig {
 public:
  explicit MeasureRig(Transport transport, model::DeviceDescription description = Lamp())
      : rig(transport, std::move(description)) {
    rig.device = std::make_unique<hx::Device>(1, std::make_unique<hx::MeasurementSink>());
    sink = hx::MeasurementOf(*rig.device);
    static const bool registered = platform::RegisterWindowClass("hx2040-measure-test", Procedure);
    (void)registered;
    window = platform::CreateMessageWindow("hx2040-measure-test");
  }
  ~MeasureRig() { platform::DestroyWindow(window); }

  int BringUp() {
    if (const int up = rig.BringUp(); up != 0) return up;
    return rig.device->SetDigOut(kShutterPort, kShutterOpen);
  }

  // The code of the next WM_MEASREADY for this device, nothing within the bound.
  std::optional<int> NextCode(std::uint32_t boundMs = kMessageBoundMs) {
    const std::uint64_t end = platform::MonotonicMs() + boundMs;
    platform::WindowMessage m;
    while (true) {
      const std::uint64_t now = platform::MonotonicMs();
      if (now >= end) return std::nullopt;
      if (platform::NextMessage(m, static_cast<std::uint32_t>(end - now)) !=
          platform::NextMessageResult::kMessage)
        continue;
      if (m.message == platform::WM_MEASREADY && m.lParam == rig.device->Handle())
        return platform::CodeFromWParam(m.wParam);
    }
  }
  // The messages already queued (none waited for).
  std::vector<int> Queued() {
    std::vector<int> codes;
    platform::WindowMessage m;
    while (platform::NextMessage(m, 0) == platform::NextMessageResult::kMessage) {
      if (m.message == platform::WM_MEASREADY) codes.push_back(platform::CodeFromWParam(m.wParam));
    }
    return codes;
  }

  std::vector<double> Values(const hx::MeasConfig& c, std::uint32_t* label = nullptr) {
    std::vector<double> values(c.StopPixel - c.StartPixel + 1);
    std::uint32_t time = 0;
    last = sink->GetScopeValues(*rig.device, &time, values.data());
    if (label) *label = time;
    return values;
  }

  ModelDevice rig;
  hx::MeasurementSink* sink = nullptr;
  platform::WindowId window = platform::kNoWindow;
  int last = 0;
};

inline hx::MeasConfig Range(std::uint16_t start, std::uint16_t stop, float ms,
                            std::uint32_t averages = 1) {
  hx::MeasConfig c{};
  c.StartPixel = start;
  c.StopPixel = stop;
  c.IntegrationTime = ms;
  c.NrAverages = averages;
  return c;
}

// A test on each transport with a brought-up MeasureRig.
class MeasureRigTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    SetTimings();
    m_ = std::make_unique<MeasureRig>(GetParam());
    ASSERT_EQ(m_->BringUp(), 0);
  }
  void TearDown() override {
    m_.reset();
    platform::SetTimingOverrides("");
  }
  hx::Device& Dev() { return *m_->rig.device; }
  hx::MeasurementSink& Sink() { return *m_->sink; }
  int Prepare(const hx::MeasConfig& c) { return Sink().PrepareMeasure(Dev(), &c); }
  int Measure(std::uint16_t n) { return Sink().Measure(Dev(), m_->window, n); }

  std::unique_ptr<MeasureRig> m_;
};

}  // namespace hx2040_test
