// Buffer sets: which curves the host's set index stands for.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace tamsel {

inline constexpr int kSlotCount = 9;  // buffers per set
inline constexpr int kEmptySlot = -1;
inline constexpr int kUserSet = 14;       // internal number of the user-defined set
inline constexpr int kJavaSetCount = 15;  // the host's set indexes 0 to 14

// Curve numbers of one built-in set, used slots first, kEmptySlot after.
using SetSlots = std::array<std::int8_t, kSlotCount>;

// The internal set number of the host's set index, or nothing for an index
// outside 0 to 14.
std::optional<int> InternalSet(int javaSet);

// The slots of a built-in internal set, or null for a set without a row
// (internal set 13, the user set and anything out of range).
const SetSlots* BuiltInSet(int internalSet);

}  // namespace tamsel
