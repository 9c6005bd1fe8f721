// The tests' way to the HX110 device model: a port to it on a
// pseudo-terminal or on the simulated bus, and the wait for a measurement's
// WM_MEASREADY on a window of the test thread.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/messages.hpp"
#include "platform/usb/backend.hpp"
#include "platform/window.hpp"
#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device.hpp"
#include "spectrometer/hx110/usb_receive_thread.hpp"
#include "spectrometer/link/rs232_interface.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/usb_hx110_interface.hpp"

namespace spectrometer::hx110::testing_port {

// The serial port the tests name the model's pseudo-terminal.
inline constexpr int kComNumber = 9;

// A port to `model`: its plug at (bus, rootPort) on the simulated bus
// (selecting that backend and the HX110 receive thread), or a new
// pseudo-terminal as COM9; null when the model cannot serve.
inline std::unique_ptr<Port> ModelPort(simulators::hx110::Hx110Model& model, bool usb,
                                       std::uint8_t bus, std::uint8_t rootPort) {
  if (usb) {
    platform::usb::SelectBackend(platform::usb::BackendKind::kSim);
    link::SetHx110UsbReceiverFactory(&UsbReceiveThread::Create);
    if (!model.PlugUsb(bus, {rootPort})) return nullptr;
    return std::make_unique<link::UsbNetworkInterface<link::Hx110Form>>(model.UsbPath());
  }
  const std::string path = model.ServePty();
  if (path.empty()) return nullptr;
  ::setenv("SYSTEM_SERIAL_PORTS", ("COM9=" + path).c_str(), 1);
  return std::make_unique<link::RS232NetworkInterface<link::Hx110Form>>(
      link::SerialPortName(kComNumber));
}

// Scripts a fault of `kind` for the next answer to `code`.
inline void AddFault(simulators::hx110::Hx110Model& model, simulators::device_frame::FaultKind kind,
                     std::uint8_t code, int value = -1, std::uint32_t delayMs = 0) {
  simulators::device_frame::Fault f;
  f.kind = kind;
  f.key = code;
  f.value = value;
  f.delayMs = delayMs;
  model.Faults().Add(f);
}

// The code of the next WM_MEASREADY to `window` for `handle`; nothing
// within the bound.
inline std::optional<int> NextMeasReady(platform::WindowId window, int handle,
                                        std::uint32_t boundMs) {
  const std::uint64_t end = platform::MonotonicMs() + boundMs;
  platform::WindowMessage m;
  for (;;) {
    const std::uint64_t now = platform::MonotonicMs();
    if (now >= end) return std::nullopt;
    if (platform::NextMessage(m, static_cast<std::uint32_t>(end - now)) !=
        platform::NextMessageResult::kMessage)
      continue;
    if (m.message == platform::WM_MEASREADY && m.window == window && m.lParam == handle)
      return platform::CodeFromWParam(m.wParam);
  }
}

}  // namespace spectrometer::hx110::testing_port
