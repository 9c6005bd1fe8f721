// The USB frame of the HX2040 form and its parser.
//
// Frame sent to a device: type (0x20 SendMsg, 0x21 SendAckMsg), sequence
// number, payload length (low byte, high byte), payload; nothing escaped, no
// pad byte.
//
// Frame from a device: type (0x20 response, 0x21 unsolicited; any other byte
// before it is skipped), a reserved byte, the length (low, high), the payload
// and one pad byte when the length is odd.  A frame may span any number of
// reads.  After a silence inside a frame (Silence) the frame is delivered as
// far as it came and the parser waits for the next frame.  What a silence
// cuts is marked (LinkMark): a frame delivered short is itself kIncomplete;
// a frame cut inside its length, or before its first payload byte, marks
// the next delivered message kLossBefore; a lone frame-type byte before the
// silence is a stray byte and loses nothing.  The pad byte missing loses
// nothing, and a clean line never brings a mark.  Every delivered message
// also carries the parser's count of losses (LossCount): a frame cut in its
// payload lost what its length announced beyond the cut (sized); a frame
// cut inside its length is an unsized loss.  Bytes outside a frame are
// skipped, each run of them an unsized loss marking the next message
// kLossBefore: what is left of a frame whose type byte was lost or changed
// (a clean line has none).  A frame type met in such a run may be a
// payload byte of that frame: the frame read from it is not known to be in
// step, as after a cut below.
//
// One damaged frame costs that frame only.  Should the rest of a cut frame
// come after the silence, it is never read as a frame of its own (a sample
// byte of it may equal a frame type, and a length read from samples would
// swallow the frames behind it): unless a frame type comes first, the rest
// of a frame cut in its length brings the length bytes still missing, and
// then, as the rest of a frame cut in its payload, is skipped up to the
// bytes (and pad byte) the frame still had.  Once such a rest has begun, the
// next silence ends it.  Where a frame type comes first, the bytes are the
// rest beginning with a sample (or length byte) equal to a frame type, or
// the next frame (the rest never came): they are held until the two
// readings part, each putting its frames' boundaries where its lengths
// say.  A reading with a boundary at a byte that is no frame type, or, at
// the next silence, one whose frames do not end where the bytes do, is
// out; one two boundaries ahead of the other is taken.  Where both
// readings fit to the silence, or meet at a boundary (they read the same
// from there), which one held cannot be told: the bytes are read as the
// next frame, not known to be in step, after an unsized loss; cut at the
// next silence such a frame counts as an unsized loss (its length may be
// samples) whose rest is not awaited.
// The parser hands every message to the sink, also one of length 0: the
// receive queues never queue an empty message.
//
// `Log` writes the lines (Debug<Form> in the libraries; the fuzz target
// passes a silent one).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::link {

inline constexpr std::size_t kUsbFrameHeaderSize = 4;

// The frame of `payload` with type and sequence number.
std::vector<std::uint8_t> BuildUsbFrame(std::uint8_t frameType, std::uint8_t sequence,
                                        std::span<const std::uint8_t> payload);

using UsbMessageSink = std::function<void(std::unique_ptr<RecMessageBuf>, std::uint8_t)>;

enum class UsbParseState : std::uint8_t { kType, kRes, kLenLo, kLenHi, kData, kDummy };

template <class Form, class Log = Debug<Form>>
class UsbParser {
 public:
  using State = UsbParseState;

  explicit UsbParser(UsbMessageSink sink) : sink_(std::move(sink)) {}

  // Walks one block of received bytes.
  void Feed(std::span<const std::uint8_t> block) {
    Log::DebugLog(category::kReceive, "UsbReceiveThread::ProcessData %d",
                  static_cast<std::int64_t>(block.size()));
    std::size_t at = 0;
    while (at < block.size()) at += Step(block.subspan(at));
  }

  // A silence inside a frame (the read was cancelled): delivers the message
  // as far as it came when the payload had begun, and starts over.
  void Silence() {
    if (!doubt_.empty()) Resolve(Judge(true));
    switch (state_) {
      case State::kType:
        Log::DebugLog(category::kConnection, "ST_USB_REC_TYPE 0 bytes");
        // The rest of a frame cut before did not come, or has ended.
        lengthMissing_ = 0;
        cutRest_ = 0;
        afterCut_ = false;
        break;
      case State::kRes:
        // A lone frame-type byte: a stray byte, no frame of which a byte
        // was lost.
        Log::DebugLog(category::kConnection, "ST_USB_REC_RES 0 bytes");
        break;
      case State::kLenLo:
      case State::kLenHi:
        Log::DebugLog(category::kConnection, "ST_USB_REC_LEN 0 bytes");
        pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
        losses_.Unsized();
        cutInLength_ = true;
        // Its rest may still come after the silence, length bytes first.
        lengthMissing_ = state_ == State::kLenLo ? 2 : 1;
        afterCut_ = true;
        break;
      case State::kData:
        Log::DebugLog(category::kConnection, "ST_USB_REC_DATA 0 bytes");
        if (received_ == 0) {
          pendingMark_ = pendingMark_ | LinkMark::kLossBefore;  // the queues drop an empty one
        } else {
          message_->AddMark(LinkMark::kIncomplete);
        }
        Deliver();
        if (outOfStep_) {
          losses_.Unsized();
        } else {
          losses_.Sized(frameType_, length_ - received_);
          // Its rest may still come after the silence: no frame's start.
          cutRest_ = length_ - received_ + PadBytes(length_);
          afterCut_ = true;
        }
        break;
      case State::kDummy:
        Log::DebugLog(category::kConnection, "ST_USB_REC_DUMMY 0 bytes");
        break;
    }
    message_.reset();
    state_ = State::kType;
    outOfStep_ = false;
  }

  // Whether a frame, or the rest of a cut one, has begun and not ended (the
  // receive thread then waits only for the silence time).
  bool InsideFrame() const noexcept {
    return state_ != State::kType || !doubt_.empty() ||
           (!afterCut_ && (lengthMissing_ != 0 || cutRest_ != 0));
  }
  // What the parser has counted lost so far (any thread).
  LossCount Losses() const noexcept { return losses_.Snapshot(); }
  State CurrentState() const noexcept { return state_; }
  // Whether the last frame begun was cut in its length by a silence, for a
  // frame that may be unsolicited (not of the answers' type), or bytes of no
  // frame came (a frame whose type byte changed), and no frame has begun
  // since: nothing of it was delivered, so where nothing follows, no message
  // carries its loss.
  bool UnfinishedFrame() const noexcept {
    return (cutInLength_ && frameType_ != kFrameCommand) || stray_;
  }

 private:
  static constexpr std::uint32_t kHighByteScale = 256;

  static bool IsFrameType(std::uint8_t byte) noexcept {
    return byte == kFrameCommand || byte == kFrameUnsolicited;
  }
  static std::uint32_t PadBytes(std::uint32_t length) noexcept { return length % 2; }

  // What the bytes after a cut that begin with a frame type are.
  enum class Reading : std::uint8_t {
    kUndecided,  // both readings still fit the bytes
    kRest,       // the cut frame's rest, then the frames behind it
    kFrame,      // the next frame (the rest never came)
    kEither,     // both fit, or neither: not known, an unsized loss
  };
  // The frames read from `from` on in the bytes held: how many frame
  // boundaries had a frame type, whether one had none, whether the frames
  // end exactly where the bytes do, and the boundaries passed.
  struct Walk {
    std::size_t agreed = 0;
    bool contradicted = false;
    bool atEnd = false;
    std::vector<std::size_t> boundaries;
  };
  Walk WalkFrames(std::size_t from) const {
    Walk walk;
    std::size_t at = from;
    while (at <= doubt_.size()) {
      walk.boundaries.push_back(at);
      if (at == doubt_.size()) {
        walk.atEnd = true;
        break;
      }
      if (!IsFrameType(doubt_[at])) {
        walk.contradicted = true;
        break;
      }
      ++walk.agreed;
      if (at + kUsbFrameHeaderSize > doubt_.size()) break;
      const std::uint32_t length = doubt_[at + 2] + kHighByteScale * doubt_[at + 3];
      at += kUsbFrameHeaderSize + length + PadBytes(length);
    }
    return walk;
  }
  // Where the cut frame's rest ends in the bytes held (none while its
  // missing length bytes have not all come).
  std::optional<std::size_t> RestEnd() const {
    if (lengthMissing_ == 0) return cutRest_;
    if (doubt_.size() < lengthMissing_) return std::nullopt;
    const std::uint32_t length = lengthMissing_ == 2 ? doubt_[0] + kHighByteScale * doubt_[1]
                                                     : length_ + kHighByteScale * doubt_[0];
    return lengthMissing_ + length + PadBytes(length);
  }
  // Which reading the bytes held tell: one whose frame boundaries meet a
  // byte of no frame type (or, at a silence, do not end where the bytes
  // end) is out, where the other has agreed at as many boundaries; one two
  // boundaries ahead of the other is taken; readings that meet at a
  // boundary read the same from there and cannot be told.
  Reading Judge(bool silence) const {
    const Walk frame = WalkFrames(0);
    const std::optional<std::size_t> restEnd = RestEnd();
    if (!restEnd) return silence ? Reading::kEither : Reading::kUndecided;
    const Walk rest = WalkFrames(*restEnd);
    const bool met = std::find(frame.boundaries.begin(), frame.boundaries.end(), *restEnd) !=
                     frame.boundaries.end();
    if (silence) {
      if (rest.atEnd != frame.atEnd && !met) return rest.atEnd ? Reading::kRest : Reading::kFrame;
      return Reading::kEither;
    }
    if (met) return Reading::kEither;
    // The next frame's own type byte agrees with both: count beyond it.
    const std::size_t frameAgreed = frame.agreed - 1;
    // One reading out leaves the other where it has agreed as often (a
    // later fault of the line may put out the one that held).
    if (frame.contradicted && !rest.contradicted && rest.agreed >= frameAgreed)
      return Reading::kRest;
    if (rest.contradicted && !frame.contradicted && frameAgreed >= rest.agreed)
      return Reading::kFrame;
    if (frame.contradicted || rest.contradicted) return Reading::kEither;
    if (rest.agreed >= frameAgreed + kLead) return Reading::kRest;
    if (frameAgreed >= rest.agreed + kLead) return Reading::kFrame;
    if (doubt_.size() > kMostHeld) return Reading::kEither;
    return Reading::kUndecided;
  }
  // Reads the bytes held as `reading` tells.
  void Resolve(Reading reading) {
    if (reading == Reading::kUndecided) return;
    const std::optional<std::size_t> restEnd = RestEnd();
    const std::vector<std::uint8_t> held = std::move(doubt_);
    doubt_.clear();
    lengthMissing_ = 0;
    cutRest_ = 0;
    afterCut_ = false;
    const std::span<const std::uint8_t> bytes(held);
    std::size_t at = 0;
    if (reading == Reading::kRest) {
      // The rest skipped whole; what of it has not come yet is still skipped.
      if (*restEnd > held.size()) {
        cutRest_ = static_cast<std::uint32_t>(*restEnd - held.size());
        return;
      }
      at = *restEnd;
    } else {
      if (reading == Reading::kEither) {
        pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
        losses_.Unsized();
      }
      at += Step(bytes);  // the frame type: a frame begins
      // Read where the rest may have begun: not known to be in step.
      outOfStep_ = reading == Reading::kEither;
    }
    while (at < held.size()) at += Step(bytes.subspan(at));
  }

  // Takes what it can of `bytes`; returns how many it took (at least one).
  std::size_t Step(std::span<const std::uint8_t> bytes) {
    const std::uint8_t byte = bytes[0];
    switch (state_) {
      case State::kType:
        if (!doubt_.empty()) {
          doubt_.push_back(byte);
          Resolve(Judge(false));
          return 1;
        }
        if (afterCut_ && (lengthMissing_ != 0 || cutRest_ != 0) && IsFrameType(byte)) {
          // A frame type first after the cut: the rest, or the next frame.
          doubt_.push_back(byte);
          afterCut_ = false;
          return 1;
        }
        afterCut_ = false;
        if (lengthMissing_ != 0) {
          // The rest of a frame cut in its length: its length bytes, then
          // what the frame had, skipped whole.
          if (lengthMissing_ == 2) {
            length_ = byte;
          } else {
            length_ += kHighByteScale * byte;
          }
          if (--lengthMissing_ == 0) cutRest_ = length_ + PadBytes(length_);
          return 1;
        }
        if (cutRest_ != 0) {
          // The rest of a frame cut in its payload, skipped whole.
          --cutRest_;
          return 1;
        }
        if (IsFrameType(byte)) {
          frameType_ = byte;
          cutInLength_ = false;
          Log::DebugLog(category::kReceive, "UsbReceiveThread::StartNewMessage");
          message_ = std::make_unique<RecMessageBuf>(Form::kUsbMessageCapacity);
          received_ = 0;
          state_ = State::kRes;
          // After bytes of no frame its header may be sample bytes.
          if (stray_) outOfStep_ = true;
          stray_ = false;
        } else if (!stray_) {
          // Bytes outside a frame: a frame whose type byte was lost or
          // changed, skipped whole or up to a payload byte equal to a frame
          // type.  Which frame and how much is unknown.
          stray_ = true;
          pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
          losses_.Unsized();
        }
        return 1;
      case State::kRes:
        state_ = State::kLenLo;
        return 1;
      case State::kLenLo:
        length_ = byte;
        state_ = State::kLenHi;
        return 1;
      case State::kLenHi:
        length_ += kHighByteScale * byte;
        if (length_ == 0) {
          Deliver();  // an empty message: the queues drop it
          outOfStep_ = false;
          state_ = State::kType;
        } else {
          state_ = State::kData;
        }
        return 1;
      case State::kData: {
        const std::size_t missing = length_ - received_;
        const std::size_t taken = std::min(missing, bytes.size());
        message_->Append(bytes.first(taken));  // the length never exceeds the capacity
        received_ += static_cast<std::uint32_t>(taken);
        if (received_ == length_) {
          const bool odd = (length_ % 2) != 0;
          Deliver();
          outOfStep_ = false;  // the frame read at that frame type is whole
          state_ = odd ? State::kDummy : State::kType;
        }
        return taken;
      }
      case State::kDummy:
        state_ = State::kType;
        return 1;
    }
    return 1;
  }

  void Deliver() {
    if (message_ && message_->Length() > 0) {
      message_->AddMark(pendingMark_);
      pendingMark_ = LinkMark::kClean;
    }
    if (message_) message_->SetLosses(losses_.Now());
    if (message_) sink_(std::move(message_), frameType_);
    message_.reset();
  }

  UsbMessageSink sink_;
  State state_ = State::kType;
  std::uint8_t frameType_ = kFrameCommand;
  std::uint32_t length_ = 0;
  std::uint32_t received_ = 0;
  std::unique_ptr<RecMessageBuf> message_;
  LinkMark pendingMark_ = LinkMark::kClean;  // for the next delivered message
  LossCounter losses_;
  std::uint32_t cutRest_ = 0;       // bytes of a frame cut by a silence that may still come
  std::uint8_t lengthMissing_ = 0;  // length bytes of a frame cut in its length still to come
  bool afterCut_ = false;           // no byte has come since that silence
  bool cutInLength_ = false;        // the last frame begun was cut in its length
  // The bytes after a cut that began with a frame type, held until the
  // sizes tell whether they are the rest or the next frame.
  std::vector<std::uint8_t> doubt_;
  // How many boundaries one reading must be ahead of the other.
  static constexpr std::size_t kLead = 2;
  static constexpr std::size_t kMostHeld = 2 * (kUsbFrameHeaderSize + 65536);
  // The frame under way began at a frame type where a cut frame's rest may
  // have begun, or right after bytes of no frame.
  bool outOfStep_ = false;
  bool stray_ = false;  // the bytes since the last frame are of no frame (counted lost)
};

}  // namespace spectrometer::link
