// Scans, store-to-RAM ends and error reports from the device.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/engine/unsolicited.hpp"

namespace spectrometer::hx2040 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns one 65535-byte received-message buffer per content and keeps their pointers in order, which
// is the list ReadScan walks; an Append that fails fails the test.
class Messages {
 public:
  explicit Messages(const std::vector<Bytes>& contents) {
    for (const Bytes& bytes : contents) {
      owned_.push_back(std::make_unique<link::RecMessageBuf>(65535));
      EXPECT_TRUE(owned_.back()->Append(bytes));
      pointers_.push_back(owned_.back().get());
    }
  }
  std::span<const link::Message* const> View() const { return pointers_; }
  const link::Message& operator[](std::size_t i) const { return *pointers_[i]; }

 private:
  std::vector<std::unique_ptr<link::RecMessageBuf>> owned_;
  std::vector<const link::Message*> pointers_;
};

// The range counts both ends and a reversed range counts as none, and the sensor adds its own
// extra pixels: 10..19 is 10 pixels and sensor 3 brings it to 28, while 5..4 with sensor 5 leaves
// only its 13 extra.
TEST(ScanSize, ExtraPixelsBySensorAndTheRangeInclusive) {
  struct Row {
    std::uint16_t start, stop;
    std::uint8_t sensor;
    std::uint32_t pixels;
  };
  const Row rows[] = {{10, 19, 3, 28}, {10, 19, 10, 28}, {0, 0, 5, 14}, {0, 99, 9, 108},
                      {0, 99, 1, 100}, {5, 4, 5, 13},    {5, 4, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(ScanPixels(r.start, r.stop, r.sensor), r.pixels)
        << r.start << "-" << r.stop << " sensor " << +r.sensor;
  }
  // A 16-bit scan has a 6-byte head (id, sequence, 4-byte time label), so 28 samples take 62
  // bytes; 32-bit sums add the 2-byte averages field, so 8 + 112 = 120.
  EXPECT_EQ(ScanBytes(SampleWidth::k16Bit, 28), 2u * 28 + 6);
  EXPECT_EQ(ScanBytes(SampleWidth::k32Bit, 28), 4u * 28 + 8);
}

TEST(ScanReader, SixteenBitSamplesBigEndian) {
  // The 6 head bytes and three 2-byte samples make the 12 collected bytes; a 16-bit scan carries
  // no averages field, so averages reads as 1.
  const Messages m({{kUnsolMeasId, 9, 0x01, 0x02, 0x03, 0x04, 0x00, 0x05, 0xFF, 0xFE, 0x12, 0x34}});
  const Scan scan = ReadScan(m.View(), kUnsolMeasId, SampleWidth::k16Bit, 3);
  ASSERT_EQ(scan.result, kScanOk);
  EXPECT_EQ(scan.timeLabel, 0x01020304u);
  EXPECT_EQ(scan.averages, 1);
  EXPECT_EQ(scan.samples, (std::vector<std::uint32_t>{5, 0xFFFE, 0x1234}));
  EXPECT_EQ(scan.collected, 12u);
}

TEST(ScanReader, ThirtyTwoBitSumsSplitOverMessagesInsideASample) {
  // The 16 bytes (8 of head with averages 0x0010, then two 4-byte sums) arrive as 11 + 3 + 2, so
  // the first sum 0xAABBCCDD is joined across the first two messages.
  const Messages m({{kUnsolMeasAvgId, 1, 0, 0, 0, 7, 0x00, 0x10, 0xAA, 0xBB, 0xCC},
                    {0xDD, 0x00, 0x00},
                    {0x01, 0x00}});
  const Scan scan = ReadScan(m.View(), kUnsolMeasAvgId, SampleWidth::k32Bit, 2);
  ASSERT_EQ(scan.result, kScanOk);
  EXPECT_EQ(scan.timeLabel, 7u);
  EXPECT_EQ(scan.averages, 16);
  EXPECT_EQ(scan.samples, (std::vector<std::uint32_t>{0xAABBCCDD, 0x00000100}));
}

TEST(ScanReader, SizeAndIdFailures) {
  struct Row {
    const char* name;
    std::vector<Bytes> messages;
    int result;
    std::size_t collected;
  };
  // Two 16-bit samples need 10 bytes. Surplus in a first message is dropped and the scan still
  // holds, but a continuation longer than the 2 missing bytes is refused whole, leaving 8
  // collected; a wrong id, even on an empty message, counts no byte.
  const std::vector<Row> rows = {
      {"short scan", {{kUnsolMeasId, 0, 0, 0, 0, 1, 0x00}}, kScanWrongSize, 7},
      {"no message", {}, kScanWrongSize, 0},
      {"header cut short", {{kUnsolMeasId, 0, 0}}, kScanWrongSize, 3},
      {"a first message longer than the scan is cut to it",
       {{kUnsolMeasId, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0xEE}},
       kScanOk,
       10},
      {"a continuation longer than what is missing is no part of the scan",
       {{kUnsolMeasId, 0, 0, 0, 0, 1, 0, 2}, {0, 3, 0xEE}},
       kScanWrongSize,
       8},
      {"another id", {{kUnsolMeasAvgId, 0, 0, 0, 0, 1, 0, 2, 0, 3}}, kScanWrongId, 0},
      {"an empty first message", {{}}, kScanWrongId, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Messages m(row.messages);
    const Scan scan = ReadScan(m.View(), kUnsolMeasId, SampleWidth::k16Bit, 2);
    EXPECT_EQ(scan.result, row.result);
    EXPECT_EQ(scan.collected, row.collected);
    EXPECT_FALSE(scan.errorReport.has_value());
  }
}

// A head that came while an earlier scan may still send up to `bound`
// bytes may be a piece of that scan (its first sample byte equal to the
// id); a continuation with the id that begins within the bound may then be
// the next scan's head, so the scan is refused there, never posted.
TEST(ScanReader, AContinuationWithTheIdWithinAnEarlierScansBoundRefusesTheScan) {
  // The scan needs 14 bytes, so 6 are missing after the head; withId has the id at its first byte,
  // stream offset 8, while plain has it at its third byte, offset 10.
  const Bytes head = {kUnsolMeasId, 1, 0, 0, 0, 9, kUnsolMeasId, 1};  // 8 of 14 bytes
  const Bytes withId = {kUnsolMeasId, 2, kUnsolMeasId, 3};
  const Bytes plain = {0x00, 2, kUnsolMeasId, 3};
  const Bytes last = {kUnsolMeasId, 4};
  struct Row {
    const char* name;
    std::vector<Bytes> messages;
    std::size_t bound;
    int result;
    std::size_t used;
    std::size_t toCome;
  };
  // bytesStillToCome is the larger of the scan's own missing bytes and what is left of the bound
  // after the bytes taken: bound 8 refused at offset 8 leaves 0 of the bound against 6 missing,
  // while bound 20 leaves 20 - 8 = 12.
  const std::vector<Row> rows = {
      {"no earlier scan", {head, withId, last}, 0, kScanOk, 3, 0},
      {"the id at the bound's end", {head, withId, last}, 8, kScanWrongSize, 1, 6},
      {"the id only beyond the bound", {head, plain, last}, 8, kScanOk, 3, 0},
      {"the id at the second piece within the bound",
       {head, plain, last},
       12,
       kScanWrongSize,
       2,
       2},
      {"what is left of the bound is the larger rest",
       {head, withId, last},
       20,
       kScanWrongSize,
       1,
       12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Messages m(row.messages);
    ScanStart start;
    start.earlierRestBound = row.bound;
    const Scan scan = ReadScan(m.View(), kUnsolMeasId, SampleWidth::k16Bit, 4, start);
    EXPECT_EQ(scan.result, row.result);
    EXPECT_EQ(scan.messagesUsed, row.used);
    EXPECT_EQ(scan.bytesStillToCome, row.toCome);
    if (row.result != kScanOk) EXPECT_FALSE(scan.restExact);
  }
}

TEST(ScanReader, AnErrorReportInPlaceOfAScanCarriesItsCode) {
  // An error report's id is not the scan id, so the result is wrong id, yet bytes 2 and 3 still
  // give its code big-endian.
  const Messages m({{kUnsolErrorReportId, 3, 0x01, 0x02}});
  const Scan scan = ReadScan(m.View(), kUnsolMeasId, SampleWidth::k16Bit, 4);
  EXPECT_EQ(scan.result, kScanWrongId);
  EXPECT_EQ(scan.errorReport, 0x0102);
}

TEST(UnsolicitedReaders, StoreToRamEndAndErrorReport) {
  // Store-to-RAM end reads bytes 2..5 big-endian (0x00000102 = 258) and needs all 6; an error
  // report reads bytes 2..3 and needs 4; each reader refuses a message with another id.
  const Messages m({{kUnsolStRamId, 0, 0x00, 0x00, 0x01, 0x02},
                    {kUnsolStRamId, 0, 0x00, 0x00, 0x01},
                    {kUnsolMeasId, 0, 0x00, 0x00, 0x01, 0x02},
                    {kUnsolErrorReportId, 0, 0xAB, 0xCD},
                    {kUnsolErrorReportId, 0, 0xAB}});
  EXPECT_EQ(ReadStoreToRamEnd(m[0]), 258u);
  EXPECT_FALSE(ReadStoreToRamEnd(m[1]).has_value()) << "fewer than 6 bytes";
  EXPECT_FALSE(ReadStoreToRamEnd(m[2]).has_value()) << "another id";
  EXPECT_EQ(ReadErrorReport(m[3]), 0xABCD);
  EXPECT_FALSE(ReadErrorReport(m[4]).has_value());
  EXPECT_FALSE(ReadErrorReport(m[0]).has_value());
}

}  // namespace
}  // namespace spectrometer::hx2040
