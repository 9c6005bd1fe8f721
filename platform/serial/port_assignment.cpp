// COM numbers that stay with their devices, kept in the registry store.
#include "platform/serial/port_assignment.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "platform/registry/registry_store.hpp"
#include "platform/serial/serial_ports.hpp"

namespace platform::serial {
namespace {

constexpr std::string_view kAssignmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter\\Devices";
// Where assignments are written, the first that takes them.
constexpr std::array<RegistryHive, 2> kHives = {RegistryHive::kLocalMachine,
                                                RegistryHive::kCurrentUser};

bool HoldsIdentity(const PortAssignments& assignments, const std::string& identity) {
  return std::any_of(assignments.begin(), assignments.end(),
                     [&](const auto& entry) { return entry.second == identity; });
}

// Adds the assignment when neither its number nor its identity is held.
void Adopt(PortAssignments& into, int number, const std::string& identity) {
  if (number < kFirstAssignedPortNumber || number > kLastPortNumber || identity.empty()) return;
  if (into.count(number) != 0 || HoldsIdentity(into, identity)) return;
  into.emplace(number, identity);
}

void Adopt(PortAssignments& into, const PortAssignments& from) {
  for (const auto& [number, identity] : from) Adopt(into, number, identity);
}

// The assignments that a key's values hold: "COM<n>" = REG_SZ identity;
// anything else is skipped.
PortAssignments FromValues(const std::vector<RegistryNamedValue>& values) {
  PortAssignments assignments;
  for (const RegistryNamedValue& entry : values) {
    const auto number = PortNumberOfName(entry.name);
    if (!number || entry.value.type != win32::REG_SZ) continue;
    const auto& data = entry.value.data;
    std::string identity(data.begin(), std::find(data.begin(), data.end(), std::uint8_t{0}));
    Adopt(assignments, *number, identity);
  }
  return assignments;
}

void AddToValues(std::vector<RegistryNamedValue>& values, const PortAssignments& added) {
  for (const auto& [number, identity] : added) {
    RegistryValue value{win32::REG_SZ, {identity.begin(), identity.end()}};
    value.data.push_back(0);
    values.push_back({"COM" + std::to_string(number), std::move(value)});
  }
}

PortAssignments ReadAssignments(RegistryHive hive) {
  RegistryKey key;
  std::vector<std::string> names;
  if (key.Open(hive, kAssignmentKey, win32::KEY_QUERY_VALUE) != 0 || key.ValueNames(names) != 0)
    return {};
  std::vector<RegistryNamedValue> values;
  for (std::string& name : names) {
    RegistryValue value;
    if (key.GetValue(name, value) == 0) values.push_back({std::move(name), std::move(value)});
  }
  return FromValues(values);
}

// What is known: the hives in order of precedence, then what this process
// gave where the store took nothing.
PortAssignments Known(const std::array<PortAssignments, kHives.size()>& hives,
                      const PortAssignments& remembered) {
  PortAssignments known;
  for (const PortAssignments& hive : hives) Adopt(known, hive);
  Adopt(known, remembered);
  return known;
}

}  // namespace

std::vector<int> NumberDevices(const PortAssignments& known,
                               const std::vector<std::string>& present, PortAssignments& added) {
  added.clear();
  std::vector<int> numbers;
  std::vector<std::string> seen;
  int candidate = kFirstAssignedPortNumber;
  for (const std::string& identity : present) {
    int number = 0;
    if (std::find(seen.begin(), seen.end(), identity) == seen.end()) {
      seen.push_back(identity);
      const auto held = std::find_if(known.begin(), known.end(),
                                     [&](const auto& entry) { return entry.second == identity; });
      if (held != known.end()) {
        number = held->first;
      } else {
        while (candidate <= kLastPortNumber &&
               (known.count(candidate) != 0 || added.count(candidate) != 0)) {
          ++candidate;
        }
        if (candidate <= kLastPortNumber) {
          number = candidate;
          added.emplace(number, identity);
        }
      }
    }
    numbers.push_back(number);
  }
  return numbers;
}

std::vector<int> AssignedPortNumbers(const std::vector<std::string>& present) {
  // One caller at a time in this library; other processes and libraries are
  // kept in step by the hive's lock.
  static std::mutex mutex;
  static PortAssignments remembered;  // given while the store took nothing
  std::lock_guard lock(mutex);

  std::array<PortAssignments, kHives.size()> hives;
  for (std::size_t h = 0; h < kHives.size(); ++h) hives[h] = ReadAssignments(kHives[h]);
  PortAssignments added;
  std::vector<int> numbers = NumberDevices(Known(hives, remembered), present, added);
  if (added.empty()) return numbers;

  for (std::size_t h = 0; h < kHives.size(); ++h) {
    RegistryKey key;
    if (key.Create(kHives[h], kAssignmentKey, win32::KEY_QUERY_VALUE | win32::KEY_SET_VALUE) != 0)
      continue;
    std::vector<int> written;
    const std::uint32_t result =
        key.UpdateValues([&](std::vector<RegistryNamedValue>& values, bool& changed) {
          // The hive as it is under the lock: another process may have
          // numbered some of the devices since it was read above.
          std::array<PortAssignments, kHives.size()> now = hives;
          now[h] = FromValues(values);
          PortAssignments addedNow;
          written = NumberDevices(Known(now, remembered), present, addedNow);
          AddToValues(values, addedNow);
          changed = !addedNow.empty();
          return 0u;
        });
    if (result == 0) return written;
  }
  Adopt(remembered, added);
  return numbers;
}

}  // namespace platform::serial
