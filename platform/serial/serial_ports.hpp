// The COM table: which device file stands behind each COM port number.
//
// Callers name serial ports by number (COM1 to COM255; the older
// spectrometer library adds 256 to a port number to tell serial ports from
// other handles, so numbers stay below 256).  The table comes from the
// setting SYSTEM_SERIAL_PORTS, "COM5=/dev/pts/3;COM6=/dev/ttyUSB0": entries
// separated by ';', each "COM" (any letter case) and a decimal number, '='
// and an absolute device path.  Malformed entries, numbers outside 1 to 255
// and repeated numbers are skipped with a notice; a setting that is present
// but empty means that there are no ports.  A path named there is that
// number's, whatever device is behind it.
//
// Without the setting (the default table), COM1 to COM4 are /dev/ttyS0 to
// /dev/ttyS3, and every /dev/ttyACM* and /dev/ttyUSB* device present has a
// number from COM5 on that stays with the device, as the serial-port list of
// Windows keeps it: the device is known by its udev name under
// /dev/serial/by-id (maker, product, serial number), else under
// /dev/serial/by-path (its USB port), else by its node
// (serial_devices.hpp); the numbers are kept in the registry store, and a
// device met for the first time takes the lowest number from COM5 that no
// known device holds (port_assignment.hpp).  So a device keeps its number
// while others come and go, gets it back when it returns under any node, and
// a node that comes back for another device is that device's port, not the
// lost one's.  The table lists the devices present; a known device that is
// away has no entry.  SYSTEM_DEVICE_DIR names a directory that stands in for
// /dev (tests, demonstration).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::serial {

inline constexpr int kFirstPortNumber = 1;
inline constexpr int kLastPortNumber = 255;

// The setting that holds the table.
inline constexpr const char* kPortTableVariable = "SYSTEM_SERIAL_PORTS";

struct PortEntry {
  int number;
  std::string path;
};

// Entries in ascending port number, each number once.
using PortTable = std::vector<PortEntry>;

// The table written in the setting's form.
PortTable ParsePortTable(std::string_view text);

// The setting that names a directory in place of /dev for the default table.
inline constexpr const char* kDeviceDirectoryVariable = "SYSTEM_DEVICE_DIR";

// The default table, from the device files found in the given directory
// (normally /dev) and the numbers kept in the registry store; numbers the
// devices met for the first time (one update of the store).
PortTable DefaultPortTable(const std::string& deviceDirectory = "/dev");

// The directory that the default table reads: SYSTEM_DEVICE_DIR when it is
// an absolute path, else /dev.
std::string DeviceDirectory();

// The table in force now (read at each call): the setting when present,
// else the default.
PortTable CurrentPortTable();

// The number of a port name "COM<digits>" (any letter case), or nullopt for
// anything else; the number is not range-checked here.
std::optional<int> PortNumberOfName(std::string_view name);

// The device path of a port number, or nullopt when the table has none.
std::optional<std::string> PathOfPort(const PortTable& table, int number);

// The highest port number in the table, 0 for an empty table.
int HighestPortNumber(const PortTable& table);

}  // namespace platform::serial
