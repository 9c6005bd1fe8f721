// Scans from received messages into the buffer, and the copy-outs.
#include <gtest/gtest.h>

#include <vector>

#include "spectrometer/hx2040/engine/engine_results.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/measure/measurement_buffer.hpp"
#include "spectrometer/hx2040/tests/scan_messages.hpp"

namespace spectrometer::hx2040 {
namespace {

using testing::Bytes;
using testing::ReceivedMessages;
using testing::ScanBytesOf;

// Type 9 puts 8 samples ahead of the range, so a scan over pixels 0..3 carries 12 samples. That is
// why Samples makes 12 values and MakeMeasurementResult gets 12 and 4 below.
constexpr std::uint8_t kSensor9 = 9;  // 8 extra pixels, all dark
// Filling the defective-pixel list with this entry ends the list at once, because 0xFFFF is not
// below nrPixels 2048; so no pixel counts as defective.
constexpr std::uint16_t kEndOfList = 0xFFFF;

// A type-9 set-up over pixels 0..3, values as received (divisor 1).
ScanSetup Type9Setup(std::uint32_t averages = 1, std::uint16_t storeToRam = 0,
                     std::uint8_t saturation = kSaturationFlag) {
  ScanSetup setup;
  setup.config.StartPixel = 0;
  setup.config.StopPixel = 3;
  // Type9Setup(2) is the set-up for 32-bit sums in 56-byte scans, as the width test below relies
  // on; 1 gives 16-bit samples in 30-byte scans.
  setup.config.NrAverages = averages;
  setup.config.IntegrationTime = 10.0f;
  // A nonzero StoreToRam keeps a processed scan from counting as data for the scope, as
  // DataReadyAndSecondScan checks with 5.
  setup.config.StoreToRam = storeToRam;
  setup.config.SaturationDetection = saturation;
  setup.sensorType = kSensor9;
  setup.nrPixels = 2048;
  setup.defectivePixels.fill(kEndOfList);
  setup.divisor = kDivisorHighRes;
  return setup;
}

// The scaling of those set-ups: the full saturation value, divisor 1.
constexpr ScanScaling kAsReceived{kSaturationValue, kDivisorHighRes};

// Returns base, base+1, ..., base+11. The first 8 fill the type-9 extra pixels and the last 4 are
// the range, so Samples(1000) shows up as range values 1008..1011 and dark values 1000..1007.
std::vector<std::uint32_t> Samples(std::uint32_t base) {
  std::vector<std::uint32_t> s;
  for (std::uint32_t k = 0; k < 12; ++k) s.push_back(base + k);
  return s;
}

// The EXPECT_TRUE is non-fatal: a failed Snapshot is reported, yet whatever the snapshot holds is
// still returned and compared.
std::vector<double> Values(const MeasurementBuffer& buffer) {
  ScopeSnapshot snapshot;
  EXPECT_TRUE(buffer.Snapshot(snapshot));
  return snapshot.values;
}

// Each row starts from a result preloaded with Samples(0) and time label 1. A refused scan
// therefore shows label 1 and values 8..11 after processing, while a taken one shows label 7 and
// values from Samples(100).
TEST(CollectScan, WhatTheMessagesCarry) {
  const std::vector<std::uint32_t> good = Samples(100);
  // 30 bytes are a 6-byte header plus 12 samples of 2 bytes; 56 are an 8-byte header plus 12 sums
  // of 4 bytes. Both carry time label 7, and the sums report 2 averages.
  const Bytes scan16 = ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 7, 1, good);     // 30 bytes
  const Bytes scan32 = ScanBytesOf(kUnsolMeasAvgId, SampleWidth::k32Bit, 7, 2, good);  // 56 bytes
  Bytes longer = scan16;
  // Three trailing bytes past the 30 the scan needs; the row expects the scan to be taken anyway.
  longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
  // The first 20 of the 30 bytes.
  const Bytes shorter(scan16.begin(), scan16.end() - 10);
  // An error-report message: its id, one more byte, then 0x01 0x23, which CollectScan reads high
  // byte first as 0x0123 (checked at the end of the test).
  const Bytes errorReport = {kUnsolErrorReportId, 0, 0x01, 0x23};
  struct Row {
    const char* name;
    SampleWidth width;
    std::uint8_t id;
    Bytes bytes;
    // Byte offsets at which ReceivedMessages splits the bytes into separate messages; {6, 9} gives
    // messages of 6, 3 and 21 bytes.
    std::vector<std::size_t> cuts;
    int result;
  };
  // A cut at 4 (or at 7 for the sums) leaves a first message shorter than its header. That is
  // reported as the wrong size even though the rest of the bytes follow in the next message.
  const Row rows[] = {
      {"one message", SampleWidth::k16Bit, kUnsolMeasId, scan16, {}, kScanOk},
      {"split after the header and inside a sample",
       SampleWidth::k16Bit,
       kUnsolMeasId,
       scan16,
       {6, 9},
       kScanOk},
      {"first message shorter than the 6-byte header",
       SampleWidth::k16Bit,
       kUnsolMeasId,
       scan16,
       {4},
       kScanWrongSize},
      {"first message shorter than the 8-byte header",
       SampleWidth::k32Bit,
       kUnsolMeasAvgId,
       scan32,
       {7},
       kScanWrongSize},
      {"32-bit sums split after the header",
       SampleWidth::k32Bit,
       kUnsolMeasAvgId,
       scan32,
       {8, 30},
       kScanOk},
      {"bytes beyond the scan are left", SampleWidth::k16Bit, kUnsolMeasId, longer, {}, kScanOk},
      {"ten bytes short", SampleWidth::k16Bit, kUnsolMeasId, shorter, {}, kScanWrongSize},
      {"nothing received", SampleWidth::k16Bit, kUnsolMeasId, {}, {}, kScanWrongSize},
      {"another id", SampleWidth::k16Bit, kUnsolMeasAvgId, scan16, {}, kScanWrongId},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // 12 samples in all, 4 of them in the range, matching the type-9 set-up over pixels 0..3.
    const auto buffer = MakeMeasurementResult(r.width, 12, 4);
    // Preload so that a refused collect leaves these samples (8..11 after processing) and label 1
    // in place, which the else branch checks.
    ASSERT_TRUE(buffer->LoadSamples(Samples(0)));
    buffer->SetTimeLabel(1);
    ReceivedMessages messages;
    // The "nothing received" row hands CollectScan a list with no messages at all, through the
    // default ReceivedMessages.
    if (!r.bytes.empty()) messages = ReceivedMessages(r.bytes, r.cuts);
    const CollectedScan collected = CollectScan(messages.View(), r.id, *buffer);
    EXPECT_EQ(collected.result, r.result);
    // Processing runs for every row, taken or refused, and values are read afterwards. So a
    // refused row shows the preloaded samples processed, not anything from its bytes.
    ASSERT_TRUE(ProcessScan(*buffer, Type9Setup(r.width == SampleWidth::k32Bit ? 2 : 1)));
    const std::vector<double> values(buffer->Values().begin(), buffer->Values().end());
    if (r.result == kScanOk) {
      EXPECT_EQ(buffer->TimeLabel(), 7u);
      // AveragesTaken comes from the scan's header: 2 for the sums scan, 1 for the 16-bit one.
      EXPECT_EQ(buffer->AveragesTaken(), r.width == SampleWidth::k32Bit ? 2 : 1);
      const double scale = r.width == SampleWidth::k32Bit ? 2.0 : 1.0;
      // The range samples are 108..111; for 32-bit sums they are divided by the 2 averages
      // reported, e.g. 108 / 2 = 54.
      EXPECT_EQ(values, (std::vector<double>{108 / scale, 109 / scale, 110 / scale, 111 / scale}));
    } else {  // the buffer keeps the scan before
      EXPECT_EQ(buffer->TimeLabel(), 1u);
      EXPECT_EQ(values, (std::vector<double>{8, 9, 10, 11}));
    }
  }
  // A list holding only an error report: CollectScan refuses it as another id and hands the
  // report's value back in errorReport.
  const auto buffer = MakeMeasurementResult(SampleWidth::k16Bit, 12, 4);
  const ReceivedMessages report(errorReport);
  const CollectedScan collected = CollectScan(report.View(), kUnsolMeasId, *buffer);
  EXPECT_EQ(collected.result, kScanWrongId);
  EXPECT_EQ(collected.errorReport, std::optional<std::uint16_t>(0x0123));
}

// A short scan leaves nothing behind: the next scan lands from its first
// sample on, exactly.
TEST(CollectScan, ShortScanThenFullScan) {
  MeasurementBuffer buffer;
  // Create returns 0 on success; the buffer then expects type-9 scans of 30 bytes.
  ASSERT_EQ(buffer.Create(Type9Setup()), 0);
  const Bytes full = ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 5, 1, Samples(1000));
  const ReceivedMessages shortScan(Bytes(full.begin(), full.end() - 10));
  // 20 of the 30 bytes in one message: reported as the wrong size and not processed.
  EXPECT_EQ(buffer.HandleScan(shortScan.View(), kUnsolMeasId, kAsReceived).scan.result,
            kScanWrongSize);
  // Nothing from the short scan reached the scope data.
  EXPECT_FALSE(buffer.DataReady());
  // The same scan whole, in messages of 6, 14 and 10 bytes, handed in as a fresh list. Its values
  // must be exactly those of Samples(1000), with no byte of the short scan in front.
  const ReceivedMessages fullScan(full, {6, 20});
  const HandledScan handled = buffer.HandleScan(fullScan.View(), kUnsolMeasId, kAsReceived);
  EXPECT_EQ(handled.scan.result, kScanOk);
  // HandleScan also processes the collected scan with the given scaling, so DataReady and the
  // values follow from the same call.
  EXPECT_TRUE(handled.processed);
  EXPECT_TRUE(buffer.DataReady());
  EXPECT_EQ(Values(buffer), (std::vector<double>{1008, 1009, 1010, 1011}));
}

// The messages of scans as they arrive over several wake-ups: at each one
// the list holds what has come since the last scan taken or refused, which
// the reader takes from its front.  A scan with bytes still missing awaits
// its pieces and leaves the buffer as it was; the messages after a scan's
// first continue it, unless one cannot be its own: a continuation longer
// than what is missing, or a loss the link marked between its pieces or in
// one of them, refuses the scan at once (awaiting nothing).  A refused
// scan's messages are used up to there; what follows is read again, and
// what may still come of the refused scan is told.  What follows a complete
// scan is the next one.
TEST(CollectScan, PiecesThatArriveOnSeparateWakeUps) {
  using link::LinkMark;
  // Three source scans: first (label 5, range 1008..1011), next (label 6, range 2008..2011), and
  // 56 bytes of 32-bit sums of first's samples reporting 2 averages.
  const Bytes first = ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 5, 1, Samples(1000));
  const Bytes next = ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 6, 1, Samples(2000));
  const Bytes sums = ScanBytesOf(kUnsolMeasAvgId, SampleWidth::k32Bit, 5, 2, Samples(1000));
  // Bytes [from, to) of b.
  const auto part = [](const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const std::size_t size = first.size();  // 30 bytes
  Bytes longer = first;
  longer.insert(longer.end(), {0xEE, 0xEE, 0xEE});
  const Bytes twoScans = join({first, next});
  // 20 bytes of first, then all 30 of next: a short scan followed by a new scan's head.
  const Bytes shortThenNext = join({part(first, 0, size - 10), next});
  // Bytes 0..9 and 20..29 of first: 20 bytes, with the 10 between lost.
  const Bytes middleLost = join({part(first, 0, 10), part(first, 20, size)});
  // 48 bytes: first's 18-byte head twice, then its last 12. The cuts at 18 and 36 make each part
  // one message.
  const Bytes firstPieceDoubled =
      join({part(first, 0, 18), part(first, 0, 18), part(first, 18, size)});
  Bytes foreign = first;
  // The same bytes under the sums id, so the id is not the one the rows ask for.
  foreign[0] = kUnsolMeasAvgId;
  struct Step {
    std::size_t arrived;  // messages come so far
    // The expected result, awaiting flag, messagesUsed and bytesStillToCome of the HandleScan call
    // made once `arrived` messages have come.
    int result;
    bool awaiting;
    std::size_t used;    // messages of the scan
    std::size_t toCome;  // of a refused scan: bytes that may still come
  };
  struct Row {
    const char* name;
    std::uint32_t averages;
    std::uint8_t id;
    Bytes bytes;
    std::vector<std::size_t> cuts;
    std::vector<std::pair<std::size_t, LinkMark>> marks;  // message, mark
    std::vector<Step> steps;
    std::uint32_t label;         // of the buffer at the end (1: untouched)
    std::vector<double> values;  // of the buffer at the end
  };
  constexpr int kOk = kScanOk;
  constexpr int kShort = kScanWrongSize;
  constexpr int kWrongId = kScanWrongId;
  const std::vector<double> firstValues{1008, 1009, 1010, 1011};
  const std::vector<double> nextValues{2008, 2009, 2010, 2011};
  // Range values of the preloaded Samples(0).
  const std::vector<double> untouched{8, 9, 10, 11};
  // In "a last piece longer...", cut {10} splits 33 bytes into 10 and 23. The 23 exceed the 20
  // still missing, so the scan is refused using 1 message, with 20 to come. The 23-byte message,
  // starting inside the scan, is then read alone as another id. In "a marked message without the
  // id", 20 bytes follow a loss; a head of at least 6 header bytes leaves 30 - 6 - 20 = 4 to come.
  const Row rows[] = {
      {"three pieces, one a wake-up",
       1,
       kUnsolMeasId,
       first,
       {6, 20},
       {},
       {{1, kShort, true, 1, 0}, {2, kShort, true, 2, 0}, {3, kOk, false, 3, 0}},
       5,
       firstValues},
      {"the header alone, then the samples",
       1,
       kUnsolMeasId,
       first,
       {6},
       {},
       {{1, kShort, true, 1, 0}, {2, kOk, false, 2, 0}},
       5,
       firstValues},
      {"two pieces on one wake-up, cuts inside samples",
       1,
       kUnsolMeasId,
       first,
       {9, 15, 27},
       {},
       {{2, kShort, true, 2, 0}, {4, kOk, false, 4, 0}},
       5,
       firstValues},
      {"32-bit sums in three pieces",
       2,
       kUnsolMeasAvgId,
       sums,
       {8, 30},
       {},
       {{1, kShort, true, 1, 0}, {2, kShort, true, 2, 0}, {3, kOk, false, 3, 0}},
       5,
       {504, 504.5, 505, 505.5}},
      {"the next scan's first message behind the last piece",
       1,
       kUnsolMeasId,
       twoScans,
       {10, size},
       {},
       {{1, kShort, true, 1, 0}, {3, kOk, false, 2, 0}, {3, kOk, false, 1, 0}},
       6,
       nextValues},
      {"a last piece longer than the scan still needs refuses it; that piece is read again",
       1,
       kUnsolMeasId,
       longer,
       {10},
       {},
       {{1, kShort, true, 1, 0}, {2, kShort, false, 1, 20}, {2, kWrongId, false, 1, 0}},
       1,
       untouched},
      {"a short scan, then the next one's first message: refused there, the next one taken",
       1,
       kUnsolMeasId,
       shortThenNext,
       {10, size - 10},
       {},
       {{2, kShort, true, 2, 0}, {3, kShort, false, 2, 20}, {3, kOk, false, 1, 0}},
       6,
       nextValues},
      {"a loss marked before a continuation refuses the scan before it",
       1,
       kUnsolMeasId,
       middleLost,
       {10},
       {{1, LinkMark::kLossBefore}},
       {{1, kShort, true, 1, 0}, {2, kShort, false, 1, 20}},
       1,
       untouched},
      {"a continuation marked incomplete refuses its scan at once",
       1,
       kUnsolMeasId,
       first,
       {10, 20},
       {{1, LinkMark::kIncomplete}},
       {{2, kShort, false, 2, 10}},
       1,
       untouched},
      {"a first message marked incomplete refuses its scan at once",
       1,
       kUnsolMeasId,
       first,
       {10},
       {{0, LinkMark::kIncomplete}},
       {{1, kShort, false, 1, 20}},
       1,
       untouched},
      {"a marked message without the id is the rest of a scan whose head was lost",
       1,
       kUnsolMeasId,
       part(first, 10, size),
       {},
       {{0, LinkMark::kLossBefore}},
       {{1, kShort, false, 1, 4}},  // its head had its 6 header bytes at least
       1,
       untouched},
      {"a loss before a scan's first message leaves the scan whole",
       1,
       kUnsolMeasId,
       first,
       {10},
       {{0, LinkMark::kLossBefore}},
       {{2, kOk, false, 2, 0}},
       5,
       firstValues},
      {"a first piece doubled: refused at its double, which starts the scan again",
       1,
       kUnsolMeasId,
       firstPieceDoubled,
       {18, 36},
       {},
       {{1, kShort, true, 1, 0}, {2, kShort, false, 1, 0}, {3, kOk, false, 2, 0}},
       5,
       firstValues},
      {"a header cut short waits, then the whole is refused",
       1,
       kUnsolMeasId,
       first,
       {4},
       {},
       {{1, kShort, true, 1, 0}, {2, kShort, false, 2, 0}},
       1,
       untouched},
      {"another id awaits nothing and takes every message",
       1,
       kUnsolMeasId,
       foreign,
       {10},
       {},
       {{2, kWrongId, false, 2, 0}},
       1,
       untouched},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MeasurementBuffer buffer;
    // Each row gets its own buffer with its averages (2 for the sums row).
    ASSERT_EQ(buffer.Create(Type9Setup(r.averages)), 0);
    {
      // The Access from Lock lives only in this block, so it is gone before HandleScan and
      // Snapshot are called on the buffer.
      const MeasurementBuffer::Access access = buffer.Lock();
      ASSERT_TRUE(access->LoadSamples(Samples(0)));
      access->SetTimeLabel(1);
      // Processing the preload gives the scope values 8..11 and label 1, which refused steps must
      // leave in place.
      ASSERT_TRUE(ProcessScan(*access, Type9Setup(r.averages)));
    }
    const std::vector<double> before = Values(buffer);
    ReceivedMessages messages(r.bytes, r.cuts);
    // Marks attach to a message by its index in the list.
    for (const auto& [index, mark] : r.marks) messages.Mark(index, mark);
    const std::span<const link::Message* const> all = messages.View();
    std::size_t from = 0;  // the first message not yet taken or refused
    for (const Step& step : r.steps) {
      SCOPED_TRACE(step.arrived);
      // Each call sees the messages from the first one not yet taken or refused, up to those
      // arrived so far. An awaiting scan's messages are therefore handed in again together with
      // the new ones.
      const HandledScan handled =
          buffer.HandleScan(all.subspan(from, step.arrived - from), r.id, kAsReceived);
      EXPECT_EQ(handled.scan.result, step.result);
      EXPECT_EQ(handled.scan.awaitingPieces, step.awaiting);
      // Only a taken scan is processed.
      EXPECT_EQ(handled.processed, step.result == kOk);
      EXPECT_EQ(handled.scan.messagesUsed, step.used);
      // bytesStillToCome is compared only when a scan is refused outright, not while it awaits
      // pieces.
      if (step.result == kShort && !step.awaiting) {
        EXPECT_EQ(handled.scan.bytesStillToCome, step.toCome);
      }
      // While awaiting, nothing is consumed; otherwise the used messages are skipped. In "the next
      // scan's first message behind the last piece", the first scan uses 2 of 3 messages, so the
      // last call sees only message 2, the next scan whole.
      if (!step.awaiting) from += handled.scan.messagesUsed;
      if (step.result != kOk) {
        // A refused or awaiting scan must leave the scope data and values exactly as preloaded.
        EXPECT_FALSE(buffer.DataReady());
        EXPECT_EQ(Values(buffer), before);
      }
    }
    ScopeSnapshot snapshot;
    ASSERT_TRUE(buffer.Snapshot(snapshot));
    // Label 1 with values 8..11 means no scan of the row was ever taken.
    EXPECT_EQ(snapshot.timeLabel, r.label);
    EXPECT_EQ(snapshot.values, r.values);
  }
}

// A run started for a set-up of the other sample width sends scans that
// this buffer cannot hold, however their messages add up: nothing is read.
TEST(MeasurementBuffer, ScansOfTheOtherWidthAreShort) {
  MeasurementBuffer buffer;
  ASSERT_EQ(buffer.Create(Type9Setup()), 0);  // 16-bit samples, 30-byte scans
  // A whole 56-byte sums scan against a buffer expecting 30 bytes: refused on size alone.
  const ReceivedMessages sums(
      ScanBytesOf(kUnsolMeasAvgId, SampleWidth::k32Bit, 5, 2, Samples(1000)));  // 56 bytes
  HandledScan handled = buffer.HandleScan(sums.View(), kUnsolMeasAvgId, kAsReceived);
  EXPECT_EQ(handled.scan.result, kScanWrongSize);
  EXPECT_FALSE(handled.processed);
  EXPECT_FALSE(buffer.DataReady());

  // Creating again replaces the set-up, and with it the scan size.
  ASSERT_EQ(buffer.Create(Type9Setup(2)), 0);  // 32-bit sums, 56-byte scans
  const Bytes single = ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 6, 1, Samples(1000));
  Bytes two = single;
  two.insert(two.end(), single.begin(), single.end());
  // Two 30-byte scans in two messages, 60 bytes; neither one nor both make the 56 bytes this
  // buffer now needs.
  const ReceivedMessages joined(two, {single.size()});
  handled = buffer.HandleScan(joined.View(), kUnsolMeasId, kAsReceived);
  EXPECT_EQ(handled.scan.result, kScanWrongSize);
  EXPECT_FALSE(buffer.DataReady());
  // Its own scans still go in.
  handled = buffer.HandleScan(sums.View(), kUnsolMeasAvgId, kAsReceived);
  EXPECT_EQ(handled.scan.result, kScanOk);
  EXPECT_TRUE(handled.processed);
  EXPECT_EQ(Values(buffer), (std::vector<double>{504, 504.5, 505, 505.5}));  // sums of two
}

TEST(MeasurementBuffer, DataReadyAndSecondScan) {
  const Bytes scan = ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 5, 1, Samples(1000));
  const ReceivedMessages messages(scan);
  MeasurementBuffer buffer;
  // Without a buffer a scan counts as a short one.
  EXPECT_EQ(buffer.HandleScan(messages.View(), kUnsolMeasId, kAsReceived).scan.result,
            kScanWrongSize);
  // Without Create, Setup() holds no value.
  EXPECT_FALSE(buffer.Setup().has_value());

  // StoreToRam 5: the scan is processed but kept away from the scope.
  ASSERT_EQ(buffer.Create(Type9Setup(1, 5)), 0);
  HandledScan handled = buffer.HandleScan(messages.View(), kUnsolMeasId, kAsReceived);
  EXPECT_TRUE(handled.processed);
  EXPECT_EQ(static_cast<int>(handled.config.StoreToRam), 5) << "processed with the buffer's set-up";
  EXPECT_FALSE(buffer.DataReady()) << "a stored scan is not data for the scope";

  ASSERT_EQ(buffer.Create(Type9Setup(1, 0, kSaturationCorrect)), 0);
  ASSERT_TRUE(buffer.Setup().has_value());
  EXPECT_EQ(buffer.Setup()->config.SaturationDetection, kSaturationCorrect);
  std::vector<std::uint32_t> saturated = Samples(1000);
  // Index 9 is range pixel 1, after the 8 extra samples. With saturation correction on, this first
  // scan is held back for a second one.
  saturated[9] = kSaturationValue;
  const ReceivedMessages first(ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 6, 1, saturated));
  handled = buffer.HandleScan(first.View(), kUnsolMeasId, kAsReceived);
  EXPECT_FALSE(handled.processed);
  // secondScan tells the caller a second scan is expected; the saturated first one was not turned
  // into scope data.
  EXPECT_TRUE(handled.secondScan);
  EXPECT_FALSE(buffer.DataReady());
  // Its start failed: the next scan is a first scan of its own.
  buffer.ClearSecondScan();
  // The unsaturated label-5 scan is now taken on its own, not merged with the held saturated one.
  handled = buffer.HandleScan(messages.View(), kUnsolMeasId, kAsReceived);
  EXPECT_TRUE(handled.processed);
  EXPECT_EQ(Values(buffer), (std::vector<double>{1008, 1009, 1010, 1011}));
}

TEST(MeasurementBuffer, CopyOuts) {
  MeasurementBuffer buffer;
  ASSERT_EQ(buffer.Create(Type9Setup()), 0);
  // Filled with 7 and -1 so that any write by the copy-outs shows.
  std::vector<std::uint8_t> flags(4, 7);
  std::vector<double> dark(8, -1.0);
  // Nothing processed yet: nothing copied, unless the set-up stores scans.
  EXPECT_EQ(GetSaturatedPixels(buffer, false, flags.data()), 0);
  EXPECT_EQ(GetDarkPixelData(buffer, false, dark.data()), 0);
  EXPECT_EQ(flags, std::vector<std::uint8_t>(4, 7));
  EXPECT_EQ(dark, std::vector<double>(8, -1.0));
  EXPECT_EQ(GetSaturatedPixels(buffer, true, flags.data()), 0);
  EXPECT_EQ(flags, std::vector<std::uint8_t>(4, 0));

  std::vector<std::uint32_t> samples = Samples(1000);
  // Index 10 is range pixel 2, after the 8 extra samples.
  samples[10] = kSaturationValue;  // pixel 2
  const ReceivedMessages messages(ScanBytesOf(kUnsolMeasId, SampleWidth::k16Bit, 9, 1, samples));
  ASSERT_TRUE(buffer.HandleScan(messages.View(), kUnsolMeasId, kAsReceived).processed);
  EXPECT_EQ(GetSaturatedPixels(buffer, false, flags.data()), 1);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0, 1, 0}));
  // The dark copy-out gives the 8 extra samples as received: 1000..1007.
  EXPECT_EQ(GetDarkPixelData(buffer, false, dark.data()), 1);
  EXPECT_EQ(dark, (std::vector<double>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
  // A null destination still returns 1 here.
  EXPECT_EQ(GetSaturatedPixels(buffer, false, nullptr), 1);
  std::uint32_t label = 0;
  std::vector<double> values(4);
  EXPECT_TRUE(buffer.CopyValues(&label, values.data()));
  EXPECT_EQ(label, 9u);
  // With saturation flagging on, the saturated pixel keeps its value 65535.
  EXPECT_EQ(values, (std::vector<double>{1008, 1009, 65535, 1011}));

  // A new set-up drops the scan; no buffer at all leaves everything untouched.
  ASSERT_EQ(buffer.Create(Type9Setup()), 0);
  EXPECT_FALSE(buffer.DataReady());
  buffer.Delete();
  // After Delete, the copy-out returns 0 even with the second argument true, and the flags from
  // the last scan stay as they were.
  EXPECT_EQ(GetSaturatedPixels(buffer, true, flags.data()), 0);
  EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 0, 1, 0}));
  ScopeSnapshot snapshot;
  snapshot.timeLabel = 42;
  // A failed Snapshot leaves the snapshot as it was.
  EXPECT_FALSE(buffer.Snapshot(snapshot));
  EXPECT_EQ(snapshot.timeLabel, 42u);
  EXPECT_FALSE(buffer.CopyValues(&label, values.data()));

  ScanSetup reversed = Type9Setup();
  reversed.config.StartPixel = 5;
  reversed.config.StopPixel = 4;
  // StartPixel above StopPixel is rejected with kResultInvalidArgument, and no buffer exists
  // afterwards.
  EXPECT_EQ(buffer.Create(reversed), kResultInvalidArgument);
  EXPECT_FALSE(buffer.HasBuffer());
}

}  // namespace
}  // namespace spectrometer::hx2040
