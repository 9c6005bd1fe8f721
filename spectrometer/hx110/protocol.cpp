/*
 * Implements the protocol's wire rules: answer readers, command builders with little-endian
 * fields, the detector name table and the channel values rule. The readers keep their state within
 * one call, a byte position that runs across message boundaries, so an answer split over several
 * messages reads as one contiguous stream, with surplus bytes ignored. The builders return fresh
 * byte vectors, and BuildCommand places a code and payload into a send message's own storage.
 */
#include "spectrometer/hx110/protocol.hpp"

#include <algorithm>
#include <new>

namespace spectrometer::hx110 {

namespace {

// Appends the low `bytes` bytes of value, least significant first: 0x1234 with 2 gives 0x34, then
// 0x12.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Error numbers of the device's error answers.
constexpr std::uint8_t kErrorNumber1 = 1;
constexpr std::uint8_t kErrorNumber2 = 2;
constexpr std::uint8_t kErrorNumber3 = 3;

}  // namespace

// Number 0 and any number not in the table give kDeviceErrorOther.
int DeviceErrorResult(std::uint8_t error) noexcept {
  switch (error) {
    case kErrorNumber1:
      return result::kDeviceError1;
    case kErrorNumber2:
      return result::kDeviceError2;
    case kErrorNumber3:
      return result::kDeviceError3;
    default:
      return result::kDeviceErrorOther;
  }
}

AnswerRead ReadAnswer(std::span<const link::Message* const> messages, std::uint8_t answerCode,
                      std::uint32_t expectedBytes, std::span<std::uint8_t> payload) noexcept {
  // The answer's bytes are the messages' bytes in order; `position` counts
  // those taken, up to the expected count.
  AnswerRead read;
  std::size_t position = 0;
  bool error = false;
  for (const link::Message* message : messages) {
    if (message == nullptr) continue;
    const std::span<const std::uint8_t> bytes = message->Bytes();
    std::size_t i = 0;
    // The first byte of the stream, in whichever message it falls, decides the answer kind; it
    // counts toward expectedBytes but is never copied into payload.
    if (position == 0 && !bytes.empty()) {
      if (bytes[0] == kErrorAnswer) {
        error = true;
      } else if (bytes[0] != answerCode) {
        return read;  // a wrong code
      }
      position = 1;
      i = 1;
    }
    // A message holding only the code byte leaves the error number or the payload to the next
    // message.
    if (i >= bytes.size()) continue;
    // For an error answer the byte after the 0x00 is the device's error number, read from
    // whichever message holds it.
    if (error) {
      read.result = DeviceErrorResult(bytes[i]);
      return read;
    }
    if (position >= expectedBytes) break;  // surplus bytes
    // take advances position by the answer bytes present even when payload is full, so a short or
    // empty payload still lets the answer read as complete; copy is bounded by the room left.
    const std::size_t take = std::min<std::size_t>(bytes.size() - i, expectedBytes - position);
    const std::size_t room = payload.size() - read.copied;
    const std::size_t copy = std::min(take, room);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), copy,
                payload.begin() + static_cast<std::ptrdiff_t>(read.copied));
    read.copied += copy;
    position += take;
  }
  if (position == 0) return read;  // nothing came
  // An error answer whose number never arrived maps as number 0.
  if (error) {
    read.result = DeviceErrorResult(0);  // the error number is missing
    return read;
  }
  // Example: expectedBytes 327 split over messages of 200 and 127 bytes reaches position 327 and
  // kOk; if only the 200 came, kWrongAnswer.
  read.result = position >= expectedBytes ? result::kOk : result::kWrongAnswer;
  return read;
}

DataAnswerRead ReadDataAnswer(std::span<const link::Message* const> messages, std::uint8_t channel,
                              std::uint32_t expectedBytes, std::span<std::uint8_t> block) noexcept {
  DataAnswerRead read;
  std::size_t position = 0;  // answer bytes taken, up to the expected count
  for (const link::Message* message : messages) {
    if (message == nullptr) continue;
    const std::span<const std::uint8_t> bytes = message->Bytes();
    // position counts every answer byte across messages: 0 is the code, 1 the channel byte, so the
    // block gets the channel byte, header words and values, and nothing past expectedBytes.
    for (std::size_t i = 0; i < bytes.size() && position < expectedBytes; ++i, ++position) {
      if (position == 0) {
        if (bytes[i] != kDataAnswer) return read;
        continue;
      }
      // channelMatches is decided once, at the channel byte; when false, no later byte is copied.
      if (position == 1) read.channelMatches = bytes[i] == channel;
      if (read.channelMatches && read.copied < block.size()) block[read.copied++] = bytes[i];
    }
  }
  // A stream that stops short, or never began, is not good even when the channel matched.
  read.good = position > 0 && position >= expectedBytes;
  return read;
}

bool MessagesBeyondAnswer(std::span<const link::Message* const> messages,
                          std::uint32_t expectedBytes) noexcept {
  std::size_t position = 0;
  for (const link::Message* message : messages) {
    if (message == nullptr) continue;
    // The check precedes the addition, so only a message starting at or past expectedBytes counts:
    // expected 10 with messages of 6 and 6 gives false, with 6, 4 and 1 true.
    if (position >= expectedBytes) return true;
    position += message->Length();
  }
  return false;
}

bool CommandMessage::BuildCommand(std::uint8_t code,
                                  std::span<const std::uint8_t> payload) noexcept {
  // Storage is released first, so every false return leaves the message empty; the limit keeps one
  // byte for the code within the maximum message length.
  ReleaseStorage();
  if (payload.size() > link::kMaxMessageLength - 1) return false;
  // reserve is the only step that can throw; after it the push_back and insert fit in the reserved
  // capacity.
  try {
    bytes_.reserve(payload.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  bytes_.push_back(code);
  bytes_.insert(bytes_.end(), payload.begin(), payload.end());
  SetCommand(code);
  return true;
}

std::vector<std::uint8_t> IdentifyCommand(bool oldForm) {
  return PlainCommand(oldForm ? command::kIdentifyOld : command::kIdentify);
}

std::vector<std::uint8_t> PlainCommand(std::uint8_t code) { return {code}; }

std::vector<std::uint8_t> ByteCommand(std::uint8_t code, std::uint8_t value) {
  return {code, value};
}

std::vector<std::uint8_t> WordCommand(std::uint8_t code, std::uint16_t value) {
  std::vector<std::uint8_t> out{code};
  PutLe(out, value, 2);
  return out;
}

std::vector<std::uint8_t> SetOutputCommand(std::uint8_t port, std::uint8_t value) {
  return {command::kSetOutput, port, value};
}

std::vector<std::uint8_t> PixelRangeCommand(std::uint8_t channel, std::uint16_t first,
                                            std::uint16_t last) {
  std::vector<std::uint8_t> out{command::kPixelRange, channel};
  PutLe(out, first, 2);
  PutLe(out, last, 2);
  return out;
}

std::vector<std::uint8_t> StartMeasureCommand(std::uint16_t integrationMs, std::uint16_t count) {
  std::vector<std::uint8_t> out{command::kStartMeasure};
  PutLe(out, integrationMs, 2);
  PutLe(out, count, 2);
  return out;
}

std::vector<std::uint8_t> SecondPartCommand(std::uint8_t channel, std::uint16_t part) {
  std::vector<std::uint8_t> out{command::kSecondPart, channel};
  PutLe(out, part, 2);
  return out;
}

std::vector<std::uint8_t> WriteRecordCommand(std::string_view text,
                                             std::span<const std::uint8_t, kRecordBytes> record) {
  std::vector<std::uint8_t> out{command::kWriteRecord};
  // Example: a 20-character text sends its first 15 characters and one zero byte, a 3-character
  // text 3 characters and 13 zeros; 16 text bytes always precede the 326 record bytes.
  const std::size_t keep = std::min(text.size(), kRecordTextBytes - 1);
  for (std::size_t i = 0; i < kRecordTextBytes; ++i)
    out.push_back(i < keep ? static_cast<std::uint8_t>(text[i]) : 0);
  out.insert(out.end(), record.begin(), record.end());
  return out;
}

std::string_view DetectorName(std::uint8_t type) noexcept {
  switch (type) {
    case detector::kHamamatsu:
      return "HAM-S5463-256N";
    case detector::kIlx511:
      return "SONY-ILX 511 & 554";
    case detector::kTaos:
      return "H8378Q or TAOS";
    case detector::kIlx554Ft:
      return "SONY-ILX 554 FT";
    default:
      return "UNKNOWN";
  }
}

ChannelValues ValuesOfChannel(std::uint8_t detectorType, std::int64_t pixels, std::int64_t start,
                              std::int64_t stop) noexcept {
  ChannelValues v;
  // Example, ILX with 2048 pixels: lastReal is 2033; start 2000, stop 2040 selects 41 pixels, tail
  // 7, values 14 + 41 - 7 = 48.
  if (stop < start) return v;
  const std::int64_t selected = stop - start + 1;
  if (IsIlx(detectorType)) {
    const std::int64_t lastReal = pixels - kIlxEndMargin;
    v.lead = kIlxLeadingValues;
    v.tail = stop <= lastReal ? 0 : std::min(stop - lastReal, selected);
    v.values = kIlxLeadingValues + selected - v.tail;
  } else {
    v.values = selected;
  }
  // On ILX, realPixels is false when every selected pixel is cut: start 2040, stop 2045 gives tail
  // 6 and only the 14 dark values.
  v.realPixels = v.values > v.lead;
  return v;
}

}  // namespace spectrometer::hx110
