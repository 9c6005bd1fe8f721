// A model of an HX2040 spectrometer: the device side of its wire protocol,
// reachable over a pseudo-terminal (serial frames) and on the process's
// simulated USB bus (USB frames on bulk 0x81 / 0x02, the default VID/PID of
// platform/usb/device_ids.hpp).  It links no library of the system: its
// framing and big-endian codecs are its own, so it checks the library
// rather than repeating it.
//
// Messages (the payload of one frame): byte 0 the id, byte 1 the sequence
// byte, then the payload, numbers big-endian.  A command's answer has id
// code + 0x80, an error answer id 0x00 with the device's code in byte 2.
// Unsolicited messages go in frames of type 0x21, answers in type 0x20.
//
// Serial frame (both directions): DLE STX type seq flag 00 len-lo len-hi
// payload DLE ETX; every 0x10 from seq to the end of the payload is sent
// twice.  USB frame from the device: type, 0, len-lo, len-hi, payload, one
// pad byte when the length is odd; to the device: type, seq, len-lo,
// len-hi, payload.  Each USB frame is one bulk IN transfer (ended by a short
// or zero-length packet).
//
// Device rules the protocol leaves open (what this model does):
// - A response's sequence byte is the model's own counter (one per device,
//   starting at 0, raised by every message it sends); with echoSequence set
//   an answer carries the command's sequence byte instead.
// - The reset reason is latched by a reset (Reset(reason), or a kReset fault)
//   and reads 0 after its first read (REC_GET_RESET_REASON).  A reset also
//   stops a run and drops the prepared measurement; the stored configuration,
//   secure area, outputs and memory card stay.
// - Scans of a run: with waitForAck set (the default) the next scan of a run
//   waits for the acknowledgement (REC_ACK) of the last one; without it scans
//   follow each other at the scan period.  Scan period: scanPeriodMs when not
//   negative, else IntegrationTime x NrAverages (at least 1 ms).
// - REC_START_MEAS with 0 or 65535 scans runs until REC_STOP_MEAS; a start
//   while a run goes on answers error 12; a start without a prepared
//   measurement answers error 1.
// - Store-to-RAM (StoreToRam n of the prepared MeasConfig): REC_START_MEAS
//   stores n scans (16-bit, whatever the averaging), sends no scan, then the
//   unsolicited 0xB2 with the u32 n; REC_GET_ST_RAM_MEAS answers the stored
//   scans in order (id 0x87, time label, samples), then error 8 (kNoData)
//   once they are used up.
// - Scans: id 0xB0 with 16-bit samples (u32 time label, u16 per pixel), id
//   0xB1 with 32-bit sums (u32 time label, u16 averages, u32 per pixel).
//   32-bit sums when NrAverages > 1, or TriggerMode 1 with
//   TriggerSourceType 1.  Pixels: the sensor's extra pixels (types 3 and 10:
//   18, 5: 13, 9: 8, others 0) first, then StartPixel..StopPixel.  A
//   prepared range outside the sensor (StopPixel < StartPixel or StopPixel >=
//   NrPixels) answers REC_PREPARE_MEAS with error 1.  Time labels count the
//   scans the device made since power-up: 1, 2, 3, ...
// - REC_START_SECOND_SCAN (u32 microseconds): one scan of the prepared
//   range with that integration time, the id and layout of the prepared
//   measurement.
// - The averages field carries min(NrAverages, 65535); each sum is that
//   number times the scan's (clipped) sample.
// - Light model, per pixel p of the sensor (extra samples are dark only):
//     dark(p) = darkEven or darkOdd by the parity of p (extra sample i: by i)
//     light(p) = continuumPeak * exp(-((p - continuumCentre) / continuumWidth)^2 / 2)
//              + lineHeight[k] * exp(-((p - linePixel[k]) / lineWidth)^2 / 2), k = 0, 1
//     sample(p) = dark(p) + (shutter open ? light(p) * integration ms : 0)
//   rounded to the nearest integer and clipped at 65535 (65532 below hardware
//   revision 3).  Digital output 3 is the shutter: 1 open (it starts closed).
//   Defective pixels (the stored configuration's list: entries below
//   NrPixels, up to the first that is not) read stuckValue.  With noiseSeed
//   not 0, each sample gets a seeded uniform noise in [-noise, +noise]
//   before rounding; with 0 the samples are exact.
// - Inputs: digital port n reads digitalIn[n], analog port n reads
//   analogIn[n] (u16 thousandths); SetInput changes them.  Outputs written
//   are kept per port (digital, analog x 100, PWM frequency and duty).
// - Memory card: a flat list of files per directory.  REC_GET_FIRST_FILE /
//   _NEXT_FILE walk the files of the current directory (REC_SET_DIR, 6
//   bytes: the name, zero padded; the root is all zero), _FIRST_DIR /
//   _NEXT_DIR walk the directories; names go in 14 bytes zero padded.  The
//   end of a walk, an unknown name and a missing file answer error 10
//   (kNotFound).  REC_GET_FILE answers the whole file (the library cuts).
//   REC_SAVE_SPECTRA_SD is recorded (its u32 least significant byte first)
//   and answered.
// - Secure-area commands carry the guard word 48 4D 51 53 ("HMQS"); another
//   one answers error 2.  REC_SET_DEVICE_CONFIG takes the record as sent
//   (a wrong length answers error 1).
// - Identification: firmware, FPGA and third version words (the third's
//   most significant byte is the hardware revision), the serial number (9
//   characters) and the friendly name of the stored configuration.
// - Unknown commands answer error 13.
//
// Scripted faults (device_frame::FaultScript, keys: the command code, or
// kScanKey for the unsolicited scans and 0xB2), taken once per command:
//   kDelay (answer delayMs late), kNoAnswer, kCorrupt (the byte at `value`,
//   or the last, inverted), kWrongId (id `value`), kWrongSequence (sequence
//   byte `value`), kShort (only the first `value` bytes), kSplit (two frames,
//   the first `value` bytes long), kErrorCode (error answer, code `value`),
//   kErrorReport (scans only: 0xB5 with code `value` in place of the scan),
//   kReset (reset with reason `value`, no answer), kUnplug (leave the USB bus,
//   no answer; back after delayMs when not 0), kPtyClose (close the pty, no
//   answer), kCustom (the messages it returns, each in a frame of type 0x20).
//   A command a fault dropped is still logged and still acts on the state
//   (except kReset, kUnplug, kPtyClose, kCustom, kErrorCode).
// - Scans in pieces (SetScanPieces): each scan as several messages, paced
//   as set; a kSplit fault's two messages and other faults' messages go as
//   they are.
// - A piece broken on the line (BreakNextScanPiece): one piece of the next
//   scan lost (pty: its frame cut inside the payload by DLE and 0x41, which
//   a receiver drops; USB: its frame cut after half its payload, then
//   kLostFrameSilenceMs of silence) or sent twice.
//
// Several models can serve at once, each on its own pty and USB place.
//
// The module (libhx2040_sim.so, SYSTEM_USB_SIM_MODULES) plugs devices on bus
// kModuleBus, root ports 1, 2, ...: SYSTEM_SIM_HX2040 is "<count>" or
// "<count>:<serial prefix>" (default 1 device, serial prefix "SIM"; serials
// "SIM000001", "SIM000002", ...; at most 8 devices).
//
// Threads: the pty reader (and the host's OUT transfers) only queue bytes;
// one worker per model parses and answers, one more thread streams scans.
// Every public member may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "simulators/device_frame/device_frame.hpp"

namespace simulators::hx2040 {

// Numbers of the protocol, the model's own copy.
namespace wire {
inline constexpr std::uint8_t REC_GET_DEVICE_CONFIG = 0x01;
inline constexpr std::uint8_t REC_SET_DEVICE_CONFIG = 0x02;
inline constexpr std::uint8_t REC_GET_SECURE = 0x03;
inline constexpr std::uint8_t REC_SET_SECURE = 0x04;
inline constexpr std::uint8_t REC_PREPARE_MEAS = 0x05;
inline constexpr std::uint8_t REC_START_MEAS = 0x06;
inline constexpr std::uint8_t REC_GET_ST_RAM_MEAS = 0x07;
inline constexpr std::uint8_t REC_SAVE_SPECTRA_SD = 0x09;
inline constexpr std::uint8_t REC_GET_DIG_IN = 0x0A;
inline constexpr std::uint8_t REC_SET_DIG_OUT = 0x0B;
inline constexpr std::uint8_t REC_GET_ANALOG_IN = 0x0C;
inline constexpr std::uint8_t REC_SET_ANALOG_OUT = 0x0D;
inline constexpr std::uint8_t REC_STOP_MEAS = 0x0F;
inline constexpr std::uint8_t REC_SET_PWM = 0x10;
inline constexpr std::uint8_t REC_START_SECOND_SCAN = 0x11;
inline constexpr std::uint8_t REC_GET_RESET_REASON = 0x12;
inline constexpr std::uint8_t REC_GET_IDENT = 0x13;
inline constexpr std::uint8_t REC_GET_FILE = 0x14;
inline constexpr std::uint8_t REC_GET_FILE_SIZE = 0x15;
inline constexpr std::uint8_t REC_GET_FIRST_FILE = 0x16;
inline constexpr std::uint8_t REC_GET_NEXT_FILE = 0x17;
inline constexpr std::uint8_t REC_DELETE_FILE = 0x18;
inline constexpr std::uint8_t REC_SET_SYNC_MASTER = 0x19;
inline constexpr std::uint8_t REC_SET_TRIGGER_MODE = 0x1A;
inline constexpr std::uint8_t REC_SET_PRESCAN = 0x1C;
inline constexpr std::uint8_t REC_GET_FIRST_DIR = 0x1D;
inline constexpr std::uint8_t REC_GET_NEXT_DIR = 0x1E;
inline constexpr std::uint8_t REC_DELETE_DIR = 0x1F;
inline constexpr std::uint8_t REC_SET_DIR = 0x20;
inline constexpr std::uint8_t REC_ACK = 0xC0;

inline constexpr std::uint8_t kResponseOffset = 0x80;
inline constexpr std::uint8_t kErrorId = 0x00;
inline constexpr std::uint8_t kScanId = 0xB0;
inline constexpr std::uint8_t kScanSumsId = 0xB1;
inline constexpr std::uint8_t kStoreToRamDoneId = 0xB2;
inline constexpr std::uint8_t kErrorReportId = 0xB5;

inline constexpr std::uint8_t kFrameCommand = 0x20;      // commands; answers
inline constexpr std::uint8_t kFrameUnsolicited = 0x21;  // acknowledgements; unsolicited
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

inline constexpr std::array<std::uint8_t, 4> kGuardWord{0x48, 0x4D, 0x51, 0x53};

// Device error codes the model answers.
inline constexpr std::uint8_t kBadArgument = 1;
inline constexpr std::uint8_t kBadGuard = 2;
inline constexpr std::uint8_t kNoData = 8;
inline constexpr std::uint8_t kNotFound = 10;
inline constexpr std::uint8_t kRunning = 12;
inline constexpr std::uint8_t kUnknownCommand = 13;

inline constexpr std::size_t kMeasConfigSize = 41;
inline constexpr std::size_t kDeviceConfigSize = 63484;
inline constexpr std::size_t kSecureAreaSize = 2044;
inline constexpr std::size_t kIdentSize = 85;
inline constexpr std::size_t kListedNameSize = 14;
inline constexpr std::size_t kDirectorySize = 6;
inline constexpr std::size_t kSerialLength = 9;
inline constexpr std::size_t kNameLength = 64;
inline constexpr std::size_t kDefectiveEntries = 30;
inline constexpr std::size_t kCoefficients = 5;
}  // namespace wire

// The fault key of unsolicited scans (and of the end of a store-to-RAM run).
inline constexpr int kScanKey = 0x100;

// The module's bus.
inline constexpr std::uint8_t kModuleBus = 6;

// The measurement set-up as the device reads it (host numbers).
struct MeasSetup {
  std::uint16_t startPixel = 0;
  std::uint16_t stopPixel = 0;
  float integrationMs = 0;
  std::uint32_t integrationDelay = 0;
  std::uint32_t nrAverages = 1;
  std::uint8_t darkCorrection = 0;
  std::uint8_t forgetPercentage = 0;
  std::uint16_t smoothPix = 0;
  std::uint8_t smoothModel = 0;
  std::uint8_t saturationDetection = 0;
  std::uint8_t triggerMode = 0;
  std::uint8_t triggerSource = 0;
  std::uint8_t triggerSourceType = 0;
  std::uint16_t strobeControl = 0;
  std::uint32_t laserDelay = 0;
  std::uint32_t laserWidth = 0;
  float laserWavelength = 0;
  std::uint16_t storeToRam = 0;

  bool Sums() const { return nrAverages > 1 || (triggerMode == 1 && triggerSourceType == 1); }
};

// The model's codecs: written from the record layouts, independent of the
// library's.  Big-endian device form.
namespace codec {
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value);
std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset);
std::uint32_t GetU32Le(std::span<const std::uint8_t> bytes, std::size_t offset);
float GetFloat(std::span<const std::uint8_t> bytes, std::size_t offset);

// MeasConfig: 41 bytes, device form.
std::vector<std::uint8_t> EncodeMeasSetup(const MeasSetup& setup);
MeasSetup DecodeMeasSetup(std::span<const std::uint8_t> bytes);

// Offsets of the DeviceConfig fields the model reads (device form).
inline constexpr std::size_t kConfigLength = 0;
inline constexpr std::size_t kConfigName = 4;
inline constexpr std::size_t kConfigSensorType = 68;
inline constexpr std::size_t kConfigNrPixels = 69;
inline constexpr std::size_t kConfigCoefficients = 71;
inline constexpr std::size_t kConfigDefective = 196;
inline constexpr std::size_t kConfigStandalone = 49428;

// The serial frame: stuffed bytes of one frame.
std::vector<std::uint8_t> SerialFrame(std::uint8_t type, std::uint8_t sequence, std::uint8_t flag,
                                      std::span<const std::uint8_t> payload);
// The USB frame the device sends (pad byte after an odd payload).
std::vector<std::uint8_t> UsbDeviceFrame(std::uint8_t type, std::span<const std::uint8_t> payload);

// Cuts the serial byte stream from the host into frames.
class SerialDeframer {
 public:
  struct Frame {
    std::uint8_t type = 0;
    std::uint8_t sequence = 0;
    std::uint8_t flag = 0;
    std::vector<std::uint8_t> payload;
  };
  // Feeds bytes; complete frames are appended to `out`.  A DLE followed by
  // anything but DLE, STX or ETX drops the frame in progress.
  void Feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& out);

 private:
  enum class State { kIdle, kType, kHeader, kData };
  State state_ = State::kIdle;
  bool escaped_ = false;
  std::size_t headerBytes_ = 0;
  Frame frame_;
};

// Cuts the USB byte stream from the host (type, seq, len-lo, len-hi,
// payload) into frames; bytes before a frame type are skipped.
class UsbDeframer {
 public:
  struct Frame {
    std::uint8_t type = 0;
    std::uint8_t sequence = 0;
    std::vector<std::uint8_t> payload;
  };
  void Feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& out);

 private:
  std::size_t headerBytes_ = 0;
  std::uint16_t length_ = 0;
  Frame frame_;
};
}  // namespace codec

struct LightModel {
  double darkEven = 1000;
  double darkOdd = 1040;
  double continuumPeak = 40;  // counts per ms at the centre
  double continuumCentre = 1024;
  double continuumWidth = 600;
  std::array<double, 2> linePixel{700, 1300};
  std::array<double, 2> lineHeight{120, 80};  // counts per ms
  double lineWidth = 2.0;
  // A line lamp in place of the continuum and the two lines above when not
  // empty: a line at each of these (fractional) sensor pixels, lampHeight
  // counts per ms high, lineWidth wide.
  std::vector<double> lampPixels{};
  double lampHeight = 1500;
  std::uint16_t stuckValue = 0;  // defective pixels
  std::uint32_t noiseSeed = 0;   // 0: exact
  double noise = 0;              // counts, uniform +/- noise
};

struct FileEntry {
  std::string directory;  // "" is the root
  std::string name;
  std::vector<std::uint8_t> contents;
};

// What a model is built from.
struct DeviceDescription {
  std::string serial = "SIM000001";  // 9 characters (cut or zero padded)
  std::string friendlyName = "HX2040 simulated";
  std::uint8_t sensorType = 3;
  std::uint16_t nrPixels = 2048;
  std::uint8_t hardwareRevision = 3;
  std::uint32_t firmwareWord = 0x00140000;  // 0.20: can store scans
  std::uint32_t fpgaWord = 0x01020304;
  std::array<float, wire::kCoefficients> coefficients{300.0F, 0.3F, 0.0F, 0.0F, 0.0F};
  std::vector<std::uint16_t> defectivePixels{};  // up to 30
  MeasSetup standalone{};                        // StandaloneMeasConfig of the stored record
  LightModel light{};
  std::vector<FileEntry> files{};
  std::vector<std::string> directories{};  // besides those of the files
  std::uint8_t resetReason = 0;            // latched at power-up
  platform::usb::DeviceId usbId{0x1209, 0x0001};
  bool highSpeed = false;
};

// Builds the stored DeviceConfig (device form, 63484 bytes) of a
// description: Length, name, sensor type, pixels, coefficients, defective
// pixels (the rest 0xFFFF), the standalone set-up; everything else zero.
std::vector<std::uint8_t> BuildDeviceConfig(const DeviceDescription& description);

// The sample a model's light model gives (before clipping to the saturation
// value; exact, no noise) for sensor pixel `pixel` at `integrationMs`.
double ModelSample(const LightModel& light, std::uint32_t pixel, double integrationMs,
                   bool shutterOpen);

// The sensor pixel (fractional) where the wavelength relation
// c0 + c1 p + ... + c4 p^4 (rising over the sensor) puts `wavelengthNm`;
// none outside pixels 0..nrPixels-1.
std::optional<double> PixelOfWavelength(const std::array<double, wire::kCoefficients>& coefficients,
                                        double wavelengthNm, std::uint16_t nrPixels);

class Hx2040Model {
 public:
  // One decoded command, as the model received it.
  struct Command {
    std::uint8_t code = 0;
    std::uint8_t sequence = 0;          // byte 1 of the message
    std::uint8_t frameType = 0;         // 0x20 or 0x21
    std::vector<std::uint8_t> payload;  // after the two header bytes
    // Order of arrival over every model of the process (1, 2, ...), so a
    // test can tell which of two devices heard its command first.
    std::uint64_t arrival = 0;
  };

  explicit Hx2040Model(DeviceDescription description = {});
  ~Hx2040Model();  // closes the pty, unplugs, stops its threads
  Hx2040Model(const Hx2040Model&) = delete;
  Hx2040Model& operator=(const Hx2040Model&) = delete;

  // Serves on a new pty; its slave path, empty on failure.  With a `link`
  // path, also a symbolic link there to the slave that goes with the pty
  // (device_frame::PtyServer).
  std::string ServePty(std::string link = {});
  void ClosePty();

  // Plugs on the simulated bus; false when the place is taken.
  bool PlugUsb(std::uint8_t bus, std::vector<std::uint8_t> ports);
  void UnplugUsb();
  bool ReplugUsb();
  bool UsbPlugged() const;
  // The USB presence, a platform::usb::SimModel: another harness can take
  // it as it is (umockdev: bed.AddModel(model.Usb(), bus, ports), then the
  // real libusb backend talks to the model).  Or a harness of its own feeds
  // Usb().DeliverOut with what the host wrote to 0x02 and takes the frames
  // for the host from a UsbFrameTap (while a tap is set, frames go only to
  // it, not to the bus).
  device_frame::UsbPlug& Usb() { return usb_; }
  void SetUsbFrameTap(std::function<void(std::span<const std::uint8_t>)> tap);

  // Inputs the test sets, outputs it reads.
  void SetDigitalIn(std::uint8_t port, std::uint8_t value);
  void SetAnalogIn(std::uint8_t port, std::uint16_t thousandths);
  // A sample in the light path: the fraction of the light (not of the dark
  // counts) that reaches the detector from now on (1 without a sample).
  void SetTransmission(double fraction);
  // A line lamp in the light path from now on: lines at these wavelengths,
  // placed by the device's true wavelength relation (by default the stored
  // coefficients); wavelengths off the sensor give no line.  An empty list
  // brings back the continuum.  The number of lines shown.
  std::size_t SetLineLamp(std::vector<double> wavelengthsNm);
  // The true wavelength relation (c0 first) the lamp's lines follow, which
  // may differ from the stored coefficients; the lines move with it.
  void SetTrueCoefficients(const std::array<double, wire::kCoefficients>& coefficients);
  std::vector<double> LampPixels() const;
  std::optional<std::uint8_t> DigitalOut(std::uint8_t port) const;
  std::optional<std::uint16_t> AnalogOut(std::uint8_t port) const;  // value x 100 as sent
  struct Pwm {
    std::uint32_t frequency = 0;
    std::uint8_t duty = 0;
  };
  std::optional<Pwm> PwmOut(std::uint8_t port) const;

  // Mode flags as last set (0 until a command sets them).
  std::uint8_t SyncMaster() const;
  std::uint8_t TriggerMode() const;
  std::uint8_t Prescan() const;

  // State.
  std::vector<std::uint8_t> StoredConfig() const;  // device form
  std::vector<std::uint8_t> SecureArea() const;
  std::optional<MeasSetup> Prepared() const;
  bool Running() const;
  // Unsolicited scans (0xB0/0xB1) sent so far; a scan counts before its
  // bytes go out.
  std::uint32_t ScansSent() const;
  std::vector<FileEntry> Files() const;
  std::vector<std::string> Directories() const;
  std::string CurrentDirectory() const;
  struct SdSave {
    std::uint8_t a = 0, b = 0;
    std::array<std::uint8_t, 6> bytes{};
    std::uint32_t n = 0;
  };
  std::vector<SdSave> SdSaves() const;

  // Resets the device, latching `reason`.
  void Reset(std::uint8_t reason);

  // The decoded commands (acknowledgements included), in order: the last
  // device_frame::kLogCapacity since ClearLog.
  std::vector<Command> Log() const;
  void ClearLog();
  // Waits (bounded) until the log holds a command with this code; true when
  // it does.
  bool WaitForCommand(std::uint8_t code, std::uint32_t boundMs) const;
  // Waits (bounded) until ScansSent() reaches `count`.
  bool WaitForScans(std::uint32_t count, std::uint32_t boundMs) const;
  // Waits (bounded) until no run goes on and no scan is on its way (a run's
  // last scan is on its way after Running() turned false): every scan the
  // host can still receive is then in ScansSent().  True when quiet.
  bool WaitUntilQuiet(std::uint32_t boundMs) const;

  device_frame::FaultScript& Faults() { return faults_; }

  std::atomic<bool> echoSequence{false};
  std::atomic<bool> waitForAck{true};
  std::atomic<int> scanPeriodMs{-1};
  // A scan in pieces whose run is stopped (REC_STOP_MEAS, a reset or a new
  // start) while its pieces go out: with this set the pieces not yet sent
  // are never sent (firmware that abandons a half-sent scan); without it
  // the scan is finished.
  std::atomic<bool> abandonScanAtStop{false};

  // Flat scans: while set, every sample of a scan (extra samples included)
  // is level(time label), clipped like any sample, in place of the light
  // model; null returns to the light model.  Lets a reader tell scans apart
  // by their values alone.
  void SetFlatScans(std::function<std::uint32_t(std::uint32_t timeLabel)> level);

  // Scans in pieces, as firmware that sends a scan as several messages:
  // every unsolicited scan (0xB0/0xB1; also a shortened one) goes out as
  // `count` messages, the first with id, sequence, header and the first
  // share of the samples, the others continuing the samples (no id of
  // their own; the cuts may fall inside a sample).
  struct ScanPieces {
    enum class Pacing {
      kOneWrite,    // all frames of a scan in one write (on USB: queued together)
      kBackToBack,  // one write per frame, no pause
      kPause,       // pauseMs before each continuation
      kLine,        // before each continuation the time its frame takes on a
                    // serial line of lineBaud (10 bits a byte)
    };
    std::uint32_t count = 1;  // 1: whole scans
    Pacing pacing = Pacing::kBackToBack;
    std::uint32_t pauseMs = 0;
    std::uint32_t lineBaud = 115200;
    // Pieces of one size (the last takes what is left) rather than the
    // header with the first share of the samples, then the other shares.
    bool equal = false;
  };
  void SetScanPieces(ScanPieces pieces);

  // One piece of the next scan sent (a whole scan is its piece 0) broken
  // on the line, once: lost (pty: its frame cut inside the payload by DLE
  // and 0x41), lost by its end (pty: its frame without DLE ETX; USB as
  // lost), its ETX lost (pty: the frame's last byte; USB as lost), cut
  // right after the first DLE of a doubled payload byte 0x10 in its second
  // half (pty; without such a byte as lost by its end; USB as lost), cut
  // right after the first DLE of its length's low byte 0x10 (pty; likewise),
  // doubled (its frame sent twice), or whole with stray bytes before it
  // (pty: 55 21 20 between frames; USB: a lone 0x21, then kStraySilenceMs
  // of silence).  Each call breaks one scan more: the faults go to the
  // scans sent next, in order.
  struct PieceFault {
    // kTypeChanged: its frame whole, the frame type byte 0x55.
    enum class Kind {
      kLost,
      kNoEnd,
      kDoubled,
      kStrayBefore,
      kTypeChanged,
      kNoEtx,
      kCutInDle,
      kCutInLength
    };
    Kind kind = Kind::kLost;
    std::uint32_t piece = 0;  // 0: the first (past the last: the last)
    // A lost piece on USB: the bytes of its frame that go out (header
    // included; none: the header and half the payload).
    std::optional<std::uint32_t> usbKeep = std::nullopt;
    // A lost piece on USB: the rest of its frame follows the silence.
    bool usbRestAfterSilence = false;
    // An answer frame (type 0x20, an error answer nobody asked for) right
    // behind the broken piece, as a device that answers a command between
    // a scan's pieces sends it.
    bool responseBehind = false;
    // Every piece of the scan broken so (the scan lost whole), not only
    // `piece`.
    bool everyPiece = false;
  };
  static constexpr std::uint32_t kLostFrameSilenceMs = 150;
  static constexpr std::uint32_t kStraySilenceMs = 60;
  void BreakNextScanPiece(PieceFault fault);
  // Drops the piece faults not yet taken by a scan.
  void ClearPieceFaults();

  // Sends one scan of the prepared set-up now (the next time label), on the
  // link of the last run, whatever the run: a scan that a device sends
  // late.  False without a prepared set-up.
  bool SendScanNow();

  // Builds the exact scan message the model would send now for the prepared
  // set-up (for tests; time label given).
  std::vector<std::uint8_t> ScanMessage(std::uint32_t timeLabel, double integrationMs) const;

 private:
  struct State;
  enum class Link { kPty, kUsb };
  // The command table (command_handlers.cpp): a row per command, each with
  // its handler; FindCommand gives the unknown command's row to a code
  // without one.
  struct Request;
  struct CommandRow;
  class CommandHandlers;
  static const CommandRow& FindCommand(std::uint8_t code);

  void OnBytes(Link link, std::vector<std::uint8_t> bytes);
  void HandleCommand(Link link, const Command& command);
  // Puts bytes on the link as they are (the caller holds the send mutex).
  void WriteBytes(Link link, std::span<const std::uint8_t> bytes);
  void SendMessage(Link link, std::uint8_t frameType, std::span<const std::uint8_t> message);
  void SendMessages(Link link, std::uint8_t frameType,
                    const std::vector<std::vector<std::uint8_t>>& messages);
  // Unsolicited messages, a scan among them in pieces as set.
  void SendUnsolicited(Link link, const std::vector<std::vector<std::uint8_t>>& messages);
  // One piece of a scan, broken on the line as `fault` says (none: whole).
  void SendPiece(Link link, std::span<const std::uint8_t> piece,
                 const std::optional<PieceFault>& fault);
  // The frame of one message on the link (serial: the next frame sequence).
  std::vector<std::uint8_t> FrameOf(Link link, std::uint8_t frameType,
                                    std::span<const std::uint8_t> message);
  void StreamLoop();
  void StartRun(Link link, std::uint32_t count);
  void StopRun();

  std::unique_ptr<State> state_;
  device_frame::FaultScript faults_;
  device_frame::PtyServer pty_;
  device_frame::UsbPlug usb_;
  device_frame::Worker worker_;
  std::thread streamer_;
};

}  // namespace simulators::hx2040
