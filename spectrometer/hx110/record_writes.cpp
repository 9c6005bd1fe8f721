// Writes of the device record and the setters of its fields.
#include "spectrometer/hx110/device.hpp"

#include "spectrometer/hx110/timing.hpp"

namespace spectrometer::hx110 {

namespace cat = link::category;

int Device::WriteDeviceData(std::string_view text, const DeviceRecord& record) {
  // Serializes the record write with the other calls that take apiLock_; ChangeRecord already
  // holds it when it calls here.
  std::lock_guard api(apiLock_);
  const std::uint8_t state = connection_.load();
  // kInvalidRecord is accepted besides kConnected, so a device whose record is unusable can be
  // given a new one.
  if (state != connection::kConnected && state != connection::kInvalidRecord)
    return engine_result::kNotReady;
  // A record write frees the arrays a running measurement fills.
  if (measuring_.load()) return engine_result::kNotReady;
  // A record failing CheckRecord marks the connection invalid before anything is sent, even when
  // the device was connected.
  if (CheckRecord(record) != RecordCheck::kValid) {
    connection_ = connection::kInvalidRecord;
    return engine_result::kBadArgument;
  }
  const std::array<std::uint8_t, kRecordBytes> bytes = EncodeRecord(record);
  Log::DebugLog(cat::kEngine, "Device::start send device data with stoppix = %d",
                StopPixel(record, 0));
  // Only an answer code comes back, so there is no payload; the write waits up to
  // kWriteRecordTimeout instead of the usual answer time-out.
  const Exchange e = RunCommand(wait_state::kWriteRecord, WriteRecordCommand(text, bytes),
                                kCodeOnlyAnswerBytes, {}, kWriteRecordTimeout.Ms());
  // A failed send or an empty answer reads as not ready; any device error code after that is
  // returned unchanged.
  if (e.sent != SendOutcome::kSent || e.received == 0) return engine_result::kNotReady;
  if (e.result != result::kOk) return e.result;
  // record_ changes only after the device has accepted the write, and it keeps the written record
  // even when AdoptRecord then fails and the arrays are freed.
  record_ = record;
  if (!AdoptRecord(record)) {
    data_.Free();
    FreeArrays();
    connection_ = connection::kInvalidRecord;
    return engine_result::kNotReady;
  }
  // Success also takes a device out of kInvalidRecord.
  connection_ = connection::kConnected;
  return engine_result::kOk;
}

// Copies record_, lets `change` edit one field of the copy through the untyped `value`, and writes
// the copy. Ready() demands kConnected, so a device in kInvalidRecord is refused here although
// WriteDeviceData would accept it.
int Device::ChangeRecord(std::uint8_t channel, bool channelField, std::string_view text,
                         void (*change)(DeviceRecord&, std::uint8_t, const void*),
                         const void* value) {
  if (!Ready()) return engine_result::kNotReady;
  std::lock_guard api(apiLock_);
  // The channel bound applies only to per-channel fields; SetNumChannels passes channelField false
  // and channel 0.
  if (channelField && channel >= kMaxChannels) return engine_result::kChannel;
  // Editing a copy leaves record_ as it was whenever the write fails.
  DeviceRecord copy = record_;
  change(copy, channel, value);
  return WriteDeviceData(text, copy);
}

// The lambda captures nothing, so the gain reaches it as the address of the parameter and is read
// back as int32.
int Device::SetGain(std::uint8_t channel, std::int32_t gain, std::string_view text) {
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        PutI32(r.channel[c].gain, *static_cast<const std::int32_t*>(v));
      },
      &gain);
}

int Device::SetOffset(std::uint8_t channel, std::int32_t offset, std::string_view text) {
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        PutI32(r.channel[c].offset, *static_cast<const std::int32_t*>(v));
      },
      &offset);
}

// The fixed extent ensures `data()` points at kCoefficients floats, which the lambda copies one by
// one.
int Device::SetWLCoef(std::uint8_t channel, std::span<const float, kCoefficients> coefficients,
                      std::string_view text) {
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        const float* k = static_cast<const float*>(v);
        for (std::size_t i = 0; i < kCoefficients; ++i)
          PutFloat(r.channel[c].coefficients[i], k[i]);
      },
      coefficients.data());
}

int Device::SetStartStopPixel(std::uint8_t channel, std::int16_t start, std::int16_t stop,
                              std::string_view text) {
  // Start and stop are packed into one array because the callback takes a single pointer; the cast
  // to uint16 keeps the bit pattern, so -1 is stored as 0xFFFF.
  const std::int16_t pair[] = {start, stop};
  return ChangeRecord(
      channel, true, text,
      [](DeviceRecord& r, std::uint8_t c, const void* v) {
        const std::int16_t* p = static_cast<const std::int16_t*>(v);
        PutU16(r.channel[c].startPixel, static_cast<std::uint16_t>(p[0]));
        PutU16(r.channel[c].stopPixel, static_cast<std::uint16_t>(p[1]));
      },
      pair);
}

// The channel count is not bounded here; CheckRecord in WriteDeviceData decides whether the new
// record is valid.
int Device::SetNumChannels(std::uint8_t channels, std::string_view text) {
  return ChangeRecord(
      0, false, text,
      [](DeviceRecord& r, std::uint8_t, const void* v) {
        r.channels = *static_cast<const std::uint8_t*>(v);
      },
      &channels);
}

}  // namespace spectrometer::hx110
