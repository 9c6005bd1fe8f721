// The synchronisation, trigger and prescan selections.  A response shorter
// than expected gives -6 for these, even when some of it came.
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/operations/operation_request.hpp"

namespace spectrometer::hx2040 {

namespace {

// These are the bytes REC_SET_TRIGGER_MODE carries: 1 selects the hardware trigger and 0 the
// software trigger.
constexpr std::uint8_t kHardwareTrigger = 1;
constexpr std::uint8_t kSoftwareTrigger = 0;

// All four selections are built here, so the value byte and the short-response rule live in one
// place. Changing shortResponse changes every selection.
ExchangeRequest Selection(std::uint8_t code, std::uint8_t value, const char* logLine) {
  ExchangeRequest request = CommandRequest(
      code, logLine, [=](link::SendMessageBuf& m) { return BuildByte(m, code, value); });
  request.shortResponse = ShortResponse::kTimeout;
  return request;
}

}  // namespace

int Device::SelectSyncMaster(std::uint8_t master) {
  return Exchange(Selection(REC_SET_SYNC_MASTER, master, "Device::select sync master")).result;
}

int Device::SelectHwTriggerMode() {
  return Exchange(
             Selection(REC_SET_TRIGGER_MODE, kHardwareTrigger, "Device::select hw trigger mode"))
      .result;
}

int Device::SelectSwTriggerMode() {
  return Exchange(
             Selection(REC_SET_TRIGGER_MODE, kSoftwareTrigger, "Device::select sw trigger mode"))
      .result;
}

// flag is sent unchanged, so any nonzero byte reaches the device as given.
int Device::SetPrescanMode(std::uint8_t flag) {
  return Exchange(Selection(REC_SET_PRESCAN, flag, "Device::set prescan")).result;
}

}  // namespace spectrometer::hx2040
