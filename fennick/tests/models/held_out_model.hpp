// The instrument model that can also keep its bulk OUT transfers pending (a
// device that takes no data), so that a flush stays in its write; it counts
// the transfers it kept.  Test only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "simulators/instrument/instrument_model.hpp"

namespace fennick::testing {

class HeldOutModel final : public simulators::instrument::InstrumentModel {
 public:
  using InstrumentModel::InstrumentModel;
  ~HeldOutModel() override { Unplug(); }

  std::atomic<bool> holdOut{false};
  std::atomic<int> heldOuts{0};  // OUT transfers kept pending so far

 protected:
  std::uint32_t OnOut(std::uint8_t endpoint, const std::uint8_t* data,
                      std::size_t length) override {
    if (endpoint == simulators::instrument::kBulkOut && holdOut.load()) {
      ++heldOuts;
      return PLATFORM_USB_SIM_PENDING;
    }
    return InstrumentModel::OnOut(endpoint, data, length);
  }
};

}  // namespace fennick::testing
