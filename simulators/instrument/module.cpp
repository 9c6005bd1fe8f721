// The instrument model as a module of the simulated bus: loaded through
// SYSTEM_USB_SIM_MODULES, it plugs SYSTEM_SIM_INSTRUMENTS instruments
// (default 1, at most kMaxInstruments) on bus kModuleBus, root ports 1, 2, ...
// With SYSTEM_SIM_INSTRUMENT_EVENTS=1 each answers every bulk OUT transfer
// with an interrupt event too (so a host sees events without scripting).
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/export.hpp"
#include "simulators/instrument/instrument_model.hpp"

namespace {

constexpr std::uint8_t kModuleBus = 7;
constexpr int kMaxInstruments = 8;
constexpr std::uint32_t kSuccess = 0;
constexpr std::uint32_t kFailure = 31;

int InstrumentCount() {
  const char* text = std::getenv("SYSTEM_SIM_INSTRUMENTS");
  int count = 1;
  if (text) {
    const auto [end, ec] = std::from_chars(text, text + std::strlen(text), count);
    if (ec != std::errc() || *end != '\0' || count < 0) count = 1;
  }
  return count > kMaxInstruments ? kMaxInstruments : count;
}

bool EventsAfterOut() {
  const char* text = std::getenv("SYSTEM_SIM_INSTRUMENT_EVENTS");
  return text && std::strcmp(text, "1") == 0;
}

}  // namespace

extern "C" API_EXPORT int platform_usb_sim_module_start(void) {
  // The models live as long as the process.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<simulators::instrument::InstrumentModel>> models;
  std::lock_guard lock(mutex);
  if (!models.empty()) return kSuccess;
  for (int i = 0; i < InstrumentCount(); ++i) {
    auto model = std::make_unique<simulators::instrument::InstrumentModel>();
    model->eventAfterOut = EventsAfterOut();
    if (!model->Plug(kModuleBus, static_cast<std::uint8_t>(i + 1))) return kFailure;
    models.push_back(std::move(model));
  }
  return kSuccess;
}
