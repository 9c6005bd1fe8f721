/*
 * Builds the payload of each HX2040 command and passes it, with the counter's next sequence
 * number, to the send buffer through BuildCommand. A payload comes from a small stack array, a
 * record viewed as its raw bytes, or a vector filled by a lambda inside BuildWith, which turns an
 * allocation failure into false with the message emptied. Numbers are written most significant
 * byte first, except the count of REC_SAVE_SPECTRA_SD. AnalogOutValue is separate: it converts
 * volts into the value BuildSetAnalogOut sends.
 */
#include "spectrometer/hx2040/engine/commands.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "spectrometer/hx2040/engine/byte_order.hpp"
#include "spectrometer/hx2040/engine/record_convert.hpp"

namespace spectrometer::hx2040 {

namespace {

constexpr float kAnalogOutScale = 100.0f;  // the product is formed in float, as the device expects

template <class Record>
std::span<const std::uint8_t> BytesOf(const Record& record) {
  // The view covers the whole object as it lies in memory, padding included, and is valid only
  // while `record` lives.
  return {reinterpret_cast<const std::uint8_t*>(&record), sizeof record};
}

// Builds from a payload assembled by `fill`; false when memory runs out.
template <class Fill>
bool BuildWith(SendMessageBuf& message, std::uint8_t code, SequenceCounter& counter, Fill fill) {
  std::vector<std::uint8_t> payload;
  // Only std::bad_alloc is caught here; this path takes no sequence number, because Take is
  // reached only through BuildCommand.
  try {
    fill(payload);
  } catch (const std::bad_alloc&) {
    // Emptying the storage keeps the rule that a false build leaves nothing to send.
    message.ReleaseStorage();
    return false;
  }
  return BuildCommand(message, code, payload, counter);
}

}  // namespace

bool BuildCommand(SendMessageBuf& message, std::uint8_t code, std::span<const std::uint8_t> payload,
                  SequenceCounter& counter) {
  // Take is evaluated before Build runs, so it runs even when Build then returns false.
  return message.Build(code, counter.Take(), payload);
}

bool BuildPlain(SendMessageBuf& message, std::uint8_t code, SequenceCounter& counter) {
  return BuildCommand(message, code, {}, counter);
}

bool BuildSetDeviceConfig(SendMessageBuf& message, const DeviceConfig& config,
                          SequenceCounter& counter) {
  return BuildWith(message, REC_SET_DEVICE_CONFIG, counter, [&](std::vector<std::uint8_t>& p) {
    const auto bytes = BytesOf(config);
    p.assign(bytes.begin(), bytes.end());
    // The conversion works on the copied bytes, so the caller's config keeps the caller's form.
    ConvertDeviceConfigBytes(p);
  });
}

bool BuildGetSecure(SendMessageBuf& message, SequenceCounter& counter) {
  return BuildCommand(message, REC_GET_SECURE, kSecureGuardBytes, counter);
}

bool BuildSetSecure(SendMessageBuf& message, const SecureArea& area, SequenceCounter& counter) {
  return BuildWith(message, REC_SET_SECURE, counter, [&](std::vector<std::uint8_t>& p) {
    p.assign(kSecureGuardBytes.begin(), kSecureGuardBytes.end());
    const auto bytes = BytesOf(area);
    // The area follows the guard bytes directly, with no length or separator between them.
    p.insert(p.end(), bytes.begin(), bytes.end());
  });
}

bool BuildPrepareMeas(SendMessageBuf& message, const MeasConfig& config, SequenceCounter& counter) {
  // The conversion is done on a local copy, so the caller's record is not changed.
  MeasConfig device = config;
  ConvertByteOrder(device);
  return BuildCommand(message, REC_PREPARE_MEAS, BytesOf(device), counter);
}

bool BuildStartMeas(SendMessageBuf& message, std::uint16_t scans, SequenceCounter& counter) {
  return BuildWith(message, REC_START_MEAS, counter,
                   [&](std::vector<std::uint8_t>& p) { PutBigEndian(p, scans, 2); });
}

bool BuildSaveSpectraSd(SendMessageBuf& message, std::uint8_t a, std::uint8_t b, SdArgument bytes,
                        std::uint32_t n, SequenceCounter& counter) {
  return BuildWith(message, REC_SAVE_SPECTRA_SD, counter, [&](std::vector<std::uint8_t>& p) {
    p.push_back(a);
    p.push_back(b);
    p.insert(p.end(), bytes.begin(), bytes.end());
    // The payload is 12 bytes: a, b, the six caller bytes, then n, so n = 1 goes out as 01 00 00
    // 00.
    PutLittleEndian(p, n, 4);  // the protocol's one little-endian number
  });
}

bool BuildByte(SendMessageBuf& message, std::uint8_t code, std::uint8_t value,
               SequenceCounter& counter) {
  // A single byte fits a stack array, so this needs no allocation and no BuildWith.
  const std::uint8_t payload[] = {value};
  return BuildCommand(message, code, payload, counter);
}

bool BuildSetDigOut(SendMessageBuf& message, std::uint8_t port, std::uint8_t value,
                    SequenceCounter& counter) {
  const std::uint8_t payload[] = {port, value};
  return BuildCommand(message, REC_SET_DIG_OUT, payload, counter);
}

bool BuildSetAnalogOut(SendMessageBuf& message, std::uint8_t port, std::uint16_t value,
                       SequenceCounter& counter) {
  return BuildWith(message, REC_SET_ANALOG_OUT, counter, [&](std::vector<std::uint8_t>& p) {
    p.push_back(port);
    PutBigEndian(p, value, 2);
  });
}

bool BuildSetPwm(SendMessageBuf& message, std::uint8_t port, std::uint32_t frequency,
                 std::uint8_t duty, SequenceCounter& counter) {
  return BuildWith(message, REC_SET_PWM, counter, [&](std::vector<std::uint8_t>& p) {
    p.push_back(port);
    // A frequency of 1000 is written as 00 00 03 E8, between the port byte and the duty byte.
    PutBigEndian(p, frequency, 4);
    p.push_back(duty);
  });
}

bool BuildStartSecondScan(SendMessageBuf& message, std::uint32_t microseconds,
                          SequenceCounter& counter) {
  return BuildWith(message, REC_START_SECOND_SCAN, counter,
                   [&](std::vector<std::uint8_t>& p) { PutBigEndian(p, microseconds, 4); });
}

bool BuildName(SendMessageBuf& message, std::uint8_t code, std::string_view name,
               SequenceCounter& counter) {
  // A refused name takes no sequence number.
  if (name.size() > kMaxNameLength) {
    message.ReleaseStorage();
    return false;
  }
  return BuildCommand(message, code,
                      {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, counter);
}

bool BuildSetDir(SendMessageBuf& message, DirectoryArgument bytes, SequenceCounter& counter) {
  return BuildCommand(message, REC_SET_DIR, bytes, counter);
}

std::optional<std::uint16_t> AnalogOutValue(float volts) noexcept {
  // The product is formed in float before it is widened to double, and NaN fails both comparisons
  // below.
  const double scaled = std::trunc(static_cast<double>(volts * kAnalogOutScale));
  if (!(scaled >= std::numeric_limits<std::int32_t>::min() &&
        scaled <= std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  // The cast to uint16 keeps the low 16 bits of the 32-bit value, so -1.0 volts gives -100, which
  // is sent as 65436.
  return static_cast<std::uint16_t>(static_cast<std::int32_t>(scaled));
}

}  // namespace spectrometer::hx2040
