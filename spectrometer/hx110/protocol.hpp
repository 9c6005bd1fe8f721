// The HX110 wire protocol: command codes and their answers, the error table
// of the answer reader, the command builders and the rule that says how many
// values a channel delivers.
//
// A command message is the command byte followed by its payload (no sequence
// byte, no length); multi-byte fields are little-endian.  A good answer
// begins with the answer code (the command code + 0x80; the data commands
// 0x04 and 0x0E answer 0x83 as 0x03 does), an error answer with 0x00 and the
// device's error number.  An answer may arrive in several received messages:
// its bytes are those of the messages in order, up to the expected count
// (the answer code included); surplus bytes are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "spectrometer/link/message.hpp"

namespace spectrometer::hx110 {

// Command codes.
namespace command {
inline constexpr std::uint8_t kIdentifyOld = 0x01;       // identification (manager's switch set)
inline constexpr std::uint8_t kWriteRecord = 0x02;       // 16-byte text, 326-byte record
inline constexpr std::uint8_t kStartMeasure = 0x03;      // u16 integration time, u16 count
inline constexpr std::uint8_t kChannelData = 0x04;       // u8 channel
inline constexpr std::uint8_t kReadInputs = 0x06;        // none
inline constexpr std::uint8_t kSetOutput = 0x07;         // u8 port, u8 value
inline constexpr std::uint8_t kPixelRange = 0x08;        // u8 channel, u16 first, u16 last
inline constexpr std::uint8_t kExternalTrigger = 0x09;   // bool
inline constexpr std::uint8_t kFixedStrobe = 0x0A;       // bool
inline constexpr std::uint8_t kStrobeControl = 0x0B;     // u16
inline constexpr std::uint8_t kIntegrationDelay = 0x0C;  // u16
inline constexpr std::uint8_t kStoreToRam = 0x0D;        // u16 scan count
inline constexpr std::uint8_t kSecondPart = 0x0E;        // u8 channel, u16 part or scan
inline constexpr std::uint8_t kIdentify = 0x0F;          // identification (default)
inline constexpr std::uint8_t kSaturationLevel = 0x10;   // bool
}  // namespace command

// The bit that turns a command code into its answer code, and the first byte
// of an error answer.
inline constexpr std::uint8_t kAnswerBit = 0x80;
inline constexpr std::uint8_t kErrorAnswer = 0x00;
// The answer code of every measurement data answer (0x03, 0x04, 0x0E).
inline constexpr std::uint8_t kDataAnswer = command::kStartMeasure | kAnswerBit;

// The answer code the device sends for a good answer to `code`.
constexpr std::uint8_t AnswerCode(std::uint8_t code) noexcept {
  return (code == command::kChannelData || code == command::kSecondPart)
             ? kDataAnswer
             : static_cast<std::uint8_t>(code | kAnswerBit);
}

// Command states of the device engine: 0 idle, else the wait state of the
// command whose answer is awaited.
namespace wait_state {
inline constexpr std::uint8_t kIdle = 0;
inline constexpr std::uint8_t kIdentifyOld = 1;
inline constexpr std::uint8_t kMeasureData = 2;  // 0x03, 0x04, 0x0E
inline constexpr std::uint8_t kReadInputs = 3;
inline constexpr std::uint8_t kSetOutput = 4;
inline constexpr std::uint8_t kWriteRecord = 5;
inline constexpr std::uint8_t kPixelRange = 7;
inline constexpr std::uint8_t kExternalTrigger = 8;
inline constexpr std::uint8_t kFixedStrobe = 9;
inline constexpr std::uint8_t kStrobeControl = 10;
inline constexpr std::uint8_t kMeasurePause = 11;  // a measurement without data: no command
inline constexpr std::uint8_t kIntegrationDelay = 12;
inline constexpr std::uint8_t kStoreToRam = 13;
inline constexpr std::uint8_t kIdentify = 15;
inline constexpr std::uint8_t kSaturationLevel = 16;
}  // namespace wait_state

// Expected answer sizes (answer code included) of the fixed-size answers.
inline constexpr std::uint32_t kRecordBytes = 326;
inline constexpr std::uint32_t kIdentifyAnswerBytes = 1 + kRecordBytes;  // 327
inline constexpr std::uint32_t kCodeOnlyAnswerBytes = 1;
inline constexpr std::uint32_t kInputsAnswerBytes = 2;
inline constexpr std::uint32_t kStoreToRamAnswerBytes = 5;

// Whether a received message is an inputs answer (0x86 and the inputs byte):
// the answer the line's settling counts.
constexpr bool IsInputsAnswer(std::span<const std::uint8_t> message) noexcept {
  return message.size() == kInputsAnswerBytes && message[0] == AnswerCode(command::kReadInputs);
}

// Results of the answer reader.
namespace result {
inline constexpr int kOk = 0;
inline constexpr int kDeviceError1 = -1;         // error answer 1
inline constexpr int kDeviceError2 = -1102;      // error answer 2
inline constexpr int kDeviceError3 = -3;         // error answer 3
inline constexpr int kDeviceErrorOther = -1101;  // error answer 0 and any other number
inline constexpr int kWrongAnswer = -1103;       // neither the expected code nor 0x00, or cut short
}  // namespace result

// The result of an error answer carrying the device's error number.
int DeviceErrorResult(std::uint8_t error) noexcept;

struct AnswerRead {
  int result = result::kWrongAnswer;
  std::size_t copied = 0;  // payload bytes written to the buffer
};

// Reads one answer from the messages collected for it.  Byte 0 of the answer
// must be `answerCode` (payload bytes 1 up to `expectedBytes` - 1 are then
// copied into `payload`, never more than it holds; result 0) or 0x00 (the
// error table on byte 1; a missing byte 1 counts as number 0).  Anything
// else, no bytes at all, and a good answer with fewer than `expectedBytes`
// bytes give -1103.  An empty `payload` only checks the code.  Null entries
// are skipped; nothing is read beyond a message's length.
AnswerRead ReadAnswer(std::span<const link::Message* const> messages, std::uint8_t answerCode,
                      std::uint32_t expectedBytes, std::span<std::uint8_t> payload) noexcept;

// Reads one measurement data answer (0x83, channel byte, two header words,
// the values) from the messages collected for it, up to `expectedBytes`
// (the answer code included).  `good`: the answer begins with 0x83 and all
// expected bytes came.  `channelMatches`: its channel byte is `channel`;
// only then are the bytes from the channel byte on copied into `block`
// (never more than it holds).
struct DataAnswerRead {
  bool good = false;
  bool channelMatches = false;
  std::size_t copied = 0;
};
DataAnswerRead ReadDataAnswer(std::span<const link::Message* const> messages, std::uint8_t channel,
                              std::uint32_t expectedBytes, std::span<std::uint8_t> block) noexcept;

// Whether messages came after the one that completed an answer of
// `expectedBytes` (bytes beyond the expected ones inside that message are
// its own, cut off by the readers above).  Null entries are skipped.
bool MessagesBeyondAnswer(std::span<const link::Message* const> messages,
                          std::uint32_t expectedBytes) noexcept;

// An outgoing command: the command byte and its payload, nothing else.
class CommandMessage : public link::SendMessageBuf {
 public:
  // Replaces the storage with `code` and `payload`, sets the command code and
  // returns true; false, leaving the message empty, when it would exceed
  // 65535 bytes or the storage cannot be had.
  bool BuildCommand(std::uint8_t code, std::span<const std::uint8_t> payload = {}) noexcept;
};

// The bytes of each command (the code first).
std::vector<std::uint8_t> IdentifyCommand(bool oldForm);
std::vector<std::uint8_t> PlainCommand(std::uint8_t code);  // 0x06 and the identifications
std::vector<std::uint8_t> ByteCommand(std::uint8_t code,
                                      std::uint8_t value);  // 0x04, 0x09, 0x0A, 0x10
std::vector<std::uint8_t> WordCommand(std::uint8_t code, std::uint16_t value);  // 0x0B, 0x0C, 0x0D
std::vector<std::uint8_t> SetOutputCommand(std::uint8_t port, std::uint8_t value);
std::vector<std::uint8_t> PixelRangeCommand(std::uint8_t channel, std::uint16_t first,
                                            std::uint16_t last);
std::vector<std::uint8_t> StartMeasureCommand(std::uint16_t integrationMs, std::uint16_t count);
std::vector<std::uint8_t> SecondPartCommand(std::uint8_t channel, std::uint16_t part);
// 0x02: the text (at most 15 characters are sent, then zero bytes up to 16)
// and the 326 record bytes.
inline constexpr std::size_t kRecordTextBytes = 16;
std::vector<std::uint8_t> WriteRecordCommand(std::string_view text,
                                             std::span<const std::uint8_t, kRecordBytes> record);

// Detector types.
namespace detector {
inline constexpr std::uint8_t kHamamatsu = 0;
inline constexpr std::uint8_t kIlx511 = 1;
inline constexpr std::uint8_t kTaos = 2;
inline constexpr std::uint8_t kIlx554Ft = 3;
}  // namespace detector

// Whether the detector is an ILX type with leading dark pixels (1 and 3).
constexpr bool IsIlx(std::uint8_t type) noexcept {
  return type == detector::kIlx511 || type == detector::kIlx554Ft;
}

// The detector's name: "HAM-S5463-256N", "SONY-ILX 511 & 554", "H8378Q or
// TAOS", "SONY-ILX 554 FT", any other type "UNKNOWN".
std::string_view DetectorName(std::uint8_t type) noexcept;

// The leading dark values an ILX channel delivers before its pixels, and how
// far from the detector's end its selected pixels may reach (pixels - 15).
inline constexpr std::int64_t kIlxLeadingValues = 14;
inline constexpr std::int64_t kIlxEndMargin = 15;

// What a channel with selection (start, stop) delivers.
struct ChannelValues {
  std::int64_t values = 0;  // values in the channel's data answer
  std::int64_t lead = 0;    // leading dark values among them
  std::int64_t tail = 0;    // selected pixels cut at the detector's end
  bool realPixels = false;  // values > lead
};

// The one rule for the values of a channel (signed arithmetic):
// - stop < start: nothing (0 values, no lead, tail 0);
// - ILX types: 14 leading dark values, then the selected pixels up to pixel
//   pixels - 15: values = 14 + (stop - start + 1) - tail, tail 0 when stop
//   <= pixels - 15, else min(stop - (pixels - 15), stop - start + 1);
// - other types: stop - start + 1 values, tail 0.
ChannelValues ValuesOfChannel(std::uint8_t detectorType, std::int64_t pixels, std::int64_t start,
                              std::int64_t stop) noexcept;

// Measurement modes.
namespace mode {
inline constexpr std::uint8_t kNormal = 0;
inline constexpr std::uint8_t kDeviceAveraged = 1;  // the device sums the scans (i32 sums)
inline constexpr std::uint8_t kStoreToRam = 2;      // the device stores scans, read one per pass
}  // namespace mode

// Saturation modes and the level 0x10 sends for them.
namespace saturation {
inline constexpr std::uint8_t kOff = 0;
inline constexpr std::uint8_t kDetect = 1;  // flag saturated values
inline constexpr std::uint8_t kCorrect =
    2;  // ILX only: re-measure saturated values with a shorter time
inline constexpr std::uint8_t kLevelOn = 1;
inline constexpr std::uint8_t kLevelOff = 0;
// Above this many channels the device cannot detect saturation (level 0).
inline constexpr std::uint32_t kMaxLevelChannels = 2;
}  // namespace saturation

// Bytes of one value: counts (normal mode, stored scans) and sums of the
// device-averaged mode; the data answer's bytes before the values (code,
// channel byte, two header words).
inline constexpr std::uint32_t kCountBytes = 2;
inline constexpr std::uint32_t kSumBytes = 4;
inline constexpr std::uint32_t kDataAnswerHeaderBytes = 6;

}  // namespace spectrometer::hx110
