// The scripted interface library (see stub_interface.hpp).  STUB_TYPE 2
// exports the newer library's names, 1 the older one's; STUB_NO_REGISTER
// leaves HMQ_Register out.
#include "prismol/tests/stub_interface.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/device_notification.hpp"

using prismol::testing::StubControl;

namespace {

// Shared script that tests reach through stub_control(). A listCount of -1 makes HMQ_GetList
// return the real device count, registerResult starts at 1 so registration succeeds, and every
// other field starts at zero.
StubControl control = [] {
  StubControl c{};
  c.registerResult = 1;
  c.listCount = -1;
  return c;
}();

// One list record as the library writes it. Packed, so there is no padding between entries: 11
// bytes with STUB_TYPE 1, 75 with STUB_TYPE 2.
struct Entry {
  char serial[10];
#if STUB_TYPE == 2
  char friendlyName[64];
#endif
  std::uint8_t status;
} __attribute__((packed));

// Answers a digital-input read with the digIn of the scripted device that holds this handle, or -4
// when no device matches. Every call is counted, found or not.
int Probe(int handle) {
  ++control.probeCalls;
  for (int i = 0; i < control.deviceCount; ++i) {
    if (control.devices[i].handle == handle) return control.devices[i].digIn;
  }
  return -4;
}

}  // namespace

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

STUB_EXPORT StubControl* stub_control() { return &control; }

// The first four ports are recorded. The result index is clamped at 3, so the fifth call (k = 4)
// also returns initResults[3].
STUB_EXPORT int HMQ_Init(int port) {
  const int k = control.initCalls++;
  if (k < 4) control.initPorts[k] = port;
  return control.initResults[std::min(k, 3)];
}
STUB_EXPORT int HMQ_Done() {
  ++control.doneCalls;
  return 0;
}
// required always reports the size of every device, but only whole entries that fit are written.
// For example, 20 bytes with STUB_TYPE 1 hold one 11-byte entry. Only serial and status are filled
// in.
STUB_EXPORT int HMQ_GetList(unsigned size, unsigned* required, void* list) {
  const int devices = std::min(control.deviceCount, prismol::testing::kStubMaxDevices);
  const unsigned fits = size / sizeof(Entry);
  *required = static_cast<unsigned>(devices) * sizeof(Entry);
  auto* entries = static_cast<Entry*>(list);
  for (int i = 0; i < devices && static_cast<unsigned>(i) < fits; ++i) {
    std::memcpy(entries[i].serial, control.devices[i].serial, sizeof entries[i].serial);
    entries[i].status = control.devices[i].status;
  }
  // Any value other than -1 replaces the true count, whether or not it matches the entries
  // written.
  return control.listCount == -1 ? devices : control.listCount;
}
STUB_EXPORT int HMQ_Activate(const void*) { return 1000; }
// Handles are kept only while there is room, but the count goes on past kStubMaxCalls.
STUB_EXPORT int HMQ_Deactivate(int handle) {
  if (control.deactivateCalls < prismol::testing::kStubMaxCalls)
    control.deactivated[control.deactivateCalls] = handle;
  ++control.deactivateCalls;
  return 1;
}
#ifndef STUB_NO_REGISTER
STUB_EXPORT int HMQ_Register(std::uintptr_t window) {
  control.registeredWindow = window;
  // The notification is hooked only when the scripted result reports success, so a failed
  // registration delivers no device events.
  if (control.registerResult != 0)
    platform::RegisterDeviceNotification(window, prismol::testing::kStubDeviceClass);
  return control.registerResult;
}
#endif

#if STUB_TYPE == 2
// Each call takes the next rebuild number. While holdList is set, the call publishes that number
// in waitingRebuild and polls every millisecond, until a test raises passedRebuilds to at least
// that number or clears holdList.
STUB_EXPORT int HMQ_GetNrOfDevices() {
  const std::int32_t rebuild = ++control.listRebuilds;
  while (__atomic_load_n(&control.holdList, __ATOMIC_ACQUIRE) != 0 &&
         rebuild > __atomic_load_n(&control.passedRebuilds, __ATOMIC_ACQUIRE)) {
    __atomic_store_n(&control.waitingRebuild, rebuild, __ATOMIC_RELEASE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  __atomic_store_n(&control.waitingRebuild, 0, __ATOMIC_RELEASE);
  return control.deviceCount;
}
STUB_EXPORT int HMQ_GetDigIn(int handle, unsigned char, unsigned char*) { return Probe(handle); }
// The same clamping as HMQ_Init: from the fourth call on, measureResults[3] is returned every
// time.
STUB_EXPORT int HMQ_Measure(int, std::uintptr_t, unsigned short) {
  const int k = control.measureCalls++;
  return control.measureResults[std::min(k, 3)];
}
STUB_EXPORT int HMQ_StopMeasure(int) {
  ++control.stopCalls;
  return 0;
}
STUB_EXPORT int HMQ_SetDigOut(int, unsigned char port, unsigned char value) {
  ++control.digOutCalls;
  control.digOutPort = port;
  control.digOutValue = value;
  return 0;
}
#define STUB_NAMES(X)   \
  X(HMQ_PrepareMeasure) \
  X(HMQ_GetVersionInfo) \
  X(HMQ_GetParameter) X(HMQ_GetScopeData) X(HMQ_GetSaturatedPixels) X(HMQ_SetAnalogOut)
#else
STUB_EXPORT int HMQ_M_GetDigIn(int handle, unsigned char*) { return Probe(handle); }
// One name a line: the formatter does not settle on an X-macro list of
// this length.
// clang-format off
#define STUB_NAMES(X) \
  X(HMQ_M_GetDetectorType) \
  X(HMQ_M_GetFirmwareVersion) \
  X(HMQ_M_CorrectDynamicDark) \
  X(HMQ_M_SetSaturationDetection) \
  X(HMQ_M_GetNumChannels) \
  X(HMQ_M_GetNumPixels) \
  X(HMQ_M_GetGain) \
  X(HMQ_M_SetGain) \
  X(HMQ_M_GetOffset) \
  X(HMQ_M_SetOffset) \
  X(HMQ_M_GetStartStopPixel) \
  X(HMQ_M_SetStartStopPixel) \
  X(HMQ_M_GetWLCoef) \
  X(HMQ_M_SetPixelSelection) \
  X(HMQ_M_GetScopeData) \
  X(HMQ_M_SetDigOut) \
  X(HMQ_M_Measure) \
  X(HMQ_M_GetSaturatedPixels) \
  X(HMQ_M_SetSmoothing) \
  X(HMQ_M_MeasureByInterval) \
  X(HMQ_M_StopInterval) \
  X(HMQ_M_SetStrobeControl)
// clang-format on
#endif
// Names the tests never call: present for the binding only.
#define STUB_UNUSED(name) \
  STUB_EXPORT int name() { return 0; }
// Each name listed above becomes an exported function that takes no arguments and returns 0.
STUB_NAMES(STUB_UNUSED)
