// Applying the device's stored configuration: the checks that make a
// configuration unusable, then the measurement side's table and buffers.
#include <mutex>

#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"

namespace spectrometer::hx2040 {

namespace {

// Whether the configuration can describe a detector: a Length, a pixel
// count from 1 to 4096 and a sensor type.
bool Usable(const DeviceConfig& config) {
  return config.Length != 0 && config.NrPixels != 0 && config.NrPixels <= kMaxPixels &&
         config.SensorType != 0;
}

}  // namespace

int Device::ApplyDeviceConfig() {
  std::lock_guard api(apiLock_);
  // The old table and buffers go first: until this configuration applies,
  // nothing may read them.
  configUsable_.store(false);
  sink_->DropBuffers(*this);
  if (!Usable(*config_)) return kResultUnusableConfig;
  measConfig_ = config_->StandaloneMeasConfig;
  const int built = sink_->BuildForConfig(*this);
  if (built == kResultOk) configUsable_.store(true);
  return built;
}

}  // namespace spectrometer::hx2040
