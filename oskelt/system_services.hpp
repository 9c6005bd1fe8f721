// Starting and stopping system services: systemd units, reached over sd-bus
// on the system bus (DBUS_SYSTEM_BUS_ADDRESS honoured).
//
// A service name becomes a unit name: characters of unit names only
// (A-Z a-z 0-9 : _ . - @ \), ".service" added when it has no suffix, any
// other suffix refused, at most 255 characters.  Invalid names fail before
// any bus call.
//
// The unit's state maps onto the service states of the host: ActiveState
// active or reloading is running, activating start-pending, deactivating
// stop-pending, inactive or failed stopped.  systemd answers a start or stop
// request as soon as the job is queued, so while our job is still queued
// (the unit's Job is not 0) the state is start- or stop-pending.  The wait
// hint is TimeoutStartUSec or TimeoutStopUSec in ms when finite, else 0;
// the checkpoint never changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/timing.hpp"

namespace oskelt {

enum class ServiceState : std::uint32_t {
  kStopped = 1,
  kStartPending = 2,
  kStopPending = 3,
  kRunning = 4,
};

enum class ServiceAction { kStart, kStop };

struct ServiceStatus {
  ServiceState state = ServiceState::kStopped;
  std::uint32_t waitHintMs = 0;
  std::uint32_t checkpoint = 0;
};

// The sleeps of the wait loop: a status's wait hint / 10, but at least the
// first and at most the second of these.
inline constexpr platform::Timing kServicePollMinimum{"oskelt", "servicePollMinimum", 1000};
inline constexpr platform::Timing kServicePollMaximum{"oskelt", "servicePollMaximum", 10000};
inline constexpr std::uint32_t kServicePollDivisor = 10;

// The clock of the wait loop; the monotonic clock by default, a test's own
// clock in the tests.
struct WaitClock {
  std::function<std::uint64_t()> nowMs;
  std::function<void(std::uint32_t)> sleepMs;
};
WaitClock SystemWaitClock();

// The unit name of a service name; nothing when the name is invalid.
std::optional<std::string> UnitNameOf(std::string_view serviceName);

// The state of an ActiveState text with or without a queued job of ours;
// nothing for a state of no meaning here.
std::optional<ServiceState> StateOf(std::string_view activeState, bool jobQueued,
                                    ServiceAction action);

// Starts the service and waits while it is start-pending; true when its
// last state read is running.  False without a request when the service is
// not stopped, its name is invalid or the bus fails.
bool StartSystemService(std::string_view serviceName, const WaitClock& clock = SystemWaitClock());

// Stops the service and waits while it is stop-pending; true when its last
// state read is stopped.  False without a request when it is not running.
bool StopSystemService(std::string_view serviceName, const WaitClock& clock = SystemWaitClock());

}  // namespace oskelt
