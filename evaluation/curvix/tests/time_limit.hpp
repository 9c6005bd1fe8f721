// Runs a piece of a test under a time limit, for operations that once could
// hang: on time-out the test process ends with a failure.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

namespace curvix::testing {

inline void WithinSeconds(double seconds, std::function<void()> work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&work, &done] {
    work();
    done.set_value();
  });
  if (finished.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "time limit of %g s exceeded: the operation hangs\n", seconds);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  runner.join();
}

}  // namespace curvix::testing
