// A private message bus playing the system bus, with the systemd stand-in
// (python-dbusmock and our template) on it; both processes are started for
// a test and stopped with it.  DBUS_SYSTEM_BUS_ADDRESS points at the bus
// while the object lives.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace oskelt::test {

class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  bool Ready() const { return ready_; }
  const std::string& Address() const { return address_; }

  // Adds (or replaces) a unit of the stand-in; steps are "state" or
  // "state+job" (our job still queued).
  bool AddUnit(const std::string& name, const std::string& state,
               const std::vector<std::string>& startSteps,
               const std::vector<std::string>& stopSteps, std::uint64_t startTimeoutUsec,
               std::uint64_t stopTimeoutUsec);

  // The calls the stand-in received since the last time ("LoadUnit x", ...).
  std::vector<std::string> TakeCalls();

 private:
  pid_t daemon_ = -1;
  pid_t mock_ = -1;
  std::string address_;
  std::string oldAddress_;
  bool hadOldAddress_ = false;
  bool ready_ = false;
};

}  // namespace oskelt::test
