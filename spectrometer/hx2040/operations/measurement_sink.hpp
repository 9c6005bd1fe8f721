// The measurement side of one HX2040 device: its measurement buffer and
// wavelength table, the run of scans (how many remain, the window told of
// each, the restarts after failed scans, the second scan of the saturation
// correction) and the measurement operations the exports call.
//
// Threads and locks:
// - the operations run on the callers' threads under the device's API lock;
// - scans and the end of a store-to-RAM run are handled on the device
//   thread (unsolicited lock), which never takes the API lock, and on the
//   worker while a restart waits for a scan begun before it or starts;
// - restarts and second scans run on the device's one worker, under the
//   API lock, so a caller's StopMeasure and a restart never interleave;
// - the buffer has one lock of its own (MeasurementBuffer), held by scan
//   processing, every copy-out and every replacement;
// - the run's figures are atomics; the pending deferred action is kept
//   under a small lock of its own.
//
// Which messages make a scan, what is left of a refused one and when a
// scan is refused are the ScanAssembly's (engine/scan_assembly.hpp): the
// sink feeds it the messages, the loss counts and the times, under the
// device's unsolicited lock, on the device thread and on the worker's
// restart alike, and does what it answers (hands a complete scan to the
// buffer, refuses one, drops a message, looks again later).  The sink keeps
// the run: its count, its window, the restarts, the three-failures rule and
// the synchronised cycles.  The restart's stop, its wait for what may still
// come of a scan begun before it (or for a quiet line), and its start are
// told to the assembly as they happen; a scan still in pieces at the
// restart's start is dropped, never completed by the new run.
//
// A run ends (no more scans are taken, nothing is restarted) when its last
// counted scan is processed, a store-to-RAM run reports its end, the caller
// stops it, the link is lost (one -8 to the window), the buffers are
// dropped (disconnect, new configuration) or kMaxConsecutiveFailures scans
// in a row failed (the device is then stopped).  The restart after a failed
// scan starts the scans still outstanding when it starts: a counted run
// whose last scans came meanwhile is over and is not started again; a run
// started endless (0 or a count read as negative) restarts endless.
//
// A synchronised run (the manager runs synchronised measurement when it
// starts) takes one scan per cycle and goes on with the cycles the manager
// starts: its first scan does not end it, and a failed scan in any cycle
// restarts it through the manager's bookkeeping.  Its window hears of a
// lost link or dropped buffers while the device's scan of a cycle is
// awaited or further cycles follow.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/window.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/engine/scan_assembly.hpp"
#include "spectrometer/hx2040/measure/measurement_buffer.hpp"
#include "spectrometer/hx2040/measure/sync_control.hpp"

namespace spectrometer::hx2040 {

// Scans that may fail in a row before the run is given up.
inline constexpr int kMaxConsecutiveFailures = 3;

// Scans asked for by 65535: not counted down, until stopped.
inline constexpr std::uint16_t kEndlessScans = 65535;

class MeasurementSink final : public ScanSink {
 public:
  // `sync`: the device manager's side of synchronised measurements (null:
  // never synchronised); it must outlive the sink.
  explicit MeasurementSink(SyncControl* sync = nullptr);

  // --- ScanSink ---------------------------------------------------------
  void OnUnsolicited(Device& device, std::uint8_t kind, MessageList& messages) override;
  int BuildForConfig(Device& device) override;
  void DropBuffers(Device& device) noexcept override;
  void RunDeferred(Device& device, DeferredMode mode, std::uint32_t value) override;
  void OnLinkLost(Device& device) noexcept override;

  // --- operations (caller's thread) --------------------------------------
  // Checks `config` (first failure: -1 null, -12, -110 .. -115, -3 not ready
  // or without a usable configuration, -1 pixel range), then makes it the
  // current set-up with a new buffer and sends it: 0 or the exchange's code.
  int PrepareMeasure(Device& device, const MeasConfig* config);
  // Starts a run of `count` scans (65535 or 0: until stopped) whose
  // messages go to `window`: 0, -3, -1 without a buffer, or the start's code.
  int Measure(Device& device, platform::WindowId window, std::uint16_t count);
  // Sends the start of `count` scans (as int16) for the current set-up.
  int StartMeasurement(Device& device, std::int32_t count);
  // Sends the start of `count` scans (as int16) without waiting for the
  // device's answer (a command of the device may still be running): 0, -3,
  // or -16 when the send fails.  The answer is dropped when it comes.
  int StartScanNoWait(Device& device, std::int32_t count);
  // One scan of a synchronised cycle: the ordinary start, and when the
  // device answers that it is busy (-5) the start without waiting.
  int StartSyncScan(Device& device);
  // Ends the run and stops the device.
  int StopMeasure(Device& device);
  // The saturation correction's second scan at `microseconds`.
  int StartSecondScan(Device& device, std::uint32_t microseconds);
  // The latest processed scan (acknowledged to the device first), or with
  // store-to-RAM the next stored scan: 0, or -8 without one, or a code.
  int GetScopeValues(Device& device, std::uint32_t* timeLabel, double* values);
  // The next stored scan of a store-to-RAM run; with the API lock held.
  int ReadStoredScan(Device& device, std::uint32_t* timeLabel, double* values);
  int GetLambda(Device& device, double* out);
  int GetSaturatedPixels(Device& device, std::uint8_t* out);
  int GetDarkPixelData(Device& device, double* out);
  // The scan-done flag (1 or 0), cleared by the read.
  int PollScan() noexcept { return scanDone_.exchange(false) ? 1 : 0; }

  // --- state, for the manager and the tests -------------------------------
  int LastResult() const noexcept { return lastResult_.load(); }
  std::uint32_t TimeLabel() const noexcept { return timeLabel_.load(); }
  bool RunActive() const noexcept { return runActive_.load(); }
  std::int32_t RemainingScans() const noexcept { return remaining_.load(); }
  const MeasurementBuffer& Buffer() const noexcept { return buffer_; }

 private:
  // A deferred action waiting on the worker, at most one of each kind.
  struct Pending {
    bool restart = false;     // restart (or, giving up, stop) the run
    bool giveUp = false;      // stop the device instead of restarting
    bool secondScan = false;  // the second scan of the saturation correction
    std::uint64_t run = 0;    // the run the action belongs to
  };

  // What handling the scan at the head of the list did.
  enum class ScanOutcome {
    kTaken,    // complete and handled, its messages taken from the list
    kKept,     // awaits further pieces: the list is kept as it is
    kRefused,  // refused (the window heard it), its messages taken from the list
  };
  void HandleMeas(Device& device, std::uint8_t kind, MessageList& messages);
  // Handles the scan whose first message heads `messages`.  After a taken
  // or refused scan, what follows in the list is the next scan or the rest
  // of the refused one.
  ScanOutcome HandleOneScan(Device& device, std::uint8_t kind, MessageList& messages,
                            const ScanStart& start);
  // With every unsolicited message used (device thread): a scan the link
  // lost whole while a run goes on, whose loss only a response or the
  // port's own count showed, is refused (-8, then the restart) once
  // timing::kScanPieceWait has passed with no message of it or after it;
  // else it is looked at again then (and while a run waits, every 500 ms).
  void RefuseScanLostWhole(Device& device);
  // The id of an unsolicited scan of `kind`.
  static std::uint8_t ScanIdOf(std::uint8_t kind) noexcept;
  void HandleStoreToRam(Device& device, MessageList& messages);
  void ScanFailed(Device& device, int result);
  // Ends the current run; true when it was still going on (for a
  // synchronised run: its scan awaited, or further cycles to follow).
  bool EndRun(Device& device) noexcept;
  // Whether the manager's synchronised cycles go on.
  bool CyclesGoOn() noexcept;
  void Restart(Device& device, std::uint32_t scans);
  void SecondScan(Device& device, std::uint32_t microseconds);
  // What a scan takes from the device when it is processed.
  static ScanScaling ScalingOf(const Device& device) noexcept;
  // Who starts scans: a caller (or the manager's synchronised cycle), or the
  // restart after a failed scan.
  enum class Starter : std::uint8_t {
    kCaller,   // the pieces of a scan begun before the start are forgotten
    kRestart,  // they are settled (SettleBeforeRestart)
  };
  int StartScans(Device& device, std::int32_t count, Starter starter);
  // Before a start: the pieces of a scan begun before it are no part of
  // the scans it brings; the restart settles them.
  void ForgetPieces(Device& device, Starter starter);
  // Before the restart's start (unsolicited lock held): the complete scans
  // received are handled; a scan still in pieces is dropped, what may
  // still come of it goes as its leftovers.
  void SettleBeforeRestart(Device& device, MessageList& messages);
  // After the restart's stop (worker, API lock held): waits until what may
  // still come of a scan begun before it has come or the line has stayed
  // quiet long enough for it (the device dropped it at the stop), at most
  // timing::kScanPieceWait; true when so, false when the wait ran out.
  bool AwaitEarlierScan(Device& device);
  // The list's first `count` messages are used.
  void Use(MessageList& messages, std::size_t count);
  // One exchange of a command without payload, as the command table has it.
  int SendPlain(Device& device, std::uint8_t code);

  SyncControl& sync_;
  MeasurementBuffer buffer_;
  std::vector<double> wavelengths_;  // under the API lock

  std::atomic<bool> runActive_{false};
  std::atomic<bool> syncRun_{false};        // the current run is synchronised
  std::atomic<bool> scanAwaited_{false};    // a scan was started and has not come yet
  std::atomic<std::uint64_t> run_{0};       // raised by every Measure
  std::atomic<std::int32_t> remaining_{0};  // -1 or 0: not counted down
  std::atomic<bool> countedRun_{false};     // the run was started counted down
  std::atomic<int> consecutiveFailures_{0};
  std::atomic<int> lastResult_{0};
  std::atomic<std::uint32_t> timeLabel_{0};
  std::atomic<bool> scanDone_{false};
  // The scan assembly, under the device's unsolicited lock.
  ScanAssembly assembly_;
  // The restart's start through the manager's synchronised start: it
  // settles the pieces received so far (SettleBeforeRestart) rather than
  // forgetting them.
  std::atomic<bool> syncRestartStarting_{false};
  // A restart runs on the worker (from its action taken to its end); set
  // under pendingLock_ as pending_.restart is cleared.
  std::atomic<bool> restartRunning_{false};

  std::mutex pendingLock_;
  Pending pending_;
};

// The measurement side of `device`, or null when it has none.
MeasurementSink* MeasurementOf(Device& device) noexcept;

}  // namespace spectrometer::hx2040
