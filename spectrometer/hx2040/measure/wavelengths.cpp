/*
 * Builds each pixel's wavelength from the configuration's five polynomial coefficients and copies
 * the finished table out for callers. MakeWavelengthTable must succeed first. On any failure it
 * leaves the table empty, and GetLambda then answers kResultWrongState.
 */
#include "spectrometer/hx2040/measure/wavelengths.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "spectrometer/hx2040/engine/engine_results.hpp"

namespace spectrometer::hx2040 {

int MakeWavelengthTable(const DeviceConfig& config, std::vector<double>& table) noexcept {
  table.clear();
  const std::size_t pixels = config.NrPixels;
  if (pixels > kMaxPixels) return kResultUnusableConfig;
  std::array<float, 5> c{};
  // The static_assert ties the copy length to the configuration field, so a change in that field's
  // size stops the build instead of copying the wrong number of bytes.
  static_assert(sizeof(config.WavelengthCoefficients) == sizeof(c));
  std::memcpy(c.data(), config.WavelengthCoefficients, sizeof(c));
  try {
    table.resize(pixels);
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector also releases the capacity, so a failed call keeps no memory
    // and no stale table.
    std::vector<double>().swap(table);
    return kResultNoMemory;
  }
  // Widening before the loop keeps the high powers exact enough: for i = 4095, i^4 is about
  // 2.8e14, far beyond float's precision.
  const long double c0 = c[0], c1 = c[1], c2 = c[2], c3 = c[3], c4 = c[4];
  for (std::size_t i = 0; i < pixels; ++i) {
    const long double x = static_cast<long double>(i);
    const long double lambda = c1 * x + c0 + c2 * x * x + c3 * x * x * x + c4 * x * x * x * x;
    table[i] = static_cast<double>(lambda);
  }
  return 0;
}

int GetLambda(const std::vector<double>& table, double* out) noexcept {
  if (table.empty()) return kResultWrongState;
  if (out == nullptr) return kResultInvalidArgument;
  // out must hold table.size() doubles, because nothing here checks its length.
  std::copy(table.begin(), table.end(), out);
  return 0;
}

}  // namespace spectrometer::hx2040
