// The assembly of unsolicited scans out of the messages of one port: which
// messages make a scan, which are what is left of a refused one, and when a
// scan is refused.  ReadScan reads one scan's bytes; what a loss before a
// message means, what may still come of a refused scan, how long pieces
// are waited for and what a restart of the run does to all of it are
// decided here, each in one place.
//
// The evidence of the line it rests on:
// - a frame's size (a message's length, against what a scan still misses);
// - the port's loss counts every message carries (LossCount): sized losses
//   with the unsolicited bytes they lost, unsized losses (what was lost is
//   unknown), counted per port over its life, so a loss whose frame went to
//   the response list still shows on the next message of the scan list;
// - the scan id at byte 0 (which a continuation may also begin with: a
//   sample whose high byte equals it), and the time label at bytes 2-5: a
//   first message that comes again whole starts its scan again (ReadScan),
//   and a whole scan with the label of the scan delivered last is that
//   scan sent twice;
// - the order of messages (the device sends a scan's pieces in order, a
//   scan's first message before any of its pieces, and a start's scans
//   after its answer).
//
// Phases (Phase) and events; "rest" is what may still come of a refused or
// dropped scan, "head" the list's first message:
//
//   phase            event                          -> phase            action
//   ---------------  -----------------------------  ------------------  -----------------
//   kPiecesStopped   Head, exactly the bytes the    kBetweenScans       kRead (those losses
//                    scan missed lost before it                          were its missing
//                    (sized)                                             pieces)
//   kPiecesStopped   Head after an unsized loss,    kOutOfStep          kDrop 1
//                    the refusal's restart ahead
//   kPiecesStopped   Head, other losses before it   kBetweenScans       kRead
//   kRestDroppedAt-  Arrived                        (same)              kWait (messages stay
//     Stop                                                               until StartAnswered)
//   kBetweenScans    Head                           (same)              kRead (ScanStart)
//   kRestExact       Head fits the rest (with or    (same, rest less    kDrop 1
//                    without the id)                 its length; at 0:
//                                                    kBetweenScans)
//   kRestBound       Head fits, no id               (as kRestExact)     kDrop 1
//   kRestExact/      Head too long, or with the id  kBetweenScans       kRead (head may be
//     kRestBound     in a bound, or a loss since                         lost: without the
//                    the rest beyond it / unsized                        id; with the id in
//                                                                        a bound: earlier
//                                                                        bound)
//   kRestLosses-     Head                           kBetweenScans       kRead (the losses
//     Only                                                               up to the start's
//                                                                        answer were before
//                                                                        the new run)
//   kBetweenScans/   ScanRead, complete             kBetweenScans       kDeliver n (kDrop n:
//                                                                        the label of the
//                                                                        scan delivered last)
//     kCollecting    ScanRead, pieces missing,      kCollecting         kWait last piece +
//                    wait not over                                       scanPieceWait
//                    ScanRead, refused with a rest  kRestExact /        kRefuse -8, n
//                                                   kRestBound
//                    ScanRead, refused, no rest     kBetweenScans       kRefuse -8/-16, n
//                    ScanRead, pieces stopped       kPiecesStopped      kRefuse -8, n
//   kBetweenScans,   LookedAtLine, no loss shown    (same)              kWait now + 500 ms
//     a rest phase   LookedAtLine, loss beyond any  kBetweenScans       kRefuse -8 (lost
//                    rest, scanPieceWait passed                          whole), else kWait
//   any              LookedAtLine, no loss shown,   kOutOfStep          kRefuse -8 (lost
//                    a frame unfinished and quiet                        whole), else kWait
//                    for scanPieceWait, no restart
//                    ahead
//   any              CallerStart                    kBetweenScans       (the list is dropped)
//   kPiecesStopped   EarlierScanAwaited             kBetweenScans       (losses up to the
//                                                                        stop's answer are
//                                                                        the refused scan's
//                                                                        where the line was
//                                                                        quiet)
//   a rest phase     RestartStarting, earlier       kRestDroppedAtStop  (none)
//                    scans over, list empty
//   kCollecting      RestartStarting                kRestBound, or      kDrop all
//                                                   kRestDroppedAtStop
//                                                   (earlier scans over),
//                                                   or kRestExact (its
//                                                   pieces still came
//                                                   when the wait gave
//                                                   up)
//   kRestDropped-    StartAnswered                  kRestLossesOnly     (the list is read)
//     AtStop
//   kBetweenScans    StartAnswered, earlier scans   (same)              (the losses up to
//                    over                                                the answer are no
//                                                                        part of the run)
//   kBetweenScans/   ScanRead, refused after an     kOutOfStep          kRefuse -8, n
//     kCollecting    unsized loss
//   a rest phase     Head after an unsized loss     kOutOfStep          kDrop 1
//                    since the rest, a refusal's
//                    restart ahead
//   kOutOfStep       Head                           (same)              kDrop 1
//   kOutOfStep       LookedAtLine, no restart       kBetweenScans       (as kBetweenScans)
//                    ahead
//   kOutOfStep       EarlierScanAwaited,            kBetweenScans       (the losses up to
//                    RestartStarting, CallerStart                        the stop's answer
//                                                                        were that loss's)
//
// A refused scan's rest: its size less what was collected and what the
// link counted lost of it; exact where every loss of it was sized (a piece
// with the id within it is its own), a bound otherwise (a message with the
// id is the next scan's head).  A loss of unknown size inside the rest
// leaves the line out of step while the refusal's restart is ahead (else
// it ends the rest: the next message is read as a first message whose head
// may be lost).  Which phase holds what: the rest phases Rest, kCollecting
// keptMissing, kPiecesStopped stoppedMissing and stoppedFrom (Data).
//
// Not thread-safe: the measurement side feeds it under the device's
// unsolicited lock (device thread, and the worker's restart).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "spectrometer/hx2040/engine/unsolicited.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx2040 {

class ScanAssembly {
 public:
  enum class Phase : std::uint8_t {
    kBetweenScans,  // the next message is read as a scan's first
    kCollecting,    // a scan's pieces are kept until it completes or its wait runs out
    kRestExact,     // a refused scan's rest, exactly rest bytes: pieces with the id are its own
    kRestBound,     // at most rest bytes of a refused scan: a message with the id is the next scan
    // A scan refused when its pieces stopped, nothing having come since: the
    // sized losses the link counts after its last piece may be its missing
    // pieces (known only at the restart's stop).
    kPiecesStopped,
    // The device dropped a scan at the restart's stop: the new run's
    // messages wait until the start's answer; what the link lost before it
    // was that scan's.
    kRestDroppedAtStop,
    // As kRestDroppedAtStop, the start's answer in: the losses up to it go
    // with the next message, which is read as a first message.
    kRestLossesOnly,
    // A scan refused after a loss of unknown size: where the line stands is
    // not known (a lost head's pieces may begin with the id), so every
    // message is dropped as that loss's consequence until the restart's
    // stop has brought the line back in step (the restart asks again for
    // every scan not delivered), or a start.
    kOutOfStep,
  };

  // What the measurement side does next with the list.
  enum class Act : std::uint8_t {
    kNone,     // nothing
    kRead,     // read the scan that heads the list from `start`, then ScanRead
    kDrop,     // drop the list's first `messages` messages (after ScanRead: a scan sent twice)
    kDeliver,  // the scan that heads the list is complete: its `messages` messages go
    kRefuse,   // refuse the scan with `result`; its `messages` messages go
    kWait,     // keep the list as it is; look again at `at` (0: when something comes)
  };
  struct Action {
    Act act = Act::kNone;
    std::size_t messages = 0;
    int result = kScanOk;
    std::uint64_t at = 0;
    ScanStart start{};
  };

  // Times of the device thread, monotonic milliseconds.
  struct Times {
    std::uint64_t now = 0;
    std::uint64_t lastPiece = 0;  // when the latest unsolicited message came
  };
  // A loss count of the answers, and when it last grew.
  struct Counted {
    link::LossCount losses;
    std::uint64_t changedMs = 0;
  };

  // --- events -------------------------------------------------------------
  // The device thread (or the restart) looks at the scan list: `any` when it
  // holds a message.  kWait (the list waits for the start's answer) or kNone.
  Action Arrived(bool any) noexcept;
  // The list's first message (`head` may be null: a message that was
  // taken), read as a scan of `scanId`: kDrop 1 or kRead.
  Action Head(const link::Message* head, std::uint8_t scanId) noexcept;
  // What reading the scan from kRead's start found over `list` (the whole
  // list, the scan at its head); `port`: the port's own loss count now.
  Action ScanRead(const ScanReading& reading, std::span<const link::Message* const> list,
                  const Times& times, const link::LossCount& port) noexcept;
  // Every message of the list used, a run going on that awaits scans: the
  // answers' count (`responses`) and the port's own (`port`) may show a scan
  // lost whole, and so may a frame begun of which no message came, nothing
  // begun after it (`unfinishedSince`: when the port last saw it, 0: none).  `restartAhead`: a
  // restart is pending or running.  kRefuse, kWait or kNone.
  Action LookedAtLine(std::uint64_t now, const link::LossCount& port, std::uint64_t unfinishedSince,
                      const Counted& responses, bool restartAhead) noexcept;
  // Messages dropped without a scan (the run ended, a start forgot them).
  void Used(std::span<const link::Message* const> used) noexcept;
  // A caller's start, after the list was dropped: nothing before it is part
  // of its scans, everything the link loses after it may be (`responses`:
  // the answers' count; `port`: the port's own count, taken before the
  // start is sent).
  void CallerStart(const link::LossCount& responses, const link::LossCount& port) noexcept;
  // The restart's stop was answered (its count `atStop`) and the wait after
  // it ended: `over` when everything of the scans begun before it came, or
  // the line stayed quiet.
  void EarlierScanAwaited(bool over, const link::LossCount& atStop) noexcept;
  // The restart sends its start after the complete scans were handled
  // (`list` what is left): kDrop of the whole list (a scan begun before the
  // start, never completed by the new run) or kNone.
  Action RestartStarting(std::span<const link::Message* const> list,
                         const link::LossCount& responses) noexcept;
  // The restart's start ended (answered or failed): true when the list
  // waited for it and is to be read now.
  bool StartAnswered(const link::LossCount& responses) noexcept;

  // --- state ----------------------------------------------------------------
  Phase CurrentPhase() const noexcept { return phase_; }
  // The bytes still to come of a scan begun before now (0: none), for the
  // restart's quiet wait; `messagesKept` when the list holds messages.
  std::size_t Outstanding(bool messagesKept) const noexcept;
  // The loss count of the last message used.
  const link::LossCount& Seen() const noexcept { return data_.seen; }

 private:
  // What may still come of a refused or dropped scan (the rest phases).
  struct Rest {
    std::size_t bytes = 0;
    link::LossCount from;  // the link's losses the rest is counted from
    // The dropped phases: the link's losses on the start's answer (before
    // it: on the last message before the start); what it counts lost after
    // them is of the scans that start brings.
    link::LossCount until;
  };
  // What the restart's wait after its stop saw of the scans begun before it.
  enum class AfterStop : std::uint8_t {
    kNotAwaited,  // no wait (synchronised cycles) or no restart: the device may finish or drop them
    kOver,        // every one of them ended, or the line went quiet: nothing of them comes later
    // Their pieces still came when the wait gave up: the device is finishing
    // the scan it was in, whose missing bytes come after the start, in order.
    kStillComing,
  };
  struct Data {
    Rest rest;
    link::LossCount seen;              // the loss count of the last message used
    bool headMayBeLost = false;        // a rest ended by a message without the scan id
    std::size_t earlierRestBound = 0;  // a bound rest ended by a message with the scan id
    bool sinceUnknown = false;         // a start forgot what came before: seen is stale
    std::size_t keptMissing = 0;       // kCollecting: the bytes the kept scan still misses
    // kPiecesStopped: the bytes the scan missed, and the count on its last piece.
    std::size_t stoppedMissing = 0;
    link::LossCount stoppedFrom;
    // On the worker: what the restart's wait after its stop saw of the
    // scans begun before it.
    AfterStop afterStop = AfterStop::kNotAwaited;
    // The port's own count as last looked at, and when it last showed more
    // unsolicited bytes lost: a scan lost whole with nothing after it shows
    // only there.
    link::LossCount port;
    std::uint64_t portChangedMs = 0;
    // A scan was refused since the last start: its restart is ahead.
    bool refusedAhead = false;
    // The time label of the last scan delivered since the caller's start.
    std::optional<std::uint32_t> lastLabel;
  };

  bool InRest() const noexcept {
    return phase_ == Phase::kRestExact || phase_ == Phase::kRestBound ||
           phase_ == Phase::kRestDroppedAtStop || phase_ == Phase::kRestLossesOnly;
  }
  void EndRest() noexcept;
  // kRead of the scan `head` begins, from what is known of the line.
  Action Read(const link::Message* head) noexcept;

  Phase phase_ = Phase::kBetweenScans;
  Data data_;
};

// Whether `later` is a count of the same port taken at or after `earlier`.
bool CountsOnFrom(const link::LossCount& earlier, const link::LossCount& later) noexcept;

}  // namespace spectrometer::hx2040
