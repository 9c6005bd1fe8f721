// The HX110 model as a module of the simulated bus (see hx110_model.hpp).
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/export.hpp"
#include "simulators/hx110/hx110_model.hpp"

namespace {

constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kFailure = 31;

// Parses SYSTEM_SIM_HX110 as a whole decimal number; unset, unparsable, trailing text or negative
// gives 1, and anything above kModuleMaxDevices is capped, so "3x" gives 1 and "0" starts none.
int DeviceCount() {
  const char* text = std::getenv("SYSTEM_SIM_HX110");
  int count = 1;
  if (text) {
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), count);
    if (ec != std::errc() || *end != '\0' || count < 0) count = 1;
  }
  return count > simulators::hx110::kModuleMaxDevices ? simulators::hx110::kModuleMaxDevices
                                                      : count;
}

}  // namespace

extern "C" API_EXPORT int platform_usb_sim_module_start(void) {
  using simulators::hx110::Hx110Model;
  // The models live as long as the process.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<Hx110Model>> models;
  std::lock_guard lock(mutex);
  // Once any model is kept, later calls succeed without adding devices.
  if (!models.empty()) return kSuccess;
  for (int i = 0; i < DeviceCount(); ++i) {
    simulators::hx110::ModelOptions options;
    // Device i gets serial suffix and port i + 1, so the first is "HX1100001" on port 1.
    options.description.serial = "HX110000" + std::to_string(i + 1);
    auto model = std::make_unique<Hx110Model>(std::move(options));
    // A failed plug drops only this model; models plugged before it stay.
    if (!model->PlugUsb(simulators::hx110::kModuleBus, {static_cast<std::uint8_t>(i + 1)}))
      return kFailure;
    models.push_back(std::move(model));
  }
  return kSuccess;
}
