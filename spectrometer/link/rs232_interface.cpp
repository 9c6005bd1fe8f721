// Opening, closing and sending on a COM port of the serial transport.
#include "spectrometer/link/rs232_interface.hpp"

#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/serial/serial_ports.hpp"
#include "spectrometer/link/debug_log.hpp"
#include "spectrometer/link/rs232_network.hpp"
#include "spectrometer/link/serial_frame.hpp"
#include "spectrometer/link/serial_timing.hpp"

namespace spectrometer::link {

using platform::serial::FlowControl;
using platform::serial::IoResult;
using platform::serial::IoStatus;
using platform::serial::SerialPort;
namespace win32 = platform::win32;

template <class Form>
Rs232PortCore<Form>::Rs232PortCore(std::string portName)
    : PhysInterface<Form>(std::move(portName)) {}

template <class Form>
Rs232PortCore<Form>::~Rs232PortCore() {
  // The qualified call runs this class's close directly, so the receive thread is stopped and
  // joined before the members it uses are destroyed.
  Rs232PortCore::ClosePort();
}

template <class Form>
std::uint32_t Rs232PortCore<Form>::Open(typename ReceiveThread<Form>::Events events) {
  using D = Debug<Form>;
  // The lifecycle lock serializes open and close; the separate state lock only guards the port and
  // thread pointers that the queue and send operations read.
  std::lock_guard lifecycle(lifecycle_);
  if (open_) {
    D::DebugLog(category::kLink, "RS232NetworkInterface::OpenPort comport already opened");
    return win32::kAlreadyExists;
  }
  const std::string name = this->GetPortName();
  // The number stays stored after a failed open or a close, so GetPortNumber keeps answering it; a
  // name without a number gives 0.
  portNumber_.store(SerialPortNumber(name).value_or(0));
  const auto path =
      platform::serial::PathOfPort(platform::serial::CurrentPortTable(), portNumber_.load());
  std::unique_ptr<SerialPort> opened;
  const std::uint32_t openError =
      path ? SerialPort::Open(*path, opened) : static_cast<std::uint32_t>(win32::kFileNotFound);
  if (openError != win32::kSuccess) {
    D::DebugLog(category::kLink, "RS232NetworkInterface:: invalid handle, error %d", openError);
    platform::SetLastError(openError);
    return openError;
  }
  const FlowControl flow = Form::kHardwareFlowControl ? FlowControl::kRtsCts : FlowControl::kNone;
  const std::uint32_t configError = opened->Configure(kSerialBaudRate, flow);
  if (configError != win32::kSuccess) {
    D::DebugLog(category::kLink, "RS232NetworkInterface::OpenComm failed");
    return configError;  // the port closes with `opened`
  }
  D::DebugLog(category::kBaudRate, "Comport opened at baudrate %d", std::int64_t{kSerialBaudRate});

  std::shared_ptr<SerialPort> port(std::move(opened));
  // Bytes left in the driver from before the open are discarded before the receive thread starts
  // parsing.
  port->Purge();
  // Reset before the thread starts, so a signal left from an earlier open cannot satisfy the wait
  // below.
  ready_.Reset();
  auto thread = std::make_shared<ReceiveThread<Form>>(port, ready_, events);
  // On failure nothing has been published and the port closes as `port` goes out of scope.
  if (!thread->Start()) return platform::LastError();
  {
    // Port and thread are published before the wait, so that CloseLocked can find and stop them if
    // the thread never reports ready.
    std::lock_guard state(state_);
    port_ = std::move(port);
    thread_ = std::move(thread);
  }
  open_ = true;
  // Every open starts the frame sequence from 0 again.
  sequence_.store(0);
  std::uint32_t result = win32::kSuccess;
  // The thread reports ready through ready_; without it in time the port is closed and the call
  // gives kTimeout.
  if (!ready_.Wait(kSerialReadyWait<Form>.Ms())) {
    CloseLocked();
    result = win32::kTimeout;
  }
  D::DebugLog(category::kPort, "RS232NetworkInterface::comport opened");
  return result;
}

template <class Form>
void Rs232PortCore<Form>::ClosePort() {
  std::lock_guard lifecycle(lifecycle_);
  CloseLocked();
}

template <class Form>
void Rs232PortCore<Form>::CloseLocked() {
  if (open_) {
    std::shared_ptr<ReceiveThread<Form>> thread;
    std::shared_ptr<SerialPort> port;
    {
      std::lock_guard state(state_);
      // Moving the pointers out under the state lock makes readers see a closed port at once;
      // Terminate and Join then run without that lock, so the thread is never waited on while a
      // reader is blocked behind it.
      thread = std::move(thread_);
      port = std::move(port_);
    }
    // Wakes the pending read and any write in progress.
    thread->Terminate();
    thread->Join();
    // The local `port` may not be the last owner: a send in progress keeps its own copy, and the
    // port object is destroyed when that copy is dropped.
    open_ = false;
  }
  Debug<Form>::DebugLog(category::kPort, "RS232NetworkInterface::comport closed");
}

template <class Form>
std::shared_ptr<ReceiveThread<Form>> Rs232PortCore<Form>::CurrentThread() const {
  std::lock_guard state(state_);
  return thread_;
}

template <class Form>
bool Rs232PortCore<Form>::IsLinkAlive() {
  const auto thread = CurrentThread();
  // A closed port (no thread) counts as alive; otherwise the link is alive until the thread sees
  // the peer vanish.
  return !thread || !thread->PeerVanished();
}

template <class Form>
bool Rs232PortCore<Form>::HasReceivedMsg() {
  const auto thread = CurrentThread();
  return thread && thread->Queues().HasReceivedMessage();
}

template <class Form>
std::unique_ptr<RecMessageBuf> Rs232PortCore<Form>::GetReceivedMsg() {
  // The line is written before the thread is looked up, so it appears even on a closed port.
  Debug<Form>::DebugLog(category::kPort, "RS232NetworkInterface: GetReceivedMsg");
  const auto thread = CurrentThread();
  return thread ? thread->Queues().GetReceivedFrame() : nullptr;
}

template <class Form>
int Rs232PortCore<Form>::GetPortNumber() {
  return portNumber_.load();
}

template <class Form>
int Rs232PortCore<Form>::Purge() {
  std::shared_ptr<SerialPort> port;
  {
    std::lock_guard state(state_);
    port = port_;
  }
  // A closed port gives the invalid-handle error instead of purging.
  if (!port) return static_cast<int>(win32::kInvalidHandle);
  return static_cast<int>(port->Purge());
}

template <class Form>
bool Rs232PortCore<Form>::DatalinkTransmit(Message* message, std::uint8_t frameType) {
  // A null message has no storage, so nothing is released.
  if (message == nullptr) return false;
  Debug<Form>::DebugLog(category::kFrameSend,
                        "RS232NetworkInterface::DatalinkTransmit called (len = %d)",
                        static_cast<std::int64_t>(message->Length()));
  std::shared_ptr<SerialPort> port;
  {
    std::lock_guard state(state_);
    port = port_;
  }
  if (!port) {
    message->ReleaseStorage();
    return false;
  }
  // The frame is built from the message's bytes before its storage is released, because Bytes()
  // views that storage. fetch_add gives each frame its own sequence number even with concurrent
  // senders.
  const std::vector<std::uint8_t> frame = serial_frame::Build<Form>(
      message->Bytes(), frameType, sequence_.fetch_add(1), message->Flag());
  // Releasing before the write keeps the once-per-send release independent of how the write ends.
  message->ReleaseStorage();
  return WriteFrame(*port, frame);
}

template <class Form>
bool Rs232PortCore<Form>::WriteFrame(SerialPort& port, std::span<const std::uint8_t> frame) {
  // Each attempt waits msPerByte times the bytes still to write plus the constant. For example,
  // with 2 ms per byte and 100 ms constant, 30 bytes left get 160 ms.
  const std::int64_t msPerByte = kSerialWriteMsPerByte<Form>.Ms();
  const std::int64_t constantMs = kSerialWriteConstant<Form>.Ms();
  std::size_t written = 0;
  std::size_t attempts = 0;
  IoResult last{IoStatus::kFailed, 0, 0};
  // The attempt cap, one per frame byte, ends the loop even if every write makes only partial
  // progress.
  while (written < frame.size() && attempts < frame.size()) {
    ++attempts;
    const std::size_t left = frame.size() - written;
    last = port.Write(frame.subspan(written),
                      msPerByte * static_cast<std::int64_t>(left) + constantMs);
    written += last.count;
    // A timed-out write that still moved bytes goes on with the rest.
    if (last.status == IoStatus::kOk) continue;
    if (last.status != IoStatus::kTimedOut) {
      Debug<Form>::DebugLog(category::kError, "RS232: WriteFile error %d",
                            static_cast<std::int64_t>(last.error));
    }
    // An attempt that wrote nothing ends the send: the peer does not take
    // bytes (or the port is closing or gone).
    if (last.count == 0 || last.status == IoStatus::kCancelled ||
        last.status == IoStatus::kVanished) {
      break;
    }
  }
  Debug<Form>::DebugLog(category::kPort, "RS232NetworkInterface::WriteFile %d",
                        static_cast<std::int64_t>(last.count));
  // Success needs both the whole frame written and a final status of OK.
  return last.status == IoStatus::kOk && written == frame.size();
}

// --- HX2040 form ---------------------------------------------------------------

std::uint32_t RS232NetworkInterface<Hx2040Form>::OpenPort(platform::Event* receive,
                                                          platform::Event* unsolicited,
                                                          platform::Event* error) {
  // All three events go to the receive thread, which sets them; they must outlive the open state.
  return Open({receive, unsolicited, error});
}

std::unique_ptr<RecMessageBuf> RS232NetworkInterface<Hx2040Form>::GetUnsolMsg() {
  Debug<Hx2040Form>::DebugLog(category::kPort, "RS232NetworkInterface: GetUnsolMsg");
  const auto thread = CurrentThread();
  return thread ? thread->Queues().GetUnsolRecFrame() : nullptr;
}

bool RS232NetworkInterface<Hx2040Form>::HasUnsolMsg() {
  const auto thread = CurrentThread();
  return thread && thread->Queues().HasUnsolicitedMessage();
}

// Frame type 0x20 carries commands; SendAckMsg below uses 0x21, the unsolicited frame type.
bool RS232NetworkInterface<Hx2040Form>::SendMsg(Message* message) {
  return DatalinkTransmit(message, kFrameCommand);
}

bool RS232NetworkInterface<Hx2040Form>::SendAckMsg(Message* message) {
  return DatalinkTransmit(message, kFrameUnsolicited);
}

// Purges the driver's buffers of the open port, or gives the invalid-handle error on a closed one.
int RS232NetworkInterface<Hx2040Form>::ResetPort() { return Purge(); }

// --- HX110 form ----------------------------------------------------------------

std::uint32_t RS232NetworkInterface<Hx110Form>::OpenPort() { return Open({}); }

bool RS232NetworkInterface<Hx110Form>::SendMsg(platform::Event* receiveEvent, Message* message) {
  const auto thread = CurrentThread();
  if (!thread) {
    if (message != nullptr) message->ReleaseStorage();
    return false;
  }
  // The event is stored before the frame goes out, so even a response that arrives at once sets
  // the event of this send.
  thread->Queues().SetReceiveEvent(receiveEvent);
  return DatalinkTransmit(message, kFrameCommand);
}

// Only the shared core is instantiated here; the two RS232NetworkInterface forms above are full
// specializations that need no instantiation.
template class Rs232PortCore<Hx2040Form>;
template class Rs232PortCore<Hx110Form>;

}  // namespace spectrometer::link
