// The numbered serial devices of a machine and the names that udev gives
// them, so that a device can be told from another whichever node it has.
//
// The kernel names USB-serial adapters /dev/ttyACM<n> and /dev/ttyUSB<n> in
// the order they are plugged, so a node's name says nothing about the device
// behind it.  udev adds links that do: /dev/serial/by-id/<name> (bus, maker,
// product and serial number) and, for every device, /dev/serial/by-path/<name>
// (the USB port it is plugged into).
#pragma once

#include <string>
#include <vector>

namespace platform::serial {

struct SerialDevice {
  std::string path;  // its node in the device directory, e.g. /dev/ttyUSB0
  // What tells it from other devices: "by-id/<link>" when a link in
  // serial/by-id names its node, else "by-path/<link>" from serial/by-path,
  // else "node/<node name>".
  std::string identity;
};

// The devices ttyACM<n>, then ttyUSB<n>, each in ascending n, present in
// `deviceDirectory` (normally /dev); an entry that leads nowhere (a dangling
// link) is no device.  A link names a node when both lead to the same file,
// so the links of a directory that stands in for /dev may point at the node
// in it or at what the node points at.  Where several links of one folder
// name a node, the first in byte order counts.
std::vector<SerialDevice> NumberedSerialDevices(const std::string& deviceDirectory);

}  // namespace platform::serial
