// A model of the older-generation spectrometer (HX110): the device side of
// its request/answer protocol, reachable over a pseudo-terminal (serial
// frame) and on the process's simulated USB bus.  No library links it; the
// codecs below are the model's own, written apart from the library's, so
// that tests of the library have an independent partner.
//
// Wire form (every multi-byte number little-endian):
//   command  = code, payload
//   answer   = code + 0x80, payload       (good)
//            = 0x00, error number         (refused)
// Serial: each command and each answer is the payload of one frame
//   DLE STX seq flag len_lo len_hi payload DLE ETX, every 0x10 from seq to
//   the end of the payload doubled; the model reads the flag and sequence
//   bytes and does not check them, it sends flag 0 and its own sequence.
// USB: bulk OUT 0x02 carries one command per transfer (no header); bulk IN
//   0x81 carries an answer in transfers of at most 4102 bytes, a transfer
//   that fills whole packets followed by a zero-length packet.
//
// Device rules (how this device behaves where the protocol leaves it open):
// - Identification: 0x0F answers 0x8F + the 326-byte record, 0x01 answers
//   0x81 + the record.  Every model answers 0x01; a model with
//   `olderFirmware` set does not answer 0x0F at all (silence).  An
//   identification also resets every channel's selection to the record's
//   start/stop pixels and disarms store-to-RAM.
// - 0x02 (16-byte text, 326-byte record) stores both byte for byte and
//   answers 0x82; the next identification returns that record.  The record
//   is stored whatever it holds; the values it implies only size answers.
// - A channel's selection: the record's start/stop, then what 0x08 sends
//   (channel, first, last: the last pixel exactly as received).  Its value
//   count follows ChannelValues (below).  0x08 refuses (error 1) a channel
//   at or beyond the record's channel count or a pixel at or beyond the
//   record's pixel count.
// - 0x03 (t, n): one scan of t ms; its answer comes once the integration
//   is over: t ms (n x t when the device sums n scans, the granted scans x
//   t when store-to-RAM is armed) at the pace kIntegrationPace sets.  A
//   device unplugged (or its pty closed) meanwhile drops the answer, and
//   with it every answer it still held back.  A model whose record's firmware is
//   "IE3A", whose last 0x10 level was 1 and whose record has at most 2
//   channels sums n > 1 scans into i32 sums (device-averaged): the 0x03
//   answer and 0x0E (c, 0) give channel c's first 1024 sums, 0x0E (c, 1)
//   the rest, 0x0E (c, 2) a 7-byte answer (0x83, c, the header words, one
//   byte 0; ModelOptions::partEndBytes zero bytes).  Otherwise n is not
//   used and values are u16 counts.  The 0x03
//   answer carries the lowest channel with real pixels (when none has, the
//   lowest channel that delivers values; when none delivers values, error
//   3); 0x04 c answers channel c of that same scan (before any scan: a scan
//   of 0 ms).
// - Scan marks (ModelOptions::markScans): the scans the device takes are numbered
//   from 1 on; the first value after the leading dark values of every
//   channel of a scan (its u16 count, or its i32 sum when device-averaged)
//   is that number instead of its light, so an answer shows which scan it
//   carries.
// - 0x0D (n) answers 0x8D, the grant min(n, capacity) and the values per
//   scan (channel 0's value count), and arms store-to-RAM until 0x0D (0) or
//   the next identification: a 0x03 then takes the granted scans at once
//   (its count is not used) and answers scan 0 of channel 0; 0x0E (0, k)
//   answers scan k (error 1 for k beyond the scans taken or a channel other
//   than 0); a stored scan carries ModelOptions::storedExtraValues values
//   of 0x2222 beyond the selection.  0x0E outside both modes: error 3.
// - Header words of a data answer: 1, then the label (a stored scan: its
//   number k; every other answer: 0).
// - External trigger: while 0x09 has switched it on, each 0x03 waits for a
//   trigger the test fires (FireTrigger; triggers fired ahead are counted)
//   before it scans.  The wait has no limit; it ends early only when the
//   model stops.
// - Light model: counts = 4 x (dark + signal(channel, pixel) x t), rounded
//   to the nearest whole count and clipped at 0xFFFC.  ILX detectors (types
//   1 and 3): dark levels by position in the answer, `darkEven` at even and
//   `darkOdd` at odd positions, and the 14 leading values are dark only; the
//   other types use `darkEven` everywhere.  Stuck pixels answer their fixed
//   counts.  `transmission` (a sample in the light path) scales the signal;
//   with a shutter output set (ModelOptions) the signal reaches the detector
//   only while that output holds a non-zero value.  Noise only when `noiseSeed` is not 0: a reading
//   then gains a uniform draw in [-noiseAmplitude, noiseAmplitude] from the seeded sequence, so
//   without a seed tests know every value (ExpectedCounts).
// - 0x06 answers 0x86 and the inputs the test set (SetInputs); 0x07 (port,
//   value) stores the value for the test to read (Output).  0x09, 0x0A,
//   0x0B, 0x0C, 0x10 store their argument and answer code + 0x80.
// - A command whose payload length is not the command's is refused with
//   error 1; an unknown command with error 2.
// - Scripted faults (device_frame::FaultScript, key = command code) change
//   the next answer to that command:
//     kDelay          answer `delayMs` late;
//     kNoAnswer       no answer;
//     kErrorCode      answer 00 `value`;
//     kWrongId        answer code byte `value` (-1: 0x85, or 0x86 when the
//                     answer is 0x85);
//     kWrongSequence  data answers: channel byte `value` (-1: channel + 1);
//     kCorrupt        byte `value` of the answer inverted (-1: the last);
//     kShort          only the first `value` bytes (-1: all but the last);
//     kSplit          pieces of `value` bytes (-1: two halves), serial: one
//                     frame each, USB: one transfer each; `delayMs` apart;
//     kLoneByte       the single byte `value` (-1: 0x0A) sent alone (serial:
//                     unframed), then a silence of hx110sim.loneByteSilence
//                     ms (more than the 50 ms a serial reader waits), then
//                     the answer as usual;
//     kUnplug         USB: the device leaves the bus (back after `delayMs`
//                     when not 0); pty: the master is closed;
//     kPtyClose       the same as kUnplug;
//     kCustom         the messages `custom` returns, one frame/transfer each;
//     kReset, kErrorReport: not used by this device (answered as usual).
// - Silence (Silence(ms)): the line goes dead for a while, as a cable
//   pulled: a command that comes meanwhile never reaches the device (it is
//   neither logged nor answered, and takes no scan), and whatever the device
//   sends meanwhile (an answer still held back included) is lost.  The
//   device itself carries on; nothing disconnects.
// - Every command received is logged (code and bytes) before it is
//   answered; tests read and wait for the log (the last few thousand).
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/timing.hpp"
#include "platform/usb/backend.hpp"
#include "platform/usb/device_ids.hpp"
#include "simulators/device_frame/bounded_log.hpp"
#include "simulators/device_frame/device_frame.hpp"

namespace simulators::hx110 {

// Command codes.
enum Command : std::uint8_t {
  kIdentifyAlternative = 0x01,
  kWriteRecord = 0x02,
  kMeasure = 0x03,
  kChannelData = 0x04,
  kReadInputs = 0x06,
  kSetOutput = 0x07,
  kPixelRange = 0x08,
  kExternalTrigger = 0x09,
  kFixedStrobe = 0x0A,
  kStrobeControl = 0x0B,
  kIntegrationDelay = 0x0C,
  kStoreToRam = 0x0D,
  kFurtherData = 0x0E,
  kIdentify = 0x0F,
  kSaturationLevel = 0x10,
};

inline constexpr std::uint8_t kAnswerBit = 0x80;
inline constexpr std::uint8_t kErrorAnswer = 0x00;
inline constexpr std::uint8_t kDataAnswer = kMeasure | kAnswerBit;  // 0x83: every data answer
// Error numbers of this device.
inline constexpr std::uint8_t kErrorParameter = 1;
inline constexpr std::uint8_t kErrorUnknownCommand = 2;
inline constexpr std::uint8_t kErrorNotNow = 3;

inline constexpr std::size_t kRecordSize = 326;
inline constexpr std::size_t kTextSize = 16;
inline constexpr unsigned kMaxChannels = 8;
inline constexpr unsigned kMaxPixels = 2048;
inline constexpr unsigned kLeadingDark = 14;   // ILX leading dark values
inline constexpr unsigned kIlxTailStart = 15;  // last real ILX pixel: pixels - 15
inline constexpr std::uint16_t kFullScale = 0xFFFC;
inline constexpr unsigned kSumsPerPart = 1024;  // i32 sums in the first part
inline constexpr std::size_t kDataHeader = 6;   // code, channel, two u16 header words
inline constexpr std::size_t kMaxInTransfer = 4102;
inline constexpr std::uint16_t kFirstHeaderWord = 1;
inline constexpr std::uint8_t kLineFeed = 0x0A;

// Detector types.
inline constexpr std::uint8_t kHamamatsu = 0;
inline constexpr std::uint8_t kIlx511 = 1;
inline constexpr std::uint8_t kH8378 = 2;
inline constexpr std::uint8_t kIlx554FrameTransfer = 3;
constexpr bool IsIlx(std::uint8_t type) { return type == kIlx511 || type == kIlx554FrameTransfer; }

// Record offsets.
namespace offset {
inline constexpr std::size_t kFirmware = 0;       // 4 characters
inline constexpr std::size_t kSerial = 4;         // 9 characters
inline constexpr std::size_t kReservedA = 13;     // 12 bytes
inline constexpr std::size_t kIdent = 25;         // 2 characters
inline constexpr std::size_t kReservedB = 27;     // 39 bytes
inline constexpr std::size_t kChannels = 66;      // u8
inline constexpr std::size_t kPixels = 67;        // u16
inline constexpr std::size_t kDetector = 69;      // u8
inline constexpr std::size_t kChannelBlock = 70;  // + 32 c
inline constexpr std::size_t kChannelStride = 32;
inline constexpr std::size_t kCoefficients = 0;  // 5 x float32, within a channel block
inline constexpr std::size_t kGain = 20;         // i32
inline constexpr std::size_t kOffset = 24;       // i32
inline constexpr std::size_t kStart = 28;        // u16
inline constexpr std::size_t kStop = 30;         // u16
}  // namespace offset
inline constexpr std::size_t kReservedASize = 12;
inline constexpr std::size_t kReservedBSize = 39;

// The non-zero pattern of the uninterpreted record bytes.
constexpr std::uint8_t ReservedPattern(std::size_t recordOffset) {
  return static_cast<std::uint8_t>(0xA5 ^ (recordOffset * 7));
}

struct ChannelDescription {
  std::array<float, 5> coefficients{};
  std::int32_t gain = 0;
  std::int32_t offset = 0;
  std::uint16_t start = 0;
  std::uint16_t stop = 0;
};

// Every field of the record.  Texts are written into their fixed fields,
// cut or padded with zero bytes.
struct DeviceDescription {
  std::string firmware = "IE3A";
  std::string serial = "HX1100001";
  std::string ident = "01";
  std::uint8_t channels = 1;
  std::uint16_t pixels = 2048;
  std::uint8_t detector = kIlx511;
  std::array<ChannelDescription, kMaxChannels> channel{};
  std::array<std::uint8_t, kReservedASize> reservedA{};  // default: ReservedPattern
  std::array<std::uint8_t, kReservedBSize> reservedB{};
  DeviceDescription();
};

using Record = std::array<std::uint8_t, kRecordSize>;
Record EncodeRecord(const DeviceDescription& description);
DeviceDescription DecodeRecord(std::span<const std::uint8_t, kRecordSize> record);

// The default device: serial "HX1100001", firmware "IE3A", ILX 511, 2048
// pixels, `channels` channels selected 0 to 2047, coefficients of a
// 350-850 nm grating, gain 1, offset 0.
DeviceDescription DefaultDescription(std::uint8_t channels = 1);

// The values a channel delivers for the selection (start, stop).
struct ChannelLayout {
  std::uint32_t values = 0;  // values in a data answer
  std::uint32_t lead = 0;    // leading dark values among them
  std::uint32_t tail = 0;    // selected pixels beyond the last deliverable one
  bool realPixels = false;   // values > lead
};
ChannelLayout ChannelValues(std::uint8_t detector, std::uint16_t pixels, std::uint32_t start,
                            std::uint32_t stop);

struct LightModel {
  double darkEven = 500.0;  // detector readings
  double darkOdd = 540.0;
  // Readings per ms of a pixel; empty: DefaultSignal.
  std::function<double(unsigned channel, unsigned pixel)> signal{};
  std::map<std::pair<unsigned, unsigned>, std::uint16_t> stuck{};  // (channel, pixel) -> counts
  std::uint64_t noiseSeed = 0;                                     // 0: no noise
  double noiseAmplitude = 0.0;
  double transmission = 1.0;  // the fraction of the signal that reaches the detector
};

// A lamp spectrum: a smooth background with three lines.
double DefaultSignal(unsigned channel, unsigned pixel);

// The counts of answer position `position` of channel `channel` (pixel:
// none for a leading dark value) after t ms, without noise.
std::uint16_t ExpectedCounts(const LightModel& light, std::uint8_t detector, unsigned channel,
                             unsigned position, std::optional<unsigned> pixel, std::uint32_t ms);

// The values of one channel's scan, without noise: what a data answer
// carries after its header (u16 counts).
std::vector<std::uint16_t> ExpectedScan(const LightModel& light,
                                        const DeviceDescription& description, unsigned channel,
                                        std::uint32_t start, std::uint32_t stop, std::uint32_t ms);

struct ModelOptions {
  DeviceDescription description = DefaultDescription();
  LightModel light{};
  bool olderFirmware = false;        // ignores 0x0F
  std::uint16_t storeCapacity = 64;  // scans store-to-RAM can hold
  bool highSpeed = false;            // USB packets of 512 instead of 64 bytes
  // The output (0x07 port) that drives a shutter: 0 closes it (dark only).
  // None: no shutter, the light always reaches the detector.
  std::optional<std::uint8_t> shutterOutput{};
  // Each scan's number in its first real value (see the device rules).
  bool markScans = false;
  // Answers longer than the protocol's: the bytes after the header words of
  // the 0x0E (c, 2) answer (1 by the protocol), and the values a stored scan
  // carries beyond channel 0's selection (counted in the 0x0D answer's
  // values per scan as well).
  std::uint32_t partEndBytes = 1;
  std::uint32_t storedExtraValues = 0;
};

struct LoggedCommand {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> bytes;  // the whole command message
};

// One step of the device's reaction to a command.
struct Emission {
  enum class Kind { kMessage, kLoneByte, kUnplug };
  Kind kind = Kind::kMessage;
  std::uint32_t pauseMs = 0;        // before this step
  std::vector<std::uint8_t> bytes;  // kMessage: one frame / transfer; kLoneByte: the byte
  std::uint32_t replugMs = 0;       // kUnplug
};
struct Reply {
  bool waitTrigger = false;  // wait for a trigger before the first step
  std::vector<Emission> steps;
};

// The device as bytes in -> answers out, without threads or transports.
// Not thread-safe; Hx110Model serialises its use.
class DeviceLogic {
 public:
  explicit DeviceLogic(ModelOptions options);

  // The answer to one command message (faults not applied).  A 0x03 with
  // the trigger on scans at once and sets waitTrigger: the caller holds the
  // answer back until the trigger comes.
  Reply Handle(std::span<const std::uint8_t> command);

  const Record& StoredRecord() const { return record_; }
  const std::array<std::uint8_t, kTextSize>& StoredText() const { return text_; }
  const DeviceDescription& Description() const { return description_; }
  std::pair<std::uint32_t, std::uint32_t> Selection(unsigned channel) const {
    return selection_.at(channel);
  }
  bool TriggerOn() const { return trigger_; }
  bool FixedStrobe() const { return fixedStrobe_; }
  std::uint16_t StrobeControl() const { return strobeControl_; }
  std::uint16_t IntegrationDelay() const { return integrationDelay_; }
  std::uint8_t SaturationLevel() const { return saturationLevel_; }
  std::uint16_t StoreGranted() const { return storeGranted_; }
  bool DeviceAveraging(std::uint16_t count) const;
  void SetInputs(std::uint8_t inputs) { inputs_ = inputs; }
  std::uint8_t Output(std::uint8_t port) const { return outputs_[port]; }
  const LightModel& Light() const { return options_.light; }
  void SetLight(LightModel light) { options_.light = std::move(light); }

 private:
  std::vector<std::uint8_t> Error(std::uint8_t number) const;
  std::vector<std::uint8_t> Good(std::uint8_t code) const;
  void Identified();
  void Scan(std::uint16_t ms, std::uint16_t count);
  std::vector<std::uint8_t> DataAnswer(unsigned channel, std::uint16_t label,
                                       std::span<const std::uint16_t> counts) const;
  std::vector<std::uint8_t> SumsAnswer(unsigned channel, std::span<const std::int32_t> sums) const;
  std::vector<std::uint16_t> ScanChannel(unsigned channel, std::uint32_t ms);
  double Noise();
  unsigned Channels() const;  // the record's channels this device has
  std::optional<unsigned> CarriedChannel(unsigned channels) const;

  // The command table: each command's code, payload length and handler;
  // a code without a row is answered by UnknownCommand.
  using Handler = void (DeviceLogic::*)(std::uint8_t code, std::span<const std::uint8_t> payload,
                                        Reply& reply);
  struct CommandRow {
    std::uint8_t code;
    std::size_t payloadLength;
    Handler handle;
  };
  static const CommandRow* FindCommand(std::uint8_t code);
  // The handlers: the command's payload has its command's length.
  void Identify(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void IdentifyAlternative(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void WriteRecord(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void Measure(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SendChannelData(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void ReadInputs(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetOutput(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetPixelRange(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetExternalTrigger(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetFixedStrobe(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetStrobeControl(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetIntegrationDelay(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void ArmStoreToRam(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SendFurtherData(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void SetSaturationLevel(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);
  void UnknownCommand(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply);

  ModelOptions options_;
  Record record_{};
  DeviceDescription description_;
  std::array<std::uint8_t, kTextSize> text_{};
  std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels> selection_{};
  bool trigger_ = false;
  bool fixedStrobe_ = false;
  std::uint16_t strobeControl_ = 0;
  std::uint16_t integrationDelay_ = 0;
  std::uint8_t saturationLevel_ = 0;
  std::uint8_t inputs_ = 0;
  std::array<std::uint8_t, 256> outputs_{};
  bool storeArmed_ = false;
  std::uint16_t storeGranted_ = 0;
  std::vector<std::vector<std::uint16_t>> storedScans_;  // channel 0, scan k
  std::array<std::vector<std::uint16_t>, kMaxChannels> lastScan_{};
  std::array<std::vector<std::int32_t>, kMaxChannels> lastSums_{};
  bool averaged_ = false;    // the last scan was device-averaged
  bool scanned_ = false;     // a scan was taken since the model started
  std::uint32_t scans_ = 0;  // scans taken (their marks)
  std::uint64_t noiseState_ = 0;
};

// The module (libhx110_sim.so, SYSTEM_USB_SIM_MODULES) plugs
// SYSTEM_SIM_HX110 default devices (default 1, at most kModuleMaxDevices)
// with the HX110 ids on bus kModuleBus, root ports 1, 2, ...; device i has
// the serial number "HX110000" followed by i + 1.
inline constexpr std::uint8_t kModuleBus = 5;
inline constexpr int kModuleMaxDevices = 8;

// The wait after a lone byte, longer than a serial reader's 50 ms.
inline constexpr platform::Timing kLoneByteSilence{"hx110sim", "loneByteSilence", 80};
// The ms a second of integration takes in the model: 1000 is real time;
// SYSTEM_TIMING's scale shortens it with the libraries' own waits.
inline constexpr platform::Timing kIntegrationPace{"hx110sim", "integrationPace", 1000};
inline constexpr std::uint32_t kPaceUnitMs = 1000;
// How long the model integrates for `integrationMs` of device time.
std::uint32_t PacedMs(std::uint64_t integrationMs);

// A device: its logic, a worker that answers, and its transports.  Several
// may run at once, each on its own pty and/or USB place.
class Hx110Model {
 public:
  explicit Hx110Model(ModelOptions options = {});
  ~Hx110Model();  // closes the pty, unplugs, stops the worker
  Hx110Model(const Hx110Model&) = delete;
  Hx110Model& operator=(const Hx110Model&) = delete;

  // Serves on a new pty; its slave path, empty on failure.  With a `link`
  // path, also a symbolic link there to the slave that goes with the pty
  // (device_frame::PtyServer).
  std::string ServePty(std::string link = {});
  void ClosePty();
  // Plugs on the simulated bus (default: the HX110 ids); false when taken.
  bool PlugUsb(std::uint8_t bus, std::vector<std::uint8_t> ports, platform::usb::DeviceId id = {});
  void UnplugUsb();
  // Plugs the device again at the place and with the ids of its last plug;
  // false when it was never plugged or the place is taken.
  bool ReplugUsb();
  bool UsbPlugged() const;
  std::string UsbPath() const;  // "usb:<bus>-<ports>"

  device_frame::FaultScript& Faults() { return faults_; }
  // The line is dead for `ms` from now (see the device rules); a later call
  // replaces the end.
  void Silence(std::uint32_t ms);
  // Whether the line is dead now.
  bool Silent() const;
  // The commands and answer messages a silence lost so far.
  std::uint64_t LostOnLine() const;
  void FireTrigger();
  void SetInputs(std::uint8_t inputs);
  std::uint8_t Output(std::uint8_t port) const;
  void SetLight(LightModel light);
  // The light's transmission from now on (the rest of the light unchanged).
  void SetTransmission(double fraction);

  // The commands received, in order: the last device_frame::kLogCapacity
  // since ClearLog.
  std::vector<LoggedCommand> Log() const;
  void ClearLog();
  // Waits (bounded) until at least `count` commands came since ClearLog.
  bool WaitForCommands(std::size_t count, std::uint32_t timeoutMs) const;

  // Reads of the device state (copies, under the model's lock).
  Record StoredRecord() const;
  std::array<std::uint8_t, kTextSize> StoredText() const;
  std::pair<std::uint32_t, std::uint32_t> Selection(unsigned channel) const;
  bool TriggerOn() const;
  bool FixedStrobe() const;
  std::uint16_t StrobeControl() const;
  std::uint16_t IntegrationDelay() const;
  std::uint8_t SaturationLevel() const;
  std::uint16_t StoreGranted() const;

 private:
  enum class Via { kPty, kUsb };
  void Deliver(Via via, std::vector<std::uint8_t> message);
  void Answer(Via via, const std::vector<std::uint8_t>& command);
  Reply ApplyFault(Reply reply, const device_frame::Fault& fault,
                   const std::vector<std::uint8_t>& command) const;
  void Emit(Via via, const Emission& step);
  void OnPtyBytes(std::span<const std::uint8_t> bytes);
  bool WaitTrigger();
  // Counts a message lost when the line is dead now; whether it is.
  bool LoseOnLine();
  // The link went (unplug, pty closed): answers held back are dropped.
  void LinkLost();
  // Waits `ms` unless the model stops or loses its link after `link`; true
  // when the wait ran out.
  bool Pause(std::uint32_t ms, std::uint64_t link);

  mutable std::mutex mutex_;  // logic_, log_, triggers_, linkGeneration_
  mutable std::condition_variable changed_;
  DeviceLogic logic_;
  device_frame::BoundedLog<LoggedCommand> log_;
  std::uint32_t triggers_ = 0;
  bool stopping_ = false;
  std::uint64_t linkGeneration_ = 0;  // counts the links lost
  std::uint64_t silentUntil_ = 0;     // monotonic ms: the end of a silence
  std::uint64_t lostOnLine_ = 0;      // messages a silence lost
  device_frame::FaultScript faults_;
  bool highSpeed_;
  // Serial frame reader state (pty reader thread only).
  struct FrameReader;
  std::unique_ptr<FrameReader> reader_;
  std::uint8_t sendSequence_ = 0;  // worker only
  device_frame::PtyServer pty_;
  std::unique_ptr<device_frame::UsbPlug> usb_;
  std::string usbPath_;
  std::uint8_t usbBus_ = 0;  // the last plug's place and ids
  std::vector<std::uint8_t> usbPorts_;
  platform::usb::DeviceId usbId_{};
  mutable std::mutex usbMutex_;
  device_frame::Worker worker_;  // last: stopped first
};

}  // namespace simulators::hx110
