/*
 * Maps the host's set indexes to internal set numbers, and internal sets to rows of built-in curve
 * numbers. A caller first turns a host index into an internal set with InternalSet, then asks
 * BuiltInSet for that set's slots. The user set 14 and internal set 13 pass the first step but get
 * null from the second, since kSets holds rows 0 to 12 only.
 */
#include "evaluation/tamsel/buffer_sets.hpp"

namespace tamsel {
namespace {

constexpr int kBuiltInSetCount = 13;

// Each row lists indexes into kBuiltInCurves in slot order, padded with -1 (kEmptySlot); row 12
// repeats row 0.
constexpr std::array<SetSlots, kBuiltInSetCount> kSets = {{
    {0, 1, 2, -1, -1, -1, -1, -1, -1},     // 0: 4.00 7.00 9.00
    {3, 4, 5, 6, 7, -1, -1, -1, -1},       // 1: 1.68 4.01 6.86 9.18 12.45 (primary standards)
    {8, 9, 10, 11, 12, 13, -1, -1, -1},    // 2: 1.09 3.06 4.65 6.79 9.23 12.75
    {14, 15, 16, 17, -1, -1, -1, -1, -1},  // 3: 2.00 4.00 7.00 10.00
    {18, 19, 20, -1, -1, -1, -1, -1, -1},  // 4: 4.01 6.98 8.96
    {21, 22, 23, 24, 25, -1, -1, -1, -1},  // 5: 2.00 4.01 7.00 9.21 11.00
    {27, 29, 34, 36, 40, -1, -1, -1, -1},  // 6: 2.00 4.01 6.98 8.95 11.88
    {42, 43, 44, 45, -1, -1, -1, -1, -1},  // 7: 4.01 7.00 9.00 10.00
    {46, 47, 48, -1, -1, -1, -1, -1, -1},  // 8: 4.00 7.00 10.01
    {51, 53, 55, -1, -1, -1, -1, -1, -1},  // 9: 4.01 7.00 9.18
    {57, 58, 59, 60, -1, -1, -1, -1, -1},  // 10: 4.00 6.98 8.96 10.00
    {61, 62, 63, 64, -1, -1, -1, -1, -1},  // 11: 4.01 7.00 9.21 10.01
    {0, 1, 2, -1, -1, -1, -1, -1, -1},     // 12: 4.00 7.00 9.00
}};

// Host set index -> internal set; host set 9 is the user set, host set 10
// names internal set 13, which has no row.
constexpr std::array<int, kJavaSetCount> kJavaToInternal = {0, 1,  2,  3, 4,  5,  6, 8,
                                                            9, 14, 13, 7, 10, 11, 12};

}  // namespace

std::optional<int> InternalSet(int javaSet) {
  if (javaSet < 0 || javaSet >= kJavaSetCount) return std::nullopt;
  return kJavaToInternal[static_cast<std::size_t>(javaSet)];
}

const SetSlots* BuiltInSet(int internalSet) {
  if (internalSet < 0 || internalSet >= kBuiltInSetCount) return nullptr;
  return &kSets[static_cast<std::size_t>(internalSet)];
}

}  // namespace tamsel
