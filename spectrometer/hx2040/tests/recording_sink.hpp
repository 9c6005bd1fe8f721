// A measurement side for the engine tests: it records the unsolicited
// messages (and acknowledges them), the deferred actions and where they ran,
// and answers the configuration step with a result the test chooses.
#pragma once

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "spectrometer/hx2040/engine/device.hpp"

namespace hx2040_test {

namespace hx = spectrometer::hx2040;

class RecordingSink final : public hx::ScanSink {
 public:
  void OnUnsolicited(hx::Device& device, std::uint8_t kind, hx::MessageList& messages) override {
    std::lock_guard lock(mutex);
    for (auto& m : messages) {
      const auto bytes = m->Bytes();
      scans.emplace_back(bytes.begin(), bytes.end());
      kinds.push_back(kind);
    }
    messages.clear();
    device.SendAck();
  }
  int BuildForConfig(hx::Device&) override { return buildResult.load(); }
  void DropBuffers(hx::Device&) noexcept override { ++drops; }
  void RunDeferred(hx::Device& device, hx::DeferredMode mode, std::uint32_t value) override {
    std::lock_guard lock(mutex);
    deferred.push_back({mode, value});
    onWorker.push_back(device.Worker().IsWorker());
  }

  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> scans;
  std::vector<std::uint8_t> kinds;
  std::vector<std::pair<hx::DeferredMode, std::uint32_t>> deferred;
  std::vector<bool> onWorker;
  std::atomic<int> buildResult{0};
  std::atomic<int> drops{0};
};

}  // namespace hx2040_test
