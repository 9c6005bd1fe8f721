// The model's codecs against the byte layouts of the protocol: records,
// the stored configuration and both frame forms.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "simulators/hx2040/hx2040_model.hpp"

namespace simulators::hx2040 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies count bytes starting at offset; every call here keeps offset + count inside bytes.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
}

TEST(MeasSetupCodec, LaysOutTheRecordBigEndianAndDecodesItBack) {
  MeasSetup s;
  s.startPixel = 0x0102;
  s.stopPixel = 0x0304;
  s.integrationMs = 1.5F;
  s.integrationDelay = 0x05060708;
  s.nrAverages = 0x090A0B0C;
  s.darkCorrection = 0x0D;
  s.forgetPercentage = 0x0E;
  s.smoothPix = 0x0F11;
  s.smoothModel = 0x12;
  s.saturationDetection = 0x13;
  s.triggerMode = 1;
  s.triggerSource = 2;
  s.triggerSourceType = 0x14;
  s.strobeControl = 0x1516;
  s.laserDelay = 0x1718191A;
  s.laserWidth = 0x1B1C1D1E;
  s.laserWavelength = -2.0F;
  s.storeToRam = 0x1F20;
  const Bytes b = codec::EncodeMeasSetup(s);
  // The record is 41 bytes, with each field packed and nothing between fields. The pixel range
  // takes 2 + 2 bytes, the float time 4, and the two 32-bit words 4 each. Single bytes and 16-bit
  // words follow, up to storeToRam in the last two bytes.
  ASSERT_EQ(b.size(), wire::kMeasConfigSize);
  const Bytes expected{0x01, 0x02, 0x03, 0x04, 0x3F, 0xC0, 0x00, 0x00, 0x05, 0x06, 0x07,
                       0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x11, 0x12, 0x13,
                       0x01, 0x02, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
                       0x1D, 0x1E, 0xC0, 0x00, 0x00, 0x00, 0x1F, 0x20};
  EXPECT_EQ(b, expected);
  // Decoding the record and encoding it again must give the same bytes, so no field is dropped or
  // narrowed on the way back.
  EXPECT_EQ(codec::EncodeMeasSetup(codec::DecodeMeasSetup(b)), b);
}

TEST(DeviceConfigCodec, PlacesTheFieldsTheModelReadsAtTheirOffsets) {
  DeviceDescription d;
  d.friendlyName = "Bench unit";
  d.sensorType = 9;
  d.nrPixels = 2048;
  d.coefficients = {300.0F, 0.5F, 0, 0, -1.0F};
  d.defectivePixels = {5, 6, 100};
  d.standalone.startPixel = 0x0A0B;
  // Only the fields set here are checked at their offsets; the rest of the stored record is not
  // examined.
  const Bytes c = BuildDeviceConfig(d);
  ASSERT_EQ(c.size(), 63484u);
  // The record length 63484 is 0xF7FC, stored big-endian in the first two bytes.
  EXPECT_EQ(Slice(c, 0, 2), (Bytes{0xF7, 0xFC}));  // Length 63484
  EXPECT_EQ(std::memcmp(c.data() + 4, "Bench unit\0", 11), 0);
  EXPECT_EQ(c[68], 9);
  // nrPixels 2048 is 0x0800, big-endian.
  EXPECT_EQ(Slice(c, 69, 2), (Bytes{0x08, 0x00}));
  EXPECT_EQ(Slice(c, 71, 4), (Bytes{0x43, 0x96, 0x00, 0x00}));  // 300.0f
  EXPECT_EQ(Slice(c, 75, 4), (Bytes{0x3F, 0x00, 0x00, 0x00}));  // 0.5f
  // The fifth coefficient sits at 87, four 4-byte floats after the first one at 71.
  EXPECT_EQ(Slice(c, 87, 4), (Bytes{0xBF, 0x80, 0x00, 0x00}));  // -1.0f
  // The defective-pixel list starts at 196 with one big-endian 16-bit entry per pixel; unused
  // entries hold 0xFFFF.
  EXPECT_EQ(Slice(c, 196, 8), (Bytes{0x00, 0x05, 0x00, 0x06, 0x00, 0x64, 0xFF, 0xFF}));
  // The last entry sits at offset 254, so the list has room for 30 entries.
  EXPECT_EQ(Slice(c, 196 + 58, 2), (Bytes{0xFF, 0xFF}));  // the last entry
  // The startPixel of the standalone measurement setup lands at 49428.
  EXPECT_EQ(Slice(c, 49428, 2), (Bytes{0x0A, 0x0B}));
}

TEST(SerialFrameCodec, DoublesEveryDleAfterTheTypeAndParsesBack) {
  struct Row {
    std::uint8_t sequence, flag;
    Bytes payload, frame;
  };
  const Bytes sixteen(16, 0x41);
  // After DLE STX come the type, sequence, flag, a zero byte and the length, little-endian. A
  // length of 16 is 0x10, so its low byte goes out doubled.
  Bytes sixteenFrame{0x10, 0x02, 0x21, 0x07, 0x01, 0x00, 0x10, 0x10, 0x00};
  sixteenFrame.insert(sixteenFrame.end(), sixteen.begin(), sixteen.end());
  sixteenFrame.insert(sixteenFrame.end(), {0x10, 0x03});
  // The first row has DLE STX and DLE ETX inside the payload. The second has sequence and flag
  // both 0x10, so each of them is doubled.
  const Row rows[] = {
      {0x31,
       0x01,
       {0x10, 0x02, 0x10, 0x03},
       {0x10, 0x02, 0x20, 0x31, 0x01, 0x00, 0x04, 0x00, 0x10, 0x10, 0x02, 0x10, 0x10, 0x03, 0x10,
        0x03}},
      {0x10,
       0x10,
       {0x93, 0x00},
       {0x10, 0x02, 0x20, 0x10, 0x10, 0x10, 0x10, 0x00, 0x02, 0x00, 0x93, 0x00, 0x10, 0x03}},
      {0x07, 0x01, sixteen, sixteenFrame},  // length low byte 0x10
  };
  for (const Row& row : rows) {
    // The type is taken from the expected frame's third byte, the one right after DLE STX.
    const std::uint8_t type = row.frame[2];
    const Bytes frame = codec::SerialFrame(type, row.sequence, row.flag, row.payload);
    EXPECT_EQ(frame, row.frame);
    // Parsed back whole and split at every position.
    for (std::size_t cut = 0; cut <= frame.size(); ++cut) {
      // Every cut from 0 to the full size splits the frame across two Feed calls to one deframer.
      // The deframer must therefore carry its state between calls, even between a DLE and its
      // doubled partner.
      codec::SerialDeframer deframer;
      std::vector<codec::SerialDeframer::Frame> out;
      deframer.Feed(std::span(frame).first(cut), out);
      deframer.Feed(std::span(frame).subspan(cut), out);
      // Exactly one frame for each cut: a split must neither lose the frame nor yield it twice.
      ASSERT_EQ(out.size(), 1u) << "cut " << cut;
      EXPECT_EQ(out[0].type, type);
      EXPECT_EQ(out[0].sequence, row.sequence);
      EXPECT_EQ(out[0].flag, row.flag);
      EXPECT_EQ(out[0].payload, row.payload);
    }
  }
}

TEST(SerialFrameCodec, DropsAFrameBrokenByAStrayDleAndResynchronises) {
  const Bytes good = codec::SerialFrame(0x20, 1, 1, Bytes{0x13, 0x00});
  // This frame announces two payload bytes but carries a DLE followed by 0x41, which is neither a
  // doubled DLE nor the end. The deframer drops it and skips the bytes up to the next DLE STX, the
  // stray 0x55 among them.
  Bytes stream{0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x02, 0x00,
               0x0A, 0x10, 0x41, 0x03, 0x10, 0x03, 0x55};
  stream.insert(stream.end(), good.begin(), good.end());
  // A frame with no payload carries no message.
  const Bytes empty{0x10, 0x02, 0x20, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x03};
  stream.insert(stream.end(), empty.begin(), empty.end());
  codec::SerialDeframer deframer;
  std::vector<codec::SerialDeframer::Frame> out;
  deframer.Feed(stream, out);
  // Only the good frame comes out; the broken frame and the empty one give nothing.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].payload, (Bytes{0x13, 0x00}));
}

TEST(UsbFrameCodec, DeviceFramesCarryAPadByteAfterAnOddPayload) {
  // Device frames hold the type, a zero byte, the length little-endian and the payload. An odd
  // length gets one zero pad byte, an even one none.
  EXPECT_EQ(codec::UsbDeviceFrame(0x20, Bytes{'A', 'B', 'C'}),
            (Bytes{0x20, 0x00, 0x03, 0x00, 'A', 'B', 'C', 0x00}));
  EXPECT_EQ(codec::UsbDeviceFrame(0x21, Bytes{'X', 'Y'}),
            (Bytes{0x21, 0x00, 0x02, 0x00, 'X', 'Y'}));
  // 0x0123 is 291 bytes, so the header reads 23 01. The length is odd, so the frame is 4 + 291 + 1
  // = 296 bytes.
  const Bytes big(0x0123, 7);
  const Bytes frame = codec::UsbDeviceFrame(0x20, big);
  EXPECT_EQ(Slice(frame, 0, 4), (Bytes{0x20, 0x00, 0x23, 0x01}));
  EXPECT_EQ(frame.size(), 4 + big.size() + 1);
}

TEST(UsbFrameCodec, HostFramesAreCutAtTheirLengthAndStrayBytesSkipped) {
  // Host frames carry the sequence in byte 1 and have no pad. The leading 0xFF stands before any
  // frame and is skipped.
  const Bytes stream{0xFF, 0x20, 0x07, 0x03, 0x00, 'A', 'B', 'C', 0x21, 0x08, 0x01, 0x00, 'X'};
  // Both frames must come out at every cut, so a partial header or payload has to be kept between
  // Feed calls.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    codec::UsbDeframer deframer;
    std::vector<codec::UsbDeframer::Frame> out;
    deframer.Feed(std::span(stream).first(cut), out);
    deframer.Feed(std::span(stream).subspan(cut), out);
    ASSERT_EQ(out.size(), 2u) << "cut " << cut;
    EXPECT_EQ(out[0].type, 0x20);
    EXPECT_EQ(out[0].sequence, 7);
    EXPECT_EQ(out[0].payload, (Bytes{'A', 'B', 'C'}));
    EXPECT_EQ(out[1].type, 0x21);
    EXPECT_EQ(out[1].sequence, 8);
    EXPECT_EQ(out[1].payload, (Bytes{'X'}));
  }
}

TEST(NumberCodec, ReadsBigEndianAndTheOneLittleEndianArgument) {
  const Bytes b{0x12, 0x34, 0x56, 0x78};
  // Offset 1 reads bytes 1 and 2 as one big-endian word.
  EXPECT_EQ(codec::GetU16(b, 1), 0x3456);
  EXPECT_EQ(codec::GetU32(b, 0), 0x12345678u);
  // GetU32Le reads the same four bytes in reverse order.
  EXPECT_EQ(codec::GetU32Le(b, 0), 0x78563412u);
  EXPECT_EQ(codec::GetFloat(Bytes{0x3F, 0xC0, 0x00, 0x00}, 0), 1.5F);
}

}  // namespace
}  // namespace simulators::hx2040
