// The device's configuration and secure area, and the small accessors of
// the exports and the device manager.
#include <cstring>
#include <iterator>
#include <mutex>

#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/identity.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"
#include "spectrometer/hx2040/operations/operation_request.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kEngine;

// The access code of the secure area, compared with its terminating zero.
constexpr char kSecureAccessCode[] = "9073";
// This is the lowest value SetParameter lets any Factors172 entry keep: an entry of 0.5 is raised
// to 1.0 before sending.
constexpr float kMinimumFactor = 1.0f;
constexpr std::uint8_t kExternalTrigger = 1;

bool AccessCodeMatches(const char* code) {
  return code != nullptr && std::strcmp(code, kSecureAccessCode) == 0;
}

}  // namespace

// The checks run in this order: null, a pending exchange, then the ready state. config_ changes
// only after the device accepts the record, and the configuration is then reapplied.
int Device::SetParameter(DeviceConfig* config) {
  if (config == nullptr) return kResultInvalidArgument;
  std::lock_guard api(apiLock_);
  if (pending_.load() != 0) return kResultPending;
  if (const int state = CheckState(kReadyOnly); state != kResultOk) return state;
  // The caller sees these edits: the device stores nothing else.
  for (std::size_t i = 0; i < std::size(config->Factors172); ++i) {
    if (config->Factors172[i] < kMinimumFactor) config->Factors172[i] = kMinimumFactor;
  }
  // Length is forced to the record size, so the device and the later Usable check both see the
  // expected nonzero length.
  if (config->Length != kDeviceConfigSize)
    config->Length = static_cast<std::uint16_t>(kDeviceConfigSize);
  ExchangeRequest request = CommandRequest(
      REC_SET_DEVICE_CONFIG, "Device::start send device data",
      [config](link::SendMessageBuf& m) { return BuildSetDeviceConfig(m, *config); });
  // RunLocked runs the exchange while apiLock_ is already held here.
  const int result = RunLocked(request).result;
  if (result != kResultOk) return result;
  *config_ = *config;
  // A configuration that does not apply leaves the device ready but
  // without table and buffers: their readers answer -3 until one applies.
  return ApplyDeviceConfig();
}

// The access code is checked before the area pointer, so a wrong code answers kResultAccessCode
// even when area is null.
int Device::SetSecure(const char* accessCode, const std::uint8_t* area) {
  std::lock_guard api(apiLock_);
  if (pending_.load() != 0) return kResultPending;
  if (!AccessCodeMatches(accessCode)) return kResultAccessCode;
  if (area == nullptr) return kResultInvalidArgument;
  // The area is sent from this copy, and secure_ takes the same copy only after the device answers
  // kResultOk.
  auto sent = std::make_unique<SecureArea>();
  std::memcpy(sent->Bytes, area, kSecureAreaSize);
  ExchangeRequest request =
      CommandRequest(REC_SET_SECURE, nullptr,
                     [&sent](link::SendMessageBuf& m) { return BuildSetSecure(m, *sent); });
  // The state check is widened to any state, so this write goes out whether or not the device is
  // ready.
  request.states = StateSet::Any();
  const int result = RunLocked(request).result;
  if (result != kResultOk) return result;
  secure_ = *sent;
  // The cached serial is read again from the new area. ApplyDeviceConfig then rebuilds the table
  // and buffers, and its result becomes this call's result.
  serial_.Set(secure_);
  return ApplyDeviceConfig();
}

int Device::GetParameter(std::uint32_t size, std::uint32_t* required, DeviceConfig* out) {
  std::lock_guard api(apiLock_);
  if (const int state = CheckState(kReadyOnly); state != kResultOk) return state;
  // This is a size handshake: any size but the record's writes the needed size to required and
  // returns kResultBufferSize. A caller can pass 0 first to learn the size.
  if (size != kDeviceConfigSize) {
    if (required == nullptr) return kResultInvalidArgument;
    *required = kDeviceConfigSize;
    return kResultBufferSize;
  }
  if (out == nullptr) return kResultInvalidArgument;
  *out = *config_;
  return kResultOk;
}

int Device::GetSecure(std::uint32_t size, const char* accessCode, std::uint32_t* required,
                      std::uint8_t* out) {
  std::lock_guard api(apiLock_);
  if (const int state = CheckState(kReadyOnly); state != kResultOk) return state;
  // The size is checked before the access code, so a caller can learn the needed size without
  // knowing the code.
  if (size != kSecureAreaSize) {
    if (required == nullptr) return kResultInvalidArgument;
    *required = kSecureAreaSize;
    return kResultBufferSize;
  }
  if (!AccessCodeMatches(accessCode)) return kResultAccessCode;
  if (out == nullptr) return kResultInvalidArgument;
  std::memcpy(out, secure_.Bytes, kSecureAreaSize);
  return kResultOk;
}

int Device::GetNumPixels(std::uint16_t* out) {
  std::lock_guard api(apiLock_);
  if (const int state = CheckState(kReadyOnly); state != kResultOk) return state;
  if (out == nullptr) return kResultInvalidArgument;
  *out = config_->NrPixels;
  return kResultOk;
}

bool Device::GetSerial(char* out) {
  std::lock_guard api(apiLock_);
  if (out == nullptr || CheckState(kConnectedOrReady) != kResultOk) return false;
  // out must hold kSerialLength + 1 chars, because the raw serial bytes are copied and then
  // terminated.
  std::memcpy(out, secure_.Bytes + kSecureSerialOffset, kSerialLength);
  out[kSerialLength] = '\0';
  return true;
}

bool Device::GetName(DeviceIdentity* entry) {
  std::lock_guard api(apiLock_);
  if (entry == nullptr || CheckState(kConnectedOrReady) != kResultOk) return false;
  std::memcpy(entry->FriendlyName, config_->FriendlyName, kFriendlyNameLength);
  // The last byte of the field becomes the terminator, so a name that fills all
  // kFriendlyNameLength bytes loses its final character.
  entry->FriendlyName[kFriendlyNameLength - 1] = '\0';
  return true;
}

int Device::GetVersionInfo(char* fpga, char* firmware) {
  std::lock_guard api(apiLock_);
  if (const int state = CheckState(kConnectedOrReady); state != kResultOk) return state;
  if (fpga == nullptr || firmware == nullptr) return kResultInvalidArgument;
  const VersionString fpgaText = FormatVersion(fpgaWord_);
  const VersionString firmwareText = FormatVersion(firmwareWord_);
  std::memcpy(fpga, fpgaText.Text, kVersionStringSize);
  std::memcpy(firmware, firmwareText.Text, kVersionStringSize);
  return kResultOk;
}

int Device::UseHighResAdc(std::uint8_t flag) {
  // This method takes no API lock and reads and writes only atomics. PrepareMeasure reads the flag
  // when it builds a scan set-up, so a change takes effect from the next prepare.
  if (hardwareRevision_.load() < kHighResAdcRevision) {
    Log::DebugLog(kEngine, "Device::UseHighResAdc NOT SUPPORTED");
    return kResultNotSupported;
  }
  highResAdc_.store(flag != 0);
  Log::DebugLog(kEngine, "Device::UseHighResAdc SUCCESS");
  return kResultOk;
}

// This reads measConfig_, which ApplyDeviceConfig copies from the configuration's standalone
// set-up. It is true only for trigger mode 1 with both source and source type 0.
bool Device::UsesExternalEdgeTrigger() {
  std::lock_guard api(apiLock_);
  return measConfig_.TriggerMode == kExternalTrigger && measConfig_.TriggerSource == 0 &&
         measConfig_.TriggerSourceType == 0;
}

}  // namespace spectrometer::hx2040
