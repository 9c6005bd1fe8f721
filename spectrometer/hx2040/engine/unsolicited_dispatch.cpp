// Unsolicited data on the device thread: taking it from the port, handing
// it to the measurement side or dropping it, and acknowledging it.
#include <exception>
#include <mutex>
#include <string>

#include "platform/clock.hpp"
#include "platform/notice.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/device.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"

namespace spectrometer::hx2040 {

namespace {

using link::category::kEngine;

// Attempts to send one acknowledgement, each with a new sequence number.
constexpr int kAckAttempts = 4;

}  // namespace

void Device::HandleUnsolData() {
  std::lock_guard unsol(unsolLock_);
  Port* port = port_.load();
  if (port == nullptr) return;
  // Nothing queued (a waiting run's look at the port): no take, no line.
  const bool queued = port->HasUnsolMsg();
  if (queued) Log::DebugLog(kEngine, "Device::enter HandleUnsolData");
  bool took = false;
  try {
    while (std::unique_ptr<link::RecMessageBuf> message = queued ? port->GetUnsolMsg() : nullptr) {
      unsolicited_.push_back(std::move(message));
      took = true;
    }
  } catch (const std::exception& e) {
    platform::Notice(link::Hx2040Form::kLibrary, "Error",
                     std::string("Exception: device HandleUnsolMessage") + e.what());
  }
  if (took) lastUnsolicited_.store(platform::MonotonicMs());
  if (!took && !port->IsLinkAlive()) {
    MarkLinkLost();
    return;
  }
  const std::uint8_t kind = expectedUnsol_.load();
  if (kind == UNSOL_MEAS || kind == UNSOL_MEAS_AVG || kind == UNSOL_ST_RAM) {
    sink_->OnUnsolicited(*this, kind, unsolicited_);
  } else if (!unsolicited_.empty()) {
    Log::DebugLog(kEngine, "Unexpected unsol. data");
    ClearUnsolData();
    SendAck();
  }
}

int Device::SendAck() {
  if (state_.load() != DeviceState::kReady) return kResultWrongState;
  Port* port = port_.load();
  if (port == nullptr) return kResultWrongState;
  bool sent = false;
  {
    std::lock_guard send(sendLock_);
    for (int attempt = 0; attempt < kAckAttempts && !sent; ++attempt) {
      ack_.SetFlag(1);
      if (!BuildPlain(ack_, REC_ACK)) continue;
      sent = port->SendAckMsg(&ack_);
    }
    ack_.ReleaseStorage();
  }
  if (sent) {
    Log::DebugLog(kEngine, "Send ack");
    return kResultOk;
  }
  Log::DebugLog(kEngine, "Send ack failed");
  if (!port->IsLinkAlive()) MarkLinkLost();
  return kResultCommunication;
}

void NoMeasurement::OnUnsolicited(Device& device, std::uint8_t, MessageList& messages) {
  if (messages.empty()) return;
  messages.clear();
  device.SendAck();
}

}  // namespace spectrometer::hx2040
