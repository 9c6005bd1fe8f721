/*
 * Turns the identification reply into numbers and texts and formats version words.
 * ReadIdentification reads the three words big-endian through GetU32 and copies the serial and
 * name fields byte for byte. The hardware revision is not sent on its own but taken from the third
 * word. FormatVersion needs no terminating work because the zero-filled result leaves every byte
 * after the fifteenth at 0.
 */
#include "spectrometer/hx2040/engine/identity.hpp"

#include <cstring>

#include "spectrometer/hx2040/engine/byte_order.hpp"

namespace spectrometer::hx2040 {

namespace {

constexpr int kVersionGroups = 4;
constexpr int kGroupDigits = 3;
constexpr int kHighByteShift = 24;

std::uint32_t Word(const std::uint8_t (&bytes)[4]) {
  return GetU32(std::span<const std::uint8_t>(bytes), 0);
}

}  // namespace

Identification ReadIdentification(const IdentificationReply& reply) noexcept {
  Identification id;
  id.firmwareWord = Word(reply.FirmwareWord);
  id.fpgaWord = Word(reply.FpgaWord);
  id.thirdWord = Word(reply.ThirdWord);
  // The top byte of the third word; for example 0x03000000 gives revision 3, the first revision
  // with the 16-bit scaling.
  id.hardwareRevision = static_cast<std::uint8_t>(id.thirdWord >> kHighByteShift);
  std::memcpy(id.serialNumber, reply.SerialNumber, sizeof id.serialNumber);
  std::memcpy(id.friendlyName, reply.FriendlyName, sizeof id.friendlyName);
  return id;
}

void ApplyIdentification(const Identification& identity, SecureArea& secure,
                         DeviceConfig& config) noexcept {
  std::memcpy(secure.Bytes + kSecureSerialOffset, identity.serialNumber, kSerialLength);
  std::memcpy(config.FriendlyName, identity.friendlyName, kFriendlyNameLength);
}

VersionString FormatVersion(std::uint32_t word) noexcept {
  VersionString out{};
  char* p = out.Text;
  for (int group = 0; group < kVersionGroups; ++group) {
    const unsigned value = (word >> (kHighByteShift - 8 * group)) & 0xFFu;
    if (group != 0) *p++ = '.';
    unsigned divisor = 100;
    for (int digit = 0; digit < kGroupDigits; ++digit) {
      *p++ = static_cast<char>('0' + value / divisor % 10);
      divisor /= 10;
    }
  }
  // 4 x 3 digits and 3 points: 15 characters, byte 15 stays 0.
  return out;
}

}  // namespace spectrometer::hx2040
