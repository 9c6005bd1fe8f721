// Small helpers of the engine tests: a bounded wait for a condition and a
// run of scans started through raw exchanges (the measurement side is not
// part of these tests).
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/device.hpp"

namespace hx2040_test {

// Polls `condition` until it holds or boundMs have passed.
inline bool WaitFor(const std::function<bool()>& condition, std::uint32_t boundMs = 10000) {
  const std::uint64_t end = platform::MonotonicMs() + boundMs;
  while (!condition()) {
    if (platform::MonotonicMs() > end) return false;
    platform::SleepMs(1);
  }
  return true;
}

inline bool WaitForState(spectrometer::hx2040::Device& device,
                         spectrometer::hx2040::DeviceState state) {
  return WaitFor([&] { return device.State() == state; });
}

// Prepares pixels 0 to stopPixel at `integrationMs` without averaging and
// starts `scans` scans (0: until stopped): 0 or the first failure.
inline int StartScans(spectrometer::hx2040::Device& device, std::uint16_t stopPixel,
                      float integrationMs, std::uint16_t scans) {
  namespace hx = spectrometer::hx2040;
  hx::MeasConfig setup{};
  setup.StopPixel = stopPixel;
  setup.IntegrationTime = integrationMs;
  setup.NrAverages = 1;
  hx::ExchangeRequest request;
  request.code = hx::REC_PREPARE_MEAS;
  request.build = [setup](spectrometer::link::SendMessageBuf& m) {
    return hx::BuildPrepareMeas(m, setup);
  };
  request.waitMs = 2000;
  request.expected = 2;
  if (const int result = device.Exchange(request).result; result != 0) return result;
  request.code = hx::REC_START_MEAS;
  request.build = [scans](spectrometer::link::SendMessageBuf& m) {
    return hx::BuildStartMeas(m, scans);
  };
  return device.Exchange(request).result;
}

}  // namespace hx2040_test
