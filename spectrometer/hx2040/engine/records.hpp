// The records of the HX2040 library: the measurement set-up, the device's
// stored configuration, the secure area, the identification reply, the
// device-list entry and the version text.  Packed (no padding) and, on the
// caller's side, little-endian; the device side is the same layout with
// every multi-byte number big-endian (see record_convert.hpp).  MeasConfig,
// DeviceConfig and DeviceIdentity cross the library's boundary, so every
// offset is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "spectrometer/hx2040/hx2040_records.h"

namespace spectrometer::hx2040 {

#pragma pack(push, 1)

using ::DeviceConfig;
using ::DeviceIdentity;
using ::DeviceTableBlock;
using ::MeasConfig;
using ::VersionString;

// The secure area: opaque except for the serial number at bytes 4 to 12
// (9 characters, no terminating zero).
struct SecureArea {
  // Readers take the serial as exactly kSerialLength bytes from kSecureSerialOffset, since no
  // terminating zero follows it.
  std::uint8_t Bytes[2044];
};

// The payload of the response to REC_GET_IDENT (85 bytes, big-endian words).
struct IdentificationReply {
  // The words are kept as raw bytes, so the packed struct needs no alignment and no byte-order
  // conversion; a reader assembles each big-endian word itself, e.g. bytes 01 02 03 04 give
  // 0x01020304.
  std::uint8_t FirmwareWord[4];
  std::uint8_t FpgaWord[4];
  std::uint8_t ThirdWord[4];  // most significant byte: the hardware revision
  char SerialNumber[9];       // no terminating zero
  // 4 + 4 + 4 + 9 + 64 = 85, the kIdentificationSize that the static_assert below checks.
  char FriendlyName[64];
};

#pragma pack(pop)

// Each size must equal sizeof of its packed record; the static_asserts below stop the build when a
// field change and its constant disagree.
inline constexpr std::size_t kMeasConfigSize = 41;
inline constexpr std::size_t kDeviceConfigSize = 63484;
inline constexpr std::size_t kSecureAreaSize = 2044;
inline constexpr std::size_t kIdentificationSize = 85;
inline constexpr std::size_t kDeviceIdentitySize = 75;
inline constexpr std::size_t kVersionStringSize = 16;
inline constexpr std::size_t kTableBlockSize = 16391;

// 4 + 9 = 13, so the serial fills bytes 4 to 12 of SecureArea.
inline constexpr std::size_t kSecureSerialOffset = 4;
inline constexpr std::size_t kSerialLength = 9;
inline constexpr std::size_t kFriendlyNameLength = 64;
inline constexpr std::size_t kMaxPixels = 4096;

// DeviceStatus values.
inline constexpr std::uint8_t kStatusNotFound = 0;
// Values for DeviceIdentity::Status, the single byte at offset 74.
inline constexpr std::uint8_t kStatusAvailable = 1;
inline constexpr std::uint8_t kStatusActivated = 2;
inline constexpr std::uint8_t kStatusInUseElsewhere = 3;

// The gaps between offsets give each field's width: StartPixel and StopPixel 2 bytes,
// IntegrationTime, IntegrationDelay and NrAverages 4, SmoothPix and StrobeControl 2, LaserDelay,
// LaserWidth and LaserWavelength 4, and StoreToRam 2 (39 to 41). Those widths are what the
// byte-order conversion has to reverse.
static_assert(sizeof(MeasConfig) == kMeasConfigSize);
static_assert(offsetof(MeasConfig, StartPixel) == 0);
static_assert(offsetof(MeasConfig, StopPixel) == 2);
static_assert(offsetof(MeasConfig, IntegrationTime) == 4);
static_assert(offsetof(MeasConfig, IntegrationDelay) == 8);
static_assert(offsetof(MeasConfig, NrAverages) == 12);
static_assert(offsetof(MeasConfig, DarkCorrectionEnable) == 16);
static_assert(offsetof(MeasConfig, ForgetPercentage) == 17);
static_assert(offsetof(MeasConfig, SmoothPix) == 18);
static_assert(offsetof(MeasConfig, SmoothModel) == 20);
static_assert(offsetof(MeasConfig, SaturationDetection) == 21);
static_assert(offsetof(MeasConfig, TriggerMode) == 22);
static_assert(offsetof(MeasConfig, TriggerSource) == 23);
static_assert(offsetof(MeasConfig, TriggerSourceType) == 24);
static_assert(offsetof(MeasConfig, StrobeControl) == 25);
static_assert(offsetof(MeasConfig, LaserDelay) == 27);
static_assert(offsetof(MeasConfig, LaserWidth) == 31);
static_assert(offsetof(MeasConfig, LaserWavelength) == 35);
static_assert(offsetof(MeasConfig, StoreToRam) == 39);

// FirstTable and SecondTable each span exactly one table block: 256 + 16391 = 16647 and 16652 +
// 16391 = 33043.
static_assert(sizeof(DeviceTableBlock) == kTableBlockSize);
static_assert(sizeof(DeviceConfig) == kDeviceConfigSize);
static_assert(offsetof(DeviceConfig, Length) == 0);
static_assert(offsetof(DeviceConfig, HeaderValue) == 2);
static_assert(offsetof(DeviceConfig, FriendlyName) == 4);
static_assert(offsetof(DeviceConfig, SensorType) == 68);
static_assert(offsetof(DeviceConfig, NrPixels) == 69);
static_assert(offsetof(DeviceConfig, WavelengthCoefficients) == 71);
static_assert(offsetof(DeviceConfig, Byte91) == 91);
static_assert(offsetof(DeviceConfig, Doubles92) == 92);
static_assert(offsetof(DeviceConfig, Factors172) == 172);
static_assert(offsetof(DeviceConfig, Value180) == 180);
static_assert(offsetof(DeviceConfig, Values184) == 184);
static_assert(offsetof(DeviceConfig, Value192) == 192);
static_assert(offsetof(DeviceConfig, DefectivePixels) == 196);
static_assert(offsetof(DeviceConfig, FirstTable) == 256);
static_assert(offsetof(DeviceConfig, Byte16647) == 16647);
static_assert(offsetof(DeviceConfig, Value16648) == 16648);
static_assert(offsetof(DeviceConfig, SecondTable) == 16652);
// ThirdTable spans 49427 - 33043 = 16384 bytes, not a full table block.
static_assert(offsetof(DeviceConfig, ThirdTable) == 33043);
static_assert(offsetof(DeviceConfig, Byte49427) == 49427);
// 49469 - 49428 = 41, so the embedded measurement set-up has exactly the size of MeasConfig.
static_assert(offsetof(DeviceConfig, StandaloneMeasConfig) == 49428);
static_assert(offsetof(DeviceConfig, Value49469) == 49469);
static_assert(offsetof(DeviceConfig, Unconverted49471) == 49471);
static_assert(offsetof(DeviceConfig, Values49483) == 49483);
static_assert(offsetof(DeviceConfig, Byte49543) == 49543);
static_assert(offsetof(DeviceConfig, Value49544) == 49544);
static_assert(offsetof(DeviceConfig, Values49548) == 49548);
static_assert(offsetof(DeviceConfig, Values49556) == 49556);
static_assert(offsetof(DeviceConfig, Values49564) == 49564);
static_assert(offsetof(DeviceConfig, Values49572) == 49572);
static_assert(offsetof(DeviceConfig, Values49612) == 49612);
// Tail runs from 49652 to the end of the 63484-byte record, 13832 bytes.
static_assert(offsetof(DeviceConfig, Tail) == 49652);

static_assert(sizeof(SecureArea) == kSecureAreaSize);

static_assert(sizeof(IdentificationReply) == kIdentificationSize);
static_assert(offsetof(IdentificationReply, FirmwareWord) == 0);
static_assert(offsetof(IdentificationReply, FpgaWord) == 4);
static_assert(offsetof(IdentificationReply, ThirdWord) == 8);
// The serial follows the three 4-byte words, and the friendly name follows its 9 bytes (12 + 9 =
// 21).
static_assert(offsetof(IdentificationReply, SerialNumber) == 12);
static_assert(offsetof(IdentificationReply, FriendlyName) == 21);

static_assert(sizeof(DeviceIdentity) == kDeviceIdentitySize);
static_assert(offsetof(DeviceIdentity, SerialNumber) == 0);
// The serial field spans 10 bytes here (0 to 10), one more than in IdentificationReply; 10 + 64
// bytes of name puts Status at 74, giving 75 bytes in all.
static_assert(offsetof(DeviceIdentity, FriendlyName) == 10);
static_assert(offsetof(DeviceIdentity, Status) == 74);

static_assert(sizeof(VersionString) == kVersionStringSize);

}  // namespace spectrometer::hx2040
