// One HX2040 spectrometer: its protocol thread, the command exchange, the
// start-up, the dispatch of unsolicited data and the device operations.
//
// Callers' threads run the operations: each command exchange holds the API
// lock from its state check to its end, builds and sends the command and
// waits for the response until the exchange's deadline (send time + the
// command's wait, on the monotonic clock).  The device thread turns the
// port's events into wake-ups of the waiting caller (the application
// event), signals the deadline, and handles unsolicited data.
//
// The device thread never waits for the API lock.  When it finds the link
// lost (the port's error event, an empty unsolicited wake on a dead link, an
// acknowledgement that cannot be sent) it marks the link lost and wakes the
// caller: an exchange in progress ends with -16 and disconnects on its way
// out; otherwise the thread disconnects when the lock is free at once, or
// the next operation does before its state check.
//
// The port belongs to the caller (the device manager) and must outlive the
// Device; the Device closes it when it is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/window.hpp"
#include "spectrometer/hx2040/engine/engine_results.hpp"
#include "spectrometer/hx2040/engine/internal_message_handler.hpp"
#include "spectrometer/hx2040/engine/protocol.hpp"
#include "spectrometer/hx2040/engine/records.hpp"
#include "spectrometer/hx2040/engine/scan_sink.hpp"
#include "spectrometer/hx2040/engine/serial_label.hpp"
#include "spectrometer/link/link.hpp"

namespace spectrometer::hx2040 {

using Port = link::PhysInterface<link::Hx2040Form>;
using Log = link::Debug<link::Hx2040Form>;

// What a response shorter than expected gives when some of its bytes came.
enum class ShortResponse {
  kDeviceCode,  // the error response's mapped code, anything else -16
  kTimeout,     // -6 in every case
};

// One command exchange.
struct ExchangeRequest {
  std::uint8_t code = 0;
  std::function<bool(link::SendMessageBuf&)>
      build;                    // builds the command (false: nothing to send, -1)
  std::uint32_t waitMs = 0;     // the response time-out; platform::kInfinite: none
  std::uint32_t expected = 0;   // bytes awaited, header included
  std::span<std::uint8_t> out;  // where a complete response's payload goes
  // When set, handles a complete response in place of copying it into `out`
  // (e.g. a stored scan); gets the response messages, returns the result.
  std::function<int(std::span<const link::Message* const>)> complete;
  ShortResponse shortResponse = ShortResponse::kDeviceCode;
  StateSet states = kReadyOnly;
  bool pendingBeforeState = false;  // check for a pending command before the state
  const char* logLine = nullptr;    // written (category 4096) before sending
};

struct ExchangeOutcome {
  int result = 0;
  bool complete = false;  // the expected number of bytes arrived
  bool sent = false;      // the command went out
};

class Device {
 public:
  // A device with the given handle, in state 0; its thread runs from here.
  // `sink` is the measurement side (null: NoMeasurement).
  explicit Device(std::int32_t handle, std::unique_ptr<ScanSink> sink = nullptr);
  // Ends the worker and the thread (without the API lock), then under the
  // API lock clears the lists and closes the port.
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // --- lifecycle -----------------------------------------------------
  // Asks the thread to end (the destructor joins it).
  void Terminate() noexcept;
  // The command time-out (index 0): -1 changes nothing; 0 stops it; any
  // other value starts a deadline that many ms from now.
  void SetTimer(std::int32_t ms, int index = 0) noexcept;

  // Opens the port (retrying 121 and 1256), identifies the device: 0 and
  // state 4, or the open error (state unchanged) or the identification's
  // failure (state 1, port closed).
  int Connect(Port* port);
  // Reads the secure area and the configuration and applies it: 0 and state
  // 5 (7 when the pixel count is unusable), else state 1, port closed.
  int BringUp();
  // States 4 and 5: closes the port, state 1.  Every state: drops the
  // buffers and ends a pending command.
  void Disconnect();

  // --- the command exchange ------------------------------------------
  // Runs one exchange under the API lock (see ExchangeRequest).
  ExchangeOutcome Exchange(const ExchangeRequest& request);
  // Sends one command without waiting for its response (API lock taken
  // here): 0, -3 outside `states`, -1 when nothing could be built, -16 when
  // the send fails (the device then disconnects unless the link is alive).
  // The response is awaited by nobody: when it comes (the command's answer
  // or an error answer, within the command's wait `waitMs`) it is dropped
  // wherever it turns up, so the next exchange reads only its own.
  int SendWithoutResponse(std::uint8_t code,
                          const std::function<bool(link::SendMessageBuf&)>& build,
                          std::uint32_t waitMs, StateSet states = kReadyOnly);
  // Acknowledges unsolicited data: 0, -3 (not ready) or -16 after 4 failed
  // attempts.
  int SendAck();
  // Destroys the unsolicited messages not yet used (unsolicited lock).
  void ClearUnsolData();
  // Under the unsolicited lock, takes what the port received so far into
  // the unsolicited messages and hands them to `use` (any thread but one
  // that holds a lock the device thread waits for).
  void WithUnsolicited(const std::function<void(MessageList&)>& use);
  // Applies the stored configuration: -13 when its Length, NrPixels or
  // SensorType make it unusable, else the sink's table and buffers (0 or
  // -19).  Until one applies, HasUsableConfig is false.
  int ApplyDeviceConfig();

  // --- operations (device_operations_*.cpp) ----------------------------
  int GetResetReason(std::uint8_t* reason);
  int GetDigIn(std::uint8_t port, std::uint8_t* value);
  int SetDigOut(std::uint8_t port, std::uint8_t value);
  int GetAnalogIn(std::uint8_t port, float* value);
  int SetAnalogOut(std::uint8_t port, float value);
  int SetPwmOut(std::int32_t port, std::int32_t frequency, std::int32_t dutyCycle);
  int SaveSpectraToSDCard(std::uint8_t a, std::uint8_t b, const std::uint8_t* bytes6,
                          std::int32_t n);
  int GetFileSize(const char* name, std::uint32_t* size);
  int GetFile(const char* name, std::uint8_t* buffer, std::int32_t capacity);
  int GetFirstFile(char* name);
  int GetNextFile(const char* previous, char* name);
  int DeleteFile(const char* name);
  int GetFirstDirectory(char* name);
  int GetNextDirectory(const char* previous, char* name);
  int DeleteDirectory(const char* name);
  int SetDirectory(const std::uint8_t* bytes6);
  int SelectSyncMaster(std::uint8_t master);
  int SelectHwTriggerMode();
  int SelectSwTriggerMode();
  int SetPrescanMode(std::uint8_t flag);
  int SetParameter(DeviceConfig* config);
  int SetSecure(const char* accessCode, const std::uint8_t* area);

  // --- accessors ---------------------------------------------------
  int GetParameter(std::uint32_t size, std::uint32_t* required, DeviceConfig* out);
  int GetSecure(std::uint32_t size, const char* accessCode, std::uint32_t* required,
                std::uint8_t* out);
  int GetNumPixels(std::uint16_t* out);
  bool GetSerial(char* out);
  // The serial number for debug lines, on any thread.
  SerialLabel LogSerial() const noexcept { return serial_.Get(); }
  bool GetName(DeviceIdentity* entry);
  int GetVersionInfo(char* fpga, char* firmware);
  int UseHighResAdc(std::uint8_t flag);
  bool UsesExternalEdgeTrigger();

  // --- what the measurement side and the manager use -------------------
  DeviceState State() const noexcept { return state_.load(); }
  std::int32_t Handle() const noexcept { return handle_; }
  std::uint8_t HardwareRevision() const noexcept { return hardwareRevision_.load(); }
  bool HighResAdc() const noexcept { return highResAdc_.load(); }
  // The identification's firmware version word (API lock held).
  std::uint32_t FirmwareWord() const noexcept { return firmwareWord_; }
  // Whether a configuration has applied since the last drop (its table and
  // buffers exist); operations that read them answer -3 otherwise.
  bool HasUsableConfig() const noexcept { return configUsable_.load(); }
  std::uint8_t ExpectedUnsolicited() const noexcept { return expectedUnsol_.load(); }
  void SetExpectedUnsolicited(std::uint8_t kind) noexcept { expectedUnsol_.store(kind); }
  // The API lock (recursive): the measurement side holds it for its own
  // multi-step operations.
  platform::RecursiveTimedMutex& ApiLock() noexcept { return apiLock_; }
  // Call with the API lock held: disconnects when the link was found lost,
  // then the state check (0 or -3).
  int CheckState(StateSet states);
  // Valid with the API lock held (or on the device thread for reading).
  const DeviceConfig& Config() const noexcept { return *config_; }
  const MeasConfig& CurrentMeasConfig() const noexcept { return measConfig_; }
  void SetCurrentMeasConfig(const MeasConfig& config) noexcept { measConfig_ = config; }
  ScanSink& Sink() noexcept { return *sink_; }
  InternalMessageHandler& Worker() noexcept { return worker_; }
  // The window of the last measurement, and the messages posted to it.
  void SetWindow(platform::WindowId window) noexcept { window_.store(window); }
  platform::WindowId Window() const noexcept { return window_.load(); }
  bool PostMeasReady(std::int32_t code) const noexcept;
  bool PostResetReason(std::uint8_t reason) const noexcept;
  // Whether the link was found lost and the device not yet disconnected.
  bool LinkLost() const noexcept { return linkLost_.load(); }

  // --- unsolicited data that comes in pieces (device thread) --------------
  // When the device thread last took unsolicited messages from the port
  // (monotonic ms; 0: never).
  std::uint64_t LastUnsolicitedMs() const noexcept { return lastUnsolicited_.load(); }
  // Has the device thread hand the unsolicited messages the sink kept to it
  // again at `monotonicMs` (monotonic ms) also when nothing more arrives by
  // then, e.g. to give up a scan whose pieces stopped coming; 0 cancels.
  // The last call counts.
  void RecallUnsolicitedAt(std::uint64_t monotonicMs) noexcept { unsolRecall_.store(monotonicMs); }
  // The link's loss count on the latest response taken from the port, and
  // when it last showed more unsolicited bytes lost (monotonic ms; 0:
  // never).  A scan the link lost whole with no unsolicited message behind
  // it shows only there; such a response also wakes the unsolicited side.
  struct ResponseLosses {
    link::LossCount losses;
    std::uint64_t changedMs = 0;
  };
  ResponseLosses LatestResponseLosses() const;
  // What the port's receive thread has counted lost so far, also what no
  // message carried yet (under the unsolicited lock: the port stays).
  link::LossCount LinkLosses() const;
  // When the port's receiver last saw a frame begun of which no message
  // came, nothing begun after it (monotonic ms; 0: none; under the
  // unsolicited lock, as LinkLosses).
  std::uint64_t UnfinishedFrameSince() const;
  // Has the device thread hand the unsolicited messages to the sink soon,
  // also when none arrived.
  void WakeUnsolicited() noexcept { unsolEvent_.Set(); }

  // Test seam: called on the caller's thread, with the API lock held, right
  // after a command was sent.
  void SetAfterSendHook(std::function<void()> hook) { afterSend_ = std::move(hook); }

 private:
  // The answer to a command sent without waiting, not yet seen: dropped as
  // the first response message that carries `id` or the error id before
  // `until` (monotonic ms).
  struct LateResponse {
    std::uint8_t id = 0;
    std::uint64_t until = 0;
  };

  struct Reception {
    bool complete = false;
    bool linkLost = false;
    std::uint32_t received = 0;
  };

  // The thread.
  void Execute();
  void RunRound();
  void HandleUnsolData();
  void MarkLinkLost() noexcept;
  // Disconnects a device whose link was lost when no caller holds the API
  // lock (the device thread never waits for it).
  void DisconnectWhenFree() noexcept;

  // Exchange steps (exchange.cpp); called with the API lock held.
  int Send(std::uint8_t code, std::uint32_t waitMs);
  Reception ReceiveData(std::uint32_t expected);
  int HandleData(std::span<std::uint8_t> buffer, std::uint32_t expected);
  bool ErrorResponseFirst();
  // True when `message` is the awaited late answer (which it then consumes).
  bool TakeLateResponse(const link::Message& message);
  // Keeps the loss count of a response taken from the port.
  void NoteResponseLosses(const link::Message& message);
  void ClearData();
  void EndCommand();
  ExchangeOutcome RunLocked(const ExchangeRequest& request);

  // Start-up steps (startup.cpp).
  int Identify();
  int ReadSecureArea();
  int ReadDeviceConfig();
  std::uint32_t OpenCurrentPort();

  // Shared shapes of the operations.
  ExchangeOutcome NameExchange(std::uint8_t code, const char* name, std::uint32_t waitMs,
                               std::uint32_t expected, std::span<std::uint8_t> out,
                               const char* logLine);
  int ListedName(std::uint8_t code, const char* previous, char* name, const char* logLine);

  void SetState(DeviceState state) noexcept { state_.store(state); }

  const std::int32_t handle_;
  std::atomic<DeviceState> state_{DeviceState::kCreated};
  std::atomic<std::uint8_t> pending_{0};
  std::atomic<std::uint8_t> expectedUnsol_{UNSOL_NONE};
  platform::RecursiveTimedMutex apiLock_;
  std::atomic<bool> highResAdc_{false};
  std::atomic<std::uint8_t> hardwareRevision_{0};
  SerialWords serial_;  // the secure area's serial number, for the debug lines
  std::recursive_mutex dataLock_;
  std::recursive_mutex unsolLock_;
  std::mutex sendLock_;
  std::vector<std::unique_ptr<link::RecMessageBuf>> responses_;  // under dataLock_
  MessageList unsolicited_;                                      // under unsolLock_
  std::uint32_t firmwareWord_ = 0;
  std::uint32_t fpgaWord_ = 0;
  std::uint32_t thirdWord_ = 0;
  std::unique_ptr<DeviceConfig> config_;
  SecureArea secure_{};
  MeasConfig measConfig_{};
  std::atomic<bool> configUsable_{false};

  platform::Event close_{platform::EventReset::kAuto};
  platform::Event timer_{platform::EventReset::kAuto};
  platform::Event error_{platform::EventReset::kAuto};
  platform::Event receive_{platform::EventReset::kManual};
  platform::Event unsolEvent_{platform::EventReset::kManual};
  platform::Event application_{platform::EventReset::kAuto};

  link::SendMessageBuf command_;  // under the API lock
  link::SendMessageBuf ack_;      // under sendLock_
  std::atomic<std::int32_t> timeoutMs_{0};
  std::atomic<std::uint64_t> deadline_{0};   // monotonic ms, for the device thread; 0: none
  std::uint64_t exchangeDeadline_ = 0;       // the same for the caller (API lock); 0: none
  std::vector<LateResponse> lateResponses_;  // under the API lock, oldest first
  std::atomic<bool> linkLost_{false};
  std::atomic<std::uint64_t> lastUnsolicited_{0};  // monotonic ms
  std::atomic<std::uint64_t> unsolRecall_{0};      // monotonic ms; 0: none
  mutable std::mutex responseLossLock_;
  ResponseLosses responseLosses_;  // under responseLossLock_
  std::atomic<bool> terminate_{false};
  std::atomic<Port*> port_{nullptr};
  std::atomic<platform::WindowId> window_{platform::kNoWindow};
  std::function<void()> afterSend_;

  std::unique_ptr<ScanSink> sink_;
  InternalMessageHandler worker_;
  platform::Thread thread_;  // last: starts after every member exists, joined first
};

}  // namespace spectrometer::hx2040
