// What the benchmarks of the way to a window's WM_MEASREADY share: a window
// class for the test thread, the wait for a successful WM_MEASREADY, and the
// latency figures reported as counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/messages.hpp"
#include "platform/window.hpp"

namespace measready_bench {

using Clock = std::chrono::steady_clock;

// Longest wait for one message; a run without one ends with an error.
constexpr std::uint32_t kMessageBoundMs = 2000;

inline std::intptr_t Procedure(platform::WindowId w, std::uint32_t m, std::uintptr_t wp,
                               std::intptr_t lp) {
  return platform::DefaultWindowProcedure(w, m, wp, lp);
}

// Clock::now() as a count, for an atomic the device side stamps.
inline std::int64_t Stamp() { return Clock::now().time_since_epoch().count(); }

// Runs the test thread's message loop until a WM_MEASREADY with code 0
// arrives (true, with the arrival stamped in `arrived`) or a wait runs out.
inline bool WaitForMeasReady(std::int64_t& arrived) {
  platform::WindowMessage m;
  for (;;) {
    if (platform::NextMessage(m, kMessageBoundMs) != platform::NextMessageResult::kMessage)
      return false;
    if (m.message == platform::WM_MEASREADY && platform::CodeFromWParam(m.wParam) == 0) {
      arrived = Stamp();
      return true;
    }
  }
}

// Seconds from the stamp `from` to the stamp `to`.
inline double SecondsBetween(std::int64_t from, std::int64_t to) {
  return std::chrono::duration<double>(Clock::duration(to - from)).count();
}

inline double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto index =
      static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(index, samples.size() - 1)];
}

// Median, 99th percentile and maximum of the latencies (µs) as counters.
inline void ReportLatencies(benchmark::State& state, const std::vector<double>& microseconds) {
  state.counters["median_us"] = Percentile(microseconds, 0.5);
  state.counters["p99_us"] = Percentile(microseconds, 0.99);
  state.counters["max_us"] = Percentile(microseconds, 1.0);
}

}  // namespace measready_bench
