/*
 * Starts and stops systemd units over sd-bus. Control checks the name with UnitNameOf, opens the
 * system bus, and gets the unit's object path from LoadUnit. It requires the unit to be in the
 * starting state of the action, queues StartUnit or StopUnit, then polls ReadStatus while the
 * state is pending. Bus, message and error objects free themselves on every return path. The
 * public wrappers turn any exception into false.
 */
#include "oskelt/system_services.hpp"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/clock.hpp"

namespace oskelt {
namespace {

constexpr std::size_t kMaxUnitName = 255;
constexpr std::string_view kServiceSuffix = ".service";
constexpr std::string_view kUnitNameExtras = ":_.-@\\";
constexpr const char* kDestination = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManagerInterface = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnitInterface = "org.freedesktop.systemd1.Unit";
constexpr const char* kServiceInterface = "org.freedesktop.systemd1.Service";
constexpr const char* kJobMode = "replace";
constexpr std::uint64_t kUsecPerMs = 1000;
// systemd reports an unlimited timeout as the largest 64-bit value; it is read as no wait hint.
constexpr std::uint64_t kInfiniteUsec = std::numeric_limits<std::uint64_t>::max();

struct BusUnref {
  // Flushing before closing sends any outgoing messages still queued.
  void operator()(sd_bus* bus) const noexcept { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const noexcept { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error that frees itself.
class BusError {
 public:
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  sd_bus_error* Get() { return &error_; }

 private:
  // The error starts empty, so the destructor frees only what a failed call filled in.
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

bool IsUnitNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         kUnitNameExtras.find(c) != std::string_view::npos;
}

Bus OpenSystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return Bus(bus);
}

std::optional<std::string> LoadUnit(sd_bus* bus, const std::string& unit) {
  BusError error;
  sd_bus_message* raw = nullptr;
  // LoadUnit returns the unit's object path.
  if (sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, "LoadUnit",
                         error.Get(), &raw, "s", unit.c_str()) < 0) {
    return std::nullopt;
  }
  Message reply(raw);
  const char* path = nullptr;
  // The path points into the reply, so it is copied before the reply is freed on return.
  if (sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) return std::nullopt;
  return std::string(path);
}

bool RequestJob(sd_bus* bus, const std::string& unit, ServiceAction action) {
  BusError error;
  sd_bus_message* raw = nullptr;
  // Any action other than start requests StopUnit.
  const char* method = action == ServiceAction::kStart ? "StartUnit" : "StopUnit";
  // The "replace" mode lets the new job replace a conflicting job already queued for the unit.
  if (sd_bus_call_method(bus, kDestination, kManagerPath, kManagerInterface, method, error.Get(),
                         &raw, "ss", unit.c_str(), kJobMode) < 0) {
    return false;
  }
  // The reply carries the job's path, which is not used; it is wrapped only so it gets freed.
  Message reply(raw);
  return true;
}

std::optional<std::string> ActiveState(sd_bus* bus, const std::string& path) {
  BusError error;
  char* state = nullptr;
  if (sd_bus_get_property_string(bus, kDestination, path.c_str(), kUnitInterface, "ActiveState",
                                 error.Get(), &state) < 0) {
    return std::nullopt;
  }
  std::string text(state);
  // sd_bus_get_property_string hands back a string allocated with malloc, which the caller must
  // free.
  free(state);
  return text;
}

std::optional<bool> JobQueued(sd_bus* bus, const std::string& path) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_get_property(bus, kDestination, path.c_str(), kUnitInterface, "Job", error.Get(), &raw,
                          "(uo)") < 0) {
    return std::nullopt;
  }
  Message reply(raw);
  std::uint32_t id = 0;
  const char* job = nullptr;
  if (sd_bus_message_read(reply.get(), "(uo)", &id, &job) < 0) return std::nullopt;
  // The Job property is an id and a path; an id of 0 means no job is queued.
  return id != 0;
}

std::uint32_t WaitHintMs(sd_bus* bus, const std::string& path, ServiceAction action) {
  BusError error;
  std::uint64_t usec = 0;
  const char* property = action == ServiceAction::kStart ? "TimeoutStartUSec" : "TimeoutStopUSec";
  if (sd_bus_get_property_trivial(bus, kDestination, path.c_str(), kServiceInterface, property,
                                  error.Get(), 't', &usec) < 0 ||
      usec == kInfiniteUsec) {
    return 0;
  }
  // A timeout of 90 s (90000000 µs) gives 90000 ms; larger values are capped at the uint32
  // maximum.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(usec / kUsecPerMs, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<ServiceStatus> ReadStatus(sd_bus* bus, const std::string& path, ServiceAction action,
                                        bool ourJob) {
  std::optional<std::string> active = ActiveState(bus, path);
  if (!active) return std::nullopt;
  // Before the request, queued is taken as false, so only ActiveState counts and jobs queued by
  // others are not seen.
  std::optional<bool> queued = ourJob ? JobQueued(bus, path) : std::optional<bool>(false);
  if (!queued) return std::nullopt;
  std::optional<ServiceState> state = StateOf(*active, *queued, action);
  if (!state) return std::nullopt;
  // The checkpoint is always 0 here.
  return ServiceStatus{*state, WaitHintMs(bus, path, action), 0};
}

std::uint32_t PollDelay(std::uint32_t waitHintMs) {
  std::uint32_t low = kServicePollMinimum.Ms();
  // Taking the max keeps low at or below high, which std::clamp requires, even if the timings are
  // set the other way round.
  std::uint32_t high = std::max(low, kServicePollMaximum.Ms());
  // A hint of 90000 ms gives 9000 ms; a hint of 0 gives the minimum of 1000 ms; 200000 ms gives
  // the maximum of 10000 ms.
  return std::clamp(waitHintMs / kServicePollDivisor, low, high);
}

bool Control(std::string_view serviceName, ServiceAction action, const WaitClock& clock) {
  std::optional<std::string> unit = UnitNameOf(serviceName);
  if (!unit) return false;
  Bus bus = OpenSystemBus();
  if (!bus) return false;
  std::optional<std::string> path = LoadUnit(bus.get(), *unit);
  if (!path) return false;
  const ServiceState from =
      action == ServiceAction::kStart ? ServiceState::kStopped : ServiceState::kRunning;
  const ServiceState to =
      action == ServiceAction::kStart ? ServiceState::kRunning : ServiceState::kStopped;
  const ServiceState pending =
      action == ServiceAction::kStart ? ServiceState::kStartPending : ServiceState::kStopPending;
  std::optional<ServiceStatus> before = ReadStatus(bus.get(), *path, action, false);
  // The unit must be exactly in the from state. Starting a unit that is active or activating
  // returns false without any request.
  if (!before || before->state != from) return false;
  if (!RequestJob(bus.get(), *unit, action)) return false;
  // After the request, our queued job makes the state pending even while ActiveState has not
  // changed yet.
  std::optional<ServiceStatus> status = ReadStatus(bus.get(), *path, action, true);
  if (!status) return false;

  std::uint64_t tick = clock.nowMs();
  std::uint32_t checkpoint = status->checkpoint;
  // The checkpoint never rises, because it is always 0. The loop therefore ends when the state
  // leaves pending, a read fails, or more than the wait hint has passed since tick. A hint of 0
  // ends the loop after one sleep.
  while (status->state == pending) {
    clock.sleepMs(PollDelay(status->waitHintMs));
    std::optional<ServiceStatus> next = ReadStatus(bus.get(), *path, action, true);
    if (!next) break;
    status = next;
    if (status->checkpoint > checkpoint) {
      checkpoint = status->checkpoint;
      tick = clock.nowMs();
    } else if (clock.nowMs() - tick > status->waitHintMs) {
      break;
    }
  }
  // After a break the last state read is compared, so a unit that went from start to failed reads
  // as stopped and gives false.
  return status->state == to;
}

}  // namespace

WaitClock SystemWaitClock() {
  return WaitClock{[] { return platform::MonotonicMs(); },
                   [](std::uint32_t ms) { platform::SleepMs(ms); }};
}

std::optional<std::string> UnitNameOf(std::string_view serviceName) {
  if (serviceName.empty()) return std::nullopt;
  // Every character is checked before the suffix.
  if (!std::all_of(serviceName.begin(), serviceName.end(), IsUnitNameCharacter))
    return std::nullopt;
  std::string unit(serviceName);
  // The last dot decides the suffix: "foo" becomes foo.service, "foo.service" stays as it is, and
  // "a.b" and ".service" are refused.
  std::size_t dot = unit.rfind('.');
  if (dot == std::string::npos) {
    unit += kServiceSuffix;
  } else if (std::string_view(unit).substr(dot) != kServiceSuffix || dot == 0) {
    return std::nullopt;
  }
  // The length is checked after the suffix is added, so a name of 247 characters plus 8 reaches
  // exactly 255.
  if (unit.size() > kMaxUnitName) return std::nullopt;
  return unit;
}

std::optional<ServiceState> StateOf(std::string_view activeState, bool jobQueued,
                                    ServiceAction action) {
  // A queued job of ours overrides ActiveState.
  if (jobQueued)
    return action == ServiceAction::kStart ? ServiceState::kStartPending
                                           : ServiceState::kStopPending;
  if (activeState == "active" || activeState == "reloading") return ServiceState::kRunning;
  if (activeState == "activating") return ServiceState::kStartPending;
  if (activeState == "deactivating") return ServiceState::kStopPending;
  if (activeState == "inactive" || activeState == "failed") return ServiceState::kStopped;
  // Any other text makes ReadStatus fail, and the wait stops.
  return std::nullopt;
}

bool StartSystemService(std::string_view serviceName, const WaitClock& clock) {
  // Exceptions, for example from memory allocation or the clock's functions, do not pass this
  // point; they give false.
  try {
    return Control(serviceName, ServiceAction::kStart, clock);
  } catch (...) {
    return false;
  }
}

bool StopSystemService(std::string_view serviceName, const WaitClock& clock) {
  try {
    return Control(serviceName, ServiceAction::kStop, clock);
  } catch (...) {
    return false;
  }
}

}  // namespace oskelt
