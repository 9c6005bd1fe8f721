// Scans in pieces from a free-running device over a line that fails: a
// loss the receiver saw reaches the scan however the next message goes, a
// refused scan's rest never starts a scan, the restart after a refusal
// never completes a scan begun before it, and one damaged frame costs one
// refusal.  Flat scans: every value of a scan follows from its time label,
// so a scan made of two, or of sample bytes, shows.  At the library's
// default timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "measure_rig.hpp"

namespace hx2040_test {
namespace {

using Pieces = model::Hx2040Model::ScanPieces;
using Pacing = Pieces::Pacing;
using PieceFault = model::Hx2040Model::PieceFault;
using Level = std::function<std::uint32_t(std::uint32_t)>;

// Levels whose bytes are never a scan id (0xB0, 0xB1).
std::uint32_t PlainLevel(std::uint32_t label) { return 2002 + 4 * label; }
// Levels whose high byte is the id of a 16-bit scan: a piece cut at a
// sample's high byte begins with it.
std::uint32_t IdLevel(std::uint32_t label) { return 0xB000 + 4 * (label % 1000); }

class BrokenLineTest : public MeasureRigTest {
 protected:
  // A run of `scans` scans of `c` with the flat scans of `level`;
  // `breakLine` runs after each message of the run with the codes posted
  // so far.  Checks every scan posted 0 value by value, and that
  // the run delivered all of its scans; returns the codes posted.
  std::vector<int> Run(const hx::MeasConfig& c, std::uint16_t scans, const Level& level,
                       const std::function<void(const std::vector<int>&)>& breakLine) {
    m_->rig.model.SetFlatScans(level);
    EXPECT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    m_->Queued();
    m_->rig.model.ClearLog();
    EXPECT_EQ(Measure(scans), 0);
    std::vector<int> codes;
    std::uint32_t previous = 0;
    while (std::count(codes.begin(), codes.end(), 0) < scans) {
      const std::optional<int> code = m_->NextCode();
      if (!code) {
        ADD_FAILURE() << "the run stopped after " << codes.size() << " messages";
        break;
      }
      codes.push_back(*code);
      breakLine(codes);
      if (*code != 0) continue;
      std::uint32_t label = 0;
      const std::vector<double> values = m_->Values(c, &label);
      EXPECT_EQ(m_->last, 0);
      EXPECT_GE(label, previous);  // the latest scan: one may have come since the message
      previous = label;
      EXPECT_EQ(values, std::vector<double>(values.size(), level(label) / kDivisor))
          << "label " << label;
    }
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    EXPECT_FALSE(m_->NextCode(300).has_value());  // nothing after the run
    Sink().StopMeasure(Dev());
    return codes;
  }
};

std::vector<int> Refusals(const std::vector<int>& codes) {
  std::vector<int> refusals;
  std::copy_if(codes.begin(), codes.end(), std::back_inserter(refusals),
               [](int code) { return code != 0; });
  return refusals;
}

// A piece lost on the line with an answer frame behind it (the loss is
// marked on the answer, which goes to the response list), pieces that
// begin with the scan id in the refused scan's rest, two losses in a row,
// a USB frame cut in its header or first payload bytes: no scan posted 0
// holds a byte not its own, each fault costs one refusal (-8), two in a
// row at most two, and the run delivers its scans.
TEST_P(BrokenLineTest, ALossNeverLetsAScanTakeBytesNotItsOwn) {
  Watchdog watchdog(150);
  constexpr std::uint16_t kScans = 5;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    Level level;
    std::vector<PieceFault> faults;  // to the scans after the first message, in turn
    std::size_t mostRefusals;
  };
  const PieceFault fourth{PieceFault::Kind::kLost, 3};
  const PieceFault first{PieceFault::Kind::kLost, 0};
  PieceFault fourthAnswered = fourth;
  fourthAnswered.responseBehind = true;
  PieceFault firstAnswered = first;
  firstAnswered.responseBehind = true;
  PieceFault cutInLength = fourth;
  cutInLength.usbKeep = 3;
  PieceFault cutAfterOneByte = fourth;
  cutAfterOneByte.usbKeep = 5;
  cutAfterOneByte.usbRestAfterSilence = true;
  PieceFault headCut = first;
  headCut.usbKeep = 6;
  headCut.usbRestAfterSilence = true;
  const Case cases[] = {
      {"the fourth of eight lost, an answer behind it", PlainLevel, {fourthAnswered}, 1},
      {"the first of eight lost, an answer behind it", PlainLevel, {firstAnswered}, 1},
      {"the fourth of eight lost, pieces beginning with the id", IdLevel, {fourth}, 1},
      {"the first of eight lost, pieces beginning with the id", IdLevel, {first}, 1},
      {"the fourth lost, an answer behind it, pieces beginning with the id",
       IdLevel,
       {fourthAnswered},
       1},
      {"the fourth of one scan lost, then the first of the next", PlainLevel, {fourth, first}, 2},
      {"the fourth of one scan lost, then the fourth of the next", IdLevel, {fourth, fourth}, 2},
      {"a frame cut in its length", PlainLevel, {cutInLength}, 1},
      {"a frame cut after its first payload byte, its rest after the silence",
       PlainLevel,
       {cutAfterOneByte},
       1},
      {"a first frame cut in its time label, its rest after the silence", IdLevel, {headCut}, 1},
  };
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 20;
  m_->rig.model.SetScanPieces({8, Pacing::kLine});
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<int> codes = Run(c, kScans, k.level, [&](const std::vector<int>& so) {
      if (so.size() != 1) return;
      for (const PieceFault& fault : k.faults) m_->rig.model.BreakNextScanPiece(fault);
    });
    const std::vector<int> refusals = Refusals(codes);
    EXPECT_GE(refusals.size(), 1u);
    EXPECT_LE(refusals.size(), k.mostRefusals);
    EXPECT_EQ(std::count(refusals.begin(), refusals.end(), -8),
              static_cast<std::ptrdiff_t>(refusals.size()));
  }
}

// The restart after a refusal (an error report in place of a scan, -16)
// stops a device that sends its scans without waiting, in the middle of a
// scan's pieces (the device acts on the stop a little late).  Whether the device finishes that scan
// after the stop or abandons it, the new run never completes it: every later scan comes exact, the
// refusal is the only one, and the run delivers its count.
TEST_P(BrokenLineTest, ARestartNeverCompletesAScanBegunBeforeIt) {
  Watchdog watchdog(150);
  constexpr std::uint16_t kScans = 6;
  constexpr std::uint32_t kStopDelayMs = 16;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    std::uint32_t pieces;
    bool abandon;
  };
  const Case cases[] = {
      {"two pieces, finished after the stop", 2, false},
      {"two pieces, abandoned at the stop", 2, true},
      {"eight pieces, finished after the stop", 8, false},
      {"eight pieces, abandoned at the stop", 8, true},
  };
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 10;
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.abandonScanAtStop = k.abandon;
    m_->rig.model.SetScanPieces({k.pieces, Pacing::kLine});
    const std::vector<int> codes = Run(c, kScans, PlainLevel, [&](const std::vector<int>& so) {
      if (so.size() != 1) return;
      m_->rig.AddFault(frame::FaultKind::kErrorReport, model::kScanKey, 3);
      // The stop takes effect once the next scan's first piece is out.
      m_->rig.AddFault(frame::FaultKind::kDelay, hx::REC_STOP_MEAS, -1, kStopDelayMs);
    });
    EXPECT_EQ(Refusals(codes), std::vector<int>{-16});
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), 2u);
  }
  m_->rig.model.abandonScanAtStop = false;
}

INSTANTIATE_TEST_SUITE_P(Transports, BrokenLineTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

}  // namespace
}  // namespace hx2040_test
