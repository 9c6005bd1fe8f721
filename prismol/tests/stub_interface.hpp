// A scripted interface library for the bridge's tests: built as a shared
// object for either library type, it answers from a control block that the
// test reaches through the exported stub_control().
#pragma once

#include <cstdint>

namespace prismol::testing {

inline constexpr int kStubMaxDevices = 24;
inline constexpr int kStubMaxCalls = 64;
// The device class the stub registers windows for.
inline constexpr const char* kStubDeviceClass = "{5A1B0000-0000-0000-0000-0000000057B0}";

struct StubDevice {
  char serial[16];      // copied into the library's list entry (10 bytes)
  std::uint8_t status;  // the list entry's status
  std::int32_t handle;  // the device handle that answers the probe
  std::int32_t digIn;   // the probe's result for that handle
};

struct StubControl {
  std::int32_t initResults[4];  // result of the k-th HMQ_Init (later calls: the last)
  std::int32_t initCalls;
  std::int32_t initPorts[4];  // the port argument of each call
  std::int32_t doneCalls;
  std::int32_t registerResult;
  std::uintptr_t registeredWindow;
  std::int32_t listCount;  // answered count (an error when negative); -1: the number of devices
  std::int32_t deviceCount;
  StubDevice devices[kStubMaxDevices];
  std::int32_t deactivateCalls;
  std::int32_t deactivated[kStubMaxCalls];
  std::int32_t probeCalls;
  // The newer library's measurement start and outputs.
  std::int32_t measureResults[4];  // result of the k-th HMQ_Measure (later calls: the last)
  std::int32_t measureCalls;
  std::int32_t stopCalls;
  std::int32_t digOutCalls;
  std::int32_t digOutPort;  // of the last HMQ_SetDigOut
  std::int32_t digOutValue;
  // The newer library's list rebuilds: how many ran, and while `holdList`
  // is non-zero each one after the first `passedRebuilds` waits (holdList,
  // passedRebuilds and waitingRebuild are set and read with atomic
  // builtins).
  std::int32_t listRebuilds;
  std::int32_t holdList;
  std::int32_t passedRebuilds;
  std::int32_t waitingRebuild;  // the number of the rebuild that waits now, 0 for none
};

using StubControlFunction = StubControl* (*)();

}  // namespace prismol::testing
