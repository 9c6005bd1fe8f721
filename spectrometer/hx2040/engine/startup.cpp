// Connecting a device and bringing it up: opening the port, the
// identification, reading the secure area and the configuration.
#include <cstring>
#include <mutex>
#include <string>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "spectrometer/hx2040/engine/command_table.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/engine/engine_timing.hpp"
#include "spectrometer/hx2040/engine/identity.hpp"
#include "spectrometer/hx2040/engine/record_convert.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kConnection;
using link::category::kEngine;

// Open results that mean "try again shortly", and how often.
constexpr std::uint32_t kErrorNoSystemResources = 1256;  // the port is still being released
// After the first open, up to this many more opens follow while the result stays retryable, so a
// port that is still being released is opened at most eleven times.
constexpr int kOpenRetries = 10;
// Between failed attempts the port is closed and opened again; after the last attempt it is not.
constexpr int kIdentifyAttempts = 4;
// A failed read of the secure area or the configuration starts one more round from the secure
// area; a timeout or a wrong state ends bring-up at once.
constexpr int kBringUpRounds = 2;

// A command with no wait in the table waits without limit.
std::uint32_t WaitOf(std::uint8_t code) {
  return CommandWaitMs(code).value_or(platform::kInfinite);
}

// A code the command table lacks expects 0 bytes.
std::uint32_t ExpectedOf(std::uint8_t code) {
  const CommandEntry* entry = FindCommand(code);
  return entry ? ExpectedBytes(*entry) : 0;
}

bool RetryableOpen(std::uint32_t result) {
  return result == platform::win32::kSemTimeout || result == kErrorNoSystemResources;
}

}  // namespace

// Returns 0 when the port opened; any other value is the platform's error, which Connect returns
// unchanged as its result.
std::uint32_t Device::OpenCurrentPort() {
  return port_.load()->OpenPort(&receive_, &unsolEvent_, &error_);
}

int Device::Connect(Port* port) {
  if (port == nullptr) return kResultInvalidArgument;
  std::lock_guard api(apiLock_);
  Disconnect();
  port_.store(port);
  linkLost_.store(false);
  const std::string name = port->GetPortName();
  Log::DebugLog(kEngine, "Device::Connect: %s", name);
  Log::DebugLog(kConnection, "Device::Connect: %s", name);

  std::uint32_t opened = OpenCurrentPort();
  for (int retry = 0; retry < kOpenRetries && RetryableOpen(opened); ++retry) {
    application_.Wait(timing::kOpenRetryWait.Ms());
    opened = OpenCurrentPort();
  }
  // A failed open leaves the device's state as Disconnect left it.
  if (opened != 0) return static_cast<int>(opened);

  platform::SleepMs(timing::kConnectSettle.Ms());
  const int identified = Identify();
  // A failed identification closes the port and drops received data, so the device ends up not
  // connected rather than half open.
  if (identified == kResultOk) {
    SetState(DeviceState::kConnected);
  } else {
    SetState(DeviceState::kNotConnected);
    port->ClosePort();
    ClearData();
  }
  // The attempts may have left the flag set; it is cleared so the new connection does not start
  // out as lost.
  linkLost_.store(false);
  return identified;
}

int Device::Identify() {
  std::lock_guard api(apiLock_);
  application_.Reset();
  SetState(DeviceState::kStartup);
  int result = kResultTimeout;
  for (int attempt = 0; attempt < kIdentifyAttempts && result != kResultOk; ++attempt) {
    linkLost_.store(false);
    command_.SetFlag(1);
    if (!BuildPlain(command_, REC_GET_IDENT)) {
      result = kResultNoMemory;
      break;
    }
    result = Send(REC_GET_IDENT, WaitOf(REC_GET_IDENT));
    if (result == kResultOk) {
      const std::uint32_t expected = ExpectedOf(REC_GET_IDENT);
      // A link lost during reception is checked first: bytes that arrived then are not trusted
      // even when the count is complete.
      const Reception reception = ReceiveData(expected);
      if (reception.complete && !reception.linkLost) {
        IdentificationReply reply{};
        result = HandleData({reinterpret_cast<std::uint8_t*>(&reply), sizeof reply}, expected);
        if (result == kResultOk) {
          const Identification id = ReadIdentification(reply);
          firmwareWord_ = id.firmwareWord;
          fpgaWord_ = id.fpgaWord;
          thirdWord_ = id.thirdWord;
          hardwareRevision_.store(id.hardwareRevision);
          ApplyIdentification(id, secure_, *config_);
          serial_.Set(secure_);
        }
      } else if (reception.linkLost) {
        result = kResultCommunication;
      } else {
        // Some bytes but not all: HandleData with no buffer turns what arrived into the error;
        // nothing at all is a timeout.
        result = reception.received > 0 ? HandleData({}, 0) : kResultTimeout;
      }
    }
    // Every attempt frees the command's storage, the received data and the pending count, so the
    // next attempt or the caller starts from nothing.
    command_.ReleaseStorage();
    ClearData();
    pending_.store(0);
    if (result != kResultOk && attempt + 1 < kIdentifyAttempts) {
      // A device that did not answer may need its port opened afresh.
      Port* port = port_.load();
      port->ClosePort();
      OpenCurrentPort();
    }
  }
  SetTimer(0, 0);
  return result;
}

int Device::ReadSecureArea() {
  SetState(DeviceState::kStartup);
  ExchangeRequest request;
  request.code = REC_GET_SECURE;
  request.build = [](link::SendMessageBuf& m) { return BuildGetSecure(m); };
  request.waitMs = WaitOf(REC_GET_SECURE);
  request.expected = ExpectedOf(REC_GET_SECURE);
  request.out = {secure_.Bytes, sizeof secure_.Bytes};
  request.states = StateSet::Any();
  const int result = RunLocked(request).result;
  // Runs whatever the result, so the debug label always follows the secure area as it now stands,
  // partly read or not.
  serial_.Set(secure_);
  return result;
}

int Device::ReadDeviceConfig() {
  SetState(DeviceState::kStartup);
  // Collected into a zero-filled record and converted also when the
  // response was incomplete or an error; start-up fails then.
  auto received = std::make_unique<DeviceConfig>();
  std::memset(received.get(), 0, sizeof *received);
  ExchangeRequest request;
  request.code = REC_GET_DEVICE_CONFIG;
  request.build = [](link::SendMessageBuf& m) { return BuildPlain(m, REC_GET_DEVICE_CONFIG); };
  request.waitMs = WaitOf(REC_GET_DEVICE_CONFIG);
  request.expected = ExpectedOf(REC_GET_DEVICE_CONFIG);
  request.out = {reinterpret_cast<std::uint8_t*>(received.get()), sizeof *received};
  request.states = StateSet::Any();
  const int result = RunLocked(request).result;
  // The configuration is replaced even on failure, with zeros where nothing came.
  ConvertByteOrder(*received);
  *config_ = *received;
  // Only a full, successful read makes the device ready.
  if (result == kResultOk) SetState(DeviceState::kReady);
  return result;
}

int Device::BringUp() {
  std::lock_guard api(apiLock_);
  int result =
      CheckState({DeviceState::kConnected, DeviceState::kReady, DeviceState::kUnusableConfig});
  // Example: with 2 rounds, a communication error on the secure area drops rounds to 1 and resets
  // the result to OK; a second error drops rounds to 0, keeps the error and ends the loop.
  for (int rounds = kBringUpRounds; result == kResultOk && rounds > 0;) {
    result = ReadSecureArea();
    if (result == kResultTimeout || result == kResultWrongState) break;
    if (result != kResultOk) {
      if (--rounds > 0) result = kResultOk;
      continue;
    }
    result = ReadDeviceConfig();
    if (result != kResultOk) {
      if (--rounds > 0) result = kResultOk;
      continue;
    }
    // Only an unusable configuration changes the state here; any other result of applying it
    // leaves the bring-up result OK.
    if (ApplyDeviceConfig() == kResultUnusableConfig) SetState(DeviceState::kUnusableConfig);
    break;
  }
  // Any failure closes the port and marks the device not connected.
  if (result != kResultOk) {
    SetState(DeviceState::kNotConnected);
    if (Port* port = port_.load()) port->ClosePort();
    ClearData();
  }
  return result;
}

}  // namespace spectrometer::hx2040
