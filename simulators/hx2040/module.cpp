// The HX2040 model as a module of the simulated bus: loaded through
// SYSTEM_USB_SIM_MODULES, it plugs the devices SYSTEM_SIM_HX2040 asks for
// (see hx2040_model.hpp) on bus kModuleBus, root ports 1, 2, ...
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/export.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

// Creates the simulated HX2040 devices that SYSTEM_SIM_HX2040 asks for, each with a serial made of
// a prefix plus a zero-padded number, and plugs them on kModuleBus at root ports 1, 2, .... The
// models live in a static vector for the whole process, and later calls to the start function
// return success without creating more.
constexpr int kMaxDevices = 8;
constexpr int kSuccess = 0;
constexpr int kFailure = 31;
constexpr char kDefaultPrefix[] = "SIM";
constexpr std::size_t kSerialDigits = 6;

struct ModuleSettings {
  int count = 1;
  std::string prefix = kDefaultPrefix;
};

// Accepts "count" or "count:prefix". A count above kMaxDevices becomes 8, and malformed text keeps
// one device with prefix SIM. For example, "12:AB" gives 8 devices with prefix AB.
ModuleSettings ReadSettings() {
  ModuleSettings settings;
  const char* text = std::getenv("SYSTEM_SIM_HX2040");
  if (!text || !*text) return settings;
  const char* end = text + std::strlen(text);
  int count = 0;
  const auto [rest, ec] = std::from_chars(text, end, count);
  if (ec == std::errc() && count >= 0 && (rest == end || *rest == ':')) {
    settings.count = count > kMaxDevices ? kMaxDevices : count;
    if (rest != end && rest + 1 != end) settings.prefix.assign(rest + 1, end);
  }
  return settings;
}

// Number 3 with prefix SIM gives SIM000003, which is then cut to kSerialLength characters.
std::string SerialOf(const std::string& prefix, int number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%0*d", static_cast<int>(kSerialDigits), number);
  return (prefix + digits).substr(0, simulators::hx2040::wire::kSerialLength);
}

}  // namespace

extern "C" API_EXPORT int platform_usb_sim_module_start(void) {
  // The models live as long as the process.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<simulators::hx2040::Hx2040Model>> models;
  std::lock_guard lock(mutex);
  if (!models.empty()) return kSuccess;
  const ModuleSettings settings = ReadSettings();
  for (int i = 0; i < settings.count; ++i) {
    simulators::hx2040::DeviceDescription description;
    description.serial = SerialOf(settings.prefix, i + 1);
    auto model = std::make_unique<simulators::hx2040::Hx2040Model>(std::move(description));
    // A failed plug ends the start at once, and models plugged before it stay in the vector.
    if (!model->PlugUsb(simulators::hx2040::kModuleBus, {static_cast<std::uint8_t>(i + 1)}))
      return kFailure;
    models.push_back(std::move(model));
  }
  return kSuccess;
}
