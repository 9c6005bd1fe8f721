// The connection: identification on connect, the record it accepts,
// disconnect and termination.
#include "spectrometer/hx110/device.hpp"

#include <new>

#include "platform/error.hpp"
#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

int Device::Connect(Port* port) {
  std::lock_guard api(apiLock_);
  // Disconnect comes first so that a previous connection's port, data and wavelength table are
  // released before the new port is taken.
  Disconnect();
  mode_ = mode::kNormal;
  storedScans_ = 0;
  firmwareFlag_ = false;
  port_ = port;
  // With no port, port_ is left null and the invalid-handle code is returned as the result.
  if (port == nullptr) return static_cast<int>(platform::win32::kInvalidHandle);
  const std::uint32_t opened = port->OpenPort();
  if (opened != 0) return static_cast<int>(opened);

  int result = engine_result::kOk;
  // Only a bad identification answer leads to the second try; a missing answer or a failed send
  // breaks out at once.
  constexpr int kTries = 2;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    appl_.Reset();
    connection_ = connection::kConnecting;
    const bool old = identifyOld_.load();
    CommandMessage message;
    message.SetFlag(kCommandFlag);
    message.BuildCommand(old ? command::kIdentifyOld : command::kIdentify);
    if (!old) Log::DebugLog(cat::kEngine, "Device::enter g_Network.Send");
    // The expected count is set before the send so that ReceiveData knows when the identification
    // answer is complete.
    expected_ = kIdentifyAnswerBytes;
    const SendOutcome sent = SendCommand(old ? wait_state::kIdentifyOld : wait_state::kIdentify,
                                         kIdentifyTimeout.Ms(), message, kIdentifyAnswerBytes);
    if (sent == SendOutcome::kSent) {
      if (ReceiveData()) connection_ = connection::kConnected;
    } else {
      port->ClosePort();
      ClearData();
    }
    if (connection_.load() != connection::kConnected) {
      // A busy send means another caller claimed the command state, so that state is left for its
      // owner to reset.
      if (sent != SendOutcome::kBusy) commandState_ = wait_state::kIdle;
      connection_ = connection::kNotConnected;
      result = engine_result::kNoAnswer;
      break;
    }
    std::array<std::uint8_t, kRecordBytes> bytes{};
    if (HandleData(bytes, kIdentifyAnswerBytes) != result::kOk) {
      commandState_ = wait_state::kIdle;
      connection_ = connection::kNotConnected;
      result = engine_result::kBadIdentification;
      // The port stays open between tries and is closed only after the last bad answer.
      if (attempt == kTries) {
        port->ClosePort();
        ClearData();
      }
      continue;
    }
    result = engine_result::kOk;
    const DeviceRecord record = DecodeRecord(bytes);
    // The record is stored even when it fails the check, so state 6 can still report its firmware.
    record_ = record;
    if (CheckRecord(record) != RecordCheck::kValid) {
      connection_ = connection::kInvalidRecord;
    } else if (!AdoptRecord(record)) {
      connection_ = connection::kNotConnected;
      // A failed AdoptRecord leaves the device unconnected with the out-of-memory code, and the
      // port is closed below.
      result = static_cast<int>(platform::win32::kNotEnoughMemory);
    }
    ClearData();
    break;
  }
  commandState_ = wait_state::kIdle;
  // Timer 0 puts the device thread back on its idle wait.
  SetTimer(0);
  SetSaturationDetection(saturation::kDetect);
  // Every failing path ends with the port closed; on success it stays open for the connection.
  if (result != engine_result::kOk) port->ClosePort();
  mode_ = mode::kNormal;
  return result;
}

bool Device::AdoptRecord(const DeviceRecord& record) {
  const std::uint32_t pixels = Pixels(record);
  const std::uint32_t channels = Channels(record);
  std::unique_ptr<Arrays> arrays;
  try {
    // The new table is built without the lock, and readers keep seeing the old one until the swap
    // below.
    arrays = std::make_unique<Arrays>();
    arrays->wavelengths.assign(static_cast<std::size_t>(pixels) * channels, 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A record written while store-to-RAM is armed keeps room for the
  // granted scans.
  const std::uint32_t stored = mode_.load() == mode::kStoreToRam ? storedScans_.load() : 0;
  // A failed allocation returns before arrays_ changes; the unfinished table is freed with its
  // unique_ptr.
  if (!data_.Allocate(record.detectorType, pixels, channels, stored)) return false;
  arrays->pixels = pixels;
  arrays->channels = channels;
  for (std::uint32_t c = 0; c < channels; ++c) {
    long double coefficient[kCoefficients];
    for (std::size_t k = 0; k < kCoefficients; ++k)
      coefficient[k] = GetFloat(record.channel[c].coefficients[k]);
    for (std::uint32_t i = 0; i < pixels; ++i) {
      const long double x = i;
      long double y = coefficient[kCoefficients - 1];
      // Horner's rule from the highest coefficient down: with three coefficients a0, a1, a2 and
      // pixel 2, y is a2, then 2*a2 + a1, then 2*(2*a2 + a1) + a0.
      for (std::size_t k = kCoefficients - 1; k-- > 0;) y = y * x + coefficient[k];
      // The table is channel-major: channel c's pixels start at c * pixels.
      arrays->wavelengths[static_cast<std::size_t>(c) * pixels + i] = static_cast<double>(y);
    }
  }
  // Every one of the kMaxChannels channels takes its selection from the record, not only the
  // record's channel count, and its smoothing half-width goes back to 0.
  for (std::uint8_t c = 0; c < kMaxChannels; ++c) {
    data_.SetSelection(c, StartPixel(record, c), StopPixel(record, c));
    data_.SetHalfWidth(c, 0);
  }
  {
    std::lock_guard lock(arraysLock_);
    // Readers under arraysLock_ see either the old complete table or the new one.
    arrays_ = std::move(arrays);
  }
  RecomputeNoRealPixels();
  firmwareFlag_ = HasAveragingFirmware(record);
  return true;
}

void Device::RecomputeNoRealPixels() { noRealPixels_ = !data_.AnyRealPixels(); }

void Device::FreeArrays() {
  std::unique_ptr<Arrays> freed;
  {
    std::lock_guard lock(arraysLock_);
    // The swap takes the table out under the lock, and it is destroyed after the lock is released.
    freed.swap(arrays_);
  }
}

void Device::Disconnect() {
  std::lock_guard lock(disconnectLock_);
  // A device with an invalid record holds its port open as well.
  const std::uint8_t state = connection_.load();
  if (state == connection::kConnected || state == connection::kInvalidRecord) {
    connection_ = connection::kClosing;
    if (Port* port = port_.load()) port->ClosePort();
    connection_ = connection::kNotConnected;
  }
  data_.Free();
  FreeArrays();
  // While a measurement runs, the command state is left to the measurement, so its own step can
  // end it and post its result.
  if (measuring_.load()) {
    // The measurement's own step ends it: the receive step finds no answer
    // (-1011), a pause or the next pass finds the device gone (-1000).
    receive_.Set();
    return;
  }
  commandState_ = wait_state::kIdle;
}

void Device::Terminate() {
  Log::DebugLog(cat::kEngine, "Device::Terminate");
  interval_ = 0;
  // threadEnding_ is set before close_ so the woken thread sees it and leaves its loop.
  threadEnding_ = true;
  close_.Set();
  appl_.Set();  // a caller waiting for an answer without limit stops waiting
  // The thread leaves its loop at once, before a receive step that would end
  // a running measurement: its end is posted now.
  EndForTermination();
}

}  // namespace spectrometer::hx110
