// Finding the COM ports of the serial transport.
#include "spectrometer/link/rs232_network.hpp"

#include <vector>

#include "platform/error.hpp"
#include "platform/serial/serial_port.hpp"
#include "platform/serial/serial_ports.hpp"
#include "spectrometer/link/rs232_interface.hpp"

namespace spectrometer::link {
namespace {

// Prefix that SerialPortName puts before "COM" and SerialPortNumber strips, so a name can be used
// directly as a device path.
constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Whether the probe's result means the port is there.
bool Present(std::uint32_t probe) {
  // Access denied still counts as present: the port exists but another process holds it, so it is
  // listed like a free one.
  return probe == platform::win32::kSuccess || probe == platform::win32::kAccessDenied;
}

}  // namespace

std::string SerialPortName(int number) {
  return std::string(kDevicePrefix) + "COM" + std::to_string(number);
}

std::optional<int> SerialPortNumber(std::string_view name) {
  // The prefix is removed only when present, so "COM3" and "\\.\COM3" both reach PortNumberOfName
  // as "COM3".
  if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix)
    name.remove_prefix(kDevicePrefix.size());
  return platform::serial::PortNumberOfName(name);
}

template <class Form>
int RS232Network<Form>::Enumerate(int port) {
  this->names_.clear();
  const platform::serial::PortTable table = platform::serial::CurrentPortTable();
  int first = port;
  int last = port;
  // A port below the first valid number asks for a range; otherwise first equals last and only
  // that port is probed, e.g. Enumerate(7) gives 1 or 0.
  if (port < platform::serial::kFirstPortNumber) {
    first = platform::serial::kFirstPortNumber;
    // A kProbedSerialPorts of 0 means up to the highest number in the current table.
    last = Form::kProbedSerialPorts > 0 ? Form::kProbedSerialPorts
                                        : platform::serial::HighestPortNumber(table);
  }
  for (int n = first; n <= last; ++n) {
    const auto path = platform::serial::PathOfPort(table, n);
    // A number with no path in the table is skipped without probing.
    if (path && Present(platform::serial::ProbePort(*path)))
      this->names_.push_back(SerialPortName(n));
  }
  // names_ was cleared first, so the count and CreateInterface's indices cover this enumeration
  // only.
  return static_cast<int>(this->names_.size());
}

template <class Form>
std::unique_ptr<PhysInterface<Form>> RS232Network<Form>::CreateInterface(unsigned index) {
  // An index outside names_ gives null.
  if (!this->HasIndex(index)) return nullptr;
  return std::make_unique<RS232NetworkInterface<Form>>(this->names_[index]);
}

template <class Form>
bool RS232Network<Form>::RegisterNotification(WindowHandle) {
  return true;
}

template class RS232Network<Hx2040Form>;
template class RS232Network<Hx110Form>;

}  // namespace spectrometer::link
