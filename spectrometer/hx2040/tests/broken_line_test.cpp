// Scans in pieces from a free-running device over a line that fails: a
// loss the receiver saw reaches the scan however the next message goes, a
// refused scan's rest never starts a scan, the restart after a refusal
// never completes a scan begun before it, and one damaged frame costs one
// refusal.  Flat scans: every value of a scan follows from its time label,
// so a scan made of two, or of sample bytes, shows.  At the library's
// default timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "measure_rig.hpp"

namespace hx2040_test {
namespace {

using Pieces = model::Hx2040Model::ScanPieces;
using Pacing = Pieces::Pacing;
using PieceFault = model::Hx2040Model::PieceFault;
using Level = std::function<std::uint32_t(std::uint32_t)>;

// Schedules of the fixed seeds, 1 to 18 (about 30 s on each transport).
constexpr std::uint32_t kCiSchedules = 18;
// Schedules that once failed; they run with the fixed seeds:
// - 40025, 40156, 50100, 5005 posted a piece of a refused scan, or of one
//   begun before a restart, as the head of a scan (free-running, pieces
//   beginning with the id: a doubled first piece, a lost piece, a device
//   that drops the scan at the stop);
// - 40088 stalled: whole scans lost two in a row as the device's
//   last, the loss seen only on answers (one behind the lost scan, or the
//   answers to a caller's polls), and no scan message after it.
constexpr std::array<std::uint32_t, 5> kOnceFailingSeeds{40025, 40156, 50100, 5005, 40088};
constexpr int kPollMs = 30;                  // a caller's command while a schedule polls
constexpr std::uint16_t kAfterGivingUp = 3;  // scans of the clean run after a run given up
constexpr std::uint32_t kGiveUpSettleMs = 500;
constexpr std::uint32_t kProgressEvery = 50;  // schedules between two progress lines

// Levels whose bytes are never a scan id (0xB0, 0xB1).
std::uint32_t PlainLevel(std::uint32_t label) { return 2002 + 4 * label; }
// Levels whose high byte is the id of a 16-bit scan, whatever the label:
// a piece cut at a sample's high byte begins with it.
std::uint32_t IdLevel(std::uint32_t label) { return 0xB000 + 4 * (label % 64); }
// Levels whose high byte is DLE, which the serial line doubles.
std::uint32_t DleLevel(std::uint32_t label) { return 0x1000 + 4 * (label % 64); }

bool GaveUp(const std::vector<int>& codes);

class BrokenLineTest : public MeasureRigTest {
 protected:
  // A run of `scans` scans of `c` with the flat scans of `level`;
  // `breakLine` runs after each message of the run with the codes posted
  // so far.  Checks every scan posted 0 value by value, and that the run
  // delivered all of its scans (or, with `mayGiveUp`, ended by the rule of
  // consecutive failures); returns the codes posted.
  std::vector<int> Run(const hx::MeasConfig& c, std::uint16_t scans, const Level& level,
                       const std::function<void(const std::vector<int>&)>& breakLine,
                       bool mayGiveUp = false) {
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
      // Failures in a row end the run unless a restart was still pending.
      if (mayGiveUp && GaveUp(codes) &&
          WaitFor([&] { return !Sink().RunActive(); }, kGiveUpSettleMs)) {
        break;
      }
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

// Whether the codes end with as many failures in a row as end a run.
bool GaveUp(const std::vector<int>& codes) {
  const auto failures = static_cast<std::size_t>(hx::kMaxConsecutiveFailures);
  return codes.size() >= failures &&
         std::all_of(codes.end() - static_cast<std::ptrdiff_t>(failures), codes.end(),
                     [](int code) { return code != 0; });
}

std::vector<int> Refusals(const std::vector<int>& codes) {
  std::vector<int> refusals;
  std::copy_if(codes.begin(), codes.end(), std::back_inserter(refusals),
               [](int code) { return code != 0; });
  return refusals;
}

// A piece lost on the line with an answer frame behind it (the loss is
// marked on the answer, which goes to the response list), pieces that
// begin with the scan id in the refused scan's rest, two losses in a row
// (also the new run's first piece lost after a device dropped the refused
// scan's rest at the restart's stop), a USB frame cut in its header or
// first payload bytes: no scan posted 0 holds a byte not its own, each
// fault costs one refusal (-8), two in a row at most two, and the run
// delivers its scans.
TEST_P(BrokenLineTest, ALossNeverLetsAScanTakeBytesNotItsOwn) {
  Watchdog watchdog(150);
  constexpr std::uint16_t kScans = 5;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    Level level;
    std::vector<PieceFault> faults;  // to the scans after the first message, in turn
    std::size_t mostRefusals;
    bool abandonAtStop = false;  // the device drops a half-sent scan at the restart's stop
  };
  const PieceFault second{PieceFault::Kind::kLost, 1};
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
      {"the second lost, the rest dropped at the stop, then the next run's first lost, pieces "
       "beginning with the id",
       IdLevel,
       {second, first},
       2,
       true},
  };
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 20;
  m_->rig.model.SetScanPieces({8, Pacing::kLine});
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.abandonScanAtStop = k.abandonAtStop;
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
  m_->rig.model.abandonScanAtStop = false;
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

// The same restart where the device finishes the scan it was in so slowly
// that its pieces still come when the restart's wait after the stop gives
// up: that scan's last pieces (beginning with the scan id) come after the
// new start.  They are dropped; the refusal is the only one and every scan
// posted is exact.
TEST_P(BrokenLineTest, PiecesThatOutlastTheRestartsWaitAreDropped) {
  Watchdog watchdog(60);
  constexpr std::uint16_t kScans = 2;  // with one, the scan in progress would end the run
  constexpr std::uint32_t kPieces = 100;
  constexpr std::uint32_t kPauseMs = 25;  // well under the quiet the wait looks for
  constexpr std::uint32_t kStopDelayMs = 16;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 10;
  m_->rig.model.SetScanPieces({kPieces, Pacing::kPause, kPauseMs});
  ASSERT_EQ(Prepare(c), 0);
  // The run's first scan is an error report: its restart stops the device
  // in the next scan's pieces (the stop takes effect once the first is
  // out), which go on for longer than the wait.
  m_->rig.AddFault(frame::FaultKind::kErrorReport, model::kScanKey, 3);
  m_->rig.AddFault(frame::FaultKind::kDelay, hx::REC_STOP_MEAS, -1, kStopDelayMs);
  const std::vector<int> codes = Run(c, kScans, IdLevel, [](const std::vector<int>&) {});
  EXPECT_EQ(Refusals(codes), std::vector<int>{-16});
  EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), 2u);
}

// A device that sends its next scan only once the last one is
// acknowledged, and a scan's last piece lost on the line: the scan is
// refused when its pieces stop coming, and the link counts the loss on the
// next message it delivers.  That loss was the refused scan's: the next
// run's first scan is delivered exact (its pieces beginning with the id are
// never taken for the head of another), and the fault costs one refusal.
TEST_P(BrokenLineTest, APieceLostAtTheEndOfAnAwaitedScanCostsThatScanOnly) {
  Watchdog watchdog(150);
  constexpr std::uint16_t kScans = 4;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    std::uint32_t pieces;
    PieceFault fault;
  };
  PieceFault last{PieceFault::Kind::kLost, 4};
  PieceFault lastAnswered = last;
  lastAnswered.responseBehind = true;
  PieceFault lastEndLost{PieceFault::Kind::kNoEnd, 4};
  PieceFault secondOfTwo{PieceFault::Kind::kLost, 1};
  const Case cases[] = {
      {"the last of five lost", 5, last},
      {"the last of five lost, an answer behind it", 5, lastAnswered},
      {"the end of the last of five lost", 5, lastEndLost},
      {"the second of two lost", 2, secondOfTwo},
  };
  m_->rig.model.waitForAck = true;
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.SetScanPieces({k.pieces, Pacing::kLine});
    const std::vector<int> codes = Run(c, kScans, IdLevel, [&](const std::vector<int>& so) {
      if (so.size() == 1) m_->rig.model.BreakNextScanPiece(k.fault);
    });
    EXPECT_EQ(Refusals(codes), std::vector<int>{-8});
  }
}

// A free-running device that pauses longer than a scan's pieces are
// waited for (a long integration), and a scan's last piece broken on the
// line before the pause: the scan is refused when its pieces stop, and the
// device's next scan goes out before the restart's stop takes effect.  A
// loss the link counted before that scan of exactly the refused scan's
// missing piece was that piece: the next scan is delivered exact.  One of
// unknown size (the piece's type byte changed, the frame gone to the
// answers) leaves the line out of step: what comes before the restart is
// dropped.  Either fault costs one refusal.
TEST_P(BrokenLineTest, ALastPieceBrokenBeforeAPauseCostsThatScanOnly) {
  if (GetParam() != Transport::kPty) GTEST_SKIP() << "a USB frame cut short comes at once";
  Watchdog watchdog(60);
  constexpr std::uint16_t kScans = 4;
  constexpr int kPeriodMs = 20;
  constexpr int kPauseMs = 2300;  // past the wait for a scan's pieces
  constexpr std::uint32_t kStopDelayMs = 600;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    PieceFault fault;
  };
  const Case cases[] = {
      {"the last piece lost", PieceFault{PieceFault::Kind::kLost, 4}},
      {"the last piece's type byte changed", PieceFault{PieceFault::Kind::kTypeChanged, 4}},
  };
  m_->rig.model.waitForAck = false;
  m_->rig.model.SetScanPieces({5, Pacing::kLine});
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.scanPeriodMs = kPeriodMs;
    const std::vector<int> codes = Run(c, kScans, IdLevel, [&](const std::vector<int>& so) {
      if (so.size() == 1) {
        m_->rig.model.BreakNextScanPiece(k.fault);
        m_->rig.model.scanPeriodMs = kPauseMs;
        m_->rig.AddFault(frame::FaultKind::kDelay, hx::REC_STOP_MEAS, -1, kStopDelayMs);
      } else if (so.back() != 0) {
        m_->rig.model.scanPeriodMs = kPeriodMs;
      }
    });
    EXPECT_EQ(Refusals(codes), std::vector<int>{-8});
  }
}

// A device that awaits the acknowledgement, and a scan's last frame cut on
// the pty right after the first DLE of its length's low byte 0x10: the
// stop's answer, its DLE STX read as that byte and the length's high byte,
// is a whole frame behind it and goes to the answers as it came.  The fault
// costs one refusal.
TEST_P(BrokenLineTest, AnAwaitedScansLastFrameCutInItsLengthCostsThatScanOnly) {
  if (GetParam() != Transport::kPty) GTEST_SKIP() << "a doubled DLE of the serial line";
  Watchdog watchdog(60);
  constexpr std::uint16_t kScans = 4;
  // 254 pixels and the sensor's 18 extra ones, in two pieces: the last is
  // 272 bytes (0x110) long.
  const hx::MeasConfig c = Range(0, 253, 1.0f);
  m_->rig.model.waitForAck = true;
  m_->rig.model.SetScanPieces({2, Pacing::kLine});
  ASSERT_EQ(Prepare(c), 0);
  const std::vector<int> codes = Run(c, kScans, IdLevel, [&](const std::vector<int>& so) {
    if (so.size() == 1) m_->rig.model.BreakNextScanPiece({PieceFault::Kind::kCutInLength, 1});
  });
  EXPECT_EQ(Refusals(codes), std::vector<int>{-8});
}

// A run's last scans lost on the line while no command is answered: on
// the pty no message of the run comes after them, and only the receiver's
// own count shows the loss, or, where the last frame never ended (its DLE
// ETX lost), the frame the receiver holds begun.  The run refuses them once
// (-8) after the bound, restarts, and delivers its count.
TEST_P(BrokenLineTest, TheLastScansLostWholeAreRefusedOnceAndAskedForAgain) {
  Watchdog watchdog(150);
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    std::uint16_t scans;
    int lost;  // the run's last scans lost whole
    PieceFault fault{PieceFault::Kind::kLost, 0};
    bool first = false;  // its first scans instead: no message of the run came before
  };
  PieceFault cutInLength{PieceFault::Kind::kLost, 0};
  cutInLength.usbKeep = 3;  // on the pty as any lost frame
  const Case cases[] = {
      {"the last of two lost", 2, 1},
      {"the last two of three lost", 3, 2},
      {"the last of two, its frame's end lost", 2, 1, {PieceFault::Kind::kNoEnd, 0}},
      {"the last of two, its frame cut in its length", 2, 1, cutInLength},
      {"the last of two, its frame's type byte changed", 2, 1, {PieceFault::Kind::kTypeChanged, 0}},
      {"the only scan lost", 1, 1, {PieceFault::Kind::kLost, 0}, true},
  };
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 20;
  m_->rig.model.SetScanPieces({1, Pacing::kBackToBack});
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto breakLine = [&] {
      for (int i = 0; i < k.lost; ++i) m_->rig.model.BreakNextScanPiece(k.fault);
    };
    if (k.first) breakLine();
    const std::vector<int> codes = Run(c, k.scans, PlainLevel, [&](const std::vector<int>& so) {
      if (!k.first && so.size() == 1) breakLine();
    });
    // On the pty the frames vanish (one refusal for both); on USB each
    // arrives cut and is refused as it comes.
    const std::vector<int> refusals = Refusals(codes);
    EXPECT_EQ(refusals, std::vector<int>(GetParam() == Transport::kPty ? 1 : k.lost, -8));
  }
}

// Faults of one frame that cost more than the scan they damaged: an awaited
// scan's last frame cut in its header (USB), losing its ETX or cut after
// the first DLE of a payload byte 0x10 (pty), the first scan of the first
// run losing its head with later pieces beginning with the id, a
// free-running scan lost whole before intact ones (pty), a doubled first
// piece whose sizes fit (both).  Each costs one refusal, every posted scan
// is exact, and the run delivers its count.  Each row on a device fresh
// from its activation.
TEST_P(BrokenLineTest, OneDamagedFrameCostsOneRefusal) {
  Watchdog watchdog(150);
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  struct Case {
    const char* name;
    std::optional<Transport> only;
    bool waitForAck;
    Pieces pieces;
    bool idLevel;
    std::uint16_t scans;
    PieceFault fault;
    bool beforeTheFirst;    // the run's first scan (else the second)
    Level level = nullptr;  // in place of the plain or the id levels
  };
  PieceFault cutAfterTwo{PieceFault::Kind::kLost, 4};
  cutAfterTwo.usbKeep = 2;
  PieceFault cutAtTwoRest{PieceFault::Kind::kLost, 2};
  cutAtTwoRest.usbKeep = 2;
  cutAtTwoRest.usbRestAfterSilence = true;
  PieceFault cutAtThreeRest = cutAfterTwo;
  cutAtThreeRest.usbKeep = 3;
  cutAtThreeRest.usbRestAfterSilence = true;
  PieceFault headerCut{PieceFault::Kind::kLost, 0};
  headerCut.usbKeep = 3;
  PieceFault lostWhole{PieceFault::Kind::kNoEnd, 0};
  lostWhole.everyPiece = true;
  Pieces equalFour{4, Pacing::kLine};
  equalFour.equal = true;
  Pieces equalTwo{2, Pacing::kLine};  // each half the scan: the head and its copy fit
  equalTwo.equal = true;
  const Case cases[] = {
      {"an awaited scan's last frame stopping after 2 bytes",
       Transport::kUsb,
       true,
       {5, Pacing::kLine},
       true,
       7,
       cutAfterTwo,
       false},
      {"an awaited scan's last frame cut at byte 2, its rest after the silence",
       Transport::kUsb,
       true,
       {3, Pacing::kLine},
       false,
       7,
       cutAtTwoRest,
       false},
      {"an awaited scan's last frame cut at byte 3, its rest after the silence",
       Transport::kUsb,
       true,
       {5, Pacing::kLine},
       true,
       7,
       cutAtThreeRest,
       false},
      {"an awaited scan's last frame losing its ETX only",
       Transport::kPty,
       true,
       {5, Pacing::kLine},
       true,
       7,
       PieceFault{PieceFault::Kind::kNoEtx, 4},
       false},
      {"an awaited scan's last frame cut after the first DLE of a byte 0x10",
       Transport::kPty,
       true,
       {3, Pacing::kLine},
       false,
       7,
       PieceFault{PieceFault::Kind::kCutInDle, 2},
       false,
       DleLevel},
      {"the first scan of the first run: its first frame's DLE ETX lost",
       Transport::kPty,
       false,
       {8, Pacing::kLine},
       true,
       6,
       PieceFault{PieceFault::Kind::kNoEnd, 0},
       true},
      {"the first scan of the first run: its first frame cut by DLE 0x41",
       Transport::kPty,
       false,
       {3, Pacing::kLine},
       true,
       6,
       PieceFault{PieceFault::Kind::kLost, 0},
       true},
      {"the first scan of the first run: its first frame stopping in its header",
       Transport::kUsb,
       false,
       {8, Pacing::kLine},
       true,
       6,
       headerCut,
       true},
      {"a free-running scan lost whole, intact scans after it",
       Transport::kPty,
       false,
       {3, Pacing::kLine},
       false,
       10,
       lostWhole,
       false},
      {"a changed type byte, equal pieces", Transport::kPty, false, equalFour, false, 4,
       PieceFault{PieceFault::Kind::kTypeChanged, 2}, false},
      // On USB its frame's bytes are no frame's, skipped.
      {"a changed type byte on USB, equal pieces", Transport::kUsb, false, equalFour, false, 4,
       PieceFault{PieceFault::Kind::kTypeChanged, 2}, false},
      {"a doubled first piece whose sizes fit", std::nullopt, false, equalTwo, false, 4,
       PieceFault{PieceFault::Kind::kDoubled, 0}, false},
  };
  for (const Case& k : cases) {
    if (k.only && *k.only != GetParam()) continue;
    SCOPED_TRACE(k.name);
    m_.reset();
    m_ = std::make_unique<MeasureRig>(GetParam());
    ASSERT_EQ(m_->BringUp(), 0);
    m_->rig.model.waitForAck = k.waitForAck;
    m_->rig.model.scanPeriodMs = 20;
    m_->rig.model.SetScanPieces(k.pieces);
    ASSERT_EQ(Prepare(c), 0);
    if (k.beforeTheFirst) m_->rig.model.BreakNextScanPiece(k.fault);
    const Level level = k.level ? k.level : k.idLevel ? Level(IdLevel) : Level(PlainLevel);
    const std::vector<int> codes = Run(c, k.scans, level, [&](const std::vector<int>& so) {
      if (so.size() == 1 && !k.beforeTheFirst) m_->rig.model.BreakNextScanPiece(k.fault);
    });
    EXPECT_EQ(Refusals(codes), std::vector<int>{-8});
  }
}

// A free-running device on the simulated USB bus whose scans come in four
// line-paced pieces, and a piece's frame cut inside its 2-byte length, the
// rest of it after the silence.  Every sample holds a byte equal to a frame
// type (0x21), so a rest read as a frame would take its length from samples
// and swallow the frames behind it.  The cut frame costs its scan only.
TEST_P(BrokenLineTest, AFrameCutInItsLengthCostsItsScanOnly) {
  if (GetParam() != Transport::kUsb) GTEST_SKIP() << "a frame length of the USB link";
  Watchdog watchdog(90);
  constexpr std::uint16_t kScans = 5;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  // The high byte of every sample is 0x21; the low byte tells the label.
  const Level frameTypeLevel = [](std::uint32_t label) { return 0x2100 + 4 * (label % 64); };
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
  ASSERT_EQ(Prepare(c), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::vector<int> codes = Run(c, kScans, frameTypeLevel, [&](const std::vector<int>& so) {
      if (so.size() != 1) return;
      PieceFault fault{PieceFault::Kind::kLost, r.piece};
      fault.usbKeep = r.keep;
      fault.usbRestAfterSilence = true;
      m_->rig.model.BreakNextScanPiece(fault);
    });
    EXPECT_EQ(Refusals(codes), std::vector<int>{-8});
  }
}

// One seeded schedule: how the device sends, and the faults of the line.
struct Schedule {
  std::uint32_t seed = 0;
  bool waitForAck = false;
  bool abandonAtStop = false;
  bool polled = false;  // a caller's commands, answered between the pieces
  Pieces pieces;
  int periodMs = 20;
  bool idLevel = false;  // pieces that begin with the scan id
  std::uint16_t scans = 8;
  // After the n-th scan posted 0, the faults of the scans sent next (an
  // error report in place of a scan where `report` is set).
  struct Group {
    int afterGood = 1;
    std::vector<PieceFault> faults;
    bool report = false;
  };
  std::vector<Group> groups;
};

Schedule Draw(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](int low, int high) {
    return std::uniform_int_distribution(low, high)(rng);
  };
  const auto chance = [&](int percent) { return pick(1, 100) <= percent; };
  Schedule s;
  s.seed = seed;
  s.waitForAck = chance(40);
  s.abandonAtStop = chance(50);
  s.polled = chance(50);
  s.pieces.count = static_cast<std::uint32_t>(pick(1, 16));
  switch (pick(0, 2)) {
    case 0:
      s.pieces.pacing = Pacing::kBackToBack;
      break;
    case 1:
      s.pieces.pacing = Pacing::kLine;
      break;
    default:
      s.pieces.pacing = Pacing::kPause;
      s.pieces.pauseMs = static_cast<std::uint32_t>(pick(1, 40));
      break;
  }
  s.periodMs = pick(10, 40);
  s.idLevel = chance(50);
  s.scans = static_cast<std::uint16_t>(pick(6, 10));
  const std::uint32_t lastPiece = s.pieces.count - 1;
  // Not drawn: a scan sent whole that is lost on a device awaiting its
  // acknowledgement (no message of it comes, and the device waits).
  const bool wholeMayGo = !(s.waitForAck && s.pieces.count == 1);
  const auto piece = [&]() {
    PieceFault f;
    f.piece = static_cast<std::uint32_t>(pick(0, static_cast<int>(lastPiece)));
    switch (wholeMayGo ? pick(0, 5) : 1) {
      case 0:
        f.kind = PieceFault::Kind::kNoEnd;
        break;
      case 1:
        f.kind = PieceFault::Kind::kStrayBefore;
        break;
      case 2:
        // Told where a piece is doubled: the first of several, or the last
        // after its scan was complete (unless it begins with the id).
        if (s.pieces.count > 1 && (!s.idLevel || chance(50))) {
          f.kind = PieceFault::Kind::kDoubled;
          f.piece = s.idLevel || chance(50) ? 0 : lastPiece;
          break;
        }
        [[fallthrough]];
      default:
        f.kind = PieceFault::Kind::kLost;
        if (chance(50)) f.usbKeep = static_cast<std::uint32_t>(pick(2, 12));
        f.usbRestAfterSilence = chance(30);
        break;
    }
    f.responseBehind = chance(30);
    return f;
  };
  int good = pick(1, 2);
  const int groups = pick(1, 3);
  for (int g = 0; g < groups && good < s.scans - 1; ++g) {
    Schedule::Group group;
    group.afterGood = good;
    if (chance(15)) {
      group.report = true;
    } else {
      group.faults.push_back(piece());
      if (chance(20)) group.faults.push_back(piece());  // two losses in a row
    }
    s.groups.push_back(group);
    good += pick(2, 3);  // a healthy stretch
  }
  return s;
}

std::string Describe(const Schedule& s) {
  static const char* const kKinds[] = {
      "lost",         "end lost", "doubled",         "stray bytes before",
      "type changed", "ETX lost", "cut after a DLE", "cut in its length"};
  std::string text = "seed " + std::to_string(s.seed) +
                     " (run it alone: HX2040_SCHEDULE_FIRST_SEED=" + std::to_string(s.seed) +
                     " HX2040_SCHEDULES=1): " + std::to_string(s.scans) + " scans of " +
                     std::to_string(s.pieces.count) + " pieces, pacing " +
                     std::to_string(static_cast<int>(s.pieces.pacing)) + " " +
                     std::to_string(s.pieces.pauseMs) + " ms, " +
                     (s.waitForAck ? "awaiting the acknowledgement"
                                   : "free-running at " + std::to_string(s.periodMs) + " ms") +
                     (s.abandonAtStop ? ", abandons at a stop" : "") +
                     (s.polled ? ", polled" : "") + (s.idLevel ? ", pieces with the id" : "");
  for (const Schedule::Group& g : s.groups) {
    text += "; after " + std::to_string(g.afterGood) + " good:";
    if (g.report) text += " an error report";
    for (const PieceFault& f : g.faults) {
      text += std::string(" piece ") + std::to_string(f.piece) + " " +
              kKinds[static_cast<int>(f.kind)] +
              (f.usbKeep ? " (USB: " + std::to_string(*f.usbKeep) + " bytes kept)" : "") +
              (f.usbRestAfterSilence ? " rest after the silence" : "") +
              (f.responseBehind ? " an answer behind" : "");
    }
  }
  return text;
}

std::uint32_t EnvNumber(const char* name, std::uint32_t otherwise) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return otherwise;
  return static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
}

// Seeded random schedules of device behaviours and line faults, a few
// faults per schedule with healthy stretches between them.  Every scan
// posted 0 is checked value by value against its time label; every run
// delivers its scans once the faults stop: the run itself, or, where the
// failures in a row ended it, the next run.  The
// fixed seeds run here; HX2040_SCHEDULES and HX2040_SCHEDULE_FIRST_SEED run
// others.
TEST_P(BrokenLineTest, SeededSchedulesNeverPostABytesNotItsOwn) {
  const std::uint32_t count = EnvNumber("HX2040_SCHEDULES", kCiSchedules);
  const std::uint32_t first = EnvNumber("HX2040_SCHEDULE_FIRST_SEED", 1);
  std::vector<std::uint32_t> seeds;
  for (std::uint32_t seed = first; seed < first + count; ++seed) seeds.push_back(seed);
  if (std::getenv("HX2040_SCHEDULE_FIRST_SEED") == nullptr) {
    seeds.insert(seeds.end(), kOnceFailingSeeds.begin(), kOnceFailingSeeds.end());
  }
  Watchdog watchdog(60 + 30 * static_cast<std::uint32_t>(seeds.size()));
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  std::size_t delivered = 0;
  std::uint32_t ran = 0;
  std::uint32_t givenUp = 0;
  for (const std::uint32_t seed : seeds) {
    const Schedule s = Draw(seed);
    SCOPED_TRACE(Describe(s));
    m_->rig.model.waitForAck = s.waitForAck;
    m_->rig.model.abandonScanAtStop = s.abandonAtStop;
    m_->rig.model.scanPeriodMs = s.periodMs;
    m_->rig.model.SetScanPieces(s.pieces);
    std::atomic<bool> polling{s.polled};
    std::thread poller([&] {
      while (polling.load()) {
        std::uint8_t value = 0;
        Dev().GetDigIn(0, &value);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
      }
    });
    std::size_t next = 0;
    const std::vector<int> codes = Run(
        c, s.scans, s.idLevel ? Level(IdLevel) : Level(PlainLevel),
        [&](const std::vector<int>& so) {
          const auto good = std::count(so.begin(), so.end(), 0);
          while (next < s.groups.size() && s.groups[next].afterGood <= good) {
            const Schedule::Group& g = s.groups[next++];
            if (g.report) m_->rig.AddFault(frame::FaultKind::kErrorReport, model::kScanKey, 3);
            for (const PieceFault& f : g.faults) m_->rig.model.BreakNextScanPiece(f);
          }
        },
        true);
    polling = false;
    poller.join();
    delivered += static_cast<std::size_t>(std::count(codes.begin(), codes.end(), 0));
    if (GaveUp(codes) && !Sink().RunActive()) {
      // Ended by the rule: once the faults stop, a run delivers again.
      ++givenUp;
      m_->rig.model.ClearPieceFaults();  // those its scans did not take
      m_->rig.model.Faults().Clear();
      const std::vector<int> after = Run(c, kAfterGivingUp, PlainLevel, [](const auto&) {});
      EXPECT_EQ(Refusals(after), std::vector<int>{});
      delivered += static_cast<std::size_t>(std::count(after.begin(), after.end(), 0));
    }
    if (++ran % kProgressEvery == 0) {
      std::printf("schedules %u so far, scans posted 0 and checked %zu\n", ran, delivered);
      std::fflush(stdout);
    }
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "failed: " << Describe(s);
      break;
    }
  }
  m_->rig.model.abandonScanAtStop = false;
  std::printf("schedules %u (%u ended by failures in a row), scans posted 0 and checked %zu\n", ran,
              givenUp, delivered);
}

INSTANTIATE_TEST_SUITE_P(Transports, BrokenLineTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

}  // namespace
}  // namespace hx2040_test
