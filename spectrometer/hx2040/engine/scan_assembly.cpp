#include "spectrometer/hx2040/engine/scan_assembly.hpp"

#include <algorithm>

#include "spectrometer/hx2040/engine/engine_timing.hpp"

namespace spectrometer::hx2040 {

namespace {

// How often a pending restart is looked at again for a scan lost whole.
constexpr std::uint64_t kRecheckMs = 50;
// How often the port's own count is looked at while a run waits.
constexpr std::uint64_t kLookMs = 500;

// The later of two loss counts of one port (each count only grows).
link::LossCount Later(const link::LossCount& a, const link::LossCount& b) {
  return {std::max(a.sized, b.sized), std::max(a.unsized, b.unsized),
          std::max(a.unsolicitedBytes, b.unsolicitedBytes)};
}

ScanAssembly::Action Do(ScanAssembly::Act act, std::size_t messages = 0) {
  ScanAssembly::Action action;
  action.act = act;
  action.messages = messages;
  return action;
}

ScanAssembly::Action WaitUntil(std::uint64_t at) {
  ScanAssembly::Action action;
  action.act = ScanAssembly::Act::kWait;
  action.at = at;
  return action;
}

}  // namespace

bool CountsOnFrom(const link::LossCount& earlier, const link::LossCount& later) noexcept {
  return later.unsized >= earlier.unsized && later.unsolicitedBytes >= earlier.unsolicitedBytes;
}

void ScanAssembly::EndRest() noexcept {
  data_.rest = Rest{};
  phase_ = Phase::kBetweenScans;
}

void ScanAssembly::Used(std::span<const link::Message* const> used) noexcept {
  for (std::size_t i = used.size(); i > 0; --i) {
    if (used[i - 1] != nullptr) {
      data_.seen = used[i - 1]->Losses();
      return;
    }
  }
}

ScanAssembly::Action ScanAssembly::Arrived([[maybe_unused]] bool any) noexcept {
  if (phase_ == Phase::kRestDroppedAtStop) return WaitUntil(0);
  return Do(Act::kNone);
}

ScanAssembly::Action ScanAssembly::Head(const link::Message* head, std::uint8_t scanId) noexcept {
  if (phase_ == Phase::kPiecesStopped) {
    // The first message after a scan refused when its pieces stopped: where
    // the link counted exactly the bytes it missed lost before it (sized),
    // those were its missing pieces, which the device sends before anything
    // else, and none of it is still to come.
    phase_ = Phase::kBetweenScans;
    if (head != nullptr && data_.seen == data_.stoppedFrom &&
        CountsOnFrom(data_.stoppedFrom, head->Losses())) {
      const link::LossesBetween lost = link::Between(data_.stoppedFrom, head->Losses());
      if (lost.unsized == 0 && lost.unsolicitedBytes == data_.stoppedMissing) {
        data_.seen = head->Losses();
      } else if (lost.unsized != 0 && data_.refusedAhead) {
        // A loss of unknown size: it may have been the missing pieces, or
        // more.  Where the line stands is not known, and the refusal's
        // restart, which asks again for every scan not delivered, is ahead.
        phase_ = Phase::kOutOfStep;
        data_.seen = head->Losses();
        return Do(Act::kDrop, 1);
      }
    }
  }
  if (phase_ == Phase::kOutOfStep) {
    if (head != nullptr) data_.seen = head->Losses();
    return Do(Act::kDrop, 1);
  }
  if (InRest()) {
    if (head == nullptr) return Do(Act::kDrop, 1);
    Rest& rest = data_.rest;
    // What the link lost since the rest's last message: sized unsolicited
    // bytes were the rest's own; anything else ends the rest there.  Of a
    // scan dropped at a stop only what was lost before the next start is.
    const bool dropped = phase_ == Phase::kRestLossesOnly || phase_ == Phase::kRestDroppedAtStop;
    if (dropped) {
      // Whatever the link lost up to the start's answer was lost before the
      // new run: the dropped scan's tail, or scans the restart asked for
      // again.
      if (CountsOnFrom(data_.seen, rest.until)) data_.seen = rest.until;
      EndRest();
      return Read(head);
    }
    const link::LossCount upTo = head->Losses();
    const link::LossesBetween lost = link::Between(rest.from, upTo);
    if (lost.unsized != 0 && !dropped && data_.refusedAhead) {
      // A loss of unknown size inside a refused scan's rest: the line is out
      // of step until the restart that refusal asked for.
      phase_ = Phase::kOutOfStep;
      data_.rest = Rest{};
      data_.seen = head->Losses();
      return Do(Act::kDrop, 1);
    }
    if (lost.unsized != 0 || lost.unsolicitedBytes > rest.bytes) {
      EndRest();
    } else {
      rest.bytes -= lost.unsolicitedBytes;
      rest.from = upTo;
      data_.seen = rest.from;  // what was lost up to here was the rest's
      {
        std::uint8_t id = 0;
        const std::uint32_t length = head->Length();
        if (length != 0) head->Read(&id, 1, 0);
        const bool withId = id == scanId;
        if (length > rest.bytes || (withId && phase_ == Phase::kRestBound)) {
          // Not a piece of it: the next scan, or (without the id) a piece of
          // a scan whose head went as the rest.  A message with the id within
          // a bound may still be a piece of the refused scan: the scan it
          // begins is collected against that bound.
          data_.headMayBeLost = !withId;
          data_.earlierRestBound = withId && length <= rest.bytes ? rest.bytes : 0;
          EndRest();
        } else {
          rest.bytes -= length;
          if (rest.bytes == 0) EndRest();
          data_.seen = head->Losses();
          return Do(Act::kDrop, 1);
        }
      }
    }
  }
  return Read(head);
}

ScanAssembly::Action ScanAssembly::Read(const link::Message* head) noexcept {
  if (data_.sinceUnknown && head != nullptr) {
    data_.seen = head->Losses();
    data_.sinceUnknown = false;
  }
  Action action = Do(Act::kRead);
  action.start = ScanStart{data_.seen, data_.headMayBeLost, data_.earlierRestBound};
  return action;
}

ScanAssembly::Action ScanAssembly::ScanRead(const ScanReading& reading,
                                            std::span<const link::Message* const> list,
                                            const Times& times,
                                            const link::LossCount& port) noexcept {
  if (reading.awaitingPieces) {
    data_.keptMissing = reading.expected - std::min(reading.collected, reading.expected);
    // Its pieces are kept until the scan is complete, or refused as a short
    // scan once none has come for the bound since the last one.
    const std::uint64_t due = times.lastPiece + timing::kScanPieceWait.Ms();
    if (times.now < due) {
      phase_ = Phase::kCollecting;
      return WaitUntil(due);
    }
  }
  // The scan's messages go, taken or refused; what follows is read again.
  const std::size_t used =
      reading.messagesUsed == 0 ? list.size() : std::min(reading.messagesUsed, list.size());
  Used(list.first(used));
  data_.headMayBeLost = false;
  data_.earlierRestBound = 0;
  data_.rest = Rest{};
  phase_ = Phase::kBetweenScans;
  if (reading.result == kScanOk) {
    // A whole scan sent twice: the second has the time label of the scan
    // just delivered.
    if (data_.lastLabel && *data_.lastLabel == reading.timeLabel) return Do(Act::kDrop, used);
    data_.lastLabel = reading.timeLabel;
    return Do(Act::kDeliver, used);
  }
  // The rest of a refused scan may still come: it goes with the refusal.
  if (reading.restFrom) {
    data_.seen = *reading.restFrom;  // the losses up to there were the refused scan's
    if (reading.bytesStillToCome != 0) {
      phase_ = reading.restExact ? Phase::kRestExact : Phase::kRestBound;
      data_.rest.bytes = reading.bytesStillToCome;
      data_.rest.from = *reading.restFrom;
    }
  }
  if (reading.afterUnsizedLoss) {
    phase_ = Phase::kOutOfStep;
    data_.rest = Rest{};
  }
  if (reading.awaitingPieces) {
    // Given up after its pieces stopped: what the port shows lost since
    // its last piece, no more than it missed where sized, was its missing
    // pieces (a frame cut in its header, too).  Nothing came for the wait,
    // and a device sends a scan's frames back to back, so no later scan's
    // frame was lost before this one's pieces stopped.  What the port does
    // not show yet is looked at again at the restart's stop.
    std::size_t missing = reading.expected - reading.collected;
    if (CountsOnFrom(data_.seen, port)) {
      const link::LossesBetween lost = link::Between(data_.seen, port);
      if (lost.unsolicitedBytes <= missing) {
        data_.seen = port;
        missing -= lost.unsolicitedBytes;
      }
    }
    data_.stoppedMissing = missing;
    data_.stoppedFrom = data_.seen;
    phase_ = Phase::kPiecesStopped;
  }
  data_.refusedAhead = true;
  Action action = Do(Act::kRefuse, used);
  action.result = reading.result;
  return action;
}

ScanAssembly::Action ScanAssembly::LookedAtLine(std::uint64_t now, const link::LossCount& port,
                                                std::uint64_t unfinishedSince,
                                                const Counted& responses,
                                                bool restartAhead) noexcept {
  if (!CountsOnFrom(data_.port, port)) {
    data_.portChangedMs = 0;  // another receive thread counts from 0
  } else if (port.unsolicitedBytes > data_.port.unsolicitedBytes) {
    data_.portChangedMs = now;
  }
  data_.port = port;
  // Out of step with no restart ahead to bring the line back: what comes
  // next is read again.
  if (phase_ == Phase::kOutOfStep && !restartAhead) phase_ = Phase::kBetweenScans;
  const link::LossCount& from = InRest() ? data_.rest.from : data_.seen;
  // What shows a loss no scan message accounts for: the answers' count, or
  // the port's own count of unsolicited bytes lost in frames it could size
  // (an unsized loss there may be noise between frames, which a slow run
  // should not pay for).
  Counted latest = responses;
  bool lostSince = CountsOnFrom(from, latest.losses) &&
                   link::Between(from, latest.losses).UnsolicitedBytesLost();
  if (CountsOnFrom(from, port) && CountsOnFrom(latest.losses, port) &&
      port.unsolicitedBytes > from.unsolicitedBytes) {
    latest = {port, std::max(latest.changedMs, data_.portChangedMs)};
    lostSince = true;
  }
  // A frame begun after the last message used of which no message came
  // (serial: its DLE ETX lost, and only that or the next frame's start end
  // it; USB: cut in its length, a loss of unknown size that no message
  // carries): where nothing follows (a run's last scan, a device awaiting
  // the host) nothing else ever shows it.  No byte of a frame comes later
  // than a piece of a slow line does after the one before it: quiet for
  // that long, the frame is lost, a loss of unknown size (it may have been
  // the scan's head).  Where the line stands is known again once the
  // restart's stop has come and the line went quiet.
  if (!lostSince && unfinishedSince != 0) {
    const std::uint64_t due = unfinishedSince + timing::kScanPieceWait.Ms();
    if (restartAhead) return WaitUntil(now + kLookMs);
    if (now < due) return WaitUntil(due);
    data_.headMayBeLost = false;
    data_.earlierRestBound = 0;
    EndRest();
    phase_ = Phase::kOutOfStep;
    data_.refusedAhead = true;
    Action action = Do(Act::kRefuse);
    action.result = kScanWrongSize;
    return action;
  }
  // Nothing shows a loss yet: look at the port again while the run waits.
  if (!lostSince) return WaitUntil(now + kLookMs);
  const link::LossesBetween lost = link::Between(from, latest.losses);
  // Bytes the rest of a refused scan can still have were its own.
  if (InRest() && lost.unsized == 0 && lost.unsolicitedBytes <= data_.rest.bytes)
    return Do(Act::kNone);
  const std::uint64_t due = latest.changedMs + timing::kScanPieceWait.Ms();
  // The restart settles what came before it; a message of the scan or of
  // the next one may still come.
  if (restartAhead || now < due) return WaitUntil(std::max(due, now + kRecheckMs));
  data_.seen = latest.losses;
  data_.headMayBeLost = false;
  data_.earlierRestBound = 0;
  EndRest();
  data_.refusedAhead = true;
  Action action = Do(Act::kRefuse);
  action.result = kScanWrongSize;
  return action;
}

void ScanAssembly::CallerStart(const link::LossCount& responses,
                               const link::LossCount& port) noexcept {
  EndRest();
  data_.headMayBeLost = false;
  data_.earlierRestBound = 0;
  data_.lastLabel.reset();
  data_.refusedAhead = false;
  // Losses before the start are no part of its scans; what the link loses
  // from the start on is (a first scan whose head is lost shows only so,
  // where no message came before it).  The port's own count is that base;
  // where it is not of the same port as the last message, the first
  // message's own count is.
  data_.sinceUnknown = !CountsOnFrom(data_.seen, port);
  if (!data_.sinceUnknown) {
    data_.seen = port;
  } else if (CountsOnFrom(data_.seen, responses)) {
    data_.seen = responses;
  }
}

void ScanAssembly::EarlierScanAwaited(bool over, const link::LossCount& atStop) noexcept {
  data_.afterStop = over ? AfterStop::kOver : AfterStop::kStillComing;
  if (phase_ == Phase::kOutOfStep) {
    // The device has answered the stop and its line went quiet: what was
    // lost up to its answer was the unsized loss's consequence.
    if (CountsOnFrom(data_.seen, atStop)) data_.seen = atStop;
    phase_ = Phase::kBetweenScans;
    return;
  }
  if (phase_ != Phase::kPiecesStopped) return;
  // Where a scan was refused when its pieces stopped and nothing came since,
  // what the link lost up to the stop's answer was that scan's missing
  // pieces (sized, or a frame cut in its header), or of scans the restart
  // asks for again: none of it is the next run's, whose start comes after.
  if (over && data_.seen == data_.stoppedFrom && CountsOnFrom(data_.stoppedFrom, atStop))
    data_.seen = atStop;
  phase_ = Phase::kBetweenScans;
}

ScanAssembly::Action ScanAssembly::RestartStarting(std::span<const link::Message* const> list,
                                                   const link::LossCount& responses) noexcept {
  const bool over = data_.afterStop == AfterStop::kOver;
  data_.refusedAhead = false;
  if (phase_ == Phase::kOutOfStep) {
    // A restart without the wait after its stop (synchronised cycles).
    if (CountsOnFrom(data_.seen, responses)) data_.seen = responses;
    phase_ = Phase::kBetweenScans;
  }
  // The device dropped at the stop what it still had of a refused scan: the
  // new run's first pieces are not that scan's.
  if (over && InRest()) {
    data_.rest.until = Later(Later(responses, data_.seen), data_.rest.from);
    phase_ = Phase::kRestDroppedAtStop;
  }
  if (list.empty()) return Do(Act::kNone);
  // A scan begun before the start: the new run never completes it.  What
  // the device still sends of it (it may finish it after the stop, or not)
  // goes without a refusal; where the line was quiet after the stop, the
  // device dropped it and no later message is its own.  Where its pieces
  // still came when the wait gave up, the device is finishing it: exactly
  // the bytes it misses come next, pieces that begin with the id among them
  // (a sample byte equal to it), and the new run's scans after them.
  const std::size_t missing = data_.keptMissing;
  Used(list);
  data_.earlierRestBound = 0;
  EndRest();
  if (missing != 0) {
    data_.rest = Rest{missing, data_.seen, Later(responses, data_.seen)};
    phase_ = over                                         ? Phase::kRestDroppedAtStop
             : data_.afterStop == AfterStop::kStillComing ? Phase::kRestExact
                                                          : Phase::kRestBound;
  }
  return Do(Act::kDrop, list.size());
}

bool ScanAssembly::StartAnswered(const link::LossCount& responses) noexcept {
  const bool over = data_.afterStop == AfterStop::kOver;
  data_.afterStop = AfterStop::kNotAwaited;
  // Every scan begun before the stop is over, and the device sends the new
  // run's scans after this answer: what the link lost up to it is no part
  // of them.
  if (over && phase_ == Phase::kBetweenScans && CountsOnFrom(data_.seen, responses))
    data_.seen = responses;
  if (phase_ != Phase::kRestDroppedAtStop) return false;
  // What the device sent before its answer to the start, it sent before the
  // new run: what the link lost of it may be the dropped scan's.
  data_.rest.until = Later(data_.rest.until, responses);
  phase_ = Phase::kRestLossesOnly;
  return true;
}

std::size_t ScanAssembly::Outstanding(bool messagesKept) const noexcept {
  if (InRest()) return data_.rest.bytes;
  if (messagesKept) return std::max<std::size_t>(data_.keptMissing, 1);
  if (phase_ == Phase::kPiecesStopped) return data_.stoppedMissing;
  // Not known: the line is awaited quiet.
  if (phase_ == Phase::kOutOfStep) return 1;
  return 0;
}

}  // namespace spectrometer::hx2040
