/*
 * Adapts the link's generic USB receive thread to the HX110 port. UsbMessageReads turns the bytes
 * of each completed in-pipe read into one queued message, and UsbReceiveThread wraps
 * link::UsbReceiveThread<UsbMessageReads>, built from a setup whose read request comes from the in
 * endpoint's packet size. Create is the factory the port uses: it refuses a setup without a device
 * or ready event and turns any construction exception into nullptr. The explicit instantiation at
 * the end pairs with the header's extern template declaration.
 */
#include "spectrometer/hx110/usb_receive_thread.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/message.hpp"

namespace spectrometer::hx110 {

namespace {

namespace win32 = platform::win32;
namespace category = link::category;
using ReceiveLog = link::Debug<link::Hx110Form>;

constexpr std::uint8_t kFirstInterface = 0;
constexpr std::uint8_t kFirstAlternate = 0;
constexpr std::uint8_t kFirstConfiguration = 0;

// The wMaxPacketSize of the in pipe (0 when the descriptor does not tell).
std::uint16_t InPacketSize(platform::usb::DeviceHandle& device, std::uint8_t inEndpoint) {
  std::vector<std::uint8_t> config;
  if (device.ConfigDescriptor(kFirstConfiguration, config) != win32::kSuccess) return 0;
  for (const platform::usb::Endpoint& e :
       platform::usb::EndpointsOf(config, kFirstInterface, kFirstAlternate)) {
    if (e.address == inEndpoint) return e.maxPacketSize;
  }
  return 0;
}

link::UsbReceiveSetup ReceiveSetupOf(const link::Hx110UsbReceiverSetup& setup) {
  link::UsbReceiveSetup receive;
  receive.device = setup.device;
  receive.inEndpoint = setup.inEndpoint;
  // A 512-byte pipe gives 4608 (9 packets), a 64-byte pipe 4160. A null device, which Create
  // refuses, takes the capacity itself.
  receive.readRequest = setup.device ? UsbReadRequest(InPacketSize(*setup.device, setup.inEndpoint))
                                     : kUsbMessageCapacity;
  return receive;
}

}  // namespace

void UsbMessageReads::Received(std::span<const std::uint8_t> bytes) {
  const std::size_t count = bytes.size();
  ReceiveLog::DebugLog(category::kReceive, "UsbReceiveThread::ProcessData %d",
                       static_cast<std::int64_t>(count));
  // Bytes past the capacity are dropped. A 4608-byte read keeps 4102 and logs 506 as overflow.
  const std::size_t kept = std::min<std::size_t>(count, kUsbMessageCapacity);
  if (kept < count) {
    ReceiveLog::DebugLog(category::kError, "UsbReceiveThread::ProcessData overflow %d",
                         static_cast<std::int64_t>(count - kept));
  }
  ReceiveLog::DebugLog(category::kReceive, "UsbReceiveThread::StartNewMessage");
  std::unique_ptr<link::RecMessageBuf> message;
  try {
    // Always allocated at full capacity, whatever the count. If allocation fails, the read's bytes
    // are lost with only a log line and nothing is queued.
    message = std::make_unique<link::RecMessageBuf>(kUsbMessageCapacity);
  } catch (const std::bad_alloc&) {
    ReceiveLog::DebugLog(category::kError, "UsbReceiveThread::StartNewMessage: no memory");
    return;
  }
  message->Append(bytes.first(kept));
  queues_.SetReceivedMessage(std::move(message));
}

void UsbMessageReads::PassFailed(const std::exception& e) {
  ReceiveLog::DebugLog(category::kError, std::string("UsbReceiveThread ") + e.what());
}

UsbReceiveThread::UsbReceiveThread(const link::Hx110UsbReceiverSetup& setup)
    : thread_(ReceiveSetupOf(setup), *setup.ready) {}

std::unique_ptr<link::Hx110UsbReceiver> UsbReceiveThread::Create(
    const link::Hx110UsbReceiverSetup& setup) {
  // The constructor dereferences setup.ready, so both pointers must be set before any
  // construction.
  if (!setup.device || !setup.ready) return nullptr;
  try {
    return std::make_unique<UsbReceiveThread>(setup);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace spectrometer::hx110

// Emits the template code here, which the header's extern declaration makes other files rely on.
template class spectrometer::link::UsbReceiveThread<spectrometer::hx110::UsbMessageReads>;
