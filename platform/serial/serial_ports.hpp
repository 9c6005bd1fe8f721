// The COM table: which device file stands behind each COM port number.
//
// Callers name serial ports by number (COM1 to COM255; the older
// spectrometer library adds 256 to a port number to tell serial ports from
// other handles, so numbers stay below 256).  The table comes from the
// setting SYSTEM_SERIAL_PORTS, "COM5=/dev/pts/3;COM6=/dev/ttyUSB0": entries
// separated by ';', each "COM" (any letter case) and a decimal number, '='
// and an absolute device path.  Malformed entries, numbers outside 1 to 255
// and repeated numbers are skipped with a notice; a setting that is present
// but empty means that there are no ports.  Without the setting, COM1 to
// COM4 are /dev/ttyS0 to /dev/ttyS3, and from COM5 on come the /dev/ttyACM*
// devices, then the /dev/ttyUSB* devices, each in numeric order.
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

// The table of a machine without the setting, from the device files found
// in the given directory (normally /dev).
PortTable DefaultPortTable(const std::string& deviceDirectory = "/dev");

// The table in force now: the setting when present, else the default.
PortTable CurrentPortTable();

// The number of a port name "COM<digits>" (any letter case), or nullopt for
// anything else; the number is not range-checked here.
std::optional<int> PortNumberOfName(std::string_view name);

// The device path of a port number, or nullopt when the table has none.
std::optional<std::string> PathOfPort(const PortTable& table, int number);

// The highest port number in the table, 0 for an empty table.
int HighestPortNumber(const PortTable& table);

}  // namespace platform::serial
