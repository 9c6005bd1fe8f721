/*
 * Reverses the byte order of the multi-byte numbers of the measurement and device configuration
 * records in place, driven by tables of runs. A run gives an offset, a field width and a count of
 * consecutive fields. The device table is assembled at compile time from head runs, two table
 * blocks, a third table, the stand-alone measurement runs shifted to that config's offset, and
 * tail runs. Reversal undoes itself, so converting twice restores the record.
 */
#include "spectrometer/hx2040/engine/record_convert.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace spectrometer::hx2040 {

namespace {

constexpr std::size_t kU16 = 2;
constexpr std::size_t k32 = 4;  // u32, float, any 32-bit value
constexpr std::size_t kDouble = 8;

constexpr std::array kMeasRuns{
    ReversedRun{0, kU16, 2},   // StartPixel, StopPixel
    ReversedRun{4, k32, 3},    // IntegrationTime, IntegrationDelay, NrAverages
    ReversedRun{18, kU16, 1},  // SmoothPix
    ReversedRun{25, kU16, 1},  // StrobeControl
    ReversedRun{27, k32, 3},   // LaserDelay, LaserWidth, LaserWavelength
    ReversedRun{39, kU16, 1},  // StoreToRam
};

constexpr std::size_t kStandaloneOffset = offsetof(DeviceConfig, StandaloneMeasConfig);

// A table block at `offset`: u16, u8, a 32-bit value, 4096 32-bit values.
constexpr std::array<ReversedRun, 2> BlockRuns(std::size_t offset) {
  // The single byte at offset + 2 needs no reversal and is skipped; the 32-bit value and the
  // kMaxPixels values after it form one run. For offset 256 that is the u16 at 256 and 32-bit
  // fields from 259 on.
  return {ReversedRun{offset, kU16, 1}, ReversedRun{offset + 3, k32, 1 + kMaxPixels}};
}

constexpr auto MakeDeviceRuns() {
  constexpr auto first = BlockRuns(256);
  constexpr auto second = BlockRuns(16652);
  // 9 head runs, 6 block and table runs, the measurement runs and 8 tail runs; the static_assert
  // on the count shows every slot is filled.
  std::array<ReversedRun, 9 + 6 + kMeasRuns.size() + 8> runs{};
  std::size_t n = 0;
  const ReversedRun head[] = {
      {0, kU16, 2},                                                      // Length, HeaderValue
      {69, kU16, 1},                                                     // NrPixels
      {71, k32, 5},                                                      // WavelengthCoefficients
      {92, kDouble, 10},                                                 // ten doubles
      {172, k32, 2},                                                     // two factors
      {180, k32, 1},     {184, k32, 2}, {192, k32, 1}, {196, kU16, 30},  // DefectivePixels
  };
  for (const auto& r : head) runs[n++] = r;
  runs[n++] = first[0];
  runs[n++] = first[1];
  runs[n++] = {16648, k32, 1};
  runs[n++] = second[0];
  runs[n++] = second[1];
  runs[n++] = {33043, k32, kMaxPixels};  // third table
  // Each measurement run moves by the stand-alone config's offset, so StartPixel is reversed at
  // kStandaloneOffset + 0.
  for (const auto& r : kMeasRuns) runs[n++] = {kStandaloneOffset + r.offset, r.width, r.count};
  const ReversedRun tail[] = {
      {49469, kU16, 1},
      // 49471: three 32-bit values kept as they are
      {49483, k32, 15},
      {49544, k32, 1},
      {49548, k32, 2},
      {49556, k32, 2},
      {49564, k32, 2},
      {49572, k32, 10},
      {49612, k32, 10},
      // 49652: the tail, kept as it is
  };
  for (const auto& r : tail) runs[n++] = r;
  return std::pair{runs, n};
}

constexpr auto kDeviceRunsAndCount = MakeDeviceRuns();
// Views only the filled part of the array, which the static_assert shows is all of it.
constexpr std::span<const ReversedRun> kDeviceRuns{kDeviceRunsAndCount.first.data(),
                                                   kDeviceRunsAndCount.second};

// Runs ascend, do not overlap and lie inside the record.
constexpr bool RunsValid(std::span<const ReversedRun> runs, std::size_t size) {
  std::size_t end = 0;
  for (const auto& r : runs) {
    // An offset below the previous run's end means an overlap or an order that is not ascending.
    // For example, after {0, 2, 2} ends at 4, a run at 4 passes and one at 3 fails. Zero widths
    // and counts are refused too.
    if (r.offset < end || r.width == 0 || r.count == 0) return false;
    end = r.offset + r.width * r.count;
  }
  return end <= size;
}
static_assert(RunsValid(kMeasRuns, kMeasConfigSize));
static_assert(RunsValid(kDeviceRuns, kDeviceConfigSize));
static_assert(kDeviceRunsAndCount.second == kDeviceRunsAndCount.first.size());

template <class Record>
std::span<std::uint8_t> BytesOf(Record& record) {
  return {reinterpret_cast<std::uint8_t*>(&record), sizeof record};
}

}  // namespace

void ReverseRuns(std::span<std::uint8_t> record, std::span<const ReversedRun> runs) noexcept {
  for (const auto& r : runs) {
    // A run that does not fit the span is skipped whole rather than reversed in part; the fixed
    // tables are checked to fit their records, so this matters only for a shorter span given
    // directly.
    if (r.offset + r.width * r.count > record.size()) continue;
    for (std::size_t i = 0; i < r.count; ++i) {
      auto first = record.begin() + static_cast<std::ptrdiff_t>(r.offset + i * r.width);
      std::reverse(first, first + static_cast<std::ptrdiff_t>(r.width));
    }
  }
}

void ConvertByteOrder(MeasConfig& config) noexcept { ReverseRuns(BytesOf(config), kMeasRuns); }
void ConvertByteOrder(DeviceConfig& config) noexcept { ReverseRuns(BytesOf(config), kDeviceRuns); }

// A span of any other size is refused and left untouched.
bool ConvertMeasConfigBytes(std::span<std::uint8_t> bytes) noexcept {
  if (bytes.size() != kMeasConfigSize) return false;
  ReverseRuns(bytes, kMeasRuns);
  return true;
}

bool ConvertDeviceConfigBytes(std::span<std::uint8_t> bytes) noexcept {
  if (bytes.size() != kDeviceConfigSize) return false;
  ReverseRuns(bytes, kDeviceRuns);
  return true;
}

}  // namespace spectrometer::hx2040
