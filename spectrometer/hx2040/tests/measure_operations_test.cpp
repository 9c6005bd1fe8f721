// The measurement operations against the device model over a pty and the
// simulated USB bus: values from first principles, runs of scans to the
// window, restarts after failed scans, a vanishing device, store-to-RAM,
// the set-up checks and the wavelengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device_fixture.hpp"
#include "measure_rig.hpp"
#include "platform/window.hpp"
#include "spectrometer/hx2040/engine/engine_timing.hpp"
#include "spectrometer/hx2040/operations/measurement_sink.hpp"

namespace hx2040_test {
namespace {

using MeasureTest = MeasureRigTest;

// Every value is what the model's light model gives, found independently:
// with dark correction (equal dark levels, ForgetPercentage 100) the lamp
// counts / 4 exactly, 16-bit and as 32-bit sums; without it dark + lamp.
TEST_P(MeasureTest, ValuesFromFirstPrinciples) {
  Watchdog watchdog;
  struct Case {
    const char* name;
    std::uint32_t averages;
    bool dark;
  };
  const Case cases[] = {
      {"16-bit dark corrected", 1, true}, {"sums of 10", 10, true}, {"raw", 1, false}};
  const model::LightModel light = Lamp().light;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    hx::MeasConfig c = Range(10, 200, 2.0f, k.averages);
    c.DarkCorrectionEnable = k.dark ? 1 : 0;
    c.ForgetPercentage = 100;
    ASSERT_EQ(Prepare(c), 0);
    ASSERT_EQ(Measure(1), 0);
    ASSERT_EQ(m_->NextCode(), 0);
    const std::vector<double> values = m_->Values(c);
    ASSERT_EQ(m_->last, 0);
    for (std::uint16_t p = c.StartPixel; p <= c.StopPixel; ++p) {
      const double sample = std::round(model::ModelSample(light, p, 2.0, true));
      const double expected = (k.dark ? sample - light.darkEven : sample) / kDivisor;
      ASSERT_EQ(values[p - c.StartPixel], expected) << "pixel " << p;
    }
  }
}

// A counted run posts one 0 per scan and ends; 65535 runs until stopped.
TEST_P(MeasureTest, RunsCountedAndEndless) {
  Watchdog watchdog;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  ASSERT_EQ(Measure(3), 0);
  std::uint32_t previous = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(m_->NextCode(), 0);
    std::uint32_t label = 0;
    m_->Values(c, &label);
    ASSERT_EQ(m_->last, 0);
    EXPECT_GT(label, previous);
    previous = label;
  }
  EXPECT_TRUE(WaitFor([&] { return !m_->rig.model.Running(); }));
  EXPECT_EQ(Dev().ExpectedUnsolicited(), hx::UNSOL_NONE);
  EXPECT_FALSE(Sink().RunActive());
  // The model counts a scan before its bytes go out: wait for the count,
  // then check no fourth one came.
  EXPECT_TRUE(m_->rig.model.WaitForScans(3, 5000));
  EXPECT_EQ(m_->rig.model.ScansSent(), 3u);
  EXPECT_TRUE(m_->Queued().empty());

  ASSERT_EQ(Measure(hx::kEndlessScans), 0);
  EXPECT_EQ(Sink().RemainingScans(), -1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(m_->NextCode(), 0);
    m_->Values(c);
    ASSERT_EQ(m_->last, 0);
  }
  EXPECT_EQ(Sink().RemainingScans(), -1);
  EXPECT_EQ(Sink().StopMeasure(Dev()), 0);
  EXPECT_FALSE(m_->rig.model.Running());
  EXPECT_EQ(Sink().PollScan(), 1);
  EXPECT_EQ(Sink().PollScan(), 0);
}

// A failed scan is posted and the run restarts with its outstanding scans;
// a run whose scans keep failing ends after the limit, the device stopped.
// A short scan is refused once its further pieces have not come for the
// bound (its default is AScanWhosePiecesStopIsRefusedAfterTheBound's),
// shortened here.
TEST_P(MeasureTest, FailedScansRestartThenGiveUp) {
  Watchdog watchdog;
  SetTimings("hx2040.scanPieceWait=100");
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  struct Case {
    const char* name;
    frame::FaultKind fault;
    int value;
    int code;
  };
  const std::uint32_t scanBytes = 2 * (256 + 18) + 6;
  const Case cases[] = {
      {"10 bytes short", frame::FaultKind::kShort, static_cast<int>(scanBytes - 10), -8},
      {"header cut", frame::FaultKind::kShort, 4, -8},
      {"wrong id", frame::FaultKind::kWrongId, 0xB3, -16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.ClearLog();
    m_->rig.AddFault(k.fault, model::kScanKey, k.value);
    ASSERT_EQ(Measure(3), 0);
    ASSERT_EQ(m_->NextCode(), k.code);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(m_->NextCode(), 0);
      m_->Values(c);
      ASSERT_EQ(m_->last, 0);
    }
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), 2u);
    const auto restart = m_->rig.LastCommand(hx::REC_START_MEAS);
    ASSERT_TRUE(restart.has_value());
    EXPECT_EQ(restart->payload, (std::vector<std::uint8_t>{0, 3}));  // the outstanding count
  }

  // The run ends at the limit of failures in a row, also where refusals
  // come faster than the restart (four heads of more than half a scan, each
  // refused as the next comes): the window hears the limit's -8s and
  // nothing after them, the device is stopped, the next run starts afresh.
  struct GiveUp {
    const char* name;
    std::function<void()> fault;
    std::size_t starts;  // of the run given up
    // Its stops; none: one or two (a restart under way stops it too).
    std::optional<std::size_t> stops;
  };
  const auto limit = static_cast<std::size_t>(hx::kMaxConsecutiveFailures);
  const GiveUp giveUps[] = {
      {"every scan short",
       [&] { m_->rig.AddFault(frame::FaultKind::kShort, model::kScanKey, 20, 0, 0); }, limit,
       limit},
      {"four heads at once, each cut short by the next",
       [&] {
         frame::Fault fault;
         fault.kind = frame::FaultKind::kCustom;
         fault.key = model::kScanKey;
         fault.custom = [](std::span<const std::uint8_t> scan) {
           const std::vector<std::uint8_t> head(scan.begin(), scan.begin() + scan.size() / 2 + 1);
           return std::vector<std::vector<std::uint8_t>>(4, head);
         };
         m_->rig.model.Faults().Add(fault);
       },
       1, std::nullopt},
  };
  for (const GiveUp& k : giveUps) {
    SCOPED_TRACE(k.name);
    m_->rig.model.ClearLog();
    k.fault();
    ASSERT_EQ(Measure(hx::kEndlessScans), 0);
    for (std::size_t i = 0; i < limit; ++i) ASSERT_EQ(m_->NextCode(), -8);
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive() && !m_->rig.model.Running(); }));
    EXPECT_FALSE(m_->NextCode(300).has_value());
    EXPECT_FALSE(m_->rig.model.Running());
    EXPECT_EQ(Dev().ExpectedUnsolicited(), hx::UNSOL_NONE);
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), k.starts);
    if (k.stops) {
      EXPECT_TRUE(WaitFor([&] { return m_->rig.CountCommands(hx::REC_STOP_MEAS) == *k.stops; }));
    }
    m_->rig.model.Faults().Clear();
    ASSERT_EQ(Measure(1), 0);
    EXPECT_EQ(m_->NextCode(), 0);
    m_->Values(c);
  }
}

// The device refuses the restart's start: the run ends, and its window
// hears the refused scan and then the start's code, once, nothing after.
TEST_P(MeasureTest, ARestartWhoseStartIsRefusedEndsTheRunWithItsCode) {
  Watchdog watchdog;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  m_->rig.model.ClearLog();
  m_->rig.AddFault(frame::FaultKind::kWrongId, model::kScanKey, 0xB3);
  ASSERT_EQ(Measure(3), 0);
  m_->rig.AddFault(frame::FaultKind::kErrorCode, hx::REC_START_MEAS, 1);
  ASSERT_EQ(m_->NextCode(), -16);
  const std::optional<int> started = m_->NextCode();
  ASSERT_TRUE(started.has_value());
  EXPECT_NE(*started, 0);
  EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
  EXPECT_FALSE(m_->NextCode(300).has_value());
  EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), 2u);
}

// A scan that comes in several messages is collected over the wake-ups of
// the device thread its pieces need and delivered once, with the light
// model's values, however its pieces are paced; at the library's own bound
// for pieces.
TEST_P(MeasureTest, ScansInPiecesAreDeliveredOnceAndExact) {
  Watchdog watchdog(120);
  using Pieces = model::Hx2040Model::ScanPieces;
  using Pacing = Pieces::Pacing;
  constexpr std::uint16_t kScans = 3;
  struct Case {
    const char* name;
    Pieces pieces;
    std::uint32_t averages;
  };
  const Case cases[] = {
      {"three in one write", {3, Pacing::kOneWrite}, 1},
      {"three back to back", {3, Pacing::kBackToBack}, 1},
      {"three spaced as on a 115,200-baud line", {3, Pacing::kLine}, 1},
      {"eight spaced as on a 115,200-baud line, 32-bit sums", {8, Pacing::kLine}, 4},
      {"two half the bound apart", {2, Pacing::kPause, hx::timing::kScanPieceWait.Ms() / 2}, 1},
  };
  const model::DeviceDescription d = LongLamp();
  m_.reset();
  m_ = std::make_unique<MeasureRig>(GetParam(), d);
  ASSERT_EQ(m_->BringUp(), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.SetScanPieces(k.pieces);
    const hx::MeasConfig c = Range(0, d.nrPixels - 1, 2.0f, k.averages);
    ASSERT_EQ(Prepare(c), 0);
    m_->rig.model.ClearLog();
    const std::uint32_t sent = m_->rig.model.ScansSent();
    ASSERT_EQ(Measure(kScans), 0);
    std::uint32_t previous = 0;
    for (int i = 0; i < kScans; ++i) {
      ASSERT_EQ(m_->NextCode(), 0);
      std::uint32_t label = 0;
      const std::vector<double> values = m_->Values(c, &label);
      ASSERT_EQ(m_->last, 0);
      EXPECT_GT(label, previous);
      previous = label;
      for (std::uint16_t p = c.StartPixel; p <= c.StopPixel; ++p) {
        const double sample = std::round(model::ModelSample(d.light, p, 2.0, true));
        ASSERT_EQ(values[p], sample / kDivisor) << "scan " << i << " pixel " << p;
      }
    }
    EXPECT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    EXPECT_EQ(m_->rig.model.ScansSent(), sent + kScans);
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_FALSE(m_->NextCode(200).has_value());  // nothing more: no failure, no scan twice
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), 1u);
  }
}

// A scan whose pieces stop coming is refused as a short one (-8) once the
// bound has passed since its last piece, not before, at its default; the
// run then restarts.
TEST_P(MeasureTest, AScanWhosePiecesStopIsRefusedAfterTheBound) {
  Watchdog watchdog;
  m_->rig.model.SetScanPieces({3, model::Hx2040Model::ScanPieces::Pacing::kBackToBack});
  m_->rig.AddFault(frame::FaultKind::kShort, model::kScanKey, 300);  // of 554 bytes
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  m_->rig.model.ClearLog();
  const std::uint64_t start = platform::MonotonicMs();
  ASSERT_EQ(Measure(1), 0);
  EXPECT_EQ(m_->NextCode(), -8);
  EXPECT_GE(platform::MonotonicMs() - start, hx::timing::kScanPieceWait.Ms());
  ASSERT_EQ(m_->NextCode(), 0);
  m_->Values(c);
  EXPECT_EQ(m_->last, 0);
  const auto restart = m_->rig.LastCommand(hx::REC_START_MEAS);
  ASSERT_TRUE(restart.has_value());
  EXPECT_EQ(restart->payload, (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), 2u);
}

// A device that sends its next scan without waiting for the acknowledgement:
// a scan that lacks bytes, a piece lost on the line (a serial frame the
// receiver drops, a USB frame cut short by a silence) or a piece sent twice
// is refused once, and never completed with the next scan's bytes; the
// scans after it come exact, the refused scan's later pieces go with its
// refusal, and the counted run ends with all of its scans.  Flat scans:
// each scan's values tell its time label, so a scan made of two shows.  At
// the library's default timing.
TEST_P(MeasureTest, AFreeRunningDeviceLosesNoScanToABrokenOne) {
  Watchdog watchdog(90);
  using Pieces = model::Hx2040Model::ScanPieces;
  using Pacing = Pieces::Pacing;
  using PieceFault = model::Hx2040Model::PieceFault;
  constexpr std::uint16_t kScans = 5;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  const std::uint32_t scanBytes = 2 * (256 + 18) + 6;
  struct Case {
    const char* name;
    std::uint32_t pieces;
    std::optional<int> shortBy;        // bytes the scan lacks
    std::optional<PieceFault> broken;  // a piece broken on the line
    int refusal;                       // 0: none
  };
  const Case cases[] = {
      {"clean, one message", 1, std::nullopt, std::nullopt, 0},
      {"clean, eight pieces", 8, std::nullopt, std::nullopt, 0},
      {"ten bytes short, one message", 1, 10, std::nullopt, -8},
      {"ten bytes short, eight pieces", 8, 10, std::nullopt, -8},
      {"the first of eight pieces lost", 8, std::nullopt, PieceFault{PieceFault::Kind::kLost, 0},
       -8},
      {"the fourth of eight pieces lost", 8, std::nullopt, PieceFault{PieceFault::Kind::kLost, 3},
       -8},
      {"the last of eight pieces lost", 8, std::nullopt, PieceFault{PieceFault::Kind::kLost, 7},
       -8},
      {"the first of two pieces doubled", 2, std::nullopt,
       PieceFault{PieceFault::Kind::kDoubled, 0}, -8},
      {"the first of eight pieces doubled", 8, std::nullopt,
       PieceFault{PieceFault::Kind::kDoubled, 0}, -8},
      {"the last of eight pieces doubled", 8, std::nullopt,
       PieceFault{PieceFault::Kind::kDoubled, 7}, -16},
  };
  // Levels whose bytes are never a scan id (0xB0, 0xB1), values level / 4.
  const auto level = [](std::uint32_t label) { return 2002 + 4 * label; };
  m_->rig.model.SetFlatScans(level);
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 20;
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    m_->rig.model.SetScanPieces({k.pieces, Pacing::kLine});
    ASSERT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    m_->Queued();
    m_->rig.model.ClearLog();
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
      if (codes.size() == 1) {  // a scan of the run in the middle breaks
        if (k.shortBy)
          m_->rig.AddFault(frame::FaultKind::kShort, model::kScanKey,
                           static_cast<int>(scanBytes) - *k.shortBy);
        if (k.broken) m_->rig.model.BreakNextScanPiece(*k.broken);
      }
      if (*code != 0) continue;
      std::uint32_t label = 0;
      const std::vector<double> values = m_->Values(c, &label);
      EXPECT_EQ(m_->last, 0);
      EXPECT_GE(label, previous);  // the device does not wait: the next scan may be there already
      previous = label;
      EXPECT_EQ(values, std::vector<double>(values.size(), level(label) / kDivisor))
          << "label " << label;
    }
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_EQ(Dev().ExpectedUnsolicited(), hx::UNSOL_NONE);
    EXPECT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    EXPECT_FALSE(m_->NextCode(300).has_value());  // nothing more: no refusal after the run
    std::vector<int> refusals;
    std::copy_if(codes.begin(), codes.end(), std::back_inserter(refusals),
                 [](int code) { return code != 0; });
    EXPECT_EQ(refusals, k.refusal == 0 ? std::vector<int>{} : std::vector<int>{k.refusal});
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), k.refusal == 0 ? 1u : 2u);
    Sink().StopMeasure(Dev());
  }
}

// The restart after a failed scan starts the scans still outstanding when
// it starts.  A scan the device sends late arrives between the failure and
// the restart (injected as soon as the restart's stop has gone out): a
// counted run it completes is not started again (a count of 0 would run
// without end), one it does not complete goes on with one scan fewer; a run
// started endless restarts endless.
TEST_P(MeasureTest, ARestartStartsTheScansOutstandingWhenItStarts) {
  Watchdog watchdog(60);
  using Payload = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    std::uint16_t count;
    bool late;                       // one scan comes between the failure and the restart
    std::optional<Payload> restart;  // the restart's count as sent; none: no restart
    int scans;                       // announced after the failure (endless: then stopped)
  };
  const Case cases[] = {
      {"the last scan comes late", 1, true, std::nullopt, 1},
      {"one of three comes late", 3, true, Payload{0, 2}, 3},
      {"none comes late", 3, false, Payload{0, 3}, 3},
      {"endless by 0", 0, false, Payload{0, 0}, 2},
      {"endless by 65535", hx::kEndlessScans, false, Payload{0xFF, 0xFF}, 2},
  };
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    m_->rig.model.ClearLog();
    const std::uint32_t sent = m_->rig.model.ScansSent();
    m_->rig.AddFault(frame::FaultKind::kWrongId, model::kScanKey, 0xB3);
    // The commands sent: the start, then the restart's stop.
    std::atomic<int> sends{0};
    std::atomic<bool> lateSeen{!k.late};
    const std::int32_t outstanding = k.count;
    Dev().SetAfterSendHook([&] {
      if (++sends != 2 || !k.late) return;
      EXPECT_TRUE(m_->rig.model.SendScanNow());
      lateSeen = WaitFor([&] { return Sink().RemainingScans() == outstanding - 1; });
    });
    ASSERT_EQ(Measure(k.count), 0);
    EXPECT_EQ(m_->NextCode(), -16);
    const bool endless = k.count == 0 || k.count == hx::kEndlessScans;
    for (int i = 0; i < k.scans; ++i) {
      ASSERT_EQ(m_->NextCode(), 0) << "scan " << i;
      if (endless && i + 1 == k.scans) break;  // unread: the device sends no further one
      m_->Values(c);
      ASSERT_EQ(m_->last, 0);
    }
    EXPECT_TRUE(lateSeen.load());
    if (endless) EXPECT_EQ(Sink().StopMeasure(Dev()), 0);
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_TRUE(m_->rig.model.WaitUntilQuiet(5000));
    EXPECT_FALSE(m_->NextCode(300).has_value());  // no further scan
    {
      std::lock_guard api(Dev().ApiLock());
      Dev().SetAfterSendHook({});
    }
    std::vector<Payload> starts;
    for (const auto& command : m_->rig.model.Log()) {
      if (command.code == hx::REC_START_MEAS) starts.push_back(command.payload);
    }
    const Payload first{static_cast<std::uint8_t>(k.count >> 8),
                        static_cast<std::uint8_t>(k.count & 0xFF)};
    std::vector<Payload> expected{first};
    if (k.restart) expected.push_back(*k.restart);
    EXPECT_EQ(starts, expected);
    // Without a restart only the late scan followed the refused one (whose
    // id is no scan's, so the model does not count it).
    if (k.restart == std::nullopt) EXPECT_EQ(m_->rig.model.ScansSent(), sent + 1);
  }
}

// The device vanishes during a run: one -8, no restart, disconnected.
TEST_P(MeasureTest, VanishingDeviceEndsTheRunOnce) {
  Watchdog watchdog;
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  ASSERT_EQ(Measure(hx::kEndlessScans), 0);
  ASSERT_EQ(m_->NextCode(), 0);
  m_->rig.AddFault(
      GetParam() == Transport::kPty ? frame::FaultKind::kPtyClose : frame::FaultKind::kUnplug,
      model::kScanKey);
  m_->Values(c);  // the acknowledgement releases the scan that vanishes
  EXPECT_TRUE(WaitForState(Dev(), hx::DeviceState::kNotConnected));
  EXPECT_EQ(m_->NextCode(), -8);
  EXPECT_FALSE(Sink().RunActive());
  EXPECT_TRUE(m_->Queued().empty());
  EXPECT_EQ(m_->rig.CountCommands(hx::REC_STOP_MEAS), 0u);
}

// The device vanishes while a caller holds the device's lock, so the device
// thread cannot disconnect it then: once the caller lets go, it does,
// without a further call to see the mark.
TEST_P(MeasureTest, ALinkLostWhileACallerHoldsTheLockDisconnectsOnceTheLockIsFree) {
  Watchdog watchdog;
  {
    std::lock_guard held(Dev().ApiLock());
    if (GetParam() == Transport::kPty) {
      m_->rig.model.ClosePty();
    } else {
      m_->rig.model.UnplugUsb();
    }
    ASSERT_TRUE(WaitFor([&] { return Dev().LinkLost(); }));
    EXPECT_EQ(Dev().State(), hx::DeviceState::kReady);
  }
  EXPECT_TRUE(WaitForState(Dev(), hx::DeviceState::kNotConnected));
}

// A new set-up during a run: the device, still running, refuses it.  The
// run's scans, of the device's set-up, no longer go into a buffer (dropped
// and acknowledged), and nothing measures with the refused set-up until a
// prepare succeeds.
TEST_P(MeasureTest, ASetUpTheDeviceRefusesIsNotMeasuredWith) {
  Watchdog watchdog;
  // The refusal is taken at the end of the prepare's wait, shortened here.
  SetTimings("hx2040.REC_PREPARE_MEAS=200");
  const hx::MeasConfig whole = Range(0, 255, 1.0f);
  const hx::MeasConfig part = Range(10, 100, 1.0f, 2);
  ASSERT_EQ(Prepare(whole), 0);
  ASSERT_EQ(Measure(hx::kEndlessScans), 0);
  ASSERT_EQ(m_->NextCode(), 0);
  m_->Values(whole);  // acknowledged: the device sends the next
  ASSERT_EQ(m_->last, 0);
  EXPECT_LT(Prepare(part), 0);
  m_->Queued();  // a scan processed before the refusal
  const std::uint32_t sent = m_->rig.model.ScansSent();
  EXPECT_TRUE(
      m_->rig.model.WaitForScans(sent + 3, 5000));  // the device's run goes on, acknowledged
  EXPECT_TRUE(m_->Queued().empty());
  m_->Values(whole);
  EXPECT_EQ(m_->last, -8);    // nothing read
  EXPECT_EQ(Measure(1), -1);  // no set-up to measure with
  ASSERT_EQ(Sink().StopMeasure(Dev()), 0);

  // The prepare that succeeds has its usual wait: the shortened one is for
  // the refusal only, and a loaded machine may answer later than it.
  SetTimings();
  ASSERT_EQ(Prepare(part), 0);
  ASSERT_EQ(Measure(1), 0);
  ASSERT_EQ(m_->NextCode(), 0);
  std::vector<double> values = m_->Values(part);
  ASSERT_EQ(m_->last, 0);
  EXPECT_EQ(values.size(), 91u);
}

// Store-to-RAM 5: the window gets the count, five stored scans read, then
// the device's error.
TEST_P(MeasureTest, StoreToRamFive) {
  Watchdog watchdog;
  // The device's error answer is taken at the end of the read's wait.
  SetTimings("hx2040.REC_GET_ST_RAM_MEAS=300");
  hx::MeasConfig c = Range(0, 255, 1.0f);
  c.StoreToRam = 5;
  ASSERT_EQ(Prepare(c), 0);
  ASSERT_EQ(Measure(1), 0);
  ASSERT_EQ(m_->NextCode(), 5);
  std::uint32_t previous = 0;
  for (int i = 0; i < 5; ++i) {
    std::uint32_t label = 0;
    const std::vector<double> values = m_->Values(c, &label);
    ASSERT_EQ(m_->last, 0) << "stored scan " << i;
    EXPECT_GT(label, previous);
    previous = label;
    EXPECT_GT(values[128], 0.0);
  }
  m_->Values(c);
  EXPECT_LT(m_->last, 0);
  EXPECT_NE(m_->last, -8);
}

// A synchronised cycle's start: a device that answers it is busy (-5) is
// started again without waiting for the answer, whose late arrival the
// next exchange never takes for its own; other answers stand.
TEST_P(MeasureTest, SyncScanStartsWithoutWaitingWhenTheDeviceIsBusy) {
  Watchdog watchdog;
  constexpr int kBusy = 5;
  constexpr int kBadArgument = 1;
  struct Case {
    const char* name;
    int errorCode;  // the device's answer to the first start (0: it starts)
    int result;
    std::size_t starts;
    bool scan;
  };
  const Case cases[] = {{"busy", kBusy, 0, 2, true},
                        {"ready", 0, 0, 1, true},
                        {"refused", kBadArgument, -1, 1, false}};
  const hx::MeasConfig c = Range(0, 255, 1.0f);
  ASSERT_EQ(Prepare(c), 0);
  ASSERT_EQ(Measure(1), 0);  // the window of the scans
  ASSERT_EQ(m_->NextCode(), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(WaitFor([&] { return !m_->rig.model.Running(); }));
    m_->rig.model.ClearLog();
    if (k.errorCode != 0) {
      m_->rig.AddFault(frame::FaultKind::kErrorCode, hx::REC_START_MEAS, k.errorCode);
      // The device's error answer is taken at the end of the start's wait.
      SetTimings("hx2040.REC_START_MEAS=300");
    }
    EXPECT_EQ(Sink().StartSyncScan(Dev()), k.result);
    SetTimings();
    m_->rig.model.SetDigitalIn(0, 7);
    std::uint8_t value = 0;
    EXPECT_EQ(Dev().GetDigIn(0, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_START_MEAS), k.starts);
    if (k.scan) {
      EXPECT_EQ(m_->NextCode(), 0);
      m_->Values(c);
      EXPECT_EQ(m_->last, 0);
    } else {
      EXPECT_EQ(Dev().ExpectedUnsolicited(), hx::UNSOL_NONE);
    }
  }
  EXPECT_TRUE(m_->Queued().empty());
}

// A reader as fast as it can go during a fast endless run never sees two
// scans mixed: every scan is flat at a level given by its time label, so
// each read must be flat and match its label, and the saturation flags of
// each read all alike (every other scan is saturated).
TEST_P(MeasureTest, ReadsDuringAFastRunAreNeverTorn) {
  Watchdog watchdog(60);
  constexpr std::uint32_t kSaturated = 65535;
  constexpr std::uint32_t kScansToSee = 60;
  const auto level = [](std::uint32_t label) -> std::uint32_t {
    return label % 2 == 1 ? kSaturated : 2000 + 8 * (label % 4096);
  };
  m_->rig.model.SetFlatScans(level);
  m_->rig.model.waitForAck = false;
  m_->rig.model.scanPeriodMs = 1;
  hx::MeasConfig c = Range(0, 255, 1.0f);
  c.SaturationDetection = 1;
  ASSERT_EQ(Prepare(c), 0);
  ASSERT_EQ(Measure(hx::kEndlessScans), 0);
  ASSERT_EQ(m_->NextCode(), 0);
  const std::size_t range = c.StopPixel - c.StartPixel + 1;
  std::vector<double> values(range);
  std::vector<std::uint8_t> flags(range);
  std::uint32_t seen = 0, previous = 0;
  bool saturatedSeen = false, clearSeen = false;
  while (seen < kScansToSee) {
    std::uint32_t label = 0;
    ASSERT_EQ(Sink().GetScopeValues(Dev(), &label, values.data()), 0);
    const double expected = level(label) / kDivisor;
    for (std::size_t i = 0; i < range; ++i)
      ASSERT_EQ(values[i], expected) << "label " << label << " pixel " << i;
    ASSERT_EQ(Sink().GetSaturatedPixels(Dev(), flags.data()), 1);
    for (std::size_t i = 1; i < range; ++i) ASSERT_EQ(flags[i], flags[0]) << "pixel " << i;
    (flags[0] != 0 ? saturatedSeen : clearSeen) = true;
    if (label != previous) ++seen;
    previous = label;
  }
  EXPECT_TRUE(saturatedSeen);
  EXPECT_TRUE(clearSeen);
  EXPECT_EQ(Sink().StopMeasure(Dev()), 0);
}

// SaturationDetection 2: a scan that saturates on the strong line is
// followed by one second scan at the shorter time, and the window hears of
// the pair once.  The values are the first scan's (neither stretch is
// suspect: the second scan's sums move the way its time does), the last
// pixel, which no stretch covers, the second scan's; saturated pixels are
// flagged.
TEST_P(MeasureTest, SecondScanOfTheSaturationCorrection) {
  Watchdog watchdog;
  model::DeviceDescription d = Lamp();
  d.light.lineHeight = {100000, 80};  // saturates at any of these times
  m_.reset();
  m_ = std::make_unique<MeasureRig>(GetParam(), d);
  ASSERT_EQ(m_->BringUp(), 0);
  struct Case {
    float ms;
    std::uint32_t secondUs;
  };
  const Case cases[] = {{10.0f, 5000}, {1.1f, 2100}, {1.5f, 1100}};
  constexpr std::uint32_t kSaturated = 65535;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.ms);
    m_->rig.model.ClearLog();
    hx::MeasConfig c = Range(0, 255, k.ms);
    c.SaturationDetection = 2;
    ASSERT_EQ(Prepare(c), 0);
    ASSERT_EQ(Measure(1), 0);
    ASSERT_EQ(m_->NextCode(), 0);
    const std::vector<double> values = m_->Values(c);
    ASSERT_EQ(m_->last, 0);
    std::vector<std::uint8_t> flags(values.size());
    ASSERT_EQ(Sink().GetSaturatedPixels(Dev(), flags.data()), 1);
    ASSERT_EQ(m_->rig.CountCommands(hx::REC_START_SECOND_SCAN), 1u);
    const auto second = m_->rig.LastCommand(hx::REC_START_SECOND_SCAN);
    ASSERT_TRUE(second.has_value());
    const std::uint32_t us = (std::uint32_t{second->payload[0]} << 24) |
                             (std::uint32_t{second->payload[1]} << 16) |
                             (std::uint32_t{second->payload[2]} << 8) | second->payload[3];
    EXPECT_EQ(us, k.secondUs);
    std::size_t saturated = 0;
    for (std::uint16_t p = c.StartPixel; p <= c.StopPixel; ++p) {
      const bool last = p == c.StopPixel;
      const double sample = std::min<double>(
          kSaturated,
          std::round(model::ModelSample(d.light, p, last ? k.secondUs / 1000.0 : k.ms, true)));
      ASSERT_EQ(values[p - c.StartPixel], sample / kDivisor) << "pixel " << p;
      ASSERT_EQ(flags[p - c.StartPixel], sample == kSaturated ? 1 : 0) << "pixel " << p;
      saturated += sample == kSaturated ? 1 : 0;
    }
    EXPECT_GT(saturated, 0u);
    EXPECT_TRUE(WaitFor([&] { return !Sink().RunActive(); }));
    EXPECT_TRUE(m_->Queued().empty());
  }
}

// What the firmware version changes: only whether scans can be stored.
TEST_P(MeasureTest, FirmwareVersionDecidesStoreToRam) {
  Watchdog watchdog;
  struct Case {
    const char* name;
    std::uint32_t firmware;
    int result;
  };
  const Case cases[] = {
      {"0.19", 0x00130000, -115}, {"0.20", 0x00140000, 0}, {"1.0", 0x01000000, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    model::DeviceDescription d = Lamp();
    d.firmwareWord = k.firmware;
    m_.reset();
    m_ = std::make_unique<MeasureRig>(GetParam(), d);
    ASSERT_EQ(m_->BringUp(), 0);
    hx::MeasConfig c = Range(0, 255, 1.0f);
    const std::size_t sent = m_->rig.CountCommands(hx::REC_PREPARE_MEAS);
    EXPECT_EQ(Prepare(c), 0);  // every version measures
    c.StoreToRam = 2;
    EXPECT_EQ(Prepare(c), k.result);
    EXPECT_EQ(m_->rig.CountCommands(hx::REC_PREPARE_MEAS), sent + (k.result == 0 ? 2u : 1u));
    if (k.result != 0) continue;
    ASSERT_EQ(Measure(1), 0);
    EXPECT_EQ(m_->NextCode(), 2);
  }
}

// The integration time the device receives (sensor type 9 subtracts its
// read-out time) and the sample width a set-up asks for, against the model:
// the scans it sends are read, and their values are the light model's.
TEST_P(MeasureTest, IntegrationTimeAndSampleWidthReachTheDevice) {
  Watchdog watchdog;
  struct Case {
    const char* name;
    std::uint8_t sensorType;
    float ms;
    float deviceMs;  // what the device gets (to float precision)
    std::uint32_t averages;
    std::uint8_t triggerMode;
    std::uint8_t triggerSourceType;
    std::uint8_t kind;
  };
  const Case cases[] = {
      {"type 9 above its read-out time", 9, 2.17f, 2.17f - 2.167f, 1, 0, 0, hx::UNSOL_MEAS},
      {"type 9 below its read-out time", 9, 2.0f, 0.01f, 1, 0, 0, hx::UNSOL_MEAS},
      {"type 3 unchanged", 3, 2.0f, 2.0f, 1, 0, 0, hx::UNSOL_MEAS},
      {"averages", 3, 2.0f, 2.0f, 2, 0, 0, hx::UNSOL_MEAS_AVG},
      {"hardware trigger of source type 1", 3, 2.0f, 2.0f, 1, 1, 1, hx::UNSOL_MEAS_AVG},
      {"hardware trigger of source type 0", 3, 2.0f, 2.0f, 1, 1, 0, hx::UNSOL_MEAS},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    model::DeviceDescription d = Lamp();
    d.sensorType = k.sensorType;
    m_.reset();
    m_ = std::make_unique<MeasureRig>(GetParam(), d);
    ASSERT_EQ(m_->BringUp(), 0);
    hx::MeasConfig c = Range(10, 200, k.ms, k.averages);
    c.TriggerMode = k.triggerMode;
    c.TriggerSourceType = k.triggerSourceType;
    ASSERT_EQ(Prepare(c), 0);
    const auto prepared = m_->rig.model.Prepared();
    ASSERT_TRUE(prepared.has_value());
    EXPECT_NEAR(prepared->integrationMs, k.deviceMs, 1e-6);
    ASSERT_EQ(Measure(hx::kEndlessScans), 0);
    EXPECT_EQ(Dev().ExpectedUnsolicited(), k.kind);
    ASSERT_EQ(m_->NextCode(), 0);
    const std::vector<double> values = m_->Values(c);
    ASSERT_EQ(m_->last, 0);
    for (std::uint16_t p = c.StartPixel; p <= c.StopPixel; ++p) {
      const double sample =
          std::round(model::ModelSample(d.light, p, prepared->integrationMs, true));
      ASSERT_EQ(values[p - c.StartPixel], sample / kDivisor) << "pixel " << p;
    }
    EXPECT_EQ(Sink().StopMeasure(Dev()), 0);
  }
}

// The set-up checks, in order: each failure changes nothing and sends nothing.
TEST_P(MeasureTest, PrepareMeasureChecks) {
  Watchdog watchdog;
  struct Case {
    const char* name;
    std::function<void(hx::MeasConfig&)> edit;
    int expected;
  };
  const Case cases[] = {
      {"1000 x 3000 ms",
       [](hx::MeasConfig& c) {
         c.NrAverages = 1000;
         c.IntegrationTime = 3000;
       },
       0},
      {"1000000 x 3000 ms",
       [](hx::MeasConfig& c) {
         c.NrAverages = 1000000;
         c.IntegrationTime = 3000;
       },
       -12},
      {"second scan with averages",
       [](hx::MeasConfig& c) {
         c.SaturationDetection = 2;
         c.NrAverages = 2;
       },
       -110},
      {"store with averages",
       [](hx::MeasConfig& c) {
         c.StoreToRam = 5;
         c.NrAverages = 2;
       },
       -111},
      {"store with trigger source",
       [](hx::MeasConfig& c) {
         c.StoreToRam = 5;
         c.TriggerSource = 1;
       },
       -112},
      {"store with source type",
       [](hx::MeasConfig& c) {
         c.StoreToRam = 5;
         c.TriggerSourceType = 1;
       },
       -113},
      {"store with second scan",
       [](hx::MeasConfig& c) {
         c.StoreToRam = 5;
         c.SaturationDetection = 2;
       },
       -114},
      {"stop below start",
       [](hx::MeasConfig& c) {
         c.StartPixel = 20;
         c.StopPixel = 19;
       },
       -1},
      {"stop at the pixel count", [](hx::MeasConfig& c) { c.StopPixel = 256; }, -1},
      {"stop at the last pixel", [](hx::MeasConfig& c) { c.StopPixel = 255; }, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    hx::MeasConfig c = Range(0, 100, 1.0f);
    k.edit(c);
    const hx::MeasConfig before = Dev().CurrentMeasConfig();
    const std::size_t sent = m_->rig.CountCommands(hx::REC_PREPARE_MEAS);
    EXPECT_EQ(Prepare(c), k.expected);
    if (k.expected != 0) {
      EXPECT_EQ(m_->rig.CountCommands(hx::REC_PREPARE_MEAS), sent);
      const hx::MeasConfig after = Dev().CurrentMeasConfig();
      EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    }
  }
  EXPECT_EQ(Sink().PrepareMeasure(Dev(), nullptr), -1);
  Dev().Disconnect();
  hx::MeasConfig c = Range(0, 100, 1.0f);
  EXPECT_EQ(Prepare(c), -3);
}

// Without a usable configuration the ready device answers -3 until a
// corrected one; the table is the degree-4 polynomial in long double.
TEST_P(MeasureTest, WavelengthsAndAnUnusableConfiguration) {
  Watchdog watchdog;
  hx::DeviceConfig config{};
  std::uint32_t required = 0;
  ASSERT_EQ(Dev().GetParameter(hx::kDeviceConfigSize, &required, &config), 0);
  const hx::DeviceConfig good = config;
  config.NrPixels = 0;
  Dev().SetParameter(&config);
  std::vector<double> lambda(256);
  EXPECT_EQ(Sink().GetLambda(Dev(), lambda.data()), -3);
  EXPECT_EQ(Measure(1), -3);
  const hx::MeasConfig setup = Range(0, 100, 1.0f);
  EXPECT_EQ(Prepare(setup), -3);

  hx::DeviceConfig corrected = good;
  const float coefficients[5] = {350.0f, 0.25f, -1.5e-5f, 3.0e-9f, -2.0e-12f};
  for (int i = 0; i < 5; ++i) corrected.WavelengthCoefficients[i] = coefficients[i];
  ASSERT_EQ(Dev().SetParameter(&corrected), 0);
  ASSERT_EQ(Sink().GetLambda(Dev(), lambda.data()), 0);
  for (int i = 0; i < 256; ++i) {
    const long double x = i;
    const long double c0 = coefficients[0], c1 = coefficients[1], c2 = coefficients[2],
                      c3 = coefficients[3], c4 = coefficients[4];
    const long double expected = c1 * x + c0 + c2 * x * x + c3 * x * x * x + c4 * x * x * x * x;
    ASSERT_EQ(lambda[i], static_cast<double>(expected)) << "pixel " << i;
  }
  ASSERT_EQ(Prepare(setup), 0);
  ASSERT_EQ(Measure(1), 0);
  EXPECT_EQ(m_->NextCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, MeasureTest,
                         ::testing::Values(Transport::kPty, Transport::kUsb), TransportName);

}  // namespace
}  // namespace hx2040_test
