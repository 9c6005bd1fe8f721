// The HX110 codec: the answer reader against a table of answers, the bytes
// of every command, the values rule, the record's layout and its check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "spectrometer/hx110/device_record.hpp"
#include "spectrometer/hx110/protocol.hpp"

namespace spectrometer::hx110 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Messages holding `answer` cut at the given lengths (the rest in a last
// message).
std::vector<std::unique_ptr<link::RecMessageBuf>> Split(const Bytes& answer,
                                                        const std::vector<std::size_t>& cuts) {
  // Each cut becomes one message of that many bytes, taken where the previous message ended, and
  // any remaining bytes form a last message. For example, cuts {1, 6} on a 16-byte answer give
  // messages of 1, 6 and 9 bytes.
  std::vector<std::unique_ptr<link::RecMessageBuf>> messages;
  std::size_t at = 0;
  auto add = [&](std::size_t n) {
    auto m = std::make_unique<link::RecMessageBuf>(4102);
    m->Append({answer.data() + at, n});
    messages.push_back(std::move(m));
    at += n;
  };
  for (std::size_t cut : cuts) add(cut);
  // No empty message is added when the cuts cover the whole answer, so an empty answer with no
  // cuts yields no messages at all.
  if (at < answer.size()) add(answer.size() - at);
  return messages;
}

AnswerRead Read(const std::vector<std::unique_ptr<link::RecMessageBuf>>& messages,
                std::uint8_t code, std::uint32_t expected, std::span<std::uint8_t> payload) {
  // ReadAnswer takes plain message pointers; they point into the unique_ptrs owned by messages,
  // which outlive the call.
  std::vector<const link::Message*> view;
  for (const auto& m : messages) view.push_back(m.get());
  return ReadAnswer(view, code, expected, payload);
}

Bytes IdentificationAnswer() {
  // The answer is code 0x8F followed by kRecordBytes bytes of the pattern i * 13 + 1, kept to 8
  // bits, so a byte copied to the wrong place shows up. The cases expect 327 bytes, which is the
  // code plus 326 payload bytes.
  Bytes answer{0x8F};
  for (std::size_t i = 0; i < kRecordBytes; ++i)
    answer.push_back(static_cast<std::uint8_t>(i * 13 + 1));
  return answer;
}

TEST(AnswerReader, TableOfAnswers) {
  const Bytes ident = IdentificationAnswer();
  Bytes identSurplus = ident;
  identSurplus.insert(identSurplus.end(), {0xEE, 0xEF});
  struct Case {
    const char* name;
    Bytes answer;
    std::vector<std::size_t> cuts;
    std::uint8_t code;
    std::uint32_t expected;
    int result;
    std::size_t copied;
  };
  // Each case gives the answer bytes, the message cuts, the code awaited, the expected length
  // including the code byte, the result and the number of payload bytes copied. Error answers
  // (0x00 and a number) give -1 for 1, -3 for 3 and -1102 for 2, while 0, 7 or a missing number
  // give -1101. A wrong code or a short answer gives -1103, as with the short identification,
  // which copies 325 bytes.
  const Case cases[] = {
      {"error 1", {0x00, 0x01}, {}, 0x88, 1, -1, 0},
      {"error 2", {0x00, 0x02}, {}, 0x88, 1, -1102, 0},
      {"error 3", {0x00, 0x03}, {}, 0x86, 2, -3, 0},
      {"error 0", {0x00, 0x00}, {}, 0x88, 1, -1101, 0},
      {"error 7", {0x00, 0x07}, {}, 0x88, 1, -1101, 0},
      {"error number in a second message", {0x00, 0x02}, {1}, 0x88, 1, -1102, 0},
      {"error without its number", {0x00}, {}, 0x88, 1, -1101, 0},
      {"85 for 88", {0x85}, {}, 0x88, 1, -1103, 0},
      {"code only", {0x88}, {}, 0x88, 1, 0, 0},
      {"inputs", {0x86, 0x5A}, {}, 0x86, 2, 0, 1},
      {"inputs cut short", {0x86}, {}, 0x86, 2, -1103, 0},
      {"identification in one", ident, {}, 0x8F, 327, 0, 326},
      {"identification in two", ident, {200}, 0x8F, 327, 0, 326},
      {"identification in five", ident, {1, 1, 100, 24}, 0x8F, 327, 0, 326},
      {"identification with surplus", identSurplus, {300}, 0x8F, 327, 0, 326},
      {"identification short", Bytes(ident.begin(), ident.end() - 1), {10}, 0x8F, 327, -1103, 325},
      {"nothing", {}, {}, 0x88, 1, -1103, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto messages = Split(c.answer, c.cuts);
    // The payload holds the expected length minus the code byte and is filled with 0xCC so that
    // bytes left unwritten stand out; with an expected length of 1 it is empty.
    Bytes payload(c.expected > 0 ? c.expected - 1 : 0, 0xCC);
    const AnswerRead read = Read(messages, c.code, c.expected, payload);
    EXPECT_EQ(read.result, c.result);
    EXPECT_EQ(read.copied, c.copied);
    // Payload bytes are compared with the answer after its code byte only when the read succeeds.
    if (c.result == 0) {
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), c.answer.begin() + 1));
    }
  }
}

// A 10-byte buffer against the 326-byte identification payload: the copy stops at 10 bytes and the
// result is still 0.
TEST(AnswerReader, NeverWritesPastTheCallersBuffer) {
  const Bytes ident = IdentificationAnswer();
  const auto messages = Split(ident, {7, 50});
  Bytes small(10, 0);
  const AnswerRead read = Read(messages, 0x8F, 327, small);
  EXPECT_EQ(read.result, 0);
  EXPECT_EQ(read.copied, 10u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), ident.begin() + 1));
  // An empty buffer only checks the code.
  EXPECT_EQ(Read(messages, 0x8F, 327, {}).result, 0);
  // With an empty buffer, the wrong code 0x81 still gives -1103.
  EXPECT_EQ(Read(messages, 0x81, 327, {}).result, -1103);
}

TEST(DataAnswerReader, TableOfAnswers) {
  // Channel 2, header words 1 and 0, five counts.
  const Bytes data{0x83, 2, 1, 0, 0, 0, 0x10, 0x00, 0x20, 0x00, 0x30, 0x00, 0x40, 0x00, 0xFC, 0xFF};
  Bytes surplus = data;
  surplus.push_back(0x99);
  Bytes otherChannel = data;
  otherChannel[1] = 3;
  struct Case {
    const char* name;
    Bytes answer;
    std::vector<std::size_t> cuts;
    std::size_t block;
    bool good, matches;
    std::size_t copied;
  };
  // A short answer (two bytes dropped) copies 13 bytes and is not good; another channel matches
  // the code but copies nothing; a 4-byte block copies only 4 bytes and is still good.
  const Case cases[] = {
      {"whole", data, {}, 4101, true, true, 15},
      {"in three messages", data, {1, 6}, 4101, true, true, 15},
      {"surplus ignored", surplus, {10}, 4101, true, true, 15},
      {"other channel", otherChannel, {}, 4101, true, false, 0},
      {"short", Bytes(data.begin(), data.end() - 2), {}, 4101, false, true, 13},
      {"wrong code", Bytes{0x85, 2, 1, 0, 0, 0}, {}, 4101, false, false, 0},
      {"error answer", Bytes{0x00, 0x03}, {}, 4101, false, false, 0},
      {"small block", data, {3}, 4, true, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto messages = Split(c.answer, c.cuts);
    std::vector<const link::Message*> view;
    for (const auto& m : messages) view.push_back(m.get());
    Bytes block(c.block, 0xCC);
    const DataAnswerRead read =
        ReadDataAnswer(view, 2, static_cast<std::uint32_t>(data.size()), block);
    EXPECT_EQ(read.good, c.good);
    EXPECT_EQ(read.channelMatches, c.matches);
    ASSERT_EQ(read.copied, c.copied);
    // The copied prefix of the block must equal the answer after its code byte; when nothing is
    // copied, the comparison is over an empty range.
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(c.copied),
                           data.begin() + 1));
  }
}

// The three data commands share the answer code 0x83, while the other commands each have their
// own.
TEST(AnswerCodes, DataCommandsAnswer83) {
  EXPECT_EQ(AnswerCode(command::kStartMeasure), 0x83);
  EXPECT_EQ(AnswerCode(command::kChannelData), 0x83);
  EXPECT_EQ(AnswerCode(command::kSecondPart), 0x83);
  EXPECT_EQ(AnswerCode(command::kIdentify), 0x8F);
  EXPECT_EQ(AnswerCode(command::kIdentifyOld), 0x81);
  EXPECT_EQ(AnswerCode(command::kSaturationLevel), 0x90);
}

TEST(Commands, GoldenBytes) {
  std::array<std::uint8_t, kRecordBytes> record{};
  // The record bytes run 255 - i, kept to 8 bits, so positions past 255 wrap around.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(255 - i);
  // 2048-pixel ILX channel 0..2047: the last pixel sent is 2047 - 14.
  const ChannelValues full = ValuesOfChannel(detector::kIlx511, 2048, 0, 2047);
  struct Case {
    const char* name;
    Bytes built;
    Bytes golden;
  };
  // Word parameters are little-endian: 0x1234 gives 0x34, 0x12, and integration delay 300 = 0x012C
  // gives 0x2C, 0x01. The ILX stop of 2047 - 14 = 2033 = 0x07F1 gives 0xF1, 0x07.
  const Case cases[] = {
      {"identify", IdentifyCommand(false), {0x0F}},
      {"identify (older)", IdentifyCommand(true), {0x01}},
      {"start", StartMeasureCommand(0x1234, 0x0102), {0x03, 0x34, 0x12, 0x02, 0x01}},
      {"channel data", ByteCommand(command::kChannelData, 5), {0x04, 0x05}},
      {"inputs", PlainCommand(command::kReadInputs), {0x06}},
      {"output", SetOutputCommand(3, 0xA5), {0x07, 0x03, 0xA5}},
      {"pixel range with tail",
       PixelRangeCommand(1, 0, static_cast<std::uint16_t>(2047 - full.tail)),
       {0x08, 0x01, 0x00, 0x00, 0xF1, 0x07}},
      {"trigger", ByteCommand(command::kExternalTrigger, 1), {0x09, 0x01}},
      {"strobe", ByteCommand(command::kFixedStrobe, 0), {0x0A, 0x00}},
      {"strobe control", WordCommand(command::kStrobeControl, 0xBEEF), {0x0B, 0xEF, 0xBE}},
      {"integration delay", WordCommand(command::kIntegrationDelay, 300), {0x0C, 0x2C, 0x01}},
      {"store to RAM", WordCommand(command::kStoreToRam, 64), {0x0D, 0x40, 0x00}},
      {"second part", SecondPartCommand(1, 2), {0x0E, 0x01, 0x02, 0x00}},
      {"saturation level", ByteCommand(command::kSaturationLevel, 1), {0x10, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.built, c.golden);
  }
  // 0x02 with a 20-character text: its first 15 characters and a zero, then
  // the record.
  const Bytes write = WriteRecordCommand("ABCDEFGHIJKLMNOPQRST", record);
  // The write-record command is 1 code byte, 16 text bytes and then the whole record.
  ASSERT_EQ(write.size(), 1 + 16 + kRecordBytes);
  EXPECT_EQ(write[0], 0x02);
  EXPECT_EQ(std::string(write.begin() + 1, write.begin() + 16), "ABCDEFGHIJKLMNO");
  EXPECT_EQ(write[16], 0);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), write.begin() + 17));
  // A short text is padded with zero bytes.
  const Bytes shortText = WriteRecordCommand("ab", record);
  EXPECT_EQ(Bytes(shortText.begin() + 1, shortText.begin() + 17),
            Bytes({'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Commands, MessageHoldsTheCommandAlone) {
  CommandMessage m;
  const Bytes bytes = PixelRangeCommand(2, 10, 20);
  // BuildCommand takes the code and its parameters separately, and the message bytes must equal
  // the whole built command. Rebuilding with identify alone leaves a length of 1, so no bytes of
  // the earlier command remain.
  ASSERT_TRUE(m.BuildCommand(bytes[0], {bytes.data() + 1, bytes.size() - 1}));
  EXPECT_EQ(Bytes(m.Bytes().begin(), m.Bytes().end()), bytes);
  EXPECT_EQ(m.Command(), command::kPixelRange);
  ASSERT_TRUE(m.BuildCommand(command::kIdentify));
  EXPECT_EQ(m.Length(), 1u);
}

TEST(ValuesRule, EdgeCases) {
  struct Case {
    const char* name;
    std::uint8_t type;
    std::int64_t pixels, start, stop;
    std::int64_t values, lead, tail;
    bool real;
  };
  // ILX types prepend 14 lead values. For example, 100..2033 gives 1934 pixels + 14 = 1948 values
  // with tail 0; one pixel further adds tail 1 but keeps the same value count; 2040..2047 gives
  // only the 14 lead values with tail 8 and no real pixels. Other types give stop - start + 1
  // values, such as 248 for 3..250. A stop below the start gives 0 values in either case.
  const Case cases[] = {
      {"ILX whole detector", detector::kIlx511, 2048, 0, 2047, 2048, 14, 14, true},
      {"ILX end only dark", detector::kIlx554Ft, 2048, 2040, 2047, 14, 14, 8, false},
      {"ILX up to the last real pixel", detector::kIlx511, 2048, 100, 2033, 14 + 1934, 14, 0, true},
      {"ILX one past the last real pixel", detector::kIlx511, 2048, 100, 2034, 14 + 1934, 14, 1,
       true},
      {"ILX single pixel", detector::kIlx511, 2048, 7, 7, 15, 14, 0, true},
      {"ILX stop < start", detector::kIlx511, 2048, 10, 9, 0, 0, 0, false},
      {"other type", detector::kHamamatsu, 256, 3, 250, 248, 0, 0, true},
      {"other type single pixel", detector::kTaos, 2048, 2047, 2047, 1, 0, 0, true},
      {"other type stop < start", detector::kTaos, 2048, 1000, 0, 0, 0, 0, false},
      {"unknown type counts as other", 9, 1024, 0, 1023, 1024, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChannelValues v = ValuesOfChannel(c.type, c.pixels, c.start, c.stop);
    EXPECT_EQ(v.values, c.values);
    EXPECT_EQ(v.lead, c.lead);
    EXPECT_EQ(v.tail, c.tail);
    EXPECT_EQ(v.realPixels, c.real);
  }
}

TEST(DetectorNames, EveryType) {
  // Type numbers 0 to 3 have names; 4 and 255 both read as UNKNOWN.
  EXPECT_EQ(DetectorName(0), "HAM-S5463-256N");
  EXPECT_EQ(DetectorName(1), "SONY-ILX 511 & 554");
  EXPECT_EQ(DetectorName(2), "H8378Q or TAOS");
  EXPECT_EQ(DetectorName(3), "SONY-ILX 554 FT");
  EXPECT_EQ(DetectorName(4), "UNKNOWN");
  EXPECT_EQ(DetectorName(255), "UNKNOWN");
}

// The record's fields at the byte offsets the protocol fixes, written as raw
// bytes and read through the struct (channel 7: the last block).
TEST(DeviceRecordLayout, FieldsOfChannelSeven) {
  // The offsets are: 0 four-character text, 4 serial, 25 two-character id, 66 channel count, 67
  // little-endian pixel count, 69 detector type, and then 32-byte channel blocks from 70. Channel
  // 7's block is at 70 + 224 = 294, with coefficient 3 at +12, gain at +20, offset at +24, start
  // at +28 and stop at +30.
  std::array<std::uint8_t, kRecordBytes> raw{};
  std::memcpy(raw.data() + 0, "IE3A", 4);
  std::memcpy(raw.data() + 4, "123456789", 9);
  std::memcpy(raw.data() + 25, "07", 2);
  raw[66] = 8;
  raw[67] = 0x00;  // 2048
  raw[68] = 0x08;
  raw[69] = 3;
  const std::size_t block = 70 + 32 * 7;
  const float c3 = -1.25e-7f;
  std::uint32_t bits;
  std::memcpy(&bits, &c3, 4);
  // The float's bit pattern is stored low byte first.
  for (int i = 0; i < 4; ++i) raw[block + 12 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  const std::uint8_t gain[] = {0xFE, 0xFF, 0xFF, 0xFF};    // -2
  const std::uint8_t offset[] = {0x78, 0x56, 0x34, 0x12};  // 0x12345678
  std::memcpy(raw.data() + block + 20, gain, 4);
  std::memcpy(raw.data() + block + 24, offset, 4);
  raw[block + 28] = 0x2C;  // start 300
  raw[block + 29] = 0x01;
  raw[block + 30] = 0xFF;  // stop 2047
  raw[block + 31] = 0x07;

  const DeviceRecord r = DecodeRecord(raw);
  // A record beginning with the text "IE3A" is reported as having averaging firmware.
  EXPECT_TRUE(HasAveragingFirmware(r));
  EXPECT_EQ(SerialText(r), "123456789");
  EXPECT_EQ(std::string(r.idNumber, 2), "07");
  EXPECT_EQ(Channels(r), 8u);
  EXPECT_EQ(Pixels(r), 2048u);
  EXPECT_EQ(r.detectorType, 3);
  EXPECT_EQ(GetFloat(r.channel[7].coefficients[3]), c3);
  EXPECT_EQ(GetI32(r.channel[7].gain), -2);
  EXPECT_EQ(GetI32(r.channel[7].offset), 0x12345678);
  EXPECT_EQ(StartPixel(r, 7), 300u);
  EXPECT_EQ(StopPixel(r, 7), 2047u);
  // And back, byte for byte.
  EXPECT_EQ(EncodeRecord(r), raw);

  // Writing through the Put helpers into a zeroed record must land on the same offsets that the
  // raw bytes above used.
  DeviceRecord w{};
  PutI32(w.channel[7].gain, -2);
  PutFloat(w.channel[7].coefficients[3], c3);
  PutU16(w.channel[7].stopPixel, 2047);
  const auto bytes = EncodeRecord(w);
  EXPECT_TRUE(std::equal(gain, gain + 4, bytes.begin() + block + 20));
  EXPECT_EQ(bytes[block + 12], static_cast<std::uint8_t>(bits));
  EXPECT_EQ(bytes[block + 30], 0xFF);
  EXPECT_EQ(bytes[block + 31], 0x07);
}

TEST(DeviceRecordCheck, UsableRecords) {
  // Every channel block in the record, used or not, selects 0..pixels - 1; with 0 pixels the stop
  // stays 0.
  auto make = [](std::uint16_t pixels, std::uint8_t channels, std::uint8_t type) {
    DeviceRecord r{};
    PutU16(r.pixels, pixels);
    r.channels = channels;
    r.detectorType = type;
    for (auto& c : r.channel) {
      PutU16(c.startPixel, 0);
      PutU16(c.stopPixel, static_cast<std::uint16_t>(pixels > 0 ? pixels - 1 : 0));
    }
    return r;
  };
  struct Case {
    const char* name;
    DeviceRecord record;
    RecordCheck check;
  };
  // Range faults in channels beyond the channel count, and faults in a selection whose start
  // exceeds its stop, are not flagged. A stop equal to the pixel count (256 of 256) is flagged.
  DeviceRecord stop3000 = make(2048, 1, detector::kHamamatsu);
  PutU16(stop3000.channel[0].stopPixel, 3000);
  DeviceRecord unusedChannelBad = make(2048, 1, detector::kHamamatsu);
  PutU16(unusedChannelBad.channel[1].stopPixel, 3000);
  DeviceRecord emptyChannelBad = make(2048, 2, detector::kHamamatsu);
  PutU16(emptyChannelBad.channel[1].startPixel, 4000);
  PutU16(emptyChannelBad.channel[1].stopPixel, 3000);
  DeviceRecord secondBad = make(256, 2, detector::kIlx511);
  PutU16(secondBad.channel[1].stopPixel, 256);
  // Pixel counts must be 1..2048 and channel counts 1..8. ILX 554 FT needs at least 14 pixels, so
  // 13 fails, while another type is usable with 1 pixel.
  const Case cases[] = {
      {"default", make(2048, 1, detector::kIlx511), RecordCheck::kValid},
      {"0 pixels", make(0, 1, detector::kIlx511), RecordCheck::kPixelCount},
      {"2049 pixels", make(2049, 1, detector::kHamamatsu), RecordCheck::kPixelCount},
      {"0 channels", make(2048, 0, detector::kIlx511), RecordCheck::kChannelCount},
      {"9 channels", make(2048, 9, detector::kIlx511), RecordCheck::kChannelCount},
      {"stop 3000 of 2048", stop3000, RecordCheck::kPixelRange},
      {"unused channel ignored", unusedChannelBad, RecordCheck::kValid},
      {"empty selection ignored", emptyChannelBad, RecordCheck::kValid},
      {"second channel past the end", secondBad, RecordCheck::kPixelRange},
      {"ILX of 13 pixels", make(13, 1, detector::kIlx554Ft), RecordCheck::kIlxTooShort},
      {"ILX of 14 pixels", make(14, 1, detector::kIlx554Ft), RecordCheck::kValid},
      {"other type of 1 pixel", make(1, 1, detector::kTaos), RecordCheck::kValid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckRecord(c.record), c.check);
  }
}

// On every usable record no channel delivers more values than there are
// pixels, so each answer fits its 4101-byte block.
TEST(DeviceRecordCheck, UsableRecordsFitTheirBlocks) {
  // Starts step by max(1, pixels / 17) and stops by max(1, pixels / 13); for 2048 pixels that is
  // 120 and 157, and for 14 pixels both step by 1.
  for (std::uint8_t type : {detector::kHamamatsu, detector::kIlx511}) {
    for (std::int64_t pixels : {14, 15, 16, 100, 2048}) {
      for (std::int64_t start = 0; start < pixels;
           start += std::max<std::int64_t>(1, pixels / 17)) {
        for (std::int64_t stop = start; stop < pixels;
             stop += std::max<std::int64_t>(1, pixels / 13)) {
          const ChannelValues v = ValuesOfChannel(type, pixels, start, stop);
          ASSERT_LE(v.values, pixels) << int(type) << " " << pixels << " " << start << " " << stop;
          // A full answer, values times kCountBytes plus the header, must stay within 4102 bytes.
          ASSERT_LE(v.values * kCountBytes + kDataAnswerHeaderBytes, 4102u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace spectrometer::hx110
