// What the HX110 device model's light model says a measurement must read
// back, and the model's record as the library decodes it: the tests'
// independent oracle.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/device_record.hpp"

namespace spectrometer::hx110::testing_oracle {

// The values a reader hands out for a channel selected (start, stop) after
// `ms` under `light`: the counts of the light without its dark level / 4
// (the dynamic dark correction with factor 1 removes the dark level
// exactly), one per selected pixel, zeros for the pixels beyond the
// detector's end.
inline std::vector<double> ReadBack(const simulators::hx110::DeviceDescription& description,
                                    simulators::hx110::LightModel light, unsigned channel,
                                    std::uint32_t start, std::uint32_t stop, std::uint32_t ms) {
  namespace sim = simulators::hx110;
  light.darkEven = light.darkOdd = 0.0;
  const auto counts = sim::ExpectedScan(light, description, channel, start, stop, ms);
  const auto layout = sim::ChannelValues(description.detector, description.pixels, start, stop);
  std::vector<double> out(stop - start + 1, 0.0);
  for (std::uint32_t i = 0; i + layout.lead < layout.values; ++i)
    out[i] = counts[layout.lead + i] / 4.0;
  return out;
}

// The model's record for `description`, decoded by the library.
inline DeviceRecord RecordOf(const simulators::hx110::DeviceDescription& description) {
  const simulators::hx110::Record bytes = simulators::hx110::EncodeRecord(description);
  return DecodeRecord(std::span<const std::uint8_t, kRecordBytes>(bytes));
}

}  // namespace spectrometer::hx110::testing_oracle
