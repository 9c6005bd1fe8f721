// RS232Network: the serial transport's network.  Its ports are the COM
// ports of the system's COM table (platform/serial/serial_ports.hpp), named
// "\\.\COM<n>".
//
// Enumerate(port): HX2040 form: port below 1 probes COM1 up to the highest
// number in the table, else only the given port.  HX110 form: port 0 or
// below probes COM1 to COM4, else only the given port.  A port counts when
// it is there, free or held by someone (the probe's 0 or 5).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "spectrometer/link/form.hpp"
#include "spectrometer/link/network.hpp"

namespace spectrometer::link {

// "\\.\COM" followed by the number.
std::string SerialPortName(int number);

// The COM number of a port name "\\.\COM<n>" (or "COM<n>"), all its digits;
// nullopt for anything else.
std::optional<int> SerialPortNumber(std::string_view name);

template <class Form>
class RS232Network : public Network<Form> {
 public:
  int Enumerate(int port) override;
  std::unique_ptr<PhysInterface<Form>> CreateInterface(unsigned index) override;
  // Serial ports give no arrival notifications: nothing to register.
  bool RegisterNotification(WindowHandle window) override;
};

extern template class RS232Network<Hx2040Form>;
extern template class RS232Network<Hx110Form>;

}  // namespace spectrometer::link
