/*
 * Simulates the spectrometer on a pty and a USB link. Bytes from either link are posted to a
 * worker, deframed under the state mutex, logged and answered through the command table, and
 * faults may reshape or replace each answer. A streaming thread times integrations and sends
 * scans, store-to-RAM reports or second scans as unsolicited messages. These may be cut into paced
 * pieces, some deliberately broken. One State, guarded by its mutex and signalled through its
 * condition variable, holds everything shared, and sendMutex keeps each frame's bytes together.
 */
#include "simulators/hx2040/hx2040_model.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "simulators/hx2040/model_state.hpp"
#include "simulators/hx2040/scan_pieces.hpp"

namespace simulators::hx2040 {

namespace {

using detail::kHeader;
using detail::Message;
using device_frame::Fault;
using device_frame::FaultKind;

// The flag byte in every serial frame the model sends.
constexpr std::uint8_t kDeviceFlag = 0;
// A scan count that StartRun treats as run until stopped, like 0.
constexpr std::uint16_t kEndlessScans = 65535;
constexpr double kMicrosPerMs = 1000.0;
// Floor for the derived scan period, so a zero integration time does not make the loop spin.
constexpr std::uint32_t kMinPeriodMs = 1;

}  // namespace

// usb_'s initialiser reads state_->description, so state_ must already exist. The USB callback
// copies the span into a vector, so the posted work owns its bytes.
Hx2040Model::Hx2040Model(DeviceDescription description)
    : state_(std::make_unique<State>(std::move(description))),
      usb_(state_->description.usbId, state_->description.highSpeed,
           [this](std::span<const std::uint8_t> bytes) {
             OnBytes(Link::kUsb, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
           }) {
  // The streaming thread is started last, once the state and both links exist.
  streamer_ = std::thread([this] { StreamLoop(); });
}

Hx2040Model::~Hx2040Model() {
  // The links go first so no new bytes arrive. Then stopping wakes StreamLoop, the worker stops,
  // and the streamer is joined.
  pty_.Close();
  usb_.Unplug();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  worker_.Stop();
  if (streamer_.joinable()) streamer_.join();
}

// ------------------------------------------------------------------ links

std::string Hx2040Model::ServePty(std::string link) {
  {
    std::lock_guard lock(state_->mutex);
    // A fresh deframer for each open, so half a frame from an earlier session is not joined to new
    // bytes; PlugUsb and ReplugUsb do the same for USB.
    state_->serialIn = {};
  }
  return pty_.Open(
      [this](std::span<const std::uint8_t> bytes) {
        OnBytes(Link::kPty, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      },
      std::move(link));
}

void Hx2040Model::ClosePty() { pty_.Close(); }

bool Hx2040Model::PlugUsb(std::uint8_t bus, std::vector<std::uint8_t> ports) {
  {
    std::lock_guard lock(state_->mutex);
    state_->usbIn = {};
  }
  return usb_.Plug(bus, std::move(ports));
}

void Hx2040Model::UnplugUsb() { usb_.Unplug(); }

bool Hx2040Model::ReplugUsb() {
  {
    std::lock_guard lock(state_->mutex);
    state_->usbIn = {};
  }
  return usb_.Replug();
}

bool Hx2040Model::UsbPlugged() const { return usb_.Plugged(); }

void Hx2040Model::SetUsbFrameTap(std::function<void(std::span<const std::uint8_t>)> tap) {
  // When a tap is set it receives USB bytes instead of the USB queue. It is swapped under
  // sendMutex, which every write through SendMessage holds.
  std::lock_guard lock(state_->sendMutex);
  state_->usbTap = std::move(tap);
}

void Hx2040Model::OnBytes(Link link, std::vector<std::uint8_t> bytes) {
  // Deframing and handling both run on the worker, so commands are handled one at a time in
  // arrival order. The mutex is released before HandleCommand, which takes it itself.
  worker_.Post([this, link, bytes = std::move(bytes)] {
    std::vector<Command> commands;
    {
      std::lock_guard lock(state_->mutex);
      if (link == Link::kPty) {
        std::vector<codec::SerialDeframer::Frame> frames;
        state_->serialIn.Feed(bytes, frames);
        for (auto& f : frames) {
          // Frames shorter than kHeader carry no code and sequence and are dropped.
          if (f.payload.size() < kHeader) continue;
          commands.push_back(
              {f.payload[0], f.payload[1], f.type, {f.payload.begin() + kHeader, f.payload.end()}});
        }
      } else {
        std::vector<codec::UsbDeframer::Frame> frames;
        state_->usbIn.Feed(bytes, frames);
        for (auto& f : frames) {
          if (f.payload.size() < kHeader) continue;
          commands.push_back(
              {f.payload[0], f.payload[1], f.type, {f.payload.begin() + kHeader, f.payload.end()}});
        }
      }
    }
    for (const Command& c : commands) HandleCommand(link, c);
  });
}

std::vector<std::uint8_t> Hx2040Model::FrameOf(Link link, std::uint8_t frameType,
                                               std::span<const std::uint8_t> message) {
  // USB frames to the host carry no sequence. Serial frames take the next frameSequence under the
  // state mutex.
  if (link == Link::kUsb) return codec::UsbDeviceFrame(frameType, message);
  std::uint8_t frameSequence = 0;
  {
    std::lock_guard lock(state_->mutex);
    frameSequence = state_->frameSequence++;
  }
  return codec::SerialFrame(frameType, frameSequence, kDeviceFlag, message);
}

void Hx2040Model::WriteBytes(Link link, std::span<const std::uint8_t> bytes) {
  if (link == Link::kPty) {
    pty_.Write(bytes);
  } else if (state_->usbTap) {
    state_->usbTap(bytes);
  } else {
    usb_.QueueIn(bytes);
  }
}

void Hx2040Model::SendMessage(Link link, std::uint8_t frameType,
                              std::span<const std::uint8_t> message) {
  // sendMutex keeps one frame's bytes together when the worker and the streaming thread both send.
  std::lock_guard sending(state_->sendMutex);
  WriteBytes(link, FrameOf(link, frameType, message));
}

void Hx2040Model::SendMessages(Link link, std::uint8_t frameType,
                               const std::vector<Message>& messages) {
  // Each message is its own frame, and another sender may write between two of them.
  for (const Message& m : messages) SendMessage(link, frameType, m);
}

namespace {

constexpr double kBitsPerLineByte = 10;  // start bit, 8 data bits, stop bit
constexpr double kMsPerSecond = 1000;

}  // namespace

void Hx2040Model::SetScanPieces(ScanPieces pieces) {
  std::lock_guard lock(state_->mutex);
  state_->pieces = pieces;
}

void Hx2040Model::BreakNextScanPiece(PieceFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->pieceFaults.push_back(fault);
}

void Hx2040Model::ClearPieceFaults() {
  std::lock_guard lock(state_->mutex);
  state_->pieceFaults.clear();
}

// With no fault the piece goes out as one frame. Otherwise the fault's kind decides how it breaks:
// doubled, stray bytes first, a changed type, or a cut frame. An error answer may follow it.
void Hx2040Model::SendPiece(Link link, std::span<const std::uint8_t> piece,
                            const std::optional<PieceFault>& fault) {
  if (!fault) {
    SendMessage(link, wire::kFrameUnsolicited, piece);
    return;
  }
  if (fault->kind == PieceFault::Kind::kDoubled) {
    SendMessage(link, wire::kFrameUnsolicited, piece);
    SendMessage(link, wire::kFrameUnsolicited, piece);
    return;
  }
  if (fault->kind == PieceFault::Kind::kStrayBefore) {
    // Bytes between frames: on USB a lone frame type and a silence.
    constexpr std::array<std::uint8_t, 3> kStray{0x55, wire::kFrameUnsolicited,
                                                 wire::kFrameCommand};
    if (link == Link::kPty) {
      pty_.Write(kStray);
    } else {
      // Nothing else goes out during the silence.
      std::lock_guard sending(state_->sendMutex);
      const std::vector<std::uint8_t> lone{wire::kFrameUnsolicited};
      WriteBytes(link, lone);
      worker_.SleepFor(kStraySilenceMs);
    }
    SendMessage(link, wire::kFrameUnsolicited, piece);
    return;
  }
  if (fault->kind == PieceFault::Kind::kTypeChanged) {
    constexpr std::uint8_t kNoFrameType = 0x55;
    std::vector<std::uint8_t> frame = FrameOf(link, wire::kFrameUnsolicited, piece);
    // The type sits at index 2 on the pty, after DLE STX, and at index 0 on USB.
    frame[link == Link::kPty ? 2 : 0] = kNoFrameType;  // after DLE STX on the pty
    std::lock_guard sending(state_->sendMutex);
    WriteBytes(link, frame);
    return;
  }
  // Half of the payload length, used by kLost and by the default USB cut.
  const std::size_t half = piece.size() / 2;
  std::vector<std::uint8_t> rest;  // of a USB frame cut, when it follows the silence
  {
    std::lock_guard sending(state_->sendMutex);
    std::vector<std::uint8_t> frame;
    if (link == Link::kPty) {
      // The frame announcing the whole piece: without its DLE ETX or its ETX
      // (the next frame's DLE STX comes inside it), or cut after half its
      // payload by a DLE that no frame may have there.
      constexpr std::uint8_t kUnexpectedAfterDle = 0x41;
      frame = FrameOf(link, wire::kFrameUnsolicited, piece);
      // kNoEtx drops only the final ETX, leaving a DLE at the end; every other kind drops both the
      // DLE and the ETX.
      frame.resize(frame.size() - (fault->kind == PieceFault::Kind::kNoEtx ? 1 : 2));
      if (fault->kind == PieceFault::Kind::kCutInDle) {
        // From the middle, finds the first stuffed DLE pair and cuts after its first byte, leaving
        // a lone DLE. With no such pair the frame stays as it was cut.
        for (std::size_t at = frame.size() / 2; at + 1 < frame.size(); ++at) {
          if (frame[at] == wire::kDle && frame[at + 1] == wire::kDle) {
            frame.resize(at + 1);
            break;
          }
        }
      }
      if (fault->kind == PieceFault::Kind::kCutInLength) {
        // DLE STX and the type, then sequence, flag and reserved byte, each
        // doubled when 0x10.
        std::size_t at = 3;
        // Steps over sequence, flag and the reserved byte, each one or two bytes, to reach the
        // length's low byte. The frame is cut after it only when that byte is DLE, as for a
        // payload of 16 bytes.
        for (int field = 0; field < 3; ++field) at += frame[at] == wire::kDle ? 2 : 1;
        if (frame[at] == wire::kDle) frame.resize(at + 1);
      }
      if (fault->kind == PieceFault::Kind::kLost) {
        // frame now holds the header plus the stuffed payload, so the difference is the stuffed
        // header. keep is the stuffed size of the first half: a 10-byte piece with one DLE among
        // its first 5 bytes keeps 6.
        const std::size_t stuffed = piece.size() + static_cast<std::size_t>(std::count(
                                                       piece.begin(), piece.end(), wire::kDle));
        const std::size_t header = frame.size() - stuffed;
        const std::size_t keep =
            half +
            static_cast<std::size_t>(std::count(
                piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(half), wire::kDle));
        frame.resize(header + keep);
        frame.push_back(wire::kDle);
        frame.push_back(kUnexpectedAfterDle);
      }
      pty_.Write(frame);
    } else {
      frame = FrameOf(link, wire::kFrameUnsolicited, piece);
      // The header announces the whole piece.
      const std::size_t keep =
          std::min<std::size_t>(fault->usbKeep.value_or(4 + half), frame.size());
      if (fault->usbRestAfterSilence)
        rest.assign(frame.begin() + static_cast<std::ptrdiff_t>(keep), frame.end());
      frame.resize(keep);
      WriteBytes(link, frame);
      // The sleep happens while sendMutex is still held.
      worker_.SleepFor(kLostFrameSilenceMs);  // nothing else goes out during the silence
    }
  }
  // The rest is written under a new lock, so another sender may write between the cut and its
  // rest.
  if (!rest.empty()) {
    std::lock_guard sending(state_->sendMutex);
    WriteBytes(link, rest);
  }
  // An error answer with a fresh model sequence follows the broken piece.
  if (fault->responseBehind) {
    const std::uint8_t sequence = [&] {
      std::lock_guard lock(state_->mutex);
      return state_->NextSequence();
    }();
    const std::vector<std::uint8_t> answer{wire::kErrorId, sequence, wire::kUnknownCommand};
    SendMessage(link, wire::kFrameCommand, answer);
  }
}

void Hx2040Model::SendUnsolicited(Link link, const std::vector<Message>& messages) {
  ScanPieces pieces;
  std::size_t header = 0;
  std::optional<PieceFault> fault;
  // Only a single scan or scan-sums message is ever cut or faulted; everything else goes out
  // unchanged.
  const bool scan = messages.size() == 1 && !messages[0].empty() &&
                    (messages[0][0] == wire::kScanId || messages[0][0] == wire::kScanSumsId);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mutex);
    generation = state_->generation;
    pieces = state_->pieces;
    // CutIntoPieces gets 8 header bytes for a prepared setup that uses sums, and 6 otherwise.
    header = state_->prepared && state_->prepared->Sums() ? 8 : 6;
    // A piece fault is used up only by a scan, so queued faults wait for the next scan.
    if (scan && !state_->pieceFaults.empty()) {
      fault = state_->pieceFaults.front();
      state_->pieceFaults.pop_front();
    }
  }
  if (!scan || (pieces.count <= 1 && !fault)) {
    SendMessages(link, wire::kFrameUnsolicited, messages);
    return;
  }
  const std::vector<Message> cut = CutIntoPieces(messages[0], header, pieces.count, pieces.equal);
  using Pacing = ScanPieces::Pacing;
  // On the pty every piece's frame is joined into one write. On USB each frame is written
  // separately, but all under one sendMutex hold.
  if (pieces.pacing == Pacing::kOneWrite && !fault) {
    std::lock_guard sending(state_->sendMutex);
    std::vector<std::uint8_t> all;
    for (const Message& piece : cut) {
      const std::vector<std::uint8_t> frame = FrameOf(link, wire::kFrameUnsolicited, piece);
      if (link == Link::kPty) {
        all.insert(all.end(), frame.begin(), frame.end());
      } else {
        WriteBytes(link, frame);
      }
    }
    if (link == Link::kPty) WriteBytes(link, all);
    return;
  }
  // The fault's piece index is clamped to the last piece, so a fault on piece 7 of 4 pieces breaks
  // piece 3.
  const std::size_t broken = fault ? std::min<std::size_t>(fault->piece, cut.size() - 1) : 0;
  for (std::size_t i = 0; i < cut.size(); ++i) {
    if (i > 0) {
      std::uint32_t pause = 0;
      if (pieces.pacing == Pacing::kPause) pause = pieces.pauseMs;
      // Line pacing waits as long as the next piece's serial frame would take on the line. A
      // 1000-byte frame at 115200 baud gives 1000 * 10 * 1000 / 115200, truncated to 86 ms.
      if (pieces.pacing == Pacing::kLine && pieces.lineBaud != 0) {
        const std::size_t bytes =
            codec::SerialFrame(wire::kFrameUnsolicited, 0, kDeviceFlag, cut[i]).size();
        pause =
            static_cast<std::uint32_t>(bytes * kBitsPerLineByte * kMsPerSecond / pieces.lineBaud);
      }
      // A failed sleep abandons the remaining pieces.
      if (pause != 0 && !worker_.SleepFor(pause)) return;
      // When set, a stop, reset or new start since this scan began, seen as a changed generation,
      // drops the remaining pieces.
      if (abandonScanAtStop.load()) {
        std::lock_guard lock(state_->mutex);
        if (state_->generation != generation) return;  // stopped: the rest is never sent
      }
    }
    SendPiece(link, cut[i], i == broken || (fault && fault->everyPiece) ? fault : std::nullopt);
  }
}

// Sends one scan at once, outside StreamLoop, on the run link. It counts the scan before its bytes
// go out, and returns false without a prepared setup.
bool Hx2040Model::SendScanNow() {
  Message message;
  Link link = Link::kPty;
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.prepared) return false;
    message = s.ScanMessage(*s.prepared, ++s.timeLabel, s.prepared->integrationMs, false);
    message[1] = s.NextSequence();
    link = s.runLink;
    ++s.scansSent;
  }
  state_->changed.notify_all();
  SendUnsolicited(link, {std::move(message)});
  return true;
}

// --------------------------------------------------------------- commands

namespace {

// Applies a fault of the answer kinds to the message; the messages to send.
std::vector<Message> Shape(Message message, const std::optional<Fault>& fault) {
  // With no fault the message goes out as one unchanged message.
  if (!fault) return {std::move(message)};
  switch (fault->kind) {
    case FaultKind::kNoAnswer:
      return {};
    case FaultKind::kCorrupt: {
      // An index that is negative or past the end inverts the last byte instead; a value of 1
      // inverts the sequence byte.
      const std::size_t at =
          fault->value >= 0 && static_cast<std::size_t>(fault->value) < message.size()
              ? fault->value
              : message.size() - 1;
      message[at] = static_cast<std::uint8_t>(~message[at]);
      return {std::move(message)};
    }
    case FaultKind::kWrongId:
      message[0] = static_cast<std::uint8_t>(fault->value);
      return {std::move(message)};
    case FaultKind::kWrongSequence:
      message[1] = static_cast<std::uint8_t>(fault->value);
      return {std::move(message)};
    case FaultKind::kShort:
      // Keeps the first value bytes; 0 or a negative value sends nothing.
      message.resize(std::min<std::size_t>(message.size(), std::max(fault->value, 0)));
      if (message.empty()) return {};
      return {std::move(message)};
    case FaultKind::kSplit: {
      // Sends the first max(value, 1) bytes and the rest as a second message. A 10-byte message
      // with value 3 gives 3 and 7 bytes, and a value of at least the size sends one message.
      const std::size_t first = std::min<std::size_t>(message.size(), std::max(fault->value, 1));
      Message rest(message.begin() + static_cast<std::ptrdiff_t>(first), message.end());
      message.resize(first);
      if (rest.empty()) return {std::move(message)};
      return {std::move(message), std::move(rest)};
    }
    default:
      return {std::move(message)};
  }
}

}  // namespace

void Hx2040Model::HandleCommand(Link link, const Command& command) {
  {
    // The arrival counter is a function static, shared by every model in the process.
    static std::atomic<std::uint64_t> arrivals{0};
    std::lock_guard lock(state_->mutex);
    Command logged = command;
    logged.arrival = ++arrivals;
    state_->log.Add(std::move(logged));
  }
  state_->changed.notify_all();
  // The fault is taken by command code. The reset, unplug, pty close and custom kinds replace
  // handling entirely, so the command's handler never runs.
  std::optional<Fault> fault = faults_.Take(command.code);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kReset:
        Reset(static_cast<std::uint8_t>(fault->value));
        return;
      case FaultKind::kUnplug:
        UnplugUsb();
        // The link is replugged only when a nonzero delay was fully slept; otherwise it stays
        // unplugged.
        if (fault->delayMs != 0 && worker_.SleepFor(fault->delayMs)) ReplugUsb();
        return;
      case FaultKind::kPtyClose:
        ClosePty();
        return;
      case FaultKind::kCustom:
        if (fault->custom) {
          Message whole{command.code, command.sequence};
          whole.insert(whole.end(), command.payload.begin(), command.payload.end());
          // The custom function gets the whole command, code and sequence included, and returns
          // the messages to send.
          SendMessages(link, wire::kFrameCommand, fault->custom(whole));
        }
        return;
      case FaultKind::kDelay:
        if (!worker_.SleepFor(fault->delayMs)) return;
        break;
      default:
        break;
    }
  }

  State& s = *state_;
  // The table lookup touches no state, so it is done before the lock.
  const CommandRow& row = FindCommand(command.code);
  std::unique_lock lock(s.mutex);
  // echoSequence chooses between answering with the host's sequence and answering with the model's
  // own counter.
  Request request{*this,
                  s,
                  link,
                  command.code,
                  command.payload,
                  echoSequence.load() ? command.sequence : s.NextSequence()};
  // Rows that are not answered, such as the acknowledgement, change state and send nothing, so an
  // error-code fault does not apply to them.
  if (!row.answered) {
    row.handle(request);
    lock.unlock();
    s.changed.notify_all();
    return;
  }
  // An error-code fault replaces the handler, so that command changes no state and leaves no after
  // action.
  Message answer = fault && fault->kind == FaultKind::kErrorCode
                       ? request.Error(static_cast<std::uint8_t>(fault->value))
                       : row.handle(request);
  lock.unlock();
  s.changed.notify_all();
  // The answer goes out with the lock released, and the after action runs only once it is sent.
  SendMessages(link, wire::kFrameCommand, Shape(std::move(answer), fault));
  if (request.after) request.after();
}

// ------------------------------------------------------------------ scans

void Hx2040Model::StartRun(Link link, std::uint32_t count) {
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    // Does nothing if the setup is gone, for example after a Reset between StartMeas's answer and
    // this call.
    if (!s.prepared) return;
    s.running = true;
    s.storeRun = s.prepared->storeToRam != 0;
    // A store-to-RAM run ignores the count and takes storeToRam scans. Otherwise a count of 0 or
    // 65535 runs endlessly.
    s.endless = !s.storeRun && (count == 0 || count == kEndlessScans);
    s.remaining = s.storeRun ? s.prepared->storeToRam : count;
    s.storeCount = s.remaining;
    s.stored.clear();
    s.runLink = link;
    s.ackPending = false;
    // Bumping generation cancels any integration StreamLoop is timing.
    ++s.generation;
  }
  state_->changed.notify_all();
}

void Hx2040Model::StopRun() {
  // Callers must hold the state mutex, as Reset does. Unlike StopMeas, this also drops a pending
  // second scan.
  State& s = *state_;
  s.running = false;
  s.ackPending = false;
  s.secondScanUs.reset();
  ++s.generation;
}

void Hx2040Model::StreamLoop() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] {
      // Wakes for a stop, a pending second scan, or a run not held back by an unacknowledged scan.
      // The acknowledgement only holds it back while waitForAck is set.
      return s.stopping || s.secondScanUs || (s.running && (!s.ackPending || !waitForAck.load()));
    });
    if (s.stopping) return;
    const std::uint64_t generation = s.generation;
    const bool second = s.secondScanUs.has_value();
    // A second scan converts its microseconds to ms, so 2500 becomes 2.5.
    const double integrationMs =
        second ? *s.secondScanUs / kMicrosPerMs
               : static_cast<double>(s.prepared ? s.prepared->integrationMs : 0);
    const std::uint32_t averages =
        s.prepared ? std::max<std::uint32_t>(s.prepared->nrAverages, 1) : 1;
    const int fixed = scanPeriodMs.load();
    // A nonnegative scanPeriodMs wins. Otherwise the period is integration times averages, at
    // least 1 ms: 10 ms with 4 averages gives 40, and 0.3 ms truncates to 0 and becomes 1.
    const std::uint32_t period =
        fixed >= 0 ? static_cast<std::uint32_t>(fixed)
                   : std::max<std::uint32_t>(kMinPeriodMs,
                                             static_cast<std::uint32_t>(integrationMs * averages));
    // The integration: a stop, reset or new start ends it.
    if (period > 0) {
      // The wait releases the mutex and ends early on a stop or a generation change.
      s.changed.wait_for(lock, std::chrono::milliseconds(period),
                         [&] { return s.stopping || s.generation != generation; });
    }
    if (s.stopping) return;
    // A changed generation means the integration was cut short, so the loop starts over. A missing
    // setup, as after Reset, does the same.
    if (s.generation != generation || !s.prepared) continue;
    const MeasSetup setup = *s.prepared;
    Link link = s.runLink;
    Message message;
    // A pending second scan is served before the run and goes to its own link.
    if (second) {
      s.secondScanUs.reset();
      link = s.secondLink;
      message = s.ScanMessage(setup, ++s.timeLabel, integrationMs, false);
    } else if (!s.running) {
      continue;
    } else if (s.storeRun) {
      s.stored.push_back(s.ScanMessage(setup, ++s.timeLabel, integrationMs, true));
      // Stored scans are kept silently; only the last sends a done message. With storeToRam 3,
      // three scans are stored, then one message carries the count 3.
      if (--s.remaining != 0) continue;
      s.running = false;
      message = {wire::kStoreToRamDoneId, 0};
      codec::PutU32(message, s.storeCount);
    } else {
      message = s.ScanMessage(setup, ++s.timeLabel, integrationMs, false);
      // A counted run ends after its last scan; an endless run never counts down.
      if (!s.endless && --s.remaining == 0) s.running = false;
    }
    // ackPending holds the next scan back until acknowledged. scanOnItsWay keeps WaitUntilQuiet
    // false until the pieces are out.
    s.ackPending = true;
    s.scanOnItsWay = true;
    message[1] = s.NextSequence();
    lock.unlock();

    // Scan faults are kept under kScanKey and taken with the mutex released.
    std::optional<Fault> fault = faults_.Take(kScanKey);
    std::vector<Message> messages;
    bool sent = true;
    if (fault && fault->kind == FaultKind::kErrorReport) {
      // An error report replaces the scan, keeps its sequence and carries the fault value as a
      // big-endian u16.
      Message report{wire::kErrorReportId, message[1]};
      codec::PutU16(report, static_cast<std::uint16_t>(fault->value));
      messages.push_back(std::move(report));
    } else if (fault && fault->kind == FaultKind::kReset) {
      Reset(static_cast<std::uint8_t>(fault->value));
      sent = false;
    } else if (fault && fault->kind == FaultKind::kUnplug) {
      UnplugUsb();
      sent = false;
    } else if (fault && fault->kind == FaultKind::kPtyClose) {
      ClosePty();
      sent = false;
    } else if (fault && fault->kind == FaultKind::kCustom) {
      if (fault->custom) messages = fault->custom(message);
    } else {
      if (fault && fault->kind == FaultKind::kDelay) worker_.SleepFor(fault->delayMs);
      messages = Shape(std::move(message), fault);
    }
    // A message list left empty, for example by no answer, a zero-length short or a custom
    // function, counts as not sent.
    if (messages.empty()) sent = false;

    // A scan is counted before its bytes go out: whoever sees it arrive
    // finds it in ScansSent().
    lock.lock();
    if (!sent) s.ackPending = false;  // nothing reaches the host: nothing to acknowledge
    // Only scan messages raise scansSent, not store-done messages or error reports.
    if (sent && (messages[0][0] == wire::kScanId || messages[0][0] == wire::kScanSumsId))
      ++s.scansSent;
    lock.unlock();
    s.changed.notify_all();
    SendUnsolicited(link, messages);
    // The link is replugged only after a nonzero delay is fully slept.
    if (fault && fault->kind == FaultKind::kUnplug && fault->delayMs != 0 &&
        worker_.SleepFor(fault->delayMs)) {
      ReplugUsb();
    }
    lock.lock();
    // On its way until its last piece is out (pieces are paced).
    s.scanOnItsWay = false;
    s.changed.notify_all();
  }
}

void Hx2040Model::SetFlatScans(std::function<std::uint32_t(std::uint32_t timeLabel)> level) {
  std::lock_guard lock(state_->mutex);
  state_->flatLevel = std::move(level);
}

// Builds a scan from the prepared setup without touching any counter. It returns an empty message
// when no setup exists.
std::vector<std::uint8_t> Hx2040Model::ScanMessage(std::uint32_t timeLabel,
                                                   double integrationMs) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->prepared) return {};
  return state_->ScanMessage(*state_->prepared, timeLabel, integrationMs, false);
}

void Hx2040Model::Reset(std::uint8_t reason) {
  {
    std::lock_guard lock(state_->mutex);
    // StopRun runs under the lock taken here. The reason is kept for GetResetReason to report
    // once.
    StopRun();
    state_->prepared.reset();
    state_->stored.clear();
    state_->resetReason = reason;
  }
  state_->changed.notify_all();
}

// ------------------------------------------------------------- accessors

void Hx2040Model::SetDigitalIn(std::uint8_t port, std::uint8_t value) {
  std::lock_guard lock(state_->mutex);
  state_->digitalIn[port] = value;
}

void Hx2040Model::SetTransmission(double fraction) {
  std::lock_guard lock(state_->mutex);
  state_->transmission = fraction;
}

// Returns how many entries PlaceLamp left in lampPixels for the given wavelengths.
std::size_t Hx2040Model::SetLineLamp(std::vector<double> wavelengthsNm) {
  std::lock_guard lock(state_->mutex);
  state_->lampWavelengths = std::move(wavelengthsNm);
  state_->PlaceLamp();
  return state_->description.light.lampPixels.size();
}

void Hx2040Model::SetTrueCoefficients(const std::array<double, wire::kCoefficients>& coefficients) {
  std::lock_guard lock(state_->mutex);
  state_->trueCoefficients = coefficients;
  state_->PlaceLamp();
}

std::vector<double> Hx2040Model::LampPixels() const {
  std::lock_guard lock(state_->mutex);
  return state_->description.light.lampPixels;
}

void Hx2040Model::SetAnalogIn(std::uint8_t port, std::uint16_t thousandths) {
  std::lock_guard lock(state_->mutex);
  state_->analogIn[port] = thousandths;
}

std::optional<std::uint8_t> Hx2040Model::DigitalOut(std::uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->digitalOut.find(port);
  // Gives nullopt for a port the host never set.
  if (it == state_->digitalOut.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> Hx2040Model::AnalogOut(std::uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->analogOut.find(port);
  if (it == state_->analogOut.end()) return std::nullopt;
  return it->second;
}

std::optional<Hx2040Model::Pwm> Hx2040Model::PwmOut(std::uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->pwm.find(port);
  if (it == state_->pwm.end()) return std::nullopt;
  return it->second;
}

std::uint8_t Hx2040Model::SyncMaster() const {
  std::lock_guard lock(state_->mutex);
  return state_->syncMaster;
}

std::uint8_t Hx2040Model::TriggerMode() const {
  std::lock_guard lock(state_->mutex);
  return state_->triggerMode;
}

std::uint8_t Hx2040Model::Prescan() const {
  std::lock_guard lock(state_->mutex);
  return state_->prescan;
}

std::vector<std::uint8_t> Hx2040Model::StoredConfig() const {
  std::lock_guard lock(state_->mutex);
  return state_->config;
}

std::vector<std::uint8_t> Hx2040Model::SecureArea() const {
  std::lock_guard lock(state_->mutex);
  return state_->secure;
}

std::optional<MeasSetup> Hx2040Model::Prepared() const {
  std::lock_guard lock(state_->mutex);
  return state_->prepared;
}

bool Hx2040Model::Running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::uint32_t Hx2040Model::ScansSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->scansSent;
}

std::vector<FileEntry> Hx2040Model::Files() const {
  std::lock_guard lock(state_->mutex);
  return state_->files;
}

std::vector<std::string> Hx2040Model::Directories() const {
  std::lock_guard lock(state_->mutex);
  return state_->directories;
}

std::string Hx2040Model::CurrentDirectory() const {
  std::lock_guard lock(state_->mutex);
  return state_->currentDirectory;
}

std::vector<Hx2040Model::SdSave> Hx2040Model::SdSaves() const {
  std::lock_guard lock(state_->mutex);
  return state_->sdSaves;
}

std::vector<Hx2040Model::Command> Hx2040Model::Log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.Entries();
}

void Hx2040Model::ClearLog() {
  std::lock_guard lock(state_->mutex);
  state_->log.Clear();
}

bool Hx2040Model::WaitForCommand(std::uint8_t code, std::uint32_t boundMs) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before waiting, so a command already kept in the log returns true at
  // once.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
    const auto& kept = state_->log.Kept();
    return std::any_of(kept.begin(), kept.end(),
                       [code](const Command& c) { return c.code == code; });
  });
}

bool Hx2040Model::WaitUntilQuiet(std::uint32_t boundMs) const {
  std::unique_lock lock(state_->mutex);
  // Quiet means no run, no pending second scan and no scan still being sent.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
    return !state_->running && !state_->secondScanUs && !state_->scanOnItsWay;
  });
}

bool Hx2040Model::WaitForScans(std::uint32_t count, std::uint32_t boundMs) const {
  std::unique_lock lock(state_->mutex);
  // scansSent rises before a scan's bytes go out, so this can return true just before the host has
  // the scan.
  return state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                                  [&] { return state_->scansSent >= count; });
}

}  // namespace simulators::hx2040
