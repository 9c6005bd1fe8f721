// The wavelength of every pixel of a sensor, from the five polynomial
// coefficients of the device's configuration.
#pragma once

#include <cstdint>
#include <vector>

#include "spectrometer/hx2040/engine/records.hpp"

namespace spectrometer::hx2040 {

// Replaces `table` by NrPixels wavelengths: for pixel i,
// c1 i + c0 + c2 i^2 + c3 i^3 + c4 i^4 with c0 .. c4 the
// WavelengthCoefficients, summed in that order in extended precision and
// stored as doubles.  0, or kResultNoMemory (-19) with `table` empty;
// kResultUnusableConfig (-13) with `table` empty for a pixel count above
// kMaxPixels.
int MakeWavelengthTable(const DeviceConfig& config, std::vector<double>& table) noexcept;

// Copies the table (its size in doubles) to `out`.  0; kResultWrongState
// (-3) without a table; kResultInvalidArgument (-1) for a null `out`.
int GetLambda(const std::vector<double>& table, double* out) noexcept;

}  // namespace spectrometer::hx2040
