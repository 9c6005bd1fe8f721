// The HX110 model's logic without transports: record bytes, the value
// layout, and the answers to each command computed here independently.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "simulators/hx110/hx110_model.hpp"
#include "simulators/hx110/tests/raw_client.hpp"

namespace hx110_test {
namespace {

namespace sim = simulators::hx110;

Bytes Message(const sim::Reply& reply) {
  return reply.steps.empty() ? Bytes{} : reply.steps.front().bytes;
}

Bytes Answer(sim::DeviceLogic& logic, const Bytes& command) {
  return Message(logic.Handle(command));
}

Bytes Cmd(std::uint8_t code, std::initializer_list<std::pair<std::uint32_t, int>> fields = {}) {
  Bytes out{code};
  for (auto [value, width] : fields) PutLe(out, value, width);
  return out;
}

// Channel c of a record: 70 + 32 c.
TEST(Hx110Record, FieldsSitAtTheirOffsetsAndRoundTrip) {
  sim::DeviceDescription d = sim::DefaultDescription(8);
  d.serial = "ABC123456";
  d.ident = "7Q";
  d.pixels = 0x0102;
  d.detector = 3;
  d.channel[7].coefficients = {1.5f, -2.25f, 1e-3f, -7e-9f, 3e-13f};
  d.channel[7].gain = -5;
  d.channel[7].offset = 0x01020304;
  d.channel[7].start = 0x0A0B;
  d.channel[7].stop = 0x0C0D;
  const sim::Record r = sim::EncodeRecord(d);
  const Bytes b(r.begin(), r.end());

  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "IE3A");
  EXPECT_EQ(std::string(b.begin() + 4, b.begin() + 13), "ABC123456");
  EXPECT_EQ(std::string(b.begin() + 25, b.begin() + 27), "7Q");
  EXPECT_EQ(b[66], 8);
  EXPECT_EQ(GetLe(b, 67, 2), 0x0102u);
  EXPECT_EQ(b[69], 3);
  for (int k = 0; k < 5; ++k)
    EXPECT_EQ(std::bit_cast<float>(GetLe(b, 294 + 4 * k, 4)), d.channel[7].coefficients[k]) << k;
  EXPECT_EQ(static_cast<std::int32_t>(GetLe(b, 314, 4)), -5);
  EXPECT_EQ(GetLe(b, 318, 4), 0x01020304u);
  EXPECT_EQ(GetLe(b, 322, 2), 0x0A0Bu);
  EXPECT_EQ(GetLe(b, 324, 2), 0x0C0Du);
  for (std::size_t i = 13; i < 25; ++i) EXPECT_NE(b[i], 0) << i;
  for (std::size_t i = 27; i < 66; ++i) EXPECT_NE(b[i], 0) << i;

  // Decoding and encoding again gives the same bytes, also for bytes the
  // description does not interpret.
  sim::Record odd = r;
  odd[20] = 0x00;
  odd[40] = 0xFF;
  EXPECT_EQ(sim::EncodeRecord(sim::DecodeRecord(odd)), odd);
}

TEST(Hx110Values, LayoutOfAChannel) {
  struct Case {
    std::uint8_t detector;
    std::uint16_t pixels;
    std::uint32_t start, stop;
    std::uint32_t values, tail;
    bool real;
  };
  const Case cases[] = {
      {sim::kIlx511, 2048, 0, 2047, 2048, 14, true},   // 14 + 2048 - 14
      {sim::kIlx511, 2048, 2040, 2047, 14, 8, false},  // dark values only
      {sim::kIlx554FrameTransfer, 2048, 100, 199, 114, 0, true},
      {sim::kIlx511, 2048, 0, 2033, 2048, 0, true},  // last real pixel 2033
      {sim::kIlx511, 2048, 10, 5, 0, 0, false},      // stop < start
      {sim::kIlx511, 10, 0, 9, 14, 10, false},       // fewer pixels than the lead
      {sim::kHamamatsu, 256, 0, 255, 256, 0, true},
      {sim::kH8378, 2048, 5, 5, 1, 0, true},
      {sim::kH8378, 2048, 6, 5, 0, 0, false},
  };
  for (const Case& c : cases) {
    const sim::ChannelLayout l = sim::ChannelValues(c.detector, c.pixels, c.start, c.stop);
    EXPECT_EQ(l.values, c.values) << c.start << ".." << c.stop;
    EXPECT_EQ(l.tail, c.tail) << c.start << ".." << c.stop;
    EXPECT_EQ(l.realPixels, c.real) << c.start << ".." << c.stop;
  }
}

TEST(Hx110Logic, SettingsCommandsAnswerAndStore) {
  sim::DeviceLogic logic({});
  logic.SetInputs(0x5A);
  struct Case {
    Bytes command;
    Bytes answer;
  };
  const Case cases[] = {
      {Cmd(0x06), {0x86, 0x5A}},
      {Cmd(0x07, {{3, 1}, {0xC3, 1}}), {0x87}},
      {Cmd(0x09, {{1, 1}}), {0x89}},
      {Cmd(0x0A, {{1, 1}}), {0x8A}},
      {Cmd(0x0B, {{0x1234, 2}}), {0x8B}},
      {Cmd(0x0C, {{0x0510, 2}}), {0x8C}},
      {Cmd(0x10, {{1, 1}}), {0x90}},
      {Cmd(0x08, {{0, 1}, {5, 2}, {300, 2}}), {0x88}},
      {Cmd(0x08, {{1, 1}, {5, 2}, {300, 2}}), {0x00, 0x01}},   // one channel only
      {Cmd(0x08, {{0, 1}, {5, 2}, {2048, 2}}), {0x00, 0x01}},  // beyond the pixels
      {Cmd(0x05), {0x00, 0x02}},                               // no such command
      {Cmd(0x06, {{0, 1}}), {0x00, 0x01}},                     // payload too long
      {Cmd(0x0E, {{0, 1}, {0, 2}}), {0x00, 0x03}},             // nothing to read
      {Cmd(0x04, {{1, 1}}), {0x00, 0x01}},
      {Cmd(0x00), {0x00, 0x02}},                            // no such command
      {Cmd(0xFF, {{1, 1}}), {0x00, 0x02}},                  // no such command, with a payload
      {Cmd(0x0F, {{0, 1}}), {0x00, 0x01}},                  // identification with a payload
      {Cmd(0x03, {{10, 2}}), {0x00, 0x01}},                 // scan without its count
      {Cmd(0x07, {{3, 1}}), {0x00, 0x01}},                  // output without its value
      {Cmd(0x08, {{0, 1}, {5, 2}}), {0x00, 0x01}},          // range without its last pixel
      {Cmd(0x0D, {{1, 1}}), {0x00, 0x01}},                  // store-to-RAM count cut short
      {Cmd(0x0E, {{0, 1}, {0, 2}, {0, 1}}), {0x00, 0x01}},  // further data too long
      {Cmd(0x10, {{1, 2}}), {0x00, 0x01}},                  // saturation level too long
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(logic, c.command), c.answer) << int(c.command[0]);
  EXPECT_EQ(logic.Output(3), 0xC3);
  EXPECT_TRUE(logic.TriggerOn());
  EXPECT_TRUE(logic.FixedStrobe());
  EXPECT_EQ(logic.StrobeControl(), 0x1234);
  EXPECT_EQ(logic.IntegrationDelay(), 0x0510);
  EXPECT_EQ(logic.SaturationLevel(), 1);
  EXPECT_EQ(logic.Selection(0), (std::pair<std::uint32_t, std::uint32_t>{5, 300}));
}

TEST(Hx110Logic, IdentificationFormsAndRecordWrite) {
  sim::ModelOptions older;
  older.olderFirmware = true;
  for (bool isOlder : {false, true}) {
    sim::DeviceLogic logic(isOlder ? older : sim::ModelOptions{});
    const sim::Record record = sim::EncodeRecord(sim::DefaultDescription());
    Bytes expected{0x8F};
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(Answer(logic, Cmd(0x0F)), isOlder ? Bytes{} : expected);
    expected[0] = 0x81;
    EXPECT_EQ(Answer(logic, Cmd(0x01)), expected);
  }

  // 0x02 stores text and record as sent; the next identification returns
  // the record and the selection follows it.
  sim::DeviceLogic logic({});
  sim::DeviceDescription d = sim::DefaultDescription(2);
  d.serial = "NEW000001";
  d.channel[1].start = 7;
  d.channel[1].stop = 70;
  sim::Record record = sim::EncodeRecord(d);
  record[30] = 0;  // an uninterpreted byte changed by the writer
  Bytes write{0x02};
  const char text[] = "fifteen chars!!";
  write.insert(write.end(), text, text + 16);
  write.insert(write.end(), record.begin(), record.end());
  EXPECT_EQ(Answer(logic, write), Bytes{0x82});
  EXPECT_EQ(std::memcmp(logic.StoredText().data(), text, 16), 0);
  const Bytes identified = Answer(logic, Cmd(0x0F));
  ASSERT_EQ(identified.size(), 327u);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), identified.begin() + 1));
  EXPECT_EQ(logic.Selection(1), (std::pair<std::uint32_t, std::uint32_t>{7, 70}));
  EXPECT_EQ(Answer(logic, Bytes(write.begin(), write.end() - 1)), (Bytes{0x00, 0x01}));
}

// The light model computed here: readings per ms 0.01 x pixel + channel,
// dark 100 (even positions) and 130 (odd positions) on the ILX detector.
sim::ModelOptions KnownLight(std::uint8_t channels, std::uint8_t detector = sim::kIlx511) {
  sim::ModelOptions options;
  options.description = sim::DefaultDescription(channels);
  options.description.detector = detector;
  options.light.darkEven = 100;
  options.light.darkOdd = 130;
  options.light.signal = [](unsigned channel, unsigned pixel) { return 0.01 * pixel + channel; };
  return options;
}

std::uint16_t Known(unsigned channel, unsigned position, std::optional<unsigned> pixel, double ms,
                    bool ilx = true) {
  const double dark = ilx && position % 2 ? 130.0 : 100.0;
  const double counts = std::round(4.0 * (dark + (pixel ? (0.01 * *pixel + channel) * ms : 0.0)));
  return static_cast<std::uint16_t>(std::min(counts, double{0xFFFC}));
}

TEST(Hx110Logic, ScanFollowsTheLightModel) {
  sim::ModelOptions options = KnownLight(2);
  options.light.stuck[{1, 105}] = 77;
  sim::DeviceLogic logic(options);
  ASSERT_EQ(Answer(logic, Cmd(0x08, {{0, 1}, {2040, 2}, {2047, 2}})),
            Bytes{0x88});  // dark values only
  ASSERT_EQ(Answer(logic, Cmd(0x08, {{1, 1}, {100, 2}, {109, 2}})), Bytes{0x88});

  // 0x03 answers the lowest channel with real pixels: channel 1.
  const Bytes scan = Answer(logic, Cmd(0x03, {{50, 2}, {3, 2}}));
  ASSERT_EQ(scan.size(), 6u + 2 * 24);
  EXPECT_EQ(scan[0], 0x83);
  EXPECT_EQ(scan[1], 1);
  EXPECT_EQ(GetLe(scan, 2, 2), 1u);
  EXPECT_EQ(GetLe(scan, 4, 2), 0u);
  for (unsigned p = 0; p < 24; ++p) {
    const std::optional<unsigned> pixel =
        p < 14 ? std::nullopt : std::optional<unsigned>(100 + p - 14);
    const std::uint16_t expected = pixel == 105u ? 77 : Known(1, p, pixel, 50);
    EXPECT_EQ(GetLe(scan, 6 + 2 * p, 2), expected) << p;
  }

  // 0x04 gives channel 0 of the same scan: 14 dark values.
  const Bytes dark = Answer(logic, Cmd(0x04, {{0, 1}}));
  ASSERT_EQ(dark.size(), 6u + 2 * 14);
  EXPECT_EQ(dark[1], 0);
  for (unsigned p = 0; p < 14; ++p)
    EXPECT_EQ(GetLe(dark, 6 + 2 * p, 2), Known(0, p, std::nullopt, 50)) << p;

  // A long scan clips at full scale; the dark values do not.
  const Bytes full = Answer(logic, Cmd(0x03, {{60000, 2}, {1, 2}}));
  EXPECT_EQ(GetLe(full, 6 + 2 * 20, 2), 0xFFFCu);
  EXPECT_EQ(GetLe(full, 6 + 2 * 1, 2), 520u);
}

// A sample's transmission scales the signal above the dark; a shutter on an
// output passes the light only while that output is on.
TEST(Hx110Logic, ShutterOutputAndTransmissionShapeTheSignal) {
  constexpr std::uint8_t kShutter = 8;
  constexpr unsigned kPixel = 300;
  constexpr std::uint16_t kMs = 40;
  sim::ModelOptions options = KnownLight(1, sim::kHamamatsu);
  options.shutterOutput = kShutter;
  sim::DeviceLogic logic(options);
  ASSERT_EQ(Answer(logic, Cmd(0x08, {{0, 1}, {kPixel, 2}, {kPixel, 2}})), Bytes{0x88});
  auto reading = [&] { return GetLe(Answer(logic, Cmd(0x03, {{kMs, 2}, {1, 2}})), 6, 2); };
  const struct {
    std::uint8_t output;  // the shutter output's value
    double transmission;
    double signalShare;  // of the full light expected on the detector
  } rows[] = {{0, 1.0, 0.0},  {1, 1.0, 1.0}, {1, 0.25, 0.25},
              {0, 0.25, 0.0}, {7, 0.5, 0.5}, {1, 0.0, 0.0}};
  for (const auto& row : rows) {
    ASSERT_EQ(Answer(logic, Cmd(0x07, {{kShutter, 1}, {row.output, 1}})), Bytes{0x87});
    sim::LightModel light = logic.Light();
    light.transmission = row.transmission;
    logic.SetLight(light);
    const double expected = std::round(4.0 * (100.0 + row.signalShare * 0.01 * kPixel * kMs));
    EXPECT_EQ(reading(), expected) << +row.output << " " << row.transmission;
  }
  // Without a shutter output the outputs do not touch the light.
  sim::DeviceLogic open(KnownLight(1, sim::kHamamatsu));
  ASSERT_EQ(Answer(open, Cmd(0x08, {{0, 1}, {kPixel, 2}, {kPixel, 2}})), Bytes{0x88});
  ASSERT_EQ(Answer(open, Cmd(0x07, {{kShutter, 1}, {0, 1}})), Bytes{0x87});
  EXPECT_EQ(GetLe(Answer(open, Cmd(0x03, {{kMs, 2}, {1, 2}})), 6, 2),
            Known(0, 0, kPixel, kMs, false));
}

TEST(Hx110Logic, DeviceAveragedSumsInParts) {
  sim::DeviceLogic logic(KnownLight(2, sim::kHamamatsu));
  ASSERT_EQ(Answer(logic, Cmd(0x10, {{1, 1}})), Bytes{0x90});
  ASSERT_EQ(Answer(logic, Cmd(0x08, {{0, 1}, {0, 2}, {1499, 2}})), Bytes{0x88});
  ASSERT_EQ(Answer(logic, Cmd(0x08, {{1, 1}, {0, 2}, {1499, 2}})), Bytes{0x88});
  const int n = 5;
  auto sumAt = [&](unsigned channel, unsigned value) {
    return n * Known(channel, value, value, 10, false);
  };

  const Bytes first = Answer(logic, Cmd(0x03, {{10, 2}, {n, 2}}));
  ASSERT_EQ(first.size(), 4102u);
  EXPECT_EQ(first[1], 0);
  EXPECT_EQ(GetLe(first, 6, 4), static_cast<std::uint32_t>(sumAt(0, 0)));
  EXPECT_EQ(GetLe(first, 6 + 4 * 1023, 4), static_cast<std::uint32_t>(sumAt(0, 1023)));

  const Bytes again = Answer(logic, Cmd(0x0E, {{1, 1}, {0, 2}}));
  ASSERT_EQ(again.size(), 4102u);
  EXPECT_EQ(again[1], 1);
  EXPECT_EQ(GetLe(again, 6 + 4 * 7, 4), static_cast<std::uint32_t>(sumAt(1, 7)));

  const Bytes rest = Answer(logic, Cmd(0x0E, {{0, 1}, {1, 2}}));
  ASSERT_EQ(rest.size(), 1500u * 4 - 4096 + 6);  // 1910
  EXPECT_EQ(GetLe(rest, 6, 4), static_cast<std::uint32_t>(sumAt(0, 1024)));
  EXPECT_EQ(GetLe(rest, rest.size() - 4, 4), static_cast<std::uint32_t>(sumAt(0, 1499)));
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{0, 1}, {2, 2}})).size(), 7u);
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{0, 1}, {2, 2}})), (Bytes{0x83, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{0, 1}, {3, 2}})), (Bytes{0x00, 0x01}));  // no such part
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{2, 1}, {0, 2}})), (Bytes{0x00, 0x01}));  // no such channel

  // The condition: "IE3A", level 1, at most 2 channels, more than one scan.
  struct Case {
    const char* firmware;
    std::uint8_t level, channels;
    std::uint16_t count;
    bool averaged;
  };
  const Case cases[] = {{"IE3A", 1, 2, 2, true},
                        {"IE3B", 1, 2, 2, false},
                        {"IE3A", 0, 2, 2, false},
                        {"IE3A", 1, 3, 2, false},
                        {"IE3A", 1, 1, 1, false}};
  for (const Case& c : cases) {
    sim::ModelOptions options = KnownLight(c.channels, sim::kHamamatsu);
    options.description.firmware = c.firmware;
    sim::DeviceLogic device(options);
    Answer(device, Cmd(0x10, {{c.level, 1}}));
    const Bytes answer = Answer(device, Cmd(0x03, {{10, 2}, {c.count, 2}}));
    EXPECT_EQ(answer.size(), c.averaged ? 4102u : 6u + 2 * 2048)
        << c.firmware << int(c.level) << int(c.channels);
  }
}

// Marked scans carry their number in the first value after the leading
// dark values, as a count (and 0x04 answers the same scan) or as a
// device-averaged sum; every other value keeps its light.
TEST(Hx110Logic, MarkedScansCarryTheirNumber) {
  sim::ModelOptions options = KnownLight(2);
  options.markScans = true;
  sim::DeviceLogic logic(options);
  for (std::uint32_t number = 1; number <= 3; ++number) {
    const Bytes scan = Answer(logic, Cmd(0x03, {{20, 2}, {1, 2}}));
    ASSERT_EQ(scan.size(), 6u + 2 * 2048);
    EXPECT_EQ(GetLe(scan, 6 + 2 * 13, 2), Known(0, 13, std::nullopt, 20));
    EXPECT_EQ(GetLe(scan, 6 + 2 * 14, 2), number);
    EXPECT_EQ(GetLe(scan, 6 + 2 * 15, 2), Known(0, 15, 1, 20));
    EXPECT_EQ(GetLe(Answer(logic, Cmd(0x04, {{1, 1}})), 6 + 2 * 14, 2), number);
  }
  sim::ModelOptions averaging = KnownLight(1, sim::kHamamatsu);
  averaging.markScans = true;
  sim::DeviceLogic device(averaging);
  ASSERT_EQ(Answer(device, Cmd(0x10, {{1, 1}})), Bytes{0x90});
  const Bytes sums = Answer(device, Cmd(0x03, {{10, 2}, {4, 2}}));
  ASSERT_EQ(sums.size(), 4102u);
  EXPECT_EQ(GetLe(sums, 6, 4), 1u);
  EXPECT_EQ(GetLe(sums, 6 + 4, 4), 4u * Known(0, 1, 1, 10, false));
}

TEST(Hx110Logic, StoreToRamGrantsAndLabelsScans) {
  sim::ModelOptions options = KnownLight(1);
  options.storeCapacity = 4;
  options.light.noiseSeed = 99;
  options.light.noiseAmplitude = 20;
  sim::DeviceLogic logic(options);
  ASSERT_EQ(Answer(logic, Cmd(0x08, {{0, 1}, {100, 2}, {199, 2}})), Bytes{0x88});
  EXPECT_EQ(Answer(logic, Cmd(0x0D, {{10, 2}})), (Bytes{0x8D, 4, 0, 114, 0}));

  const Bytes scan0 = Answer(logic, Cmd(0x03, {{20, 2}, {1, 2}}));
  ASSERT_EQ(scan0.size(), 6u + 2 * 114);
  EXPECT_EQ(GetLe(scan0, 4, 2), 0u);
  const Bytes scan3 = Answer(logic, Cmd(0x0E, {{0, 1}, {3, 2}}));
  ASSERT_EQ(scan3.size(), scan0.size());
  EXPECT_EQ(GetLe(scan3, 2, 2), 1u);
  EXPECT_EQ(GetLe(scan3, 4, 2), 3u);
  EXPECT_NE(Bytes(scan0.begin() + 6, scan0.end()), Bytes(scan3.begin() + 6, scan3.end()));  // noise
  for (unsigned p = 14; p < 114; ++p)
    EXPECT_NEAR(GetLe(scan3, 6 + 2 * p, 2), Known(0, p, 100 + p - 14, 20), 4 * 20 + 1) << p;
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{0, 1}, {4, 2}})), (Bytes{0x00, 0x01}));
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{1, 1}, {0, 2}})), (Bytes{0x00, 0x01}));

  // 0x0D (0) disarms; so does an identification.
  EXPECT_EQ(Answer(logic, Cmd(0x0D, {{0, 2}})), (Bytes{0x8D, 0, 0, 114, 0}));
  EXPECT_EQ(Answer(logic, Cmd(0x0E, {{0, 1}, {0, 2}})), (Bytes{0x00, 0x03}));
  Answer(logic, Cmd(0x0D, {{2, 2}}));
  Answer(logic, Cmd(0x01));
  EXPECT_EQ(Answer(logic, Cmd(0x03, {{20, 2}, {1, 2}})).size(), 6u + 2 * 2048);
}

// A scan's answer waits for the integration the device does, and for the
// trigger while the external trigger is on; a refused scan waits for neither.
TEST(Hx110Logic, AScanAnswerWaitsForItsIntegrationAndTrigger) {
  sim::ModelOptions store = KnownLight(1);
  store.storeCapacity = 4;
  sim::ModelOptions none = KnownLight(1);
  none.description.channels = 0;
  struct Case {
    const char* what;
    sim::ModelOptions options;
    std::vector<Bytes> before;
    Bytes scan;
    std::uint8_t answerCode;
    std::uint64_t integrationMs;  // of device time
    bool trigger;
  };
  const Case cases[] = {
      {"one scan", KnownLight(1), {}, Cmd(0x03, {{50, 2}, {3, 2}}), 0x83, 50, false},
      {"device-averaged scans",
       KnownLight(2, sim::kHamamatsu),
       {Cmd(0x10, {{1, 1}})},
       Cmd(0x03, {{10, 2}, {5, 2}}),
       0x83,
       50,
       false},
      {"stored scans",
       store,
       {Cmd(0x0D, {{10, 2}})},
       Cmd(0x03, {{20, 2}, {1, 2}}),
       0x83,
       80,
       false},
      {"external trigger",
       KnownLight(1),
       {Cmd(0x09, {{1, 1}})},
       Cmd(0x03, {{30, 2}, {1, 2}}),
       0x83,
       30,
       true},
      {"no channel", none, {}, Cmd(0x03, {{30, 2}, {1, 2}}), 0x00, 0, false},
      {"no channel, trigger on",
       none,
       {Cmd(0x09, {{1, 1}})},
       Cmd(0x03, {{30, 2}, {1, 2}}),
       0x00,
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::DeviceLogic logic(c.options);
    for (const Bytes& command : c.before) ASSERT_FALSE(Answer(logic, command).empty());
    const sim::Reply reply = logic.Handle(c.scan);
    ASSERT_EQ(reply.steps.size(), 1u);
    EXPECT_EQ(reply.steps[0].kind, sim::Emission::Kind::kMessage);
    EXPECT_EQ(reply.steps[0].bytes.at(0), c.answerCode);
    EXPECT_EQ(reply.steps[0].pauseMs, sim::PacedMs(c.integrationMs));
    EXPECT_EQ(reply.waitTrigger, c.trigger);
  }
  // No channel: the refusal is "not now".
  sim::DeviceLogic empty(none);
  EXPECT_EQ(Answer(empty, Cmd(0x03, {{30, 2}, {1, 2}})), (Bytes{0x00, 0x03}));
  EXPECT_EQ(Answer(empty, Cmd(0x04, {{0, 1}})), (Bytes{0x00, 0x01}));
  // An empty message gets no answer at all.
  EXPECT_TRUE(empty.Handle({}).steps.empty());
}

TEST(Hx110Logic, NoiseRepeatsWithItsSeed) {
  sim::ModelOptions options = KnownLight(1);
  options.light.noiseSeed = 7;
  options.light.noiseAmplitude = 50;
  sim::DeviceLogic a(options), b(options);
  const Bytes first = Answer(a, Cmd(0x03, {{10, 2}, {1, 2}}));
  EXPECT_EQ(first, Answer(b, Cmd(0x03, {{10, 2}, {1, 2}})));
  EXPECT_NE(first, Answer(a, Cmd(0x03, {{10, 2}, {1, 2}})));
}

}  // namespace
}  // namespace hx110_test
