#include "evaluation/calibrated/peak_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace calibrated {

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// Clamps an integral double into [lo, hi] and converts it.
std::int64_t Saturate(double integral, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(integral)) return 0;
  if (integral >= static_cast<double>(hi)) return hi;
  if (integral <= static_cast<double>(lo)) return lo;
  return static_cast<std::int64_t>(integral);
}

}  // namespace

std::int64_t RoundHalfEven64(float value) {
  const double v = value;
  if (v >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  double whole = std::floor(v);
  const double fraction = v - whole;  // exact: v is a float
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0)) whole += 1.0;
  return Saturate(whole, std::numeric_limits<std::int64_t>::min(),
                  std::numeric_limits<std::int64_t>::max());
}

std::int64_t RoundHalfAwayFromZero32(float value) {
  const double v = value;
  const double whole = v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
  return Saturate(whole, std::numeric_limits<std::int32_t>::min(),
                  std::numeric_limits<std::int32_t>::max());
}

namespace {

class Search {
 public:
  Search(const float* counts, std::int32_t pixels, const PeakSearchRules& rules)
      : pixels_(pixels), level_(pixels), flag_(pixels, 1) {
    for (std::int32_t i = 0; i < pixels; ++i) level_[i] = rules.round(counts[i]);
  }

  void ClearAtOrBelow(const float* counts, float mean) {
    for (std::int32_t i = 0; i < pixels_; ++i)
      if (!(counts[i] > mean)) flag_[i] = 0;
  }

  // The highest level among the pixels that can still start a peak.
  bool HighestCandidate(std::int64_t& highest) const {
    bool any = false;
    for (std::int32_t i = 0; i < pixels_; ++i) {
      if (flag_[i] && (!any || level_[i] > highest)) highest = level_[i];
      any = any || flag_[i];
    }
    return any;
  }

  bool Qualifies(std::int32_t i, std::int64_t level) const {
    return flag_[i] && level_[i] >= level;
  }

  // Records the peak at pixel i and clears its flanks down to the first rise.
  void Take(std::int32_t i, CalibPeak& peak) {
    peak.position = static_cast<float>(i);
    peak.height = static_cast<std::int32_t>(static_cast<std::uint32_t>(level_[i]));
    flag_[i] = 0;
    peak.right = i >= pixels_ - 2 ? pixels_ - 1 : Walk(i, +1, pixels_ - 2);
    peak.left = i <= 1 ? 0 : Walk(i, -1, 1);
  }

 private:
  // Walks from i in direction step while the levels do not rise and the
  // pixel is not beyond stop; returns the last pixel walked.
  std::int32_t Walk(std::int32_t i, std::int32_t step, std::int32_t stop) {
    std::int64_t previous = level_[i];
    std::int32_t j = i;
    while ((step > 0 ? j <= stop : j >= stop) && level_[j] <= previous) {
      flag_[j] = 0;
      previous = level_[j];
      j += step;
    }
    return j - step;
  }

  std::int32_t pixels_;
  std::vector<std::int64_t> level_;
  std::vector<unsigned char> flag_;
};

}  // namespace

std::int32_t FindPeaks(const float* counts, std::int32_t pixels, std::int32_t maxPeaks,
                       std::int32_t threshold, CalibPeak* peaks, const PeakSearchRules& rules) {
  if (maxPeaks > MAX_CALIBPOINTS) return rules.tooManyPeaksCode;
  if (counts == nullptr || peaks == nullptr || pixels < 1 || rules.round == nullptr)
    return rules.invalidInputCode;

  // A count that is not finite leaves the mean and the levels undefined.
  float sum = 0.0f;
  for (std::int32_t i = 0; i < pixels; ++i) {
    if (!std::isfinite(counts[i])) return rules.invalidInputCode;
    sum += counts[i];
  }
  const float mean = sum / static_cast<float>(pixels);
  if (!std::isfinite(mean)) return rules.invalidInputCode;

  Search search(counts, pixels, rules);
  search.ClearAtOrBelow(counts, mean);

  const double lowest =
      rules.lastLevel == LastLevel::TruncatedMean ? std::trunc(static_cast<double>(mean)) : mean;

  // Levels above the highest candidate find nothing, so the passes start at
  // the smaller of the threshold and that level.
  std::int64_t level = 0;
  if (!search.HighestCandidate(level)) return 0;
  level = std::min<std::int64_t>(level, threshold);

  std::int32_t found = 0;
  while (found < maxPeaks && static_cast<double>(level) >= lowest) {
    for (std::int32_t i = 0; i < pixels && found < maxPeaks; ++i)
      if (search.Qualifies(i, level)) search.Take(i, peaks[found++]);
    // After a pass every remaining candidate lies below its level, so the
    // levels in between would find nothing: go on at the highest candidate.
    if (!search.HighestCandidate(level)) break;
  }
  return 0;
}

}  // namespace calibrated
