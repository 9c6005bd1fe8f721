// Which backend a library uses: SYSTEM_USB_BACKEND=sim or a test's choice.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/usb/backend.hpp"
#include "platform/usb/libusb_backend.hpp"
#include "platform/usb/sim_bus.h"

namespace platform::usb {

namespace {

// Only an exact, case-sensitive match of this variable's value with kSimName selects the simulated
// backend; an unset, empty or different value gives libusb.
constexpr char kBackendVariable[] = "SYSTEM_USB_BACKEND";
constexpr char kSimName[] = "sim";

enum : int { kUnchosen = -1 };
// Holds kUnchosen until SelectBackend stores a choice or Default first resolves one from the
// environment. After that it holds a BackendKind as an int.
std::atomic<int> chosen{kUnchosen};

BackendKind FromEnvironment() {
  const char* value = std::getenv(kBackendVariable);
  return value && std::strcmp(value, kSimName) == 0 ? BackendKind::kSim : BackendKind::kLibusb;
}

}  // namespace

void SelectBackend(BackendKind kind) noexcept { chosen.store(static_cast<int>(kind)); }

Backend& Simulated() noexcept { return *static_cast<Backend*>(platform_usb_sim_backend()); }

Backend& Default() noexcept {
  int kind = chosen.load();
  if (kind == kUnchosen) {
    int expected = kUnchosen;
    // The exchange succeeds only while the value is still kUnchosen. A SelectBackend that stored
    // first therefore wins over the environment, and the reload picks up whichever value landed.
    chosen.compare_exchange_strong(expected, static_cast<int>(FromEnvironment()));
    kind = chosen.load();
  }
  return static_cast<BackendKind>(kind) == BackendKind::kSim ? Simulated() : Libusb();
}

}  // namespace platform::usb
