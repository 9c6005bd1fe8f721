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
// the post lock serialises the opening and ending of a measurement sequence
// with its posts, so that a sequence posts its end once, on the device
// thread or in Terminate; the answer list, the wavelength table and the
// measurement data have leaf locks of their own (the answer list's is taken
// before the data lock when an answer is copied into a raw block), so the
// device thread, which never takes the API lock, processes passes and
// disconnects a device whose link is lost while a caller reads it: a reader
// gets the previous or the new complete values, and nothing is freed while
// in use.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sync.hpp"
#include "platform/thread.hpp"
#include "platform/window.hpp"
#include "spectrometer/hx110/answer_collection.hpp"
#include "spectrometer/hx110/device_record.hpp"
#include "spectrometer/hx110/line_settling.hpp"
#include "spectrometer/hx110/measurement_data.hpp"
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
inline constexpr int kNotReady = -1000;   // not connected, busy, not sent, no answer
inline constexpr int kBadArgument = -1;   // a channel or pixel outside the record, a refused record
inline constexpr int kChannel = -1100;    // a channel not below the channel count
inline constexpr int kSmoothing = -1013;  // a smoothing half-width above pixels / 3
// Measure: an integration time, averages or interval outside their ranges;
// no channel selects pixels; a store-to-RAM selection other than channel 0
// alone.
inline constexpr int kBadTimes = -1;
inline constexpr int kNoSelection = -2;
inline constexpr int kStoreSelection = -4;
// Measurement endings (WM_MEASREADY's wParam besides 0 and -1000): a
// missing, short or wrong answer; a measurement that ended after the next
// interval start.
inline constexpr int kBadAnswer = -1011;
inline constexpr int kIntervalExceeded = -1012;
// SetStoreToRAM while a command or measurement runs or with the external
// trigger on.
inline constexpr int kStoreBusy = -1105;
// Connect: no identification answer; an identification answer twice bad.
inline constexpr int kNoAnswer = 1460;
inline constexpr int kBadIdentification = 13;
// Added to the port number of a device whose record is invalid.
inline constexpr int kInvalidRecordPort = 256;
}  // namespace engine_result

// The flag byte of every command message.
inline constexpr std::uint8_t kCommandFlag = 1;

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
  // Ends the thread soon (the owner then destroys the object).  A running
  // measurement is ended here: its WM_MEASREADY (-1011 while its answer is
  // awaited, -1000 in a pause; nothing while an interval sequence waits for
  // its next start) is posted before Terminate returns, and the device posts
  // nothing more.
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
  int SetStartStopPixel(std::uint8_t channel, std::int16_t start, std::int16_t stop,
                        std::string_view text);
  int SetNumChannels(std::uint8_t channels, std::string_view text);

  // --- The measurement ------------------------------------------------------
  // Starts a measurement that runs on the device thread and ends with
  // WM_MEASREADY (wParam the result, lParam `handle`) posted to `window`:
  // 0 started; -1000 not connected or busy; -1 integration time outside 1 to
  // 65535 or averages outside 1 to 32767; -2 no channel selects pixels; -4
  // a store-to-RAM selection other than channel 0 alone.  The device is busy
  // (commands, record writes, SetStoreToRAM and further measurements are
  // refused) until the measurement ends.
  int Measure(int integrationMs, int averages, platform::WindowId window, int handle);
  // Measure repeated every `intervalMs` (10 to 3600000, not below the
  // integration time, else -1) until StopInterval, a failed measurement, a
  // disconnect or Terminate.
  int MeasureByInterval(int integrationMs, int averages, int intervalMs, platform::WindowId window,
                        int handle);
  void StopInterval();
  // Arms store-to-RAM for *count scans (the device's grant is written back):
  // 1 when the device answered, 0 when it did not (or the arrays cannot be
  // had); -1000 not connected; -1105 busy or with the external trigger on.
  int SetStoreToRAM(std::uint32_t* count);
  // The values (doubles) and saturation flags of a channel's selected pixels
  // (stop - start + 1 of them, the pixels beyond the detector's end as
  // zeros); a stored scan of channel 0 with its label.  False (nothing
  // written) while no data is ready.
  bool GetScopeData(std::uint8_t channel, double* out);
  bool GetSaturatedPixels(std::uint8_t channel, std::int32_t* out);
  bool GetMultiScopeData(std::uint32_t scan, std::uint32_t* label, double* out);
  // The scans store-to-RAM was granted (0 while it is not armed).
  std::uint32_t StoredScanCount() const noexcept { return storedScans_.load(); }
  bool DataReady() const noexcept;
  // Whether a measurement (or an interval sequence) is running.
  bool Measuring() const noexcept { return measuring_.load(); }
  std::uint8_t Mode() const noexcept { return mode_.load(); }
  // Whether the device thread waits for the next interval start.
  bool WaitingForInterval() const noexcept { return intervalWait_.load(); }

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
  // Send with the reason of a false result; `sender`: a settling's read or
  // any other command.
  // `expectedBytes`: its answer's bytes, code included.
  SendOutcome SendCommand(std::uint8_t waitState, std::uint32_t timeoutMs, CommandMessage& message,
                          std::uint32_t expectedBytes,
                          LineSettling::Sender sender = LineSettling::Sender::kCommand);

  // The command skeleton of the settings commands: builds `bytes`, sends
  // them in `waitState` with the answer time-out, collects `expected`
  // bytes and reads the answer into `payload`.
  struct Exchange {
    SendOutcome sent = SendOutcome::kBusy;
    std::uint32_t received = 0;             // answer bytes that came
    int result = engine_result::kNotReady;  // HandleData's when an answer came
  };
  Exchange RunCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes,
                      std::uint32_t expected, std::span<std::uint8_t> payload,
                      std::uint32_t timeoutMs);
  // RunCommand for a command answered by its code alone; true when good.
  bool SimpleCommand(std::uint8_t waitState, std::vector<std::uint8_t> bytes);

  // Collects answer messages until `complete` holds (true) or the timer
  // passed since the last bytes came (false); `logged`: with ReceiveData's
  // lines.
  bool CollectUntil(const std::function<bool()>& complete, bool logged);

  // Reads the collected answer as HandleData does; also whether messages
  // came behind the one that completed it.  Clears the collected messages.
  struct AnswerRead {
    int result = result::kWrongAnswer;
    bool beyond = false;
  };
  AnswerRead ReadCollectedAnswer(std::span<std::uint8_t> buffer, std::uint32_t expectedBytes);

  // --- The settling of the line (exchange.cpp) ----------------------------
  // An answer that did not end as expected leaves the line unsettled
  // (unless the command was an inputs read: then only read answers can
  // come): the device may still send (the rest of) it, or of what it
  // answered in its place.  The device answers in order, so all of that comes before the
  // answer to an inputs read (0x06) sent now: before the next command the
  // line settles with inputs reads, every message up to the end of the
  // settling dropped.  LineSettling (line_settling.hpp) keeps the count of
  // what was sent and what came and tells when nothing but read answers
  // can still come; every message taken from the port passes through it.
  // A settling that ends at its time-out without that leaves the line
  // unsettled, and its counts go on into the next settling.
  // Both threads settle the same way: BuildSettlingRead, the collection
  // until the line settled or the time-out, EndSettling.
  //
  // How an answer ended: all expected bytes came; the expected code (and
  // channel); messages came behind the one that completed it.
  struct AnswerEnd {
    bool complete = false;
    bool right = false;
    bool beyond = false;
  };
  // The one rule: the line is unsettled after an answer unless it came
  // complete, right and alone.
  void NoteAnswer(const AnswerEnd& end);
  bool LineUnsettled() const;
  // The settling's inputs read (with its log line).
  void BuildSettlingRead(CommandMessage& message);
  // Drops the collected messages; whether the line settled (else it stays
  // unsettled).
  bool EndSettling();
  // Passes a message taken from the port through the settling's count;
  // what it is to the settling.
  LineSettling::Message MessageKind(const link::RecMessageBuf& message);
  // On the caller's thread, before a command whose answer it reads: true
  // when the line settled.
  bool SettleLine();
  // On the device thread, before a pass (NextStep): sends the settling's read
  // (false when it could not be sent); SettlingReceiveStep takes its answers
  // and then goes on with the pass, or ends the measurement with -1011 when
  // the line did not settle.
  bool StartSettling();
  void SettlingReceiveStep();

  // The thread's loop.
  void Execute();
  // Takes every message the port holds into the answer list (an owed
  // inputs answer ahead of another command's answer is dropped); their bytes.
  std::uint32_t CollectMessages();
  void DropPortMessages();
  // What the thread does for a measurement: its receive step (command
  // state 2: the settling's answers or the data answer, by what is awaited;
  // exchange.cpp, as the settling that passes through it) and the end of a
  // pause (state 11).
  enum class Awaited : std::uint8_t { kNothing, kSettlingAnswers, kDataAnswer };
  // Sends `message` from the device thread in wait state 2; its receive step
  // takes `what` once it left.
  bool SendAwaited(CommandMessage& message, std::uint32_t expectedBytes, std::uint32_t timeoutMs,
                   Awaited what);
  void ReceiveStep();
  // One wake of a receive step: takes what the port holds; complete when
  // `complete` holds, ended at the time-out (from the last bytes) or when
  // the link is gone, else waiting (the timer set).
  using AwaitStep = AnswerCollection::Step;
  AwaitStep AwaitAnswer(const std::function<bool()>& complete);
  // The link is there and the thread goes on.
  bool LinkUp() const;
  void MeasurementReceiveStep();
  void HandleMeasData();
  void DisconnectWhenLinkLost();
  void MeasurementPauseEnd();

  // The measurement sequence (measure_sequence.cpp).  StartMeasurement runs
  // Measure's checks and its first step under the API lock; every later
  // step runs on the device thread.
  int StartMeasurement(int integrationMs, int averages, platform::WindowId window, int handle);
  // Resets the progress and takes the processing settings for a measurement.
  void BeginPasses();
  // Starts the next pass, a pause, or the finish.
  void NextStep();
  // Ends a pass that failed with `result`.
  void FailPass(int result);
  // The end of a measurement: its post, or the wait for the next interval
  // start and the next measurement.
  void Finish();
  // The posts of a sequence (Measure or MeasureByInterval to its end) go
  // through these, under the post lock, so that each sequence posts its end
  // once and a device that was terminated posts nothing more.
  // OpenSequence: false when the device was terminated.
  bool OpenSequence(platform::WindowId window, int handle);
  // Ends the sequence and posts `value`; nothing when it was ended already.
  void EndSequence(int value);
  // Ends the sequence without a post (an interval stopped during its wait).
  void CloseSequence();
  // The window and handle of the running sequence.
  std::pair<platform::WindowId, int> SequenceTarget();
  // The post of a completed measurement of an interval sequence, to the
  // target it had; nothing once the device was terminated.
  void PostCompleted(std::pair<platform::WindowId, int> target, int value);
  // Terminate's part: ends a running measurement with its post.
  void EndForTermination();
  void Post(platform::WindowId window, int handle, int value);
  // The channel that starts the current pass (the first with real pixels),
  // and the next one the pass reads after `channel` (one with real pixels;
  // in the second device-averaged pass only one with more sums than the
  // first part: the pass's own command already asked the first channel for
  // its rest, or for the short answer of a channel without one); the channel
  // count when none.
  std::uint32_t FirstChannelOfPass() const;
  std::uint32_t NextChannelOfPass(std::uint32_t channel) const;
  // The bytes of `channel`'s answer in the current pass.
  std::uint32_t ChannelAnswerBytes(std::uint8_t channel) const;
  // Sends one measurement command (wait state 2) whose answer has
  // `expectedBytes`.
  bool SendMeasurementCommand(std::vector<std::uint8_t> bytes, std::uint32_t expectedBytes,
                              std::uint32_t timeoutMs);
  // Processes the complete pass by mode.
  void ProcessPass();
  BlockKind PassBlockKind() const noexcept;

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

  // The wavelength table (under its own lock).
  mutable std::mutex arraysLock_;
  struct Arrays {
    std::uint32_t pixels = 0;
    std::uint32_t channels = 0;
    std::vector<double> wavelengths;
  };
  std::unique_ptr<Arrays> arrays_;  // null while no record is accepted

  // The pixel selection, raw blocks, work buffer, dark levels and owned
  // arrays of the measurement data, under its data lock.
  MeasurementData data_;

  // The running measurement: set by StartMeasurement under the API lock
  // before its first command, then used by the device thread alone (the
  // command state hands it over).
  PassSettings settings_{};
  PassProgress progress_{};
  std::uint32_t passes_ = 0;
  std::uint32_t channels_ = 0;  // the record's channels when it started
  std::uint32_t currentChannel_ = 0;
  int result_ = 0;
  // The post lock guards the sequence's opening and ending, its window and
  // handle, and postsEnded_.
  std::mutex postLock_;
  platform::WindowId window_ = platform::kNoWindow;
  int handle_ = 0;
  bool postsEnded_ = false;  // Terminate: no sequence opens, nothing more is posted
  std::uint64_t intervalStart_ = 0;
  std::uint64_t completedTick_ = 0;
  std::atomic<bool> intervalWait_{false};
  std::atomic<Awaited> awaited_{Awaited::kNothing};  // what the receive step takes
  // The settling's count (under its own leaf lock: both threads take
  // messages from the port).
  mutable std::mutex settlingLock_;
  LineSettling settling_;
  std::uint32_t passTimeoutMs_ = 0;        // the awaited answer's time-out (kInfinite: none)
  AnswerCollection awaitedCollection_{0};  // the awaited answer's time-out from its last bytes
  std::uint64_t pauseEnd_ = 0;             // when the current pause ends

  std::atomic<std::uint32_t> interval_{0};
  std::atomic<std::uint8_t> mode_{mode::kNormal};
  std::atomic<bool> firmwareFlag_{false};
  std::atomic<bool> identifyOld_{false};
  std::atomic<bool> posted_{false};
  std::atomic<bool> measuring_{false};
  std::atomic<std::uint32_t> storedScans_{0};

  // Events of the thread.
  platform::Event close_{platform::EventReset::kAuto};
  platform::Event timerChange_{platform::EventReset::kAuto};
  platform::Event receive_{platform::EventReset::kManual};  // m_hReceiveEvent
  platform::Event appl_{platform::EventReset::kAuto};       // m_hApplEvent
  std::atomic<std::uint32_t> timer_{0};                     // 0: the idle wait
  std::atomic<bool> threadEnding_{false};                   // Terminate: the thread leaves its loop

  std::atomic<Port*> port_{nullptr};
  std::mutex disconnectLock_;  // one Disconnect at a time

  platform::Thread thread_;
};

}  // namespace spectrometer::hx110
