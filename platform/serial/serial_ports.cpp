// The COM table from the setting or from the device files.
#include "platform/serial/serial_ports.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/notice.hpp"
#include "platform/serial/port_assignment.hpp"
#include "platform/serial/serial_devices.hpp"

namespace platform::serial {
namespace {

constexpr std::string_view kNoticeLibrary = "platform";
constexpr std::string_view kNoticeCaption = "serial ports";
constexpr std::string_view kPortPrefix = "COM";
constexpr char kEntrySeparator = ';';
constexpr char kPathSeparator = '=';

// The fixed ports of a machine without the setting: COM1 to COM4.
constexpr int kFixedPortCount = 4;
// COM1 to COM4 name <dir>/ttyS0 to <dir>/ttyS3 and are listed whether or not those files exist.
constexpr std::string_view kFixedPortStem = "ttyS";
constexpr const char* kDefaultDeviceDirectory = "/dev";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The decimal value of a run of digits, capped so that it cannot overflow.
std::optional<int> DecimalValue(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // Capping keeps the int from overflowing. For example, "COM99999999" gives 1000000, which the
  // range check in ParsePortTable then rejects.
  constexpr int kCap = 1'000'000;
  int value = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    value = std::min(kCap, value * 10 + (c - '0'));
  }
  return value;
}

void SkipEntry(std::string_view entry, std::string_view why) {
  std::string text = "entry \"";
  text.append(entry);
  text += "\" of ";
  text += kPortTableVariable;
  text += " skipped: ";
  text.append(why);
  Notice(kNoticeLibrary, kNoticeCaption, text);
}

void SortByNumber(PortTable& table) {
  std::sort(table.begin(), table.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });
}

}  // namespace

std::optional<int> PortNumberOfName(std::string_view name) {
  // At least one character must follow the prefix, so a bare "COM" is no port name.
  if (name.size() <= kPortPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPortPrefix.size(); ++i) {
    if (AsciiUpper(name[i]) != kPortPrefix[i]) return std::nullopt;
  }
  return DecimalValue(name.substr(kPortPrefix.size()));
}

PortTable ParsePortTable(std::string_view text) {
  PortTable table;
  while (!text.empty()) {
    const std::size_t end = text.find(kEntrySeparator);
    const std::string_view entry = text.substr(0, end);
    // Without a further separator the entry takes the rest of the text and the loop ends.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (entry.empty()) continue;  // "a;;b" or a trailing separator
    // Only the first '=' splits the entry, so a path may contain '='. For example, "com7=/dev/a=b"
    // gives 7 and "/dev/a=b".
    const std::size_t equals = entry.find(kPathSeparator);
    if (equals == std::string_view::npos) {
      SkipEntry(entry, "no '='");
      continue;
    }
    const auto number = PortNumberOfName(entry.substr(0, equals));
    const std::string_view path = entry.substr(equals + 1);
    if (!number) {
      SkipEntry(entry, "the name is not COM and a number");
    } else if (*number < kFirstPortNumber || *number > kLastPortNumber) {
      SkipEntry(entry, "the number is outside 1 to 255");
    } else if (path.empty() || path.front() != '/') {
      SkipEntry(entry, "the path is not absolute");
    } else if (PathOfPort(table, *number)) {
      SkipEntry(entry, "the number is listed already");
    } else {
      table.push_back({*number, std::string(path)});
    }
  }
  // Sorting restores the ascending order of PortTable, since entries are taken in the order they
  // were written.
  SortByNumber(table);
  return table;
}

PortTable DefaultPortTable(const std::string& deviceDirectory) {
  PortTable table;
  for (int i = 0; i < kFixedPortCount; ++i) {
    // Example: for "/dev" this gives COM1 /dev/ttyS0 up to COM4 /dev/ttyS3.
    table.push_back({kFirstPortNumber + i,
                     deviceDirectory + "/" + std::string(kFixedPortStem) + std::to_string(i)});
  }
  const std::vector<SerialDevice> devices = NumberedSerialDevices(deviceDirectory);
  std::vector<std::string> identities;
  for (const SerialDevice& device : devices) identities.push_back(device.identity);
  // `numbers` runs parallel to `devices`. A 0 means the device found no free number, and it is
  // left out of the table.
  const std::vector<int> numbers = AssignedPortNumbers(identities);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (numbers[i] != 0) table.push_back({numbers[i], devices[i].path});
  }
  SortByNumber(table);
  return table;
}

std::string DeviceDirectory() {
  const char* setting = std::getenv(kDeviceDirectoryVariable);
  // A relative or empty setting is ignored, not resolved against the working directory.
  return setting != nullptr && setting[0] == '/' ? std::string(setting)
                                                 : std::string(kDefaultDeviceDirectory);
}

PortTable CurrentPortTable() {
  // A setting that is present but empty still parses to an empty table; only an unset variable
  // selects the default table.
  if (const char* setting = std::getenv(kPortTableVariable)) return ParsePortTable(setting);
  return DefaultPortTable(DeviceDirectory());
}

std::optional<std::string> PathOfPort(const PortTable& table, int number) {
  for (const PortEntry& entry : table) {
    // Each number appears at most once in a table from this file, so the first match is the only
    // one.
    if (entry.number == number) return entry.path;
  }
  return std::nullopt;
}

int HighestPortNumber(const PortTable& table) {
  int highest = 0;
  for (const PortEntry& entry : table) highest = std::max(highest, entry.number);
  return highest;
}

}  // namespace platform::serial
