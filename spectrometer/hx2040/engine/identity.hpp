// The identification reply and the version text.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "spectrometer/hx2040/engine/records.hpp"

namespace spectrometer::hx2040 {

// Below this hardware revision the 16-bit scaling cannot be turned on and a
// sample saturates at 65532 instead of 65535.
inline constexpr std::uint8_t kHighResAdcRevision = 3;

struct Identification {
  std::uint32_t firmwareWord = 0;
  std::uint32_t fpgaWord = 0;
  std::uint32_t thirdWord = 0;
  std::uint8_t hardwareRevision = 0;            // the third word's most significant byte
  char serialNumber[kSerialLength] = {};        // no terminating zero
  char friendlyName[kFriendlyNameLength] = {};  // as sent
};

// The identification from the 85 payload bytes of the REC_GET_IDENT
// response (big-endian words).
Identification ReadIdentification(const IdentificationReply& reply) noexcept;

// Stores the identification where the library keeps it: the serial number
// at bytes 4 to 12 of the secure area, the name in FriendlyName.
void ApplyIdentification(const Identification& identity, SecureArea& secure,
                         DeviceConfig& config) noexcept;

// "%03d.%03d.%03d.%03d" of the word's bytes, most significant first; byte 15
// zero.
VersionString FormatVersion(std::uint32_t word) noexcept;

}  // namespace spectrometer::hx2040
