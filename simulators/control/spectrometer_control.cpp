// The natives of simcontrol.SimulatedSpectrometers: HX2040 device models
// plugged on the simulated bus by serial number.  The models live as long
// as the process.
#include <jni.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/export.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

// A bus of its own, apart from the module's.
constexpr std::uint8_t kControlBus = 7;
// The reset reason a device reports after it was powered up.
constexpr std::uint8_t kPowerUpReason = 0;

struct Models {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<simulators::hx2040::Hx2040Model>> bySerial;
};

Models& TheModels() {
  static Models* models = new Models();  // never destroyed: threads of the models may outlive statics
  return *models;
}

std::string Text(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return {};
  std::string copy(chars);
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

template <class Action>
jboolean WithModel(JNIEnv* env, jstring serial, Action action) {
  const std::string key = Text(env, serial);
  Models& models = TheModels();
  std::lock_guard lock(models.mutex);
  auto found = models.bySerial.find(key);
  if (found == models.bySerial.end()) return JNI_FALSE;
  return action(*found->second) ? JNI_TRUE : JNI_FALSE;
}

}  // namespace

extern "C" {

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_plugHx2040(JNIEnv* env, jclass, jstring serial,
                                                                              jint port) {
  try {
    const std::string key = Text(env, serial);
    if (key.empty() || port < 1 || port > 255) return JNI_FALSE;
    Models& models = TheModels();
    std::lock_guard lock(models.mutex);
    if (models.bySerial.count(key) != 0) return JNI_FALSE;
    simulators::hx2040::DeviceDescription description;
    description.serial = key;
    auto model = std::make_unique<simulators::hx2040::Hx2040Model>(std::move(description));
    if (!model->PlugUsb(kControlBus, {static_cast<std::uint8_t>(port)})) return JNI_FALSE;
    models.bySerial.emplace(key, std::move(model));
    return JNI_TRUE;
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_unplug(JNIEnv* env, jclass, jstring serial) {
  try {
    return WithModel(env, serial, [](simulators::hx2040::Hx2040Model& model) {
      if (!model.UsbPlugged()) return false;
      model.UnplugUsb();
      return true;
    });
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_replug(JNIEnv* env, jclass, jstring serial) {
  try {
    // A device that comes back has been without power: no run, no set-up.
    return WithModel(env, serial, [](simulators::hx2040::Hx2040Model& model) {
      model.Reset(kPowerUpReason);
      return model.ReplugUsb();
    });
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_setTransmission(JNIEnv* env, jclass,
                                                                                   jstring serial, jdouble fraction) {
  try {
    if (!(fraction >= 0.0 && fraction <= 1.0)) return JNI_FALSE;
    return WithModel(env, serial, [fraction](simulators::hx2040::Hx2040Model& model) {
      model.SetTransmission(fraction);
      return true;
    });
  } catch (...) {
    return JNI_FALSE;
  }
}

}  // extern "C"
