// Golden bytes of every command the library builds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/record_convert.hpp"

namespace spectrometer::hx2040 {
namespace {

using Bytes = std::vector<std::uint8_t>;
// The sequence number every golden row expects at byte 1; each counter is advanced to it first, so
// the builder must write the counter's next value rather than a fixed one.
constexpr std::uint8_t kSeq = 0x42;

// A counter whose next value is `value`.
void Advance(SequenceCounter& counter, std::uint8_t value) {
  while (counter.Peek() != value) counter.Take();
}

// Copies the message into a vector so EXPECT_EQ can compare it with a golden row and print both on
// failure.
Bytes Of(const link::Message& m) { return Bytes(m.Bytes().begin(), m.Bytes().end()); }

// One builder call and the whole message it must produce: command code, sequence number, then the
// payload.
struct GoldenCase {
  const char* name;
  std::function<bool(SendMessageBuf&, SequenceCounter&)> build;
  Bytes expected;
};

// Six distinct bytes, so a payload copied out of order or shortened shows in the comparison.
constexpr std::array<std::uint8_t, 6> kSix{1, 2, 3, 4, 5, 6};

TEST(CommandBuilders, EveryCommandMatchesItsGoldenBytes) {
  // Byte order differs by field: 0x0102 goes out as 01 02, 0x01FA as 01 FA, and 0x000103E8 as 00
  // 01 03 E8, most significant byte first, while the save spectra u32 0x0A0B0C0D goes out as 0D 0C
  // 0B 0A.
  const std::vector<GoldenCase> cases = {
      {"get device config",
       [](auto& m, auto& c) { return BuildPlain(m, REC_GET_DEVICE_CONFIG, c); },
       {0x01, kSeq}},
      {"get secure",
       [](auto& m, auto& c) { return BuildGetSecure(m, c); },
       {0x03, kSeq, 0x48, 0x4D, 0x51, 0x53}},
      {"start meas",
       [](auto& m, auto& c) { return BuildStartMeas(m, 0x0102, c); },
       {0x06, kSeq, 0x01, 0x02}},
      {"get stored scan",
       [](auto& m, auto& c) { return BuildPlain(m, REC_GET_ST_RAM_MEAS, c); },
       {0x07, kSeq}},
      {"save spectra, u32 least significant byte first",
       [](auto& m, auto& c) { return BuildSaveSpectraSd(m, 0x11, 0x22, kSix, 0x0A0B0C0D, c); },
       {0x09, kSeq, 0x11, 0x22, 1, 2, 3, 4, 5, 6, 0x0D, 0x0C, 0x0B, 0x0A}},
      {"get digital in",
       [](auto& m, auto& c) { return BuildByte(m, REC_GET_DIG_IN, 3, c); },
       {0x0A, kSeq, 0x03}},
      {"set digital out",
       [](auto& m, auto& c) { return BuildSetDigOut(m, 3, 0x81, c); },
       {0x0B, kSeq, 0x03, 0x81}},
      {"get analog in",
       [](auto& m, auto& c) { return BuildByte(m, REC_GET_ANALOG_IN, 2, c); },
       {0x0C, kSeq, 0x02}},
      {"set analog out",
       [](auto& m, auto& c) { return BuildSetAnalogOut(m, 1, 0x01FA, c); },
       {0x0D, kSeq, 0x01, 0x01, 0xFA}},
      {"stop meas", [](auto& m, auto& c) { return BuildPlain(m, REC_STOP_MEAS, c); }, {0x0F, kSeq}},
      {"set pwm",
       [](auto& m, auto& c) { return BuildSetPwm(m, 2, 0x000103E8, 0x32, c); },
       {0x10, kSeq, 0x02, 0x00, 0x01, 0x03, 0xE8, 0x32}},
      {"start second scan",
       [](auto& m, auto& c) { return BuildStartSecondScan(m, 0x12345678, c); },
       {0x11, kSeq, 0x12, 0x34, 0x56, 0x78}},
      {"get reset reason",
       [](auto& m, auto& c) { return BuildPlain(m, REC_GET_RESET_REASON, c); },
       {0x12, kSeq}},
      {"get ident", [](auto& m, auto& c) { return BuildPlain(m, REC_GET_IDENT, c); }, {0x13, kSeq}},
      {"get file",
       [](auto& m, auto& c) { return BuildName(m, REC_GET_FILE, "a.txt", c); },
       {0x14, kSeq, 'a', '.', 't', 'x', 't'}},
      {"get file size",
       [](auto& m, auto& c) { return BuildName(m, REC_GET_FILE_SIZE, "F", c); },
       {0x15, kSeq, 'F'}},
      {"get first file",
       [](auto& m, auto& c) { return BuildPlain(m, REC_GET_FIRST_FILE, c); },
       {0x16, kSeq}},
      {"get next file",
       [](auto& m, auto& c) { return BuildName(m, REC_GET_NEXT_FILE, "ab", c); },
       {0x17, kSeq, 'a', 'b'}},
      {"delete file",
       [](auto& m, auto& c) { return BuildName(m, REC_DELETE_FILE, "x", c); },
       {0x18, kSeq, 'x'}},
      {"sync master",
       [](auto& m, auto& c) { return BuildByte(m, REC_SET_SYNC_MASTER, 1, c); },
       {0x19, kSeq, 0x01}},
      {"trigger mode",
       [](auto& m, auto& c) { return BuildByte(m, REC_SET_TRIGGER_MODE, 1, c); },
       {0x1A, kSeq, 0x01}},
      {"prescan",
       [](auto& m, auto& c) { return BuildByte(m, REC_SET_PRESCAN, 0, c); },
       {0x1C, kSeq, 0x00}},
      {"get first dir",
       [](auto& m, auto& c) { return BuildPlain(m, REC_GET_FIRST_DIR, c); },
       {0x1D, kSeq}},
      {"get next dir",
       [](auto& m, auto& c) { return BuildName(m, REC_GET_NEXT_DIR, "D1", c); },
       {0x1E, kSeq, 'D', '1'}},
      {"delete dir",
       [](auto& m, auto& c) { return BuildName(m, REC_DELETE_DIR, "D1", c); },
       {0x1F, kSeq, 'D', '1'}},
      {"set dir",
       [](auto& m, auto& c) { return BuildSetDir(m, kSix, c); },
       {0x20, kSeq, 1, 2, 3, 4, 5, 6}},
      {"ack", [](auto& m, auto& c) { return BuildPlain(m, REC_ACK, c); }, {0xC0, kSeq}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh counter per row, so one builder taking too many numbers cannot shift the sequence
    // byte another row expects.
    SequenceCounter counter;
    Advance(counter, kSeq);
    SendMessageBuf message;
    ASSERT_TRUE(row.build(message, counter));
    EXPECT_EQ(Of(message), row.expected);
    EXPECT_EQ(message.Command(), row.expected[0]);
    EXPECT_TRUE(message.HasData());
    // Each build takes exactly one sequence number, leaving the counter at 0x43.
    EXPECT_EQ(counter.Peek(), kSeq + 1);
  }
}

TEST(CommandBuilders, RecordsTravelInTheDeviceForm) {
  MeasConfig meas;
  // Fills the record with 3*i+1, which differs between any two neighbouring bytes, so a missed or
  // wrong byte swap changes the result.
  auto* raw = reinterpret_cast<std::uint8_t*>(&meas);
  for (std::size_t i = 0; i < sizeof meas; ++i) raw[i] = static_cast<std::uint8_t>(3 * i + 1);
  // The expectation converts a copy, while the builder gets the record in host form; the builder
  // must therefore do the conversion itself.
  MeasConfig deviceForm = meas;
  ConvertByteOrder(deviceForm);  // the converter has tests of its own
  const auto* deviceBytes = reinterpret_cast<const std::uint8_t*>(&deviceForm);
  SequenceCounter counter;
  SendMessageBuf message;
  ASSERT_TRUE(BuildPrepareMeas(message, meas, counter));
  // Sequence 0 is the first value of a fresh counter; the same counter and message then serve the
  // next two builds, which take 0x01 and 0x02, each replacing the previous message.
  Bytes expected{REC_PREPARE_MEAS, 0};
  expected.insert(expected.end(), deviceBytes, deviceBytes + sizeof deviceForm);
  EXPECT_EQ(Of(message), expected);

  auto config = std::make_unique<DeviceConfig>();
  std::memset(config.get(), 0, sizeof *config);
  config->Length = static_cast<std::uint16_t>(kDeviceConfigSize);
  config->Tail[sizeof config->Tail - 1] = 0x99;
  ASSERT_TRUE(BuildSetDeviceConfig(message, *config, counter));
  const Bytes device = Of(message);
  // Code, sequence number and the full record, with nothing cut or added.
  ASSERT_EQ(device.size(), 2 + kDeviceConfigSize);
  EXPECT_EQ(Bytes(device.begin(), device.begin() + 4),
            (Bytes{REC_SET_DEVICE_CONFIG, 0x01, 0xF7, 0xFC}));
  // The last Tail byte arriving shows the record is sent to its end.
  EXPECT_EQ(device.back(), 0x99);

  SecureArea area{};
  area.Bytes[0] = 0xA1;
  area.Bytes[kSecureAreaSize - 1] = 0xB2;
  ASSERT_TRUE(BuildSetSecure(message, area, counter));
  const Bytes secure = Of(message);
  // Code, sequence number, the four fixed bytes also sent by the get-secure command, then the
  // area.
  ASSERT_EQ(secure.size(), 2 + 4 + kSecureAreaSize);
  EXPECT_EQ(Bytes(secure.begin(), secure.begin() + 7),
            (Bytes{REC_SET_SECURE, 0x02, 0x48, 0x4D, 0x51, 0x53, 0xA1}));
  EXPECT_EQ(secure.back(), 0xB2);
}

TEST(CommandBuilders, NamesUpTo253CharactersAreSentLongerOnesRefused) {
  struct Row {
    std::size_t length;
    bool accepted;
  };
  for (const Row row : {Row{1, true}, Row{253, true}, Row{254, false}, Row{1000, false}}) {
    SCOPED_TRACE(row.length);
    SequenceCounter counter;
    SendMessageBuf message;
    // Fills the message first, so a refused name can be seen to clear it rather than leave the old
    // command.
    ASSERT_TRUE(BuildPlain(message, REC_GET_IDENT, counter));  // something to be replaced
    const std::string name(row.length, 'n');
    EXPECT_EQ(BuildName(message, REC_GET_FILE, name, counter), row.accepted);
    if (row.accepted) {
      // Two bytes for code and sequence number, then the name with no terminator: 253 characters
      // make 255 bytes.
      ASSERT_EQ(message.Length(), row.length + 2);
      // Sequence 1, as the filling build took 0.
      EXPECT_EQ(message.Bytes()[1], 1);
      EXPECT_EQ(message.Bytes().back(), 'n');
    } else {
      EXPECT_EQ(message.Length(), 0u);
      EXPECT_FALSE(message.HasData());
      // The counter still stands where the filling build left it.
      EXPECT_EQ(counter.Peek(), 1) << "a refused name takes no sequence number";
    }
  }
}

TEST(CommandBuilders, AnalogOutputValueIsTruncatedHundredths) {
  struct Row {
    float volts;
    std::optional<std::uint16_t> value;
  };
  // 2.5 V gives 250 hundredths; 0.009 V gives 0.9, truncated to 0; NaN and values beyond the
  // 16-bit range give no value instead of a wrapped one.
  const Row rows[] = {
      {2.5f, 250},           {0.009f, 0},
      {1.0f, 100},           {std::numeric_limits<float>::quiet_NaN(), std::nullopt},
      {1e20f, std::nullopt}, {-1e20f, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.volts);
    EXPECT_EQ(AnalogOutValue(row.volts), row.value);
  }
}

}  // namespace
}  // namespace spectrometer::hx2040
