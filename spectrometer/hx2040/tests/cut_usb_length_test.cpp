// A free-running device on the simulated USB bus whose scans come in four
// line-paced pieces, and a piece's frame cut inside its 2-byte length, the
// rest of it after the silence.  Every sample holds a byte equal to a frame
// type (0x21), so a rest read as a frame would take its length from samples
// and swallow the frames behind it.  The cut frame costs its scan only: one
// refusal (-8), every scan posted 0 exact, the run delivers its count and
// nothing comes after it.  At the library's default timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "engine_test_util.hpp"
#include "measure_rig.hpp"

namespace hx2040_test {
namespace {

using PieceFault = model::Hx2040Model::PieceFault;
using Pacing = model::Hx2040Model::ScanPieces::Pacing;

// The high byte of every sample is 0x21; the low byte tells the label.
std::uint32_t FrameTypeLevel(std::uint32_t label) { return 0x2100 + 4 * (label % 64); }

class CutUsbLengthTest : public MeasureRigTest {};

TEST_P(CutUsbLengthTest, AFrameCutInItsLengthCostsItsScanOnly) {
  Watchdog watchdog(90);
  constexpr std::uint16_t kScans = 5;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Row {
    const char* name;
    std::uint32_t piece;  // of the scan after the first one posted
    std::uint32_t keep;   // bytes of its frame before the silence
  };
  const Row rows[] = {
      {"the second piece cut after its reserved byte", 1, 2},
      {"the second piece cut after its length's low byte", 1, 3},
      {"the last piece cut after its length's low byte", 3, 3},
  };
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 20;
  m_->rig.model.SetScanPieces({4, Pacing::kLine});
  m_->rig.model.SetFlatScans(FrameTypeLevel);
  ASSERT_EQ(Prepare(c), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    m_->Queued();
    ASSERT_EQ(Measure(kScans), 0);
    std::vector<int> codes;
    std::uint32_t previous = 0;
    while (std::count(codes.begin(), codes.end(), 0) < kScans) {
      const std::optional<int> code = m_->NextCode();
      if (!code) {
        ADD_FAILURE() << "the run stopped after " << codes.size() << " messages";
        break;
      }
      codes.push_back(*code);
      if (codes.size() == 1) {
        PieceFault fault{PieceFault::Kind::kLost, r.piece};
        fault.usbKeep = r.keep;
        fault.usbRestAfterSilence = true;
        m_->rig.model.BreakNextScanPiece(fault);
      }
      if (*code != 0) continue;
      std::uint32_t label = 0;
      const std::vector<double> values = m_->Values(c, &label);
      EXPECT_EQ(m_->last, 0);
      EXPECT_GE(label, previous);
      previous = label;
      EXPECT_EQ(values, std::vector<double>(values.size(), FrameTypeLevel(label) / kDivisor))
          << "label " << label;
    }
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    EXPECT_FALSE(m_->NextCode(300).has_value());  // nothing after the run
    std::vector<int> refusals;
    std::copy_if(codes.begin(), codes.end(), std::back_inserter(refusals),
                 [](int code) { return code != 0; });
    EXPECT_EQ(refusals, std::vector<int>{-8});
    Sink().StopMeasure(Dev());
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, CutUsbLengthTest, ::testing::Values(Transport::kUsb),
                         TransportName);

}  // namespace
}  // namespace hx2040_test
