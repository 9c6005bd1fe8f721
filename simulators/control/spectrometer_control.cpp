// The natives of simcontrol.SimulatedSpectrometers: HX2040 and HX110 device
// models plugged on the simulated bus by serial number.  The models live as long
// as the process.
#include <jni.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/export.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace {

// A bus of its own, apart from the module's.
constexpr std::uint8_t kControlBus = 7;
// The reset reason a device reports after it was powered up.
constexpr std::uint8_t kPowerUpReason = 0;

// One mutex guards both maps. The plug functions check both maps before adding, so each serial
// names at most one device across the two generations.
struct Models {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<simulators::hx2040::Hx2040Model>> bySerial;
  // The older generation's devices; a serial number names one device of
  // either generation.
  std::map<std::string, std::unique_ptr<simulators::hx110::Hx110Model>> hx110BySerial;
};

// The library's output that drives an HX110's shutter.
constexpr std::uint8_t kHx110ShutterOutput = 8;

// The pointer is created on the first call; initializing a function-local static is thread-safe.
Models& TheModels() {
  static Models* models =
      new Models();  // never destroyed: threads of the models may outlive statics
  return *models;
}

// A null string or a failed conversion gives an empty string. No model is stored under an empty
// key because the plug functions reject it.
std::string Text(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (chars == nullptr) return {};
  std::string copy(chars);
  // Released right after copying, so the JVM buffer is not held beyond this call.
  env->ReleaseStringUTFChars(text, chars);
  return copy;
}

template <class Action>
jboolean WithModel(JNIEnv* env, jstring serial, Action action) {
  // Only HX2040 models are searched. An unknown serial answers false; otherwise the action's
  // result decides. The action runs with the mutex held, so it must not re-enter these functions,
  // because std::mutex is not recursive.
  const std::string key = Text(env, serial);
  Models& models = TheModels();
  std::lock_guard lock(models.mutex);
  auto found = models.bySerial.find(key);
  if (found == models.bySerial.end()) return JNI_FALSE;
  return action(*found->second) ? JNI_TRUE : JNI_FALSE;
}

// The device of that serial number of either generation.
template <class Hx2040Action, class Hx110Action>
jboolean WithAnyModel(JNIEnv* env, jstring serial, Hx2040Action hx2040, Hx110Action hx110) {
  {
    // HX110 models are tried first, inside their own scope. The lock is released before WithModel
    // locks again, and a serial not found here falls through to the HX2040 lookup.
    const std::string key = Text(env, serial);
    Models& models = TheModels();
    std::lock_guard lock(models.mutex);
    auto found = models.hx110BySerial.find(key);
    if (found != models.hx110BySerial.end()) return hx110(*found->second) ? JNI_TRUE : JNI_FALSE;
  }
  return WithModel(env, serial, hx2040);
}

// The elements of a float array as doubles; false for a null array.
bool Doubles(JNIEnv* env, jfloatArray array, std::vector<double>& values) {
  if (array == nullptr) return false;
  const jsize length = env->GetArrayLength(array);
  std::vector<jfloat> floats(static_cast<std::size_t>(length));
  // An empty array skips the copy and gives an empty vector with true; a pending Java exception
  // after the copy gives false.
  if (length > 0) env->GetFloatArrayRegion(array, 0, length, floats.data());
  if (env->ExceptionCheck()) return false;
  values.assign(floats.begin(), floats.end());
  return true;
}

}  // namespace

extern "C" {

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_plugHx2040(JNIEnv* env, jclass,
                                                                              jstring serial,
                                                                              jint port) {
  try {
    const std::string key = Text(env, serial);
    // The port must fit the unsigned byte used below, so only 1 to 255 are accepted.
    if (key.empty() || port < 1 || port > 255) return JNI_FALSE;
    Models& models = TheModels();
    std::lock_guard lock(models.mutex);
    // A serial already used by either generation is refused.
    if (models.bySerial.count(key) != 0 || models.hx110BySerial.count(key) != 0) return JNI_FALSE;
    simulators::hx2040::DeviceDescription description;
    description.serial = key;
    auto model = std::make_unique<simulators::hx2040::Hx2040Model>(std::move(description));
    // The model enters the map only after plugging succeeds; on failure it is destroyed when
    // `model` leaves scope.
    if (!model->PlugUsb(kControlBus, {static_cast<std::uint8_t>(port)})) return JNI_FALSE;
    models.bySerial.emplace(key, std::move(model));
    return JNI_TRUE;
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_plugHx110(JNIEnv* env, jclass,
                                                                             jstring serial,
                                                                             jint port,
                                                                             jint channels) {
  try {
    const std::string key = Text(env, serial);
    // The channel count must also lie between 1 and kMaxChannels.
    if (key.empty() || port < 1 || port > 255 || channels < 1 ||
        channels > static_cast<jint>(simulators::hx110::kMaxChannels)) {
      return JNI_FALSE;
    }
    Models& models = TheModels();
    std::lock_guard lock(models.mutex);
    if (models.bySerial.count(key) != 0 || models.hx110BySerial.count(key) != 0) return JNI_FALSE;
    simulators::hx110::ModelOptions options;
    options.description =
        simulators::hx110::DefaultDescription(static_cast<std::uint8_t>(channels));
    options.description.serial = key;
    // The HX110 model is told which library output drives its shutter.
    options.shutterOutput = kHx110ShutterOutput;
    auto model = std::make_unique<simulators::hx110::Hx110Model>(std::move(options));
    if (!model->PlugUsb(kControlBus, {static_cast<std::uint8_t>(port)})) return JNI_FALSE;
    models.hx110BySerial.emplace(key, std::move(model));
    return JNI_TRUE;
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_unplug(JNIEnv* env, jclass,
                                                                          jstring serial) {
  try {
    // One generic lambda serves both model types. A device that is already unplugged answers false
    // and UnplugUsb is not called.
    auto unplug = [](auto& model) {
      if (!model.UsbPlugged()) return false;
      model.UnplugUsb();
      return true;
    };
    return WithAnyModel(env, serial, unplug, unplug);
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_replug(JNIEnv* env, jclass,
                                                                          jstring serial) {
  try {
    // A device that comes back has been without power: no run, no set-up.
    return WithAnyModel(
        env, serial,
        [](simulators::hx2040::Hx2040Model& model) {
          // Resetting before the replug makes the device report the power-up reason. The answer is
          // ReplugUsb's result.
          model.Reset(kPowerUpReason);
          return model.ReplugUsb();
        },
        [](simulators::hx110::Hx110Model& model) {
          // An HX110 that is still plugged answers false without a replug.
          return !model.UsbPlugged() && model.ReplugUsb();
        });
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_setTransmission(
    JNIEnv* env, jclass, jstring serial, jdouble fraction) {
  try {
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // along with values outside 0 to 1.
    if (!(fraction >= 0.0 && fraction <= 1.0)) return JNI_FALSE;
    auto transmit = [fraction](auto& model) {
      model.SetTransmission(fraction);
      return true;
    };
    return WithAnyModel(env, serial, transmit, transmit);
  } catch (...) {
    return JNI_FALSE;
  }
}

API_EXPORT jint JNICALL Java_simcontrol_SimulatedSpectrometers_setLines(JNIEnv* env, jclass,
                                                                        jstring serial,
                                                                        jfloatArray wavelengthsNm) {
  try {
    std::vector<double> wavelengths;
    // A null array, an unknown serial or an exception gives -1; otherwise the result of
    // SetLineLamp is returned. Only HX2040 models are searched.
    if (!Doubles(env, wavelengthsNm, wavelengths)) return -1;
    const std::string key = Text(env, serial);
    Models& models = TheModels();
    std::lock_guard lock(models.mutex);
    auto found = models.bySerial.find(key);
    if (found == models.bySerial.end()) return -1;
    return static_cast<jint>(found->second->SetLineLamp(std::move(wavelengths)));
  } catch (...) {
    return -1;
  }
}

API_EXPORT jboolean JNICALL Java_simcontrol_SimulatedSpectrometers_setTrueCoefficients(
    JNIEnv* env, jclass, jstring serial, jfloatArray coefficients) {
  try {
    std::vector<double> values;
    // More values than kCoefficients are refused. Fewer are allowed: the zero-initialized array
    // keeps 0 in the remaining places, so {300, 0.5} leaves every later term 0.
    if (!Doubles(env, coefficients, values) ||
        values.size() > simulators::hx2040::wire::kCoefficients) {
      return JNI_FALSE;
    }
    std::array<double, simulators::hx2040::wire::kCoefficients> relation{};
    std::copy(values.begin(), values.end(), relation.begin());
    // Only HX2040 models are searched, so an HX110 serial answers false.
    return WithModel(env, serial, [&relation](simulators::hx2040::Hx2040Model& model) {
      model.SetTrueCoefficients(relation);
      return true;
    });
  } catch (...) {
    return JNI_FALSE;
  }
}

}  // extern "C"
