// Fixed coefficient tables of the evaluation object: the Savitzky-Golay
// weight sets of the pre-smoothing and the smoothing/derivative filter pairs
// of the main smoothing. Plain data, so that the evaluation object can copy
// them into its one-based containers when it is built.
#pragma once

#include <span>
#include <vector>

namespace ostrilo {

// Number of Savitzky-Golay sets; set k (1-based) has 2k + 1 weights.
inline constexpr int kSmoothingSetCount = 40;

// Weights of set k for the offsets -k .. k from the centre, in that order.
// Set 1 is (0, 1, 0); sets 2 .. 40 are the quadratic Savitzky-Golay weights
// for half width k, with the stored corrections of sets 7, 9, 10, 12, 13, 14
// and 15 (which therefore sum to 1 only within a few 1e-6).
// Throws the text "SmoothingSetWeights() set number out of range" (a const
// char*) for k outside 1 .. kSmoothingSetCount.
std::vector<double> SmoothingSetWeights(int k);

// One filter pair: the left half of an even smoothing kernel including its
// centre (halfWidth + 1 values) and the left half of an odd derivative kernel
// without its centre (halfWidth values), both from the outermost point
// towards the centre. Both full kernels have 2 * halfWidth + 1 taps.
struct FilterPairHalves {
  int taps;
  int halfWidth;
  std::span<const double> smoothingHalf;
  std::span<const double> derivativeHalf;
};

inline constexpr int kFilterPairCount = 6;

// The six pairs in ascending kernel length: 5, 7, 9, 11, 15 and 25 taps.
std::span<const FilterPairHalves> FilterPairTable();

// The pair whose kernels have the given number of taps. Throws the text
// "FilterPairWithTaps() no filter pair of this length" (a const char*) for a
// length that is not in the table.
const FilterPairHalves& FilterPairWithTaps(int taps);

}  // namespace ostrilo
