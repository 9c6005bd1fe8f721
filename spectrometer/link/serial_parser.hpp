// The parser of the serial receiver: cuts the received byte stream into
// messages, in both forms.
//
// A frame starts at DLE STX and ends at DLE ETX; inside, DLE DLE stands for
// one byte 0x10.  The header is read into its fields (HX2040 form: type,
// sequence, flag, a reserved byte, length; HX110 form: sequence, flag,
// length), the payload into a RecMessageBuf of the form's capacity.  The
// length field is not compared with the payload: a frame ends at DLE ETX,
// and a frame with a length of 0 is never delivered.  A payload that fills
// a message is delivered at once and the rest of the frame goes on in a new
// message.  Any other byte after DLE drops the frame, and the parser waits
// for the next DLE STX.  The state survives between blocks, so a frame may
// span any number of reads.
//
// What the parser sees of a loss it marks on the messages it delivers
// (LinkMark): a frame under construction that it discards (DLE STX inside a
// frame, DLE and an unexpected byte, DLE ETX inside the header), a DLE ETX
// outside any frame or DLE DLE STX between frames (a frame cut after its
// first DLE, then the next frame's DLE STX, which begins a frame) marks the next delivered message
// kLossBefore; a frame
// whose payload differs from its length field marks its last message
// kIncomplete.  An empty frame (length 0, no payload) loses nothing.  A clean
// line never brings a mark.  Every delivered message also carries the
// parser's count of losses (LossCount).
//
// Where a trusted header's payload is complete, DLE DLE STX is the frame's
// end DLE, its ETX lost, and the next frame's DLE STX: the frame is
// discarded as one that never ended (a payload byte 0x10 beyond the stated
// length followed by STX is no frame the device sends), and the next frame
// begins.  Wherever DLE DLE STX is so read, the DLE may as well be all that
// came of a frame between them: a loss of unknown size is counted with it.
//
// A loss is counted sized only where the frame's header can be trusted: its
// payload had begun, its type is one the device sends (0x20, 0x21) and its
// reserved byte is the 0x00 the device sends.  A lost or changed header byte
// shifts the fields read after it (a length made of a length byte and the
// first payload byte states thousands of bytes the frame never had), and a
// reserved byte other than 0x00 is the sign of such a shift, and so is a
// doubled DLE in the length with STX right behind it (a frame cut after the
// first DLE of a length byte 0x10 reads the next frame's DLE STX as that
// byte and the STX as length; where what it reads as its payload is that
// frame whole, that frame is delivered as its own).  A frame of
// another type (HX2040 form: its type byte was lost or changed) is still
// delivered, to the response queue by its type, but it is a loss of its own:
// unsized, counted on it and on every message after it, and the next message
// is marked kLossBefore; nothing else of that frame counts again.
//
// `Log` writes the lines (Debug<Form> in the libraries; the fuzz target
// passes a silent one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>

#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/form.hpp"
#include "spectrometer/link/message.hpp"
#include "spectrometer/link/serial_frame.hpp"

namespace spectrometer::link {

// Takes each complete message with its frame type (kFrameCommand in the
// HX110 form).
using SerialMessageSink = std::function<void(std::unique_ptr<RecMessageBuf>, std::uint8_t)>;

// The parser's states; kType and kRes exist only in the HX2040 form.
enum class SerialParseState : std::uint8_t {
  kIdle,
  kEscaped,
  kData,
  kType,
  kSeq,
  kFlag,
  kRes,
  kLenLo,
  kLenHi
};

template <class Form, class Log = Debug<Form>>
class SerialParser {
 public:
  using State = SerialParseState;

  explicit SerialParser(SerialMessageSink sink) : sink_(std::move(sink)) {}

  // Feeds one block of received bytes.
  void Feed(std::span<const std::uint8_t> block) {
    for (std::size_t i = 0; i < block.size(); ++i) Step(block[i], i);
  }

  // The HX110 receiver ignores a read that is exactly one byte 0x0A.
  // What the parser has counted lost so far (any thread).
  LossCount Losses() const noexcept { return losses_.Snapshot(); }

  static bool IgnoredBlock(std::span<const std::uint8_t> block) {
    if constexpr (Form::kFrameType) {
      return false;
    } else {
      return block.size() == 1 && block[0] == kLoneLineFeed;
    }
  }

  State CurrentState() const noexcept { return state_; }
  bool Building() const noexcept { return message_ != nullptr; }
  // Whether the bytes so far leave a frame begun and not ended (a DLE, or
  // DLE STX and what followed it) that may be unsolicited: one whose type
  // byte has not come, or is not the answers' type.  Only the frame's DLE
  // ETX or the next frame's start end it, so where nothing follows, what it
  // lost shows nowhere else.  So with a frame of another type (its type
  // byte lost or changed) that ended with no frame begun since: the
  // message after it would carry its loss.
  bool UnfinishedFrame() const noexcept {
    if (!message_)
      return otherTypeEnded_ || (state_ == State::kEscaped && returnState_ == State::kIdle);
    return !Form::kFrameType || state_ == State::kType || frameType_ != kFrameCommand;
  }

 private:
  static constexpr std::uint8_t kLoneLineFeed = 0x0A;
  static constexpr std::int32_t kHighByteScale = 256;
  // An escaped DLE in the high length byte (the original receivers' value).
  static constexpr std::int32_t kEscapedHighLength = 0x1000;

  static constexpr State kAfterStx = Form::kFrameType ? State::kType : State::kSeq;
  static constexpr State kAfterFlag = Form::kFrameType ? State::kRes : State::kLenLo;

  void Escape() {
    returnState_ = state_;
    state_ = State::kEscaped;
  }

  void Step(std::uint8_t byte, std::size_t index) {
    using serial_frame::kDle;
    if (state_ == State::kEscaped) {
      Escaped(byte, index);
      return;
    }
    if (std::exchange(dleAfterPayload_, false)) {
      if (byte == serial_frame::kStx) {
        // The DLE was the frame's end, its ETX lost: DLE STX begins the
        // next frame, and the frame never ended.  (Or the DLE was all that
        // came of a frame between them: a loss of unknown size too.)
        LostFrame();
        Lost();
        BeginFrame();
        return;
      }
      AppendData(kDle);  // a payload byte 0x10 beyond the stated length
    }
    // A doubled DLE in the length and STX behind it: the frame may have been
    // cut right after a length byte's first DLE, the next frame's DLE STX
    // read as that byte and the STX as the rest of the length.
    if (dleInLength_ && byte == serial_frame::kStx) {
      lengthAcrossStx_ = true;
      // Where that frame's header would begin in this one's payload: the
      // STX taken as the high length byte, or appended as a payload byte.
      behindAt_ = state_ == State::kData ? 1 : 0;
    }
    dleInLength_ = false;
    if (std::exchange(dleInData_, false) && byte == serial_frame::kStx && message_ &&
        state_ == State::kData && message_->Length() == frameBytes_) {
      nextFrameAt_ = message_->Length() + 1;  // behind the STX about to be appended
    }
    const bool afterDleDle = std::exchange(dleDleBetween_, false);
    if (afterDleDle && byte == serial_frame::kStx) {
      Lost();
      BeginFrame();
      return;
    }
    // No frame leaves DLE DLE between frames: frames cut right after their
    // first DLE (two lone DLEs), whatever follows.
    if (afterDleDle) Lost();
    if (byte == kDle && state_ != State::kType) {
      Escape();
      return;
    }
    switch (state_) {
      case State::kIdle:
        break;
      case State::kType:
        frameType_ = byte;
        state_ = State::kSeq;
        break;
      case State::kSeq:
        TakeSequence(byte);
        break;
      case State::kFlag:
        TakeFlag(byte);
        break;
      case State::kRes:
        reserved_ = byte;
        state_ = State::kLenLo;
        break;
      case State::kLenLo:
        TakeLengthLow(byte);
        break;
      case State::kLenHi:
        length_ += kHighByteScale * byte;
        if (length_ == 0) {
          if constexpr (Form::kFrameType)
            Log::DebugLog(category::kReceive, "ReceiveThread::len = 0");
        } else {
          BeginPayload();
        }
        break;
      case State::kData:
        AppendData(byte);
        break;
      case State::kEscaped:
        break;
    }
  }

  void TakeSequence(std::uint8_t byte) {
    sequence_ = byte;
    state_ = State::kFlag;
  }
  void TakeFlag(std::uint8_t byte) {
    if (message_) message_->SetFlag(byte);
    state_ = kAfterFlag;
  }
  void TakeLengthLow(std::uint8_t byte) {
    length_ = byte;
    state_ = State::kLenHi;
  }

  void Escaped(std::uint8_t byte, std::size_t index) {
    using namespace serial_frame;
    if constexpr (Form::kFrameType)
      Log::DebugLog(category::kReceive, "ReceiveThread::ST_REC_ESCAPED");
    if (byte == kStx) {
      if (message_ && !LostFrameBehind()) LostFrame();  // the frame never ended
      BeginFrame();
    } else if (byte == kEtx) {
      EndFrame();
    } else if (byte == kDle) {
      EscapedDle();
    } else {
      if constexpr (Form::kFrameType) {
        Log::DebugLog(category::kError, "ReceiveThread:: unexpected char after DLE %02x %d", byte,
                      static_cast<std::int64_t>(index));
      } else {
        (void)index;
        Log::DebugLog(category::kError, "ReceiveThread:: unexpected char after DLE %02x", byte);
      }
      if (message_) {
        LostFrame();
        discardedUnended_ = true;  // its DLE ETX may still come
      } else {
        Lost();
      }
      message_.reset();
      state_ = State::kIdle;
    }
  }

  // DLE STX: a frame begins.
  void BeginFrame() {
    StartNewMessage();
    discardedUnended_ = false;
    frameBytes_ = 0;
    frameLength_ = 0;
    reserved_ = serial_frame::kReserved;
    frameCounted_ = false;
    otherTypeEnded_ = false;
    lengthAcrossStx_ = false;
    nextFrameAt_ = 0;
    Log::DebugLog(category::kReceive, "ReceiveThread: New frame");
    state_ = kAfterStx;
  }

  // The header is read: the payload of `length_` bytes follows.
  void BeginPayload() noexcept {
    frameLength_ = static_cast<std::uint32_t>(length_);
    state_ = State::kData;
  }

  // Whether the frame's type is one the device sends (the HX110 form has
  // no type byte).
  bool KnownType() const noexcept {
    return !Form::kFrameType || frameType_ == kFrameCommand || frameType_ == kFrameUnsolicited;
  }
  // Whether the payload has every byte a trusted header stated, so that
  // DLE ETX is all that may follow.
  bool PayloadComplete() const noexcept {
    return Form::kFrameType && frameLength_ != 0 && frameBytes_ == frameLength_ && HeaderTrusted();
  }
  // Whether the header was read as the device sent it, as far as the line
  // can tell: a known type and the reserved byte 0x00.  (A lost length byte
  // behind an intact reserved byte cannot be told.)
  bool HeaderTrusted() const noexcept {
    return KnownType() && (!Form::kFrameType || reserved_ == serial_frame::kReserved) &&
           !lengthAcrossStx_;
  }

  // Bytes were lost, of which frame is unknown: the next delivered message
  // says so.
  void Lost() noexcept {
    pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
    losses_.Unsized();
  }
  // The frame under construction is discarded.  Once its payload has begun
  // under a trusted header, its type and length are known, and so is what
  // it lost: the payload bytes not yet delivered.
  void LostFrame() noexcept {
    pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
    if (frameCounted_) return;  // a frame of another type: counted when delivered
    const std::uint32_t delivered = frameBytes_ - (message_ ? message_->Length() : 0);
    if (returnState_ == State::kData && frameBytes_ <= frameLength_ && HeaderTrusted()) {
      losses_.Sized(frameType_, frameLength_ - delivered);
    } else {
      losses_.Unsized();
    }
  }
  // A frame delivered short: what its trusted length field announced beyond
  // it is lost; a frame longer than announced holds bytes of unknown frames.
  void LostEndOfFrame() noexcept {
    if (frameCounted_) return;
    if (frameBytes_ < frameLength_ && HeaderTrusted()) {
      losses_.Sized(frameType_, frameLength_ - frameBytes_);
    } else {
      losses_.Unsized();
    }
  }

  void EscapedDle() {
    using serial_frame::kDle;
    if (!message_) {
      state_ = State::kIdle;
      // Between frames, DLE DLE and STX: a frame cut right after its first
      // DLE, and the next frame's DLE STX (Step).
      dleDleBetween_ = returnState_ == State::kIdle && !discardedUnended_;
      return;
    }
    state_ = returnState_;
    dleInLength_ = returnState_ == State::kLenLo || returnState_ == State::kLenHi;
    dleInData_ = returnState_ == State::kData;
    switch (returnState_) {
      case State::kData:
        if (PayloadComplete()) {
          // DLE DLE where the payload is complete: the first may be the
          // frame's end, its ETX lost, and the second begin the next frame
          // (Step decides at the byte after it).
          dleInData_ = false;
          dleAfterPayload_ = true;
        } else {
          AppendData(kDle);
        }
        break;
      case State::kSeq:
        TakeSequence(kDle);
        break;
      case State::kFlag:
        TakeFlag(kDle);
        break;
      case State::kRes:
        reserved_ = kDle;
        state_ = State::kLenLo;
        break;
      case State::kLenLo:
        TakeLengthLow(kDle);
        break;
      case State::kLenHi:
        length_ += kEscapedHighLength;
        BeginPayload();
        break;
      default:
        state_ = State::kIdle;
        break;
    }
  }

  // The frame ending holds DLE DLE STX and, behind it, a header the device
  // sends (a known type, the reserved byte 0x00) whose length is exactly
  // what follows it: it was cut right after the first DLE of a payload byte
  // 0x10, and the next frame read as its payload (the sizes may fit by
  // chance).  Its own bytes, short of its length, are discarded as a frame
  // that DLE STX ends, and the frame behind goes as it came.
  static constexpr std::size_t kHeader = 6;  // type, sequence, flag, reserved, length
  // Whether the message under construction holds, from `at` on, a header the
  // device sends (a known type, the reserved byte 0x00) and exactly the
  // payload its length states.
  bool WholeFrameAt(std::size_t at) const {
    if (!Form::kFrameType || message_->Length() != frameBytes_) return false;
    const std::span<const std::uint8_t> bytes = message_->Bytes();
    if (bytes.size() < at + kHeader) return false;
    const std::uint8_t type = bytes[at];
    const std::size_t length = bytes[at + 4] + kHighByteScale * std::size_t{bytes[at + 5]};
    return (type == kFrameCommand || type == kFrameUnsolicited) &&
           bytes[at + 3] == serial_frame::kReserved && length != 0 &&
           at + kHeader + length == bytes.size();
  }
  // The message of the whole frame at `at` (WholeFrameAt), delivered after
  // what came before it went.
  void DeliverFrameAt(std::size_t at) {
    const std::span<const std::uint8_t> bytes = message_->Bytes();
    auto next = std::make_unique<RecMessageBuf>(Form::kSerialMessageCapacity);
    next->Append(bytes.subspan(at + kHeader));
    next->SetFlag(bytes[at + 2]);
    const std::uint8_t type = bytes[at];
    message_ = std::move(next);
    frameType_ = type;
    reserved_ = serial_frame::kReserved;
    frameCounted_ = false;
    lengthAcrossStx_ = false;
    Deliver();
  }

  // A frame discarded at DLE STX that holds DLE DLE STX and, behind it, a
  // header the device sends whose length is not below what follows it: it
  // was cut right after the first DLE of a payload byte 0x10, short of its
  // trusted length, and took the next frame in, which was cut too.  Both
  // frames' payloads are lost (sized); false where it is no such frame.
  bool LostFrameBehind() noexcept {
    if (!Form::kFrameType || nextFrameAt_ == 0 || message_->Length() != frameBytes_ ||
        frameCounted_ || !HeaderTrusted())
      return false;
    const std::span<const std::uint8_t> bytes = message_->Bytes();
    const std::size_t at = nextFrameAt_;
    if (bytes.size() < at + kHeader || at - 2 >= frameLength_) return false;
    const std::uint8_t type = bytes[at];
    const std::size_t length = bytes[at + 4] + kHighByteScale * std::size_t{bytes[at + 5]};
    if ((type != kFrameCommand && type != kFrameUnsolicited) ||
        bytes[at + 3] != serial_frame::kReserved || at + kHeader + length < bytes.size())
      return false;
    Lost();  // the first DLE may as well be all that came of a frame between them
    losses_.Sized(frameType_, frameLength_);
    losses_.Sized(type, static_cast<std::uint32_t>(length));
    return true;
  }

  // A frame cut right after the first DLE of a length byte 0x10 (the next
  // frame's DLE STX read as that byte and STX) whose payload, as read, is
  // the next frame's header and payload, whole: the cut frame is a loss of
  // unknown size (its length never came), and the next goes as it came.
  bool CutInLengthBeforeNextFrame() {
    if (!lengthAcrossStx_ || !WholeFrameAt(behindAt_)) return false;
    Lost();
    DeliverFrameAt(behindAt_);
    return true;
  }

  bool CutBeforeNextFrame() {
    if (nextFrameAt_ == 0 || !WholeFrameAt(nextFrameAt_)) return false;
    const std::size_t at = nextFrameAt_;
    // The cut frame: what came before the DLE, short of its length.
    const std::uint32_t own = static_cast<std::uint32_t>(at - 2);
    if (frameBytes_ != frameLength_ && (own >= frameLength_ || !HeaderTrusted())) return false;
    auto cut = std::make_unique<RecMessageBuf>(Form::kSerialMessageCapacity);
    cut->Append(message_->Bytes().first(own));
    frameBytes_ = own;
    std::unique_ptr<RecMessageBuf> whole = std::move(message_);
    message_ = std::move(cut);
    LostFrame();
    Lost();  // the first DLE may as well be all that came of a frame between them
    message_ = std::move(whole);
    DeliverFrameAt(at);
    return true;
  }

  void EndFrame() {
    if (message_ && returnState_ == State::kData &&
        (CutBeforeNextFrame() || CutInLengthBeforeNextFrame())) {
      Log::DebugLog(category::kReceive, "ReceiveThread:: End frame");
    } else if (message_ && returnState_ == State::kData) {
      const bool whole = frameBytes_ == frameLength_;
      if (message_->Length() > 0) {
        if (!whole) message_->AddMark(LinkMark::kIncomplete);
        Deliver();
        if (!whole) LostEndOfFrame();
      } else if (!whole) {
        pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
        LostEndOfFrame();
      }
      // A frame of another type was a loss: the message after it says so.
      if (frameCounted_) pendingMark_ = pendingMark_ | LinkMark::kLossBefore;
      otherTypeEnded_ = frameCounted_;
      Log::DebugLog(category::kReceive, "ReceiveThread:: End frame");
    } else if (!message_) {
      // The end of a frame discarded before is no loss of its own.
      if (!discardedUnended_) Lost();
      discardedUnended_ = false;
      Log::DebugLog(category::kError, "ReceiveThread:: ETX while m_pRecMes NULL");
    } else if (!(returnState_ == State::kLenHi && length_ == 0) || !KnownType()) {
      Lost();  // the frame ended inside its header, or an empty one of another type
    }
    Log::DebugLog(category::kReceive, "ReceiveThread:: ETX");
    message_.reset();
    state_ = State::kIdle;
  }

  void AppendData(std::uint8_t byte) {
    message_->Append(byte);
    ++frameBytes_;
    if (message_->Full()) {
      Log::DebugLog(category::kReceive, "ReceiveThread::For SNM %d",
                    static_cast<std::int64_t>(message_->Length()));
      Deliver();
      StartNewMessage();
    }
    state_ = State::kData;
  }

  void StartNewMessage() {
    Log::DebugLog(category::kReceive, "ReceiveThread::StartNewMessage");
    message_ = std::make_unique<RecMessageBuf>(Form::kSerialMessageCapacity);
    length_ = 0;
    sequence_ = 0;
  }

  void Deliver() {
    message_->AddMark(pendingMark_);
    pendingMark_ = LinkMark::kClean;
    if (!KnownType() && !frameCounted_) {
      // Its type byte was lost or changed: whatever it was, it is not the
      // message it seems, and a message of either list may be gone.
      losses_.Unsized();
      frameCounted_ = true;
    }
    message_->SetLosses(losses_.Now());
    const std::uint8_t type = Form::kFrameType ? frameType_ : kFrameCommand;
    sink_(std::move(message_), type);
  }

  SerialMessageSink sink_;
  std::unique_ptr<RecMessageBuf> message_;
  State state_ = State::kIdle;
  State returnState_ = State::kIdle;
  std::uint8_t frameType_ = kFrameCommand;
  std::uint8_t sequence_ = 0;
  std::int32_t length_ = 0;
  std::uint32_t frameLength_ = 0;  // the frame's length field (a full message resets length_)
  std::uint32_t frameBytes_ = 0;   // payload bytes of the frame so far, over all its messages
  LinkMark pendingMark_ = LinkMark::kClean;  // for the next delivered message
  LossCounter losses_;
  bool discardedUnended_ = false;  // a frame was discarded and its DLE ETX has not come
  std::uint8_t reserved_ = serial_frame::kReserved;  // the frame's reserved byte as read
  bool frameCounted_ = false;     // the frame's loss is counted (a frame of another type)
  bool otherTypeEnded_ = false;   // a frame of another type ended, and no frame began since
  bool dleInLength_ = false;      // the byte before was a doubled DLE taken as a length byte
  bool lengthAcrossStx_ = false;  // STX came right after it: the length may be misread
  std::size_t behindAt_ = 0;      // then where the next frame's header may begin in the payload
  bool dleDleBetween_ = false;    // the bytes before were DLE DLE between frames
  bool dleInData_ = false;        // the byte before was a doubled DLE in the payload
  bool dleAfterPayload_ = false;  // DLE DLE came where the payload was complete
  std::size_t nextFrameAt_ = 0;   // where a frame behind DLE DLE STX in the payload may begin
};

}  // namespace spectrometer::link
