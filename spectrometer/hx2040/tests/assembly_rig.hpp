// The scan assembly as the device engine drives it, with no thread, port or
// clock: the bytes of the line go through the real parser of the wire
// (serial or USB), answers to the answer list (their loss counts as the
// device keeps them), unsolicited messages to the scan list, and the
// measurement side's loop runs the assembly's actions on that list with a
// time that the test advances.  The run's bookkeeping is the measurement
// side's: a count of scans, failures in a row ending the run at three, one
// restart pending at a time (its steps are the test's to take).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "simulators/hx2040/scan_pieces.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/engine/scan_assembly.hpp"
#include "spectrometer/hx2040/engine/unsolicited.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"
#include "spectrometer/link/serial_frame.hpp"
#include "spectrometer/link/serial_parser.hpp"
#include "spectrometer/link/usb_frame.hpp"

namespace spectrometer::hx2040::testing {

enum class Wire : std::uint8_t { kSerial, kUsb };

// A parser of the libraries' form that writes no log lines.
struct SilentLog {
  template <class... Args>
  static void DebugLog(Args&&...) noexcept {}
};

// The bytes of a flat scan of 16-bit samples: every sample `level`.
inline std::vector<std::uint8_t> FlatScan(std::uint32_t label, std::uint32_t pixels,
                                          std::uint16_t level) {
  std::vector<std::uint8_t> bytes{0xB0,
                                  0,
                                  static_cast<std::uint8_t>(label >> 24),
                                  static_cast<std::uint8_t>(label >> 16),
                                  static_cast<std::uint8_t>(label >> 8),
                                  static_cast<std::uint8_t>(label)};
  for (std::uint32_t i = 0; i < pixels; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(level >> 8));
    bytes.push_back(static_cast<std::uint8_t>(level));
  }
  return bytes;
}

// `scan` cut into `count` pieces as the device model cuts it (`equal`:
// pieces of one size).
inline std::vector<std::vector<std::uint8_t>> DevicePieces(const std::vector<std::uint8_t>& scan,
                                                           std::size_t count, bool equal = false) {
  constexpr std::size_t kHeader = 6;
  return simulators::hx2040::CutIntoPieces(scan, kHeader, count, equal);
}

class AssemblyRig {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::uint8_t kScanId = 0xB0;  // a scan of 16-bit samples
  static constexpr int kMaxFailuresInRow = 3;
  static constexpr std::uint64_t kQuietMs = 100;      // the restart's wait for a quiet line
  static constexpr std::uint64_t kUsbSilenceMs = 50;  // the USB receiver's wait inside a frame

  // What the run posted: 0 with the scan's label and samples, or a refusal.
  struct Outcome {
    int code = 0;
    std::uint32_t label = 0;
    std::vector<std::uint32_t> samples;
    bool afterRun = false;  // posted when the run had ended
  };

  AssemblyRig(Wire wire, std::uint32_t pixels)
      : wire_(wire),
        pixels_(pixels),
        serial_([this](std::unique_ptr<link::RecMessageBuf> m, std::uint8_t type) {
          Came(std::move(m), type);
        }),
        usb_([this](std::unique_ptr<link::RecMessageBuf> m, std::uint8_t type) {
          Came(std::move(m), type);
        }) {}

  // --- the line ---------------------------------------------------------
  // One frame of `type` (0x20 an answer, 0x21 unsolicited) as the device
  // sends it on the wire.
  Bytes Frame(std::uint8_t type, std::span<const std::uint8_t> payload) const {
    if (wire_ == Wire::kSerial)
      return link::serial_frame::Build<link::Hx2040Form>(payload, type, sequence_, 1);
    Bytes frame{type, 0, static_cast<std::uint8_t>(payload.size() & 0xFF),
                static_cast<std::uint8_t>(payload.size() >> 8)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) frame.push_back(0);
    return frame;
  }
  // Bytes arriving; a scan message wakes the device thread.
  void Line(std::span<const std::uint8_t> bytes) {
    lastBytes_ = now_;
    if (wire_ == Wire::kSerial) {
      serial_.Feed(bytes);
    } else {
      usb_.Feed(bytes);
    }
    if (arrived_) {
      arrived_ = false;
      Wake();
    }
  }
  // An error report (id 0xB5, a device code) in place of a scan.
  void ErrorReport() {
    const Bytes report{kUnsolErrorReportId, 0, 0, 3};
    const Bytes frame = Frame(link::kFrameUnsolicited, report);
    Line(frame);
  }
  // The line falls silent (the USB read's time-out; nothing on a serial line).
  // The line falls silent: on USB the receiver's read times out, which it
  // does only inside a frame (outside one it waits for bytes without a
  // bound); nothing on a serial line.
  void Silence() {
    if (wire_ == Wire::kUsb && usb_.InsideFrame()) usb_.Silence();
    if (arrived_) {
      arrived_ = false;
      Wake();
    }
  }
  // An answer frame (a command's, the stop's, the start's).
  void Answer() {
    const Bytes answer{0x81, 0, 0, 0};
    const Bytes frame = Frame(link::kFrameCommand, answer);
    Line(frame);
  }
  // Time passes; the device thread wakes when it was asked to, and on USB
  // the receiver sees a silence once no byte came for kUsbSilenceMs inside
  // a frame.
  void Advance(std::uint64_t ms) {
    const std::uint64_t until = now_ + ms;
    for (;;) {
      const std::uint64_t silenceAt =
          wire_ == Wire::kUsb && usb_.InsideFrame() ? lastBytes_ + kUsbSilenceMs : UINT64_MAX;
      const std::uint64_t recallAt = recall_ != 0 ? recall_ : UINT64_MAX;
      const std::uint64_t next = std::min(silenceAt, recallAt);
      if (next > until) break;
      now_ = std::max(now_, next);
      if (next == silenceAt) {
        Silence();
      } else {
        recall_ = 0;
        Wake();
      }
    }
    now_ = until;
  }

  // --- the host -----------------------------------------------------------
  // A caller's start of `count` scans (0: until stopped); its answer is the
  // test's to send.
  void Start(std::int32_t count) {
    Take();
    Used(list_.size());
    list_.clear();
    assembly_.CallerStart(responses_.losses, PortLosses());
    recall_ = 0;
    remaining_ = count;
    runActive_ = true;
    failuresInRow_ = 0;
    restartPending_ = false;
    Wake();  // the device thread looks at the line from the start on
  }
  // The restart's stop was answered: the answer frame comes now.
  void StopAnswered() {
    Answer();
    atStop_ = responses_.losses;
  }
  // The restart's wait after its stop ended: `over` when everything of the
  // scans begun before it came or the line stayed quiet.
  void Awaited(bool over) {
    Take();
    Pump();
    assembly_.EarlierScanAwaited(over, atStop_);
  }
  // The restart's wait as the engine runs it: the line quiet for the bound.
  void AwaitQuiet() {
    Advance(kQuietMs + 10);
    Awaited(true);
  }
  // The restart sends its start (settling what came before it).
  void RestartStart() {
    restartPending_ = false;
    Take();
    if (runActive_) Pump();
    const ScanAssembly::Action action = assembly_.RestartStarting(View(), responses_.losses);
    if (action.act == ScanAssembly::Act::kDrop) {
      list_.clear();
      recall_ = 0;
    }
  }
  // The restart's start was answered: its answer frame, then the list; once
  // the restart is over the device thread looks at the line again.
  void StartAnswered() {
    Answer();
    Take();
    if (assembly_.StartAnswered(responses_.losses) && runActive_) Pump();
    if (runActive_) Wake();
  }
  // The whole restart with nothing more of the device between its steps.
  void Restart() {
    StopAnswered();
    AwaitQuiet();
    RestartStart();
    StartAnswered();
  }

  // --- what happened ----------------------------------------------------
  const std::vector<Outcome>& Outcomes() const noexcept { return outcomes_; }
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Outcome& o : outcomes_) codes.push_back(o.code);
    return codes;
  }
  bool RunActive() const noexcept { return runActive_; }
  // The caller stops the run.
  void Stop() {
    runActive_ = false;
    restartPending_ = false;
  }
  // The scans still outstanding (a counted run; 0 or less: until stopped).
  std::int32_t Remaining() const noexcept { return remaining_; }
  bool RestartPending() const noexcept { return restartPending_; }
  ScanAssembly::Phase Phase() const noexcept { return assembly_.CurrentPhase(); }
  std::uint64_t Now() const noexcept { return now_; }
  std::size_t Kept() const noexcept { return list_.size(); }
  link::LossCount PortLosses() const {
    return wire_ == Wire::kSerial ? serial_.Losses() : usb_.Losses();
  }
  // When the last bytes came of a frame of which no message came, nothing
  // begun after it (serial: held without its end; USB: cut in its length).
  std::uint64_t UnfinishedSince() const {
    const bool unfinished =
        wire_ == Wire::kSerial ? serial_.UnfinishedFrame() : usb_.UnfinishedFrame();
    return unfinished ? lastBytes_ : 0;
  }

 private:
  void Came(std::unique_ptr<link::RecMessageBuf> message, std::uint8_t type) {
    if (!message || message->Length() == 0) return;  // the queues drop an empty one
    if (type == link::kFrameUnsolicited) {
      queue_.push_back(std::move(message));
      arrived_ = true;
      return;
    }
    // Any other type goes to the answers, whose loss count the device keeps.
    const link::LossCount now = message->Losses();
    const link::LossCount before = responses_.losses;
    if (!CountsOnFrom(before, now)) return;
    const bool more = link::Between(before, now).UnsolicitedBytesLost();
    responses_.losses = now;
    if (more) {
      responses_.changedMs = now_;
      arrived_ = true;  // a grown count wakes the device thread
    }
  }
  // The messages the port queued go to the list.
  void Take() {
    if (queue_.empty()) return;
    for (auto& m : queue_) list_.push_back(std::move(m));
    queue_.clear();
    lastPiece_ = now_;
  }
  std::vector<const link::Message*> View() const {
    std::vector<const link::Message*> view;
    for (const auto& m : list_) view.push_back(m.get());
    return view;
  }
  void Used(std::size_t count) {
    const std::vector<const link::Message*> view = View();
    assembly_.Used(std::span<const link::Message* const>(view).first(count));
    list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(count));
  }
  // The device thread's wake-up.
  void Wake() {
    Take();
    if (!runActive_) {
      list_.clear();  // no run: unexpected data, dropped
      return;
    }
    Pump();
    if (list_.empty() && runActive_) {
      const ScanAssembly::Action action = assembly_.LookedAtLine(
          now_, PortLosses(), UnfinishedSince(), responses_, restartPending_);
      if (action.act == ScanAssembly::Act::kWait) {
        recall_ = action.at;
      } else if (action.act == ScanAssembly::Act::kRefuse) {
        Failed(action.result);
      }
    }
  }
  // The measurement side's loop over the list.
  void Pump() {
    recall_ = 0;
    if (assembly_.Arrived(!list_.empty()).act == ScanAssembly::Act::kWait) return;
    while (!list_.empty() && runActive_) {
      const ScanAssembly::Action head = assembly_.Head(list_.front().get(), kScanId);
      if (head.act == ScanAssembly::Act::kDrop) {
        list_.erase(list_.begin());
        continue;
      }
      const std::vector<const link::Message*> view = View();
      const Scan scan = ReadScan(view, kScanId, SampleWidth::k16Bit, pixels_, head.start);
      const ScanAssembly::Action action =
          assembly_.ScanRead(scan, view, {now_, lastPiece_}, PortLosses());
      if (action.act == ScanAssembly::Act::kWait) {
        recall_ = action.at;
        return;
      }
      list_.erase(list_.begin(), list_.begin() + static_cast<std::ptrdiff_t>(action.messages));
      if (action.act == ScanAssembly::Act::kRefuse) {
        Failed(action.result);
      } else if (action.act == ScanAssembly::Act::kDeliver) {
        outcomes_.push_back({0, scan.timeLabel, scan.samples});
        failuresInRow_ = 0;
        if (remaining_ > 0 && --remaining_ == 0) runActive_ = false;
      }
    }
    if (!runActive_) {
      Used(list_.size());
      list_.clear();
    }
  }
  void Failed(int code) {
    outcomes_.push_back({code, 0, {}, !runActive_});
    if (!runActive_) return;
    if (++failuresInRow_ >= kMaxFailuresInRow) runActive_ = false;
    restartPending_ = true;
  }

  Wire wire_;
  std::uint32_t pixels_;
  std::uint8_t sequence_ = 1;
  link::SerialParser<link::Hx2040Form, SilentLog> serial_;
  link::UsbParser<link::Hx2040Form, SilentLog> usb_;
  std::vector<std::unique_ptr<link::RecMessageBuf>> queue_;  // the port's unsolicited queue
  std::vector<std::unique_ptr<link::RecMessageBuf>> list_;   // the device's scan list
  bool arrived_ = false;
  ScanAssembly assembly_;
  ScanAssembly::Counted responses_;
  link::LossCount atStop_;
  std::uint64_t now_ = 1000;
  std::uint64_t lastPiece_ = 0;
  std::uint64_t lastBytes_ = 0;  // when bytes last came on the line
  std::uint64_t recall_ = 0;
  std::int32_t remaining_ = 0;
  bool runActive_ = false;
  bool restartPending_ = false;
  int failuresInRow_ = 0;
  std::vector<Outcome> outcomes_;
};

}  // namespace spectrometer::hx2040::testing
