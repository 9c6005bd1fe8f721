// The HX110 device engine: one Device per spectrometer, with a thread of its
// own that waits for port events, and the operations the exports and the
// device manager call on their own threads.
//
// One command at a time: Send claims the command state with one
// compare-and-set (0 -> the command's wait state), so a command started
// while another one's answer is awaited is refused and leaves the other's
// state alone; whoever claimed the state sets it back to 0.  The answer is
// collected by the caller (ReceiveData), woken by the device thread through
// the application event each time the port's receive event is set or the
// timer runs out.
//
// Settings that size answers or time-outs (pixel selection, external
// trigger, saturation mode) change only when the device accepted them.  A
// record is accepted (on connect and on writes) only when CheckRecord finds
// it usable; otherwise the device is in state 6.
//
// Locks: the API lock (re-entrant) is held by every operation and getter;
// the answer list and the owned arrays have leaf locks of their own, so the
// device thread, which never takes the API lock, can disconnect a device
// whose link is lost while a caller reads it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "spectrometer/hx110/device_record.hpp"
#include "spectrometer/hx110/protocol.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/network.hpp"

namespace spectrometer::hx110 {

using Port = link::PhysInterface<link::Hx110Form>;
using Log = link::Debug<link::Hx110Form>;

// Connection states.
namespace connection {
inline constexpr std::uint8_t kNew = 0;
inline constexpr std::uint8_t kNotConnected = 1;
inline constexpr std::uint8_t kConnecting = 3;
inline constexpr std::uint8_t kConnected = 4;
inline constexpr std::uint8_t kClosing = 5;
inline constexpr std::uint8_t kInvalidRecord = 6;
}  // namespace connection

// Results of the engine's operations (besides the answer reader's).
namespace engine_result {
inline constexpr int kOk = 0;
inline constexpr int kNotReady = -1000;    // not connected, busy, not sent, no answer
inline constexpr int kBadArgument = -1;    // a channel or pixel outside the record, a refused record
inline constexpr int kChannel = -1100;     // a channel not below the channel count
inline constexpr int kSmoothing = -1013;   // a smoothing half-width above pixels / 3
// Connect: no identification answer; an identification answer twice bad.
inline constexpr int kNoAnswer = 1460;
inline constexpr int kBadIdentification = 13;
// Added to the port number of a device whose record is invalid.
inline constexpr int kInvalidRecordPort = 256;
}  // namespace engine_result

// Measurement modes.
namespace mode {
inline constexpr std::uint8_t kNormal = 0;
inline constexpr std::uint8_t kDeviceAveraged = 1;
inline constexpr std::uint8_t kStoreToRam = 2;
}  // namespace mode

// Saturation modes and the level 0x10 sends for them.
namespace saturation {
inline constexpr std::uint8_t kOff = 0;
inline constexpr std::uint8_t kDetect = 1;
inline constexpr std::uint8_t kCorrect = 2;  // ILX only: re-measure saturated pixels
inline constexpr std::uint8_t kLevelOn = 1;
inline constexpr std::uint8_t kLevelOff = 0;
// Above this many channels the device cannot detect saturation (level 0).
inline constexpr std::uint32_t kMaxLevelChannels = 2;
}  // namespace saturation

// The result the wait for the application event logs (as the system's wait
// results: the event, or the time-out).
inline constexpr std::int64_t kWaitObject0 = 0;
inline constexpr std::int64_t kWaitTimedOut = 258;

class Device {
 public:
  // A device object with its thread running; reads the debug level.
  Device();
  // Terminates and joins the thread, closes the port when one is set.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // --- Exchange -----------------------------------------------------------
  // Claims the command state for `waitState` (false when it is not 0),
  // empties the answer list, drops what the port holds, resets the receive
  // event, sets the timer to `timeoutMs` and sends `message` (its storage is
  // released in every case).  A failed send on a dead link disconnects the
  // device.  False when busy or not sent; whoever claimed the state sets it
  // back to 0, so a caller refused as busy leaves it alone.
  bool Send(std::uint8_t waitState, std::uint32_t timeoutMs, CommandMessage& message);
  // Collects answer messages until m_NrExpectedBytes have come or the timer
  // passed since the last bytes came (a wake without bytes before then, such
  // as an event left from an earlier answer, does not end it); true when all
  // expected bytes came.
  bool ReceiveData();
  // Reads the collected answer as the protocol says (the answer code of the
  // last command sent; `buffer` takes the payload, an empty one only checks
  // the code), clears the collected messages; 0 or the reader's error.
  int HandleData(std::span<std::uint8_t> buffer, std::uint32_t expectedBytes);
  void ClearData();
  void SetTimer(std::uint32_t ms);
  // Opens the port and identifies the device: 0 (state 4, or 6 for an
  // unusable record), the open's error, 1460 (no answer) or 13 (bad answer
  // twice).  The port is not owned; it must outlive the device.
  int Connect(Port* port);
  void Disconnect();
  // Ends the thread soon (the owner then destroys the object).
  void Terminate();

  // Which identification Connect sends: false 0x0F, true 0x01.
  void SetIdentificationSwitch(bool oldForm) noexcept { identifyOld_ = oldForm; }

  // --- Settings -----------------------------------------------------------
  bool GetDigIn(std::uint8_t* value);
  bool SetDigOut(std::uint8_t port, std::uint8_t value);
  int SetPixelSelection(std::uint8_t channel, std::uint16_t first, std::uint16_t last);
  bool SetExternalTrigger(bool on);
  bool SetFixedStrobe(bool on);
  bool SetStrobeControl(std::uint16_t value);
  int SetIntegrationDelay(std::uint16_t delay);
  bool SetSaturationDetection(std::uint8_t saturationMode);
  bool CorrectDynamicDark(bool enable, int value);
  int SetSmoothing(std::uint8_t channel, std::uint16_t halfWidth);

  // --- The device record --------------------------------------------------
  int WriteDeviceData(std::string_view text, const DeviceRecord& record);
  int SetGain(std::uint8_t channel, std::int32_t gain, std::string_view text);
  int SetOffset(std::uint8_t channel, std::int32_t offset, std::string_view text);
  int SetWLCoef(std::uint8_t channel, std::span<const float, kCoefficients> coefficients,
                std::string_view text);
  int SetStartStopPixel(std::uint8_t channel, std::int16_t start, std::int16_t stop, std::string_view text);
  int SetNumChannels(std::uint8_t channels, std::string_view text);

  // --- Getters (0 or -1000; no command) -------------------------------------
  int GetSerialNumber(std::span<char, 10> serial);      // state 4
  int GetFirmwareVersion(std::span<char, 5> firmware);  // state 4 or 6
  int GetIDNumber(std::span<char, 3> id);               // state 4
  int GetDetectorType(std::uint8_t& type);              // state 4
  int GetNumChannels(std::uint8_t& channels);           // state 4
  int GetNumPixels(int& pixels);                        // state 4
  // From the record, without a state check (-1100 for a channel beyond the
  // record's 8).
  int GetGain(std::uint8_t channel, std::int32_t& gain);
  int GetOffset(std::uint8_t channel, std::int32_t& offset);
  int GetWLCoef(std::uint8_t channel, std::span<float, kCoefficients> coefficients);
  int GetStartStopPixel(std::uint8_t channel, std::int16_t& start, std::int16_t& stop);
  // The channel's pixels wavelengths; -1100 for a channel without a table.
  int GetLambda(std::uint8_t channel, std::span<double> lambda);
  // State 4: the port's number; state 6: that number + 256; else -1000.
  int GetPortNumber();
  // Whether a measurement end was posted since the last poll (clears it).
  bool PollFlag();

  std::uint8_t ConnectionState() const noexcept { return connection_.load(); }
  std::uint8_t CommandState() const noexcept { return commandState_.load(); }
  // The current selection of a channel (start, stop).
  std::pair<std::uint32_t, std::uint32_t> Selection(std::uint8_t channel) const;
  bool NoRealPixels() const noexcept { return noRealPixels_.load(); }
  bool ExternalTrigger() const noexcept { return externalTrigger_.load(); }
  std::uint8_t SaturationMode() const noexcept { return saturationMode_.load(); }
  bool FirmwareAveraging() const noexcept { return firmwareFlag_.load(); }

 private:
  enum class SendOutcome { kBusy, kFailed, kSent };
  // Send with the reason of a false result.
  SendOutcome SendCommand(std::uint8_t waitState, std::uint32_t timeoutMs, CommandMessage& message);

  // The command skeleton of the settings commands: builds `bytes`, sends
  // them in `waitState` with the answer time-out, collects `expected`
  // bytes and reads the answer into `payload`.
  struct Exchange {
    SendOutcome sent = SendOutcome::kBusy;
    std::uint32_t received = 0;  // answer bytes that came
    int result = engine_result::kNotReady;  // HandleData's when an answer came
  };
  Exchange RunCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes, std::uint32_t expected,
                      std::span<std::uint8_t> payload, std::uint32_t timeoutMs);
  // RunCommand for a command answered by its code alone; true when good.
  bool SimpleCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes);

  // The thread's loop.
  void Execute();
  // Takes every message the port holds into the answer list; their bytes.
  std::uint32_t CollectMessages();
  void DropPortMessages();
  // What the thread does for a measurement: its receive step (command
  // state 2) and the end of a pause (state 11).
  void MeasurementReceiveStep();
  void HandleMeasData();
  void MeasurementPauseEnd();

  // Accepts `record` as the device's: sizes the owned arrays, computes the
  // wavelength table, takes the selection from the record; false (nothing
  // changed) when the arrays cannot be had.
  bool AdoptRecord(const DeviceRecord& record);
  void FreeArrays();
  void RecomputeNoRealPixels();
  int ChangeRecord(std::uint8_t channel, bool channelField, std::string_view text,
                   void (*change)(DeviceRecord&, std::uint8_t, const void*), const void* value);
  bool Ready() const noexcept;  // state 4 and no command running

  // Connection and command state, shared by callers and the device thread.
  std::atomic<std::uint8_t> connection_{connection::kNew};
  std::atomic<std::uint8_t> commandState_{wait_state::kIdle};
  std::atomic<std::uint8_t> sentCode_{0};  // the command whose answer is awaited

  platform::RecursiveTimedMutex apiLock_;

  std::atomic<bool> dynamicDark_{false};
  std::atomic<float> dynamicDarkFactor_{0.0f};
  std::atomic<bool> externalTrigger_{false};
  std::atomic<bool> noRealPixels_{false};
  std::atomic<std::uint8_t> saturationMode_{saturation::kOff};

  // The answer list.
  std::mutex answersLock_;
  std::vector<std::unique_ptr<link::RecMessageBuf>> answers_;
  std::atomic<std::uint32_t> received_{0};  // m_NrReceivedBytes
  std::atomic<std::uint32_t> expected_{0};  // m_NrExpectedBytes

  DeviceRecord record_{};  // under the API lock

  // The pixel selection of each channel, (start, stop); the owned arrays.
  mutable std::mutex arraysLock_;
  std::array<std::pair<std::uint32_t, std::uint32_t>, kMaxChannels> selection_{};
  struct Arrays;
  std::unique_ptr<Arrays> arrays_;  // null while no record is accepted

  std::atomic<bool> dataReady_{false};
  std::atomic<std::uint32_t> interval_{0};
  std::atomic<std::uint8_t> mode_{mode::kNormal};
  std::atomic<bool> firmwareFlag_{false};
  std::atomic<bool> identifyOld_{false};
  std::atomic<bool> posted_{false};

  // Events of the thread.
  platform::Event close_{platform::EventReset::kAuto};
  platform::Event timerChange_{platform::EventReset::kAuto};
  platform::Event receive_{platform::EventReset::kManual};  // m_hReceiveEvent
  platform::Event appl_{platform::EventReset::kAuto};       // m_hApplEvent
  std::atomic<std::uint32_t> timer_{0};                     // 0: the idle wait
  std::atomic<bool> terminate_{false};

  std::atomic<Port*> port_{nullptr};
  std::mutex disconnectLock_;  // one Disconnect at a time

  platform::Thread thread_;
};

}  // namespace spectrometer::hx110
