// HX110 measurement data processing on the device model's own answers: the
// model's light model knows every count, so normal, device-averaged and
// stored measurements must read back the model's counts / 4 (dark-corrected
// counts: the counts of the same light without dark).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simulators/hx110/hx110_model.hpp"
#include "spectrometer/hx110/measurement_data.hpp"
#include "spectrometer/hx110/tests/model_oracle.hpp"

namespace spectrometer::hx110 {
namespace {

namespace sim = simulators::hx110;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMs = 5;

// The model's whole answer to one command.
Bytes Ask(sim::DeviceLogic& logic, const Bytes& command) {
  // Concatenates the bytes of every emission step the model produces, so an answer sent in several
  // steps becomes one sequence.
  Bytes answer;
  for (const sim::Emission& step : logic.Handle(command).steps) {
    answer.insert(answer.end(), step.bytes.begin(), step.bytes.end());
  }
  return answer;
}

// The code byte is followed by two little-endian 16-bit words; for example, Le16(kStartMeasure, 5,
// 3) gives the code, then 5, 0, 3, 0.
Bytes Le16(std::uint8_t code, std::uint16_t a, std::uint16_t b) {
  return {code, static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8),
          static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8)};
}

// Copies a data answer from its channel byte on into the channel's block.
void Deliver(MeasurementData& data, BlockKind kind, const Bytes& answer, std::uint8_t channel) {
  // The answer must be longer than its header, start with the data-answer code and name the
  // expected channel. The copy skips the code byte, so the block starts at the channel byte.
  ASSERT_GT(answer.size(), kDataAnswerHeaderBytes);
  ASSERT_EQ(answer[0], kDataAnswer);
  ASSERT_EQ(answer[1], channel);
  data.CopyIntoBlock(kind, channel, 0, {answer.data() + 1, answer.size() - 1});
}

// What the reader must hand out for a channel: the dark-free counts / 4 of
// the selected pixels within the detector, then zeros for the tail.
std::vector<double> Expected(const sim::DeviceDescription& description, unsigned channel,
                             std::uint32_t start, std::uint32_t stop) {
  // The oracle gets a default-constructed light model and the same integration time, kMs, that the
  // commands and settings use.
  return testing_oracle::ReadBack(description, {}, channel, start, stop, kMs);
}

struct Fixture {
  // The library data is allocated for the model's detector, pixel count and channel count, and
  // each channel's selection is copied from the model's description, so both sides start out
  // agreeing.
  explicit Fixture(std::uint8_t channels) : logic(Options(channels)) {
    const auto& d = logic.Description();
    EXPECT_TRUE(data.Allocate(d.detector, d.pixels, d.channels));
    for (std::uint8_t c = 0; c < d.channels; ++c)
      data.SetSelection(c, d.channel[c].start, d.channel[c].stop);
  }
  static sim::ModelOptions Options(std::uint8_t channels) {
    sim::ModelOptions options;
    options.description = sim::DefaultDescription(channels);
    return options;
  }
  void Select(std::uint8_t channel, std::uint16_t start, std::uint16_t stop) {
    // The model must acknowledge the pixel range with its bare answer code before the library's
    // selection is changed, which keeps both sides on the same range.
    EXPECT_EQ(Ask(logic, {command::kPixelRange, channel, static_cast<std::uint8_t>(start),
                          static_cast<std::uint8_t>(start >> 8), static_cast<std::uint8_t>(stop),
                          static_cast<std::uint8_t>(stop >> 8)}),
              Bytes{AnswerCode(command::kPixelRange)});
    data.SetSelection(channel, start, stop);
  }
  PassSettings Settings(std::uint32_t passes, std::uint32_t averages) const {
    PassSettings s;
    s.integrationMs = kMs;
    s.passes = passes;
    s.averages = averages;
    // Dynamic dark correction with factor 1.0 is what lets the oracle expect dark-free counts / 4.
    s.dynamicDark = true;
    s.darkFactor = 1.0f;
    return s;
  }
  sim::DeviceLogic logic;
  MeasurementData data;
};

TEST(ProcessingOnModelAnswers, NormalThreePassesTwoChannels) {
  Fixture f(2);
  f.Select(0, 100, 199);
  f.Select(1, 1900, 2047);  // reaches into the tail
  const PassSettings settings = f.Settings(3, 1);
  PassProgress progress;
  for (int pass = 0; pass < 3; ++pass) {
    // Each pass delivers channel 0 from the start-measure answer and channel 1 from a separate
    // channel-data request. With 3 passes set, ProcessNormalScan reports true only on the third
    // pass.
    Deliver(f.data, BlockKind::kNormal, Ask(f.logic, Le16(command::kStartMeasure, kMs, 3)), 0);
    Deliver(f.data, BlockKind::kNormal, Ask(f.logic, {command::kChannelData, 1}), 1);
    EXPECT_EQ(f.data.ProcessNormalScan(settings, progress), pass == 2);
  }
  for (std::uint8_t c = 0; c < 2; ++c) {
    const auto [start, stop] = f.data.Selection(c);
    std::vector<double> out(f.data.OutputLength(c));
    ASSERT_TRUE(f.data.GetScopeData(c, out));
    EXPECT_EQ(out, Expected(f.logic.Description(), c, start, stop)) << int{c};
  }
}

TEST(ProcessingOnModelAnswers, DeviceAveragedInTwoParts) {
  Fixture f(1);
  // The model must acknowledge the saturation-level command with its bare answer code before the
  // averaged measurement starts.
  EXPECT_EQ(Ask(f.logic, {command::kSaturationLevel, 1}),
            Bytes{AnswerCode(command::kSaturationLevel)});
  const PassSettings settings = f.Settings(2, 10);
  PassProgress progress;
  // The device-averaged measurement arrives in two parts. After the first part, processing reports
  // that it is not finished; the second-part command naming kSecondPart completes it.
  Deliver(f.data, BlockKind::kAveraged, Ask(f.logic, Le16(command::kStartMeasure, kMs, 10)), 0);
  EXPECT_FALSE(f.data.ProcessAveragedScan(settings, progress));
  const Bytes second{command::kSecondPart, 0, static_cast<std::uint8_t>(kSecondPart), 0};
  Deliver(f.data, BlockKind::kAveraged, Ask(f.logic, second), 0);
  EXPECT_TRUE(f.data.ProcessAveragedScan(settings, progress));
  std::vector<double> out(f.data.OutputLength(0));
  ASSERT_TRUE(f.data.GetScopeData(0, out));
  EXPECT_EQ(out, Expected(f.logic.Description(), 0, 0, 2047));
}

TEST(ProcessingOnModelAnswers, StoredScansWithLabels) {
  Fixture f(1);
  f.Select(0, 100, 199);
  // The model must grant storing 3 scans in an answer of kStoreToRamAnswerBytes that echoes the
  // count. The library is then re-allocated with a fourth argument of 3 for the stored scans.
  const Bytes grant = Ask(f.logic, {command::kStoreToRam, 3, 0});
  ASSERT_EQ(grant.size(), kStoreToRamAnswerBytes);
  ASSERT_EQ(grant[1], 3);
  ASSERT_TRUE(f.data.Allocate(f.logic.Description().detector, 2048, 1, 3));
  const PassSettings settings = f.Settings(3, 1);
  PassProgress progress;
  for (std::uint16_t k = 0; k < 3; ++k) {
    // The first stored scan is fetched by a start-measure in single-scan mode, and scans 1 and 2
    // by second-part commands carrying k. Processing reports true only after the third scan (k ==
    // 2).
    const Bytes answer =
        k == 0 ? Ask(f.logic, Le16(command::kStartMeasure, kMs, kSingleScan))
               : Ask(f.logic, {command::kSecondPart, 0, static_cast<std::uint8_t>(k), 0});
    Deliver(f.data, BlockKind::kStored, answer, 0);
    EXPECT_EQ(f.data.ProcessStoredScan(settings, progress), k == 2);
  }
  const auto expected = Expected(f.logic.Description(), 0, 100, 199);
  for (std::uint32_t k = 0; k < 3; ++k) {
    std::vector<double> out(f.data.OutputLength(0));
    // The label starts at 99, so matching k proves that GetMultiScopeData wrote it.
    std::uint32_t label = 99;
    ASSERT_TRUE(f.data.GetMultiScopeData(k, &label, out));
    EXPECT_EQ(label, k);
    EXPECT_EQ(out, expected) << k;
  }
}

}  // namespace
}  // namespace spectrometer::hx110
