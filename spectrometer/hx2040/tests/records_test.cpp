// The records' layouts and their byte-order converter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "spectrometer/hx2040/engine/record_convert.hpp"
#include "spectrometer/hx2040/engine/records.hpp"

namespace spectrometer::hx2040 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of a record's layout as documented: `count` fields of `width`
// bytes at `offset`, reversed or kept.
struct Row {
  // Position of the row's first byte from the start of the record; ExpectRows requires each row to
  // begin where the previous one ended.
  std::size_t offset;
  // Bytes per field, so a row covers width * count bytes: {196, 2, 30, R} spans 196 to 255.
  std::size_t width;
  std::size_t count;
  bool reversed;
};
// Short names so the layout tables read as columns: R for a reversed field, U for one kept as it
// is.
constexpr bool R = true;
constexpr bool U = false;

// Builds the 41-byte measurement layout (the last row, 39 plus 2, ends at 41), shifted by base so
// the same table also serves where it is embedded in the device record at 49428.
std::vector<Row> MeasRows(std::size_t base) {
  const Row rows[] = {{0, 2, 1, R},  {2, 2, 1, R},  {4, 4, 1, R},  {8, 4, 1, R},  {12, 4, 1, R},
                      {16, 1, 1, U}, {17, 1, 1, U}, {18, 2, 1, R}, {20, 1, 1, U}, {21, 1, 1, U},
                      {22, 1, 1, U}, {23, 1, 1, U}, {24, 1, 1, U}, {25, 2, 1, R}, {27, 4, 1, R},
                      {31, 4, 1, R}, {35, 4, 1, R}, {39, 2, 1, R}};
  std::vector<Row> out;
  for (Row r : rows) {
    r.offset += base;
    out.push_back(r);
  }
  return out;
}

// Each block is 2 + 1 + 4 + 4 * 4096 = 16391 bytes, so a block at 256 ends at 16647, where the
// next row starts.
std::vector<Row> BlockRows(std::size_t base) {
  return {{base, 2, 1, R}, {base + 2, 1, 1, U}, {base + 3, 4, 1, R}, {base + 7, 4, 4096, R}};
}

// The rows chain without gaps: 196 + 2 * 30 = 256 opens the first block, and the final 13832-byte
// row ends at 49652 + 13832 = 63484, which must equal kDeviceConfigSize for ExpectRows to pass.
std::vector<Row> DeviceRows() {
  std::vector<Row> rows = {{0, 2, 1, R},   {2, 2, 1, R},   {4, 1, 64, U},  {68, 1, 1, U},
                           {69, 2, 1, R},  {71, 4, 5, R},  {91, 1, 1, U},  {92, 8, 10, R},
                           {172, 4, 2, R}, {180, 4, 1, R}, {184, 4, 2, R}, {192, 4, 1, R},
                           {196, 2, 30, R}};
  auto append = [&rows](const std::vector<Row>& more) {
    rows.insert(rows.end(), more.begin(), more.end());
  };
  append(BlockRows(256));
  append({{16647, 1, 1, U}, {16648, 4, 1, R}});
  append(BlockRows(16652));
  append({{33043, 4, 4096, R}, {49427, 1, 1, U}});
  append(MeasRows(49428));
  append({{49469, 2, 1, R},
          {49471, 1, 12, U},
          {49483, 4, 15, R},
          {49543, 1, 1, U},
          {49544, 4, 1, R},
          {49548, 4, 2, R},
          {49556, 4, 2, R},
          {49564, 4, 2, R},
          {49572, 4, 10, R},
          {49612, 4, 10, R},
          {49652, 1, 13832, U}});
  return rows;
}

// A marker pattern: neighbouring bytes always differ, so a reversed field,
// and a field reversed at a shifted offset, always shows.
Bytes Marker(std::size_t size) {
  // 251 does not divide 256, so even the wrap from 250 to 0 keeps neighbours different and any
  // swapped pair of bytes is visible.
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i % 251);
  return b;
}

// For a reversed field of width 4 at 4 holding 4, 5, 6, 7, after must read 7, 6, 5, 4; a kept
// field must match byte for byte.
void ExpectRows(const Bytes& before, const Bytes& after, const std::vector<Row>& rows) {
  std::size_t end = 0;
  for (const Row& row : rows) {
    // Catches gaps and overlaps in the tables themselves before the converter is judged.
    ASSERT_EQ(row.offset, end) << "the rows tile the record";
    for (std::size_t e = 0; e < row.count; ++e) {
      const std::size_t at = row.offset + e * row.width;
      for (std::size_t k = 0; k < row.width; ++k) {
        const std::size_t from = row.reversed ? at + row.width - 1 - k : at + k;
        ASSERT_EQ(after[at + k], before[from])
            << "row at " << row.offset << ", field " << e << ", byte " << k;
      }
    }
    end = row.offset + row.width * row.count;
  }
  // The last row must reach the end of the record, so no trailing bytes escape the check.
  EXPECT_EQ(end, before.size());
}

TEST(RecordConverter, DeviceConfigFollowsEveryRowOfItsLayout) {
  const Bytes before = Marker(kDeviceConfigSize);
  Bytes after = before;
  ASSERT_TRUE(ConvertDeviceConfigBytes(after));
  ExpectRows(before, after, DeviceRows());
}

TEST(RecordConverter, MeasConfigFollowsEveryRowOfItsLayout) {
  const Bytes before = Marker(kMeasConfigSize);
  Bytes after = before;
  ASSERT_TRUE(ConvertMeasConfigBytes(after));
  ExpectRows(before, after, MeasRows(0));
}

TEST(RecordConverter, MeasConfigExamplesInTheDeviceForm) {
  MeasConfig config{};
  // After conversion the device form is big-endian: 0x0102 becomes 01 02, and 1.5f, whose IEEE 754
  // single pattern is 0x3FC00000, becomes 3F C0 00 00.
  config.StartPixel = 0x0102;
  config.IntegrationTime = 1.5f;
  // The test expects these single bytes at 22 and 23, kept in order rather than swapped as a pair.
  config.TriggerMode = 1;
  config.TriggerSource = 2;
  ConvertByteOrder(config);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
  EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0x01, 0x02}));
  EXPECT_EQ(Bytes(bytes + 4, bytes + 8), (Bytes{0x3F, 0xC0, 0x00, 0x00}));
  EXPECT_EQ(Bytes(bytes + 22, bytes + 24), (Bytes{0x01, 0x02}));
}

TEST(RecordConverter, ConvertingTwiceGivesBackEveryBitNaNsIncluded) {
  // The record is tens of kilobytes, so it is placed on the heap instead of the stack.
  auto config = std::make_unique<DeviceConfig>();
  auto* bytes = reinterpret_cast<std::uint8_t*>(config.get());
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < sizeof *config; ++i) {
    // A linear congruential step fills every byte, padding included, from a fixed seed so failures
    // repeat.
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<std::uint8_t>(state >> 16);
  }
  // Signalling and quiet NaNs with payloads, placed as raw patterns.
  const std::uint32_t floatNaNs[] = {0x7F800001u, 0xFFC00123u};
  const std::uint64_t doubleNaNs[] = {0x7FF0000000000001ull, 0xFFF8000000ABCDEFull};
  std::memcpy(bytes + offsetof(DeviceConfig, WavelengthCoefficients), &floatNaNs[0], 4);
  std::memcpy(bytes + offsetof(DeviceConfig, Factors172), &floatNaNs[1], 4);
  std::memcpy(bytes + offsetof(DeviceConfig, Doubles92), &doubleNaNs[0], 8);
  std::memcpy(bytes + offsetof(DeviceConfig, Doubles92) + 8, &doubleNaNs[1], 8);
  std::memcpy(
      bytes + offsetof(DeviceConfig, StandaloneMeasConfig) + offsetof(MeasConfig, LaserWavelength),
      &floatNaNs[0], 4);
  const Bytes original(bytes, bytes + sizeof *config);

  // The second conversion must restore the original bit for bit, so payloads and signalling bits
  // of the NaNs have to pass through as raw bytes.
  ConvertByteOrder(*config);
  // Once: the signalling NaN of the first coefficient in big-endian order.
  const std::size_t coefficient = offsetof(DeviceConfig, WavelengthCoefficients);
  EXPECT_EQ(Bytes(bytes + coefficient, bytes + coefficient + 4), (Bytes{0x7F, 0x80, 0x00, 0x01}));
  ConvertByteOrder(*config);
  EXPECT_EQ(Bytes(bytes, bytes + sizeof *config), original);
}

TEST(RecordConverter, RawRecordsOfAnotherSizeAreRefused) {
  // One byte short or one byte long is refused, and the refused buffer is left untouched.
  Bytes shortConfig(kDeviceConfigSize - 1, 0x12);
  const Bytes before = shortConfig;
  EXPECT_FALSE(ConvertDeviceConfigBytes(shortConfig));
  EXPECT_EQ(shortConfig, before);
  Bytes longMeas(kMeasConfigSize + 1, 0x34);
  EXPECT_FALSE(ConvertMeasConfigBytes(longMeas));
}

}  // namespace
}  // namespace spectrometer::hx2040
