/*
 * Keeps one HeldOutModel per root port in a process-wide map guarded by one mutex, and offers C
 * functions that plug, script and query those models, with JNI wrappers that forward to them. A
 * port needs models_plug before the other calls do anything. Each of those calls looks the port up
 * through At. When no model is on the port it does nothing or returns a fixed value: 2 from emit,
 * 0 from the counters and -1 from models_last_vendor_out.
 */
#include "fennick/tests/models/test_models.h"

#include <jni.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fennick/tests/models/held_out_model.hpp"
#include "platform/process_state.hpp"
#include "simulators/instrument/instrument_model.hpp"

namespace {

using simulators::instrument::InstrumentModel;

// Every model is plugged on this one bus, so callers choose only the root port.
constexpr std::uint8_t kHelperBus = 8;

using fennick::testing::HeldOutModel;

// Guards the map; models_plug holds it across Plug, so two plugs do not interleave.
std::mutex mutex;
std::map<int, std::unique_ptr<HeldOutModel>>& Models() {
  // Lives as long as the process.
  static auto* models = new std::map<int, std::unique_ptr<HeldOutModel>>;
  return *models;
}

// The lock covers only the lookup, so the returned pointer is used unlocked and stays valid only
// while no models_unplug for that port runs.
HeldOutModel* At(int port) {
  std::lock_guard lock(mutex);
  const auto it = Models().find(port);
  return it == Models().end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" {

// Returns 183 when Plug refuses, leaving the map unchanged. A port that already had a model gets
// the new one, and the old one is destroyed here under the lock.
int models_plug(int port) {
  std::lock_guard lock(mutex);
  auto model = std::make_unique<HeldOutModel>();
  if (!model->Plug(kHelperBus, static_cast<std::uint8_t>(port))) return 183;
  Models()[port] = std::move(model);
  return 0;
}

void models_unplug(int port) {
  // Declared before the locked block, so the model is destroyed when the function returns, after
  // the lock is released; an unknown port is ignored.
  std::unique_ptr<HeldOutModel> model;
  {
    std::lock_guard lock(mutex);
    const auto it = Models().find(port);
    if (it == Models().end()) return;
    model = std::move(it->second);
    Models().erase(it);
  }
}

int models_emit(int port, int count) {
  InstrumentModel* model = At(port);
  return model ? static_cast<int>(model->EmitEvents(static_cast<std::size_t>(count))) : 2;
}

int models_pending_interrupt(int port) {
  InstrumentModel* model = At(port);
  return model ? static_cast<int>(model->PendingInterrupt()) : 0;
}

void models_vendor_in_limit(int port, int limit) {
  if (InstrumentModel* model = At(port)) model->vendorInLimit = static_cast<std::size_t>(limit);
}

void models_zero_length_after_echo(int port, int on) {
  if (InstrumentModel* model = At(port)) model->zeroLengthAfterEcho = on != 0;
}

void models_echo(int port, int on) {
  if (InstrumentModel* model = At(port)) model->echo = on != 0;
}

void models_hold_out(int port, int on) {
  if (HeldOutModel* model = At(port)) model->holdOut = on != 0;
}

int models_pending_out(int port) {
  HeldOutModel* model = At(port);
  return model ? static_cast<int>(model->PendingOn(simulators::instrument::kBulkOut)) : 0;
}

int models_vendor_outs(int port) {
  InstrumentModel* model = At(port);
  return model ? static_cast<int>(model->VendorOuts().size()) : 0;
}

// Copies the last recorded request's fields and at most capacity bytes of its data, returning the
// full data length. For example, a 10-byte stage with capacity 4 copies 4 bytes and returns 10, so
// a result above capacity shows the copy was cut. A negative capacity copies nothing.
int models_last_vendor_out(int port, int* request, int* value, int* index, unsigned char* data,
                           int capacity) {
  InstrumentModel* model = At(port);
  if (!model) return -1;
  // auto without & copies the list, so last stays valid even if the model records more requests
  // meanwhile.
  const auto outs = model->VendorOuts();
  if (outs.empty()) return -1;
  const auto& last = outs.back();
  *request = last.request;
  *value = last.value;
  *index = last.index;
  const std::size_t n = std::min(last.data.size(), static_cast<std::size_t>(std::max(capacity, 0)));
  if (n > 0) std::memcpy(data, last.data.data(), n);
  return static_cast<int>(last.data.size());
}

int models_timing(const char* settings) {
  // A null settings pointer is passed on as an empty string; 87 means the override was refused.
  return platform_timing_override(settings ? settings : "") ? 0 : 87;
}

// ---- fennickcheck.Models, the same for the JVM tests

API_EXPORT jint JNICALL Java_fennickcheck_Models_plug(JNIEnv*, jclass, jint port) {
  return models_plug(port);
}
API_EXPORT void JNICALL Java_fennickcheck_Models_unplug(JNIEnv*, jclass, jint port) {
  models_unplug(port);
}
API_EXPORT jint JNICALL Java_fennickcheck_Models_emit(JNIEnv*, jclass, jint port, jint count) {
  return models_emit(port, count);
}
API_EXPORT jint JNICALL Java_fennickcheck_Models_pendingInterrupt(JNIEnv*, jclass, jint port) {
  return models_pending_interrupt(port);
}
API_EXPORT void JNICALL Java_fennickcheck_Models_zeroLengthAfterEcho(JNIEnv*, jclass, jint port,
                                                                     jboolean on) {
  // jboolean is widened to int, so JNI_TRUE gives 1 and JNI_FALSE gives 0.
  models_zero_length_after_echo(port, on);
}
API_EXPORT void JNICALL Java_fennickcheck_Models_echo(JNIEnv*, jclass, jint port, jboolean on) {
  models_echo(port, on);
}
API_EXPORT void JNICALL Java_fennickcheck_Models_holdOut(JNIEnv*, jclass, jint port, jboolean on) {
  models_hold_out(port, on);
}
API_EXPORT jint JNICALL Java_fennickcheck_Models_pendingOut(JNIEnv*, jclass, jint port) {
  return models_pending_out(port);
}
API_EXPORT jint JNICALL Java_fennickcheck_Models_timing(JNIEnv* env, jclass, jstring settings) {
  const char* text = settings ? env->GetStringUTFChars(settings, nullptr) : nullptr;
  // Copied before ReleaseStringUTFChars, after which text must not be read; a null jstring becomes
  // an empty string.
  const std::string copy = text ? text : "";
  if (text) env->ReleaseStringUTFChars(settings, text);
  return models_timing(copy.c_str());
}

}  // extern "C"
