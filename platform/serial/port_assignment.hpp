// Which COM number each serial device holds, so that a number stays with its
// device while it is present and comes back to it when it returns.
//
// A device met for the first time takes the lowest number from COM5 on that
// no known device holds, present or not; COM1 to COM4 are the fixed ports.
// The assignments are kept in the registry store under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\COM Name Arbiter\Devices
// (one REG_SZ value per number: the name "COM<n>", the device's identity as
// data), in the machine's hive where this process may write it, else in the
// same key of the current user's hive; what the two hold together is known
// (the machine's entry first where they differ).  Numbering a new device is
// one locked update of the hive, so two processes that meet it at once give
// it one number; a call that meets no new device writes nothing.  Where
// neither hive can be written (or a hive fails to parse), the numbers given
// are remembered for the life of the process and follow the same rule.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace platform::serial {

// The first number that a device is given.
inline constexpr int kFirstAssignedPortNumber = 5;

// Number to identity; each identity holds one number at most.
using PortAssignments = std::map<int, std::string>;

// The rule alone: the number of each of the `present` identities (in their
// order) under the `known` assignments, 0 for one that finds no free number
// (or that comes twice); `added` gets the assignments of identities that
// `known` does not hold.
std::vector<int> NumberDevices(const PortAssignments& known,
                               const std::vector<std::string>& present, PortAssignments& added);

// The numbers of the `present` identities, with the assignments of new ones
// kept in the registry store (or, where it cannot be written, in the
// process).  Safe from any thread.
std::vector<int> AssignedPortNumbers(const std::vector<std::string>& present);

}  // namespace platform::serial
