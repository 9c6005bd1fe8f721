// Built-in self test of the calibration fit: nine data sets, each fitted
// with 2, 3, ... of its points, once as stored and once with noise, one
// printed line per fit on the standard output.
#pragma once

#include <cstdint>

namespace nerrith {

inline constexpr int kSelfTestCaseCount = 9;
inline constexpr int kSelfTestMaxPoints = 10;

struct SelfTestCase {
  const char* name;  // the mode's name
  int32_t mode;
  int32_t points;
  int32_t z;                            // charge number of the ion: start slope 59.16 / z
  float potential[kSelfTestMaxPoints];  // mV
  float concentration[kSelfTestMaxPoints];
  float volume[kSelfTestMaxPoints];
};

extern const SelfTestCase kSelfTestCases[kSelfTestCaseCount];

// Runs the nine cases on a private evaluation and prints
//   "Mode: <name> Points: <points>"
// per case and
//   "<c>[<k>] slope: <%.1f> e0: <%.1f> cblank: <%.2e> quali: <%.2e>"
// per fit (c a blank on success, "*" on failure).  Numbers are formatted
// independently of the process locale; the noise comes from the C library's
// generator, which is not seeded here.  The output is flushed.
void RunSelfTest() noexcept;

}  // namespace nerrith
