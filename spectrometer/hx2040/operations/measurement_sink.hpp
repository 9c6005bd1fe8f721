// The measurement side of one HX2040 device: its measurement buffer and
// wavelength table, the run of scans (how many remain, the window told of
// each, the restarts after failed scans, the second scan of the saturation
// correction) and the measurement operations the exports call.
//
// Threads and locks:
// - the operations run on the callers' threads under the device's API lock;
// - scans and the end of a store-to-RAM run are handled on the device
//   thread (unsolicited lock), which never takes the API lock;
// - restarts and second scans run on the device's one worker, under the
//   API lock, so a caller's StopMeasure and a restart never interleave;
// - the buffer has one lock of its own (MeasurementBuffer), held by scan
//   processing, every copy-out and every replacement;
// - the run's figures are atomics; the pending deferred action is kept
//   under a small lock of its own.
//
// A scan that arrives in several messages is collected over as many
// wake-ups of the device thread as its pieces need (the messages after its
// first continue it) and handled once, complete.  A scan is refused as a
// short one (-8) at once when a piece cannot be its own: a continuation
// longer than what the scan still misses (read again as the next scan's
// first message), a loss the link saw between its pieces (whatever list
// the message it marked went to) or in one of them; and once
// timing::kScanPieceWait has passed since its last piece when its pieces
// stop coming.  What is still to come of a refused scan goes with its
// refusal: messages up to the bytes the scan can still have are dropped
// rather than refused again, those with the scan id too where every loss
// of it was sized (a piece may begin with a sample byte equal to the id);
// a loss of unknown size inside the rest ends it there.  The caller's start
// forgets the pieces of a scan begun before it; the restart after a failed
// scan hands on the complete scans that came before its start and drops a
// scan still in pieces then (its leftovers after the start go without a
// refusal).  Between its stop and its start the restart awaits what is
// still to come of a scan begun before the stop, or a quiet line: a device
// that dropped that scan at the stop never has its next run's pieces taken
// for it, nor what the link lost of them: only losses counted up to the
// start's answer are that scan's (the new run's first messages wait for the
// answer).  A scan refused because its pieces stopped coming (a device
// that awaits the acknowledgement sends nothing more) owns what the link
// lost after its last piece up to the device's answer to the restart's
// stop, where nothing else came in between and the line stayed quiet: the
// link counts a loss only on the next message it delivers, and the next
// run's first scan is not taken for the piece of one whose head was lost.
// A scan whose head (with the id) came within a bound of what an
// earlier scan may still send is refused where a continuation with the id
// begins inside that bound: it may be that earlier scan's piece followed by
// the next scan's head.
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
  // While it lives, starts of scans settle the pieces received so far
  // (SettleBeforeRestart) rather than forgetting them.
  class KeptPieces {
   public:
    explicit KeptPieces(std::atomic<bool>& flag) noexcept : flag_(flag) { flag_.store(true); }
    ~KeptPieces() { flag_.store(false); }
    KeptPieces(const KeptPieces&) = delete;
    KeptPieces& operator=(const KeptPieces&) = delete;

   private:
    std::atomic<bool>& flag_;
  };

  void HandleMeas(Device& device, std::uint8_t kind, MessageList& messages);
  // Handles the scan whose first message heads `messages`.  After a taken
  // or refused scan, what follows in the list is the next scan or the rest
  // of the refused one.
  ScanOutcome HandleOneScan(Device& device, std::uint8_t kind, MessageList& messages);
  // Drops the list's first message when it is a piece of the last refused
  // or abandoned scan (within the bytes that scan can still have); true
  // when it did.
  bool DropRestOfRefusedScan(Device& device, std::uint8_t kind, MessageList& messages);
  // With every unsolicited message used (device thread): a scan the link
  // lost whole while a run goes on, whose loss only a response or the
  // port's own count showed, is refused (-8, then the restart) once
  // timing::kScanPieceWait has passed with no message of it or after it;
  // else it is looked at again then (and while a run waits, every 500 ms).
  void RefuseScanLostWhole(Device& device);
  // Whether `later` is a count of the same port taken at or after `earlier`.
  static bool CountsOnFrom(const link::LossCount& earlier, const link::LossCount& later) noexcept;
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
  // Before a start: the pieces of a scan begun before it are no part of
  // the scans it brings (the restart settles them, see KeptPieces).
  void ForgetPieces(Device& device);
  // Before the restart's start (unsolicited lock held): the complete scans
  // received are handled; a scan still in pieces is dropped, what may
  // still come of it goes as its leftovers.
  void SettleBeforeRestart(Device& device, MessageList& messages);
  // After the restart's stop (worker, API lock held): waits until what may
  // still come of a scan begun before it has come or the line has stayed
  // quiet long enough for it (the device dropped it at the stop), at most
  // timing::kScanPieceWait; true when so, false when the wait ran out.
  bool AwaitEarlierScan(Device& device);
  // After the restart's stop and the wait for a quiet line: where a scan
  // was refused when its pieces stopped and nothing came since, what the
  // link lost up to the stop's answer (`atStop`), when sized and no more
  // than that scan missed, was that scan's, not the next run's.
  void ChargeLossesBeforeStop(Device& device, const link::LossCount& atStop);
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
  // What may still come of a refused scan, or of one dropped at a restart.
  struct Rest {
    enum class Kind : std::uint8_t {
      kNone,
      kExact,  // the scan's rest itself: messages with the scan id within it are its own
      kBound,  // at most this much: a message with the scan id is the next scan
      // Dropped by the device at a stop: no message is its own, but bytes
      // of it the link counted lost before the next start (a cut frame's
      // tail) are.
      kLossesOnly,
    };
    Kind kind = Kind::kNone;
    std::size_t bytes = 0;
    link::LossCount from;  // the link's losses the rest is counted from
    // kLossesOnly: the link's losses on the start's answer (before it: on
    // the last message before the start); what it counts lost after them
    // is of the scans that start brings.
    link::LossCount until;
  };
  // Under the device's unsolicited lock.
  Rest rest_;
  link::LossCount seen_;                 // the loss count of the last message used
  bool headMayBeLost_ = false;           // a rest ended by a message without the scan id
  std::size_t earlierRestBound_ = 0;     // a bound rest ended by a message with the scan id
  bool sinceUnknown_ = false;            // a start forgot what came before: seen_ is stale
  std::size_t keptMissing_ = 0;          // bytes the scan kept in pieces still misses
  std::atomic<bool> restarting_{false};  // a restart's start keeps the pieces
  // A restart runs on the worker (from its action taken to its end).
  std::atomic<bool> restartRunning_{false};
  // The port's own loss count as last looked at, and when it last showed
  // more unsolicited bytes lost (device thread): a scan lost whole while
  // nothing at all comes after it shows only there.
  link::LossCount portLosses_;
  std::uint64_t portLossesChangedMs_ = 0;
  // A kLossesOnly rest awaits the restart's start answer: until then the
  // messages wait in the list (the worker handles them once it is in).
  bool awaitingStartAnswer_ = false;
  // On the worker: the restart saw the end of every scan begun before its
  // stop, so nothing of them comes after its start.
  bool earlierScansOver_ = false;
  // A scan refused when its pieces stopped coming, while nothing has come
  // since (under the unsolicited lock): bytes the link counts lost after
  // its last piece may be its missing ones, which is only known where the
  // device answered the restart's stop before any other message came.
  struct PiecesStopped {
    std::size_t missing = 0;
    link::LossCount from;  // the loss count on its last piece
  };
  std::optional<PiecesStopped> piecesStopped_;

  std::mutex pendingLock_;
  Pending pending_;
};

// The measurement side of `device`, or null when it has none.
MeasurementSink* MeasurementOf(Device& device) noexcept;

}  // namespace spectrometer::hx2040
