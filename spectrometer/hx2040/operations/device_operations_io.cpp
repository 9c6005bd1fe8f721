// Inputs and outputs of the device and its reset reason.
#include <cmath>

#include "spectrometer/hx2040/engine/byte_order.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"
#include "spectrometer/hx2040/operations/operation_request.hpp"

namespace spectrometer::hx2040 {

namespace {

// For example, a reading of 2500 becomes 2.5.
constexpr float kAnalogInScale = 0.001f;   // the device reports thousandths
constexpr float kAnalogOutScale = 100.0f;  // and takes hundredths
constexpr double kAnalogOutMax = 65535.0;

}  // namespace

int Device::GetResetReason(std::uint8_t* reason) {
  if (reason == nullptr) return kResultInvalidArgument;
  ExchangeRequest request =
      CommandRequest(REC_GET_RESET_REASON, "Device::get reset reason read",
                     [](link::SendMessageBuf& m) { return BuildPlain(m, REC_GET_RESET_REASON); });
  std::uint8_t value = 0;
  request.out = {&value, 1};
  // The reset reason may be read while the device is only connected, not just when it is ready.
  request.states = kConnectedOrReady;
  const int result = Exchange(request).result;
  // Here and in the other read calls, the caller's value is written only on success, so a failed
  // read leaves it unchanged.
  if (result == kResultOk) *reason = value;
  return result;
}

int Device::GetDigIn(std::uint8_t port, std::uint8_t* value) {
  if (value == nullptr) return kResultInvalidArgument;
  ExchangeRequest request = CommandRequest(
      REC_GET_DIG_IN, "Device::start dig. io read",
      [port](link::SendMessageBuf& m) { return BuildByte(m, REC_GET_DIG_IN, port); });
  std::uint8_t read = 0;
  request.out = {&read, 1};
  const int result = Exchange(request).result;
  if (result == kResultOk) *value = read;
  return result;
}

int Device::SetDigOut(std::uint8_t port, std::uint8_t value) {
  return Exchange(CommandRequest(
                      REC_SET_DIG_OUT, "Device::start dig. io send",
                      [=](link::SendMessageBuf& m) { return BuildSetDigOut(m, port, value); }))
      .result;
}

int Device::GetAnalogIn(std::uint8_t port, float* value) {
  if (value == nullptr) return kResultInvalidArgument;
  ExchangeRequest request = CommandRequest(
      REC_GET_ANALOG_IN, "Device::start an. io read",
      [port](link::SendMessageBuf& m) { return BuildByte(m, REC_GET_ANALOG_IN, port); });
  std::uint8_t read[2] = {};
  request.out = read;
  const int result = Exchange(request).result;
  if (result == kResultOk) *value = static_cast<float>(GetU16(read, 0)) * kAnalogInScale;
  return result;
}

int Device::SetAnalogOut(std::uint8_t port, float value) {
  // The device takes hundredths as a u16: a value whose hundredths do not
  // fit (or that is not a number) is refused, never sent wrapped.
  const double hundredths = std::trunc(static_cast<double>(value * kAnalogOutScale));
  // For example, 2.5f gives 250 hundredths. -0.004f truncates to -0.0, passes the check and goes
  // out as 0. 700.0f gives 70000 and is refused. NaN fails both comparisons.
  if (!(hundredths >= 0.0 && hundredths <= kAnalogOutMax)) return kResultInvalidArgument;
  const std::uint16_t sent = static_cast<std::uint16_t>(hundredths);
  return Exchange(CommandRequest(
                      REC_SET_ANALOG_OUT, nullptr,
                      [=](link::SendMessageBuf& m) { return BuildSetAnalogOut(m, port, sent); }))
      .result;
}

// port and dutyCycle keep only their low 8 bits, and frequency keeps its bit pattern as unsigned,
// with no range check: a port of 257 goes out as 1.
int Device::SetPwmOut(std::int32_t port, std::int32_t frequency, std::int32_t dutyCycle) {
  return Exchange(CommandRequest(REC_SET_PWM, nullptr,
                                 [=](link::SendMessageBuf& m) {
                                   return BuildSetPwm(m, static_cast<std::uint8_t>(port),
                                                      static_cast<std::uint32_t>(frequency),
                                                      static_cast<std::uint8_t>(dutyCycle));
                                 }))
      .result;
}

}  // namespace spectrometer::hx2040
