// Byte layout of the shared block "PrismolMemory".
//
// Every process that loads the bridge maps the same 13780 bytes, so the
// offsets below are a format between processes: 32-bit little-endian values,
// 4-byte packing (the f64 fields sit at offsets that natural 8-byte
// alignment would move).  Pointer-sized fields of the original 32-bit
// layout stay as 32-bit placeholders that are always 0: the real buffers,
// the global reference and the entry points live in a per-process shadow
// (record_shadow.hpp), because an address means nothing in another process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace prismol {

// These counts fix the array lengths inside the records, so changing any of them shifts every
// later offset checked below.
inline constexpr int kSlotCount = 20;
inline constexpr int kMaxChannels = 8;
inline constexpr int kCoefficientCount = 5;
inline constexpr int kDigitalPorts = 10;
inline constexpr std::size_t kSerialBytes = 11;  // 10 characters and a terminator
inline constexpr std::size_t kFirmwareBytes = 16;
inline constexpr std::size_t kDetectorTypeBytes = 32;

// Kinds of an embedded spectrum.
inline constexpr std::uint32_t kKindDark = 0;
inline constexpr std::uint32_t kKindReference = 1;
inline constexpr std::uint32_t kKindSample = 2;

// A 32-bit stand-in for a pointer of the original layout; always 0 here.
using Placeholder32 = std::uint32_t;

#pragma pack(push, 4)

// 64 bytes in total. The explicit pad bytes keep each field where the checks expect it: pad6 fills
// bytes 6–7 so specType starts at 8, and pad47 brings time to 48.
struct SpectrumBlock {
  std::uint32_t kind;
  std::uint16_t size;
  std::uint8_t pad6[2];
  std::int32_t specType;
  std::uint16_t startPix;
  std::uint16_t endPix;
  std::uint16_t offset;
  std::uint8_t pad18[2];
  Placeholder32 wavelength;
  Placeholder32 counts;
  Placeholder32 saturated;
  std::int32_t average;
  float intTime;
  std::int32_t channel;
  std::uint16_t smooth;
  std::uint8_t valid;
  std::uint8_t pad47;
  std::int64_t time;
  std::uint16_t millitm;
  std::int16_t timezone;
  std::int16_t dstflag;
  std::uint8_t pad62[2];
};

// The 64 base bytes plus one 4-byte field give 68.
struct ReferenceSpectrumBlock {
  SpectrumBlock base;
  Placeholder32 countsDark;
};

// 64 + 4 × 4 = 80 bytes.
struct SampleSpectrumBlock {
  SpectrumBlock base;
  Placeholder32 countsDark;
  Placeholder32 countsRef;
  Placeholder32 transmittance;
  Placeholder32 absorbance;
};

// 688 bytes per record. The last field, digitalOut at 648, holds ten 4-byte values and so ends at
// 648 + 40 = 688.
struct SpectrometerBlock {
  std::uint8_t activated;
  std::uint8_t valid;
  std::uint8_t removedWhileReserved;
  std::uint8_t pad3;
  std::int32_t communicationType;
  // Occupies bytes 8 to 18. pad19 then brings ownerHandle to 20.
  char serialNumber[kSerialBytes];
  std::uint8_t pad19;
  std::int32_t ownerHandle;
  std::int32_t hmqHandle;
  char firmware[kFirmwareBytes];
  char detectorType[kDetectorTypeBytes];
  std::int32_t noChannel;
  double minWavelength;
  double maxWavelength;
  std::uint32_t noPixel;
  std::uint16_t channelStartPixel[kMaxChannels];
  std::uint16_t channelEndPixel[kMaxChannels];
  Placeholder32 wavelengthTable;
  // 8 × 5 floats = 160 bytes starting at 136, so specType lands at 296.
  float wlCoeff[kMaxChannels][kCoefficientCount];
  std::int32_t specType;
  // At 300 this double is not 8-aligned. Natural alignment would move it to 304 and shift every
  // later field, which the 4-byte packing prevents.
  double startWL;
  double endWL;
  std::uint16_t startPixel;
  std::uint16_t endPixel;
  float intTime;
  std::int32_t average;
  std::uint16_t smooth;
  std::uint16_t strobe;
  std::int32_t channel;
  Placeholder32 measureThread;
  Placeholder32 m_WavelengthData;
  Placeholder32 m_ScopeData;
  Placeholder32 m_SaturatedData;
  // The embedded spectra follow one another: 352 + 64 = 416 for reference, + 68 = 484 for sample,
  // + 80 = 564 for intensity, + 64 = 628 for listCommunicationType.
  SpectrumBlock dark;
  ReferenceSpectrumBlock reference;
  SampleSpectrumBlock sample;
  SpectrumBlock intensity;
  std::int32_t listCommunicationType;
  Placeholder32 splinePeaksEntry;
  Placeholder32 findWavelengthsEntry;
  float minIntegrationTime;
  float maxIntegrationTime;
  std::int32_t digitalOut[kDigitalPorts];
};

// records starts at 4, right after usageCount, although the doubles inside would normally push it
// to 8. 20 × 688 = 13760 bytes, so initCounter sits at 13764 and the three 4-byte fields end at
// 13780.
struct PrismolBlock {
  std::int32_t usageCount;
  SpectrometerBlock records[kSlotCount];
  std::int32_t initCounter;
  Placeholder32 calibrationLibrary;
  Placeholder32 splinePeaksEntry;
  Placeholder32 findWavelengthsEntry;
};

#pragma pack(pop)

// Both sizes are checked against the structs below, so any layout change that alters them stops
// the build.
inline constexpr std::size_t kBlockBytes = 13780;
inline constexpr std::size_t kRecordBytes = 688;

// These checks make any shift of a field a compile error rather than a block that processes read
// differently.
static_assert(sizeof(SpectrumBlock) == 64);
static_assert(offsetof(SpectrumBlock, size) == 4);
static_assert(offsetof(SpectrumBlock, specType) == 8);
static_assert(offsetof(SpectrumBlock, startPix) == 12);
static_assert(offsetof(SpectrumBlock, endPix) == 14);
static_assert(offsetof(SpectrumBlock, offset) == 16);
static_assert(offsetof(SpectrumBlock, wavelength) == 20);
static_assert(offsetof(SpectrumBlock, counts) == 24);
static_assert(offsetof(SpectrumBlock, saturated) == 28);
static_assert(offsetof(SpectrumBlock, average) == 32);
static_assert(offsetof(SpectrumBlock, intTime) == 36);
static_assert(offsetof(SpectrumBlock, channel) == 40);
static_assert(offsetof(SpectrumBlock, smooth) == 44);
static_assert(offsetof(SpectrumBlock, valid) == 46);
static_assert(offsetof(SpectrumBlock, time) == 48);
static_assert(offsetof(SpectrumBlock, millitm) == 56);
static_assert(offsetof(SpectrumBlock, timezone) == 58);
static_assert(offsetof(SpectrumBlock, dstflag) == 60);
static_assert(sizeof(ReferenceSpectrumBlock) == 68);
static_assert(offsetof(ReferenceSpectrumBlock, countsDark) == 64);
static_assert(sizeof(SampleSpectrumBlock) == 80);
static_assert(offsetof(SampleSpectrumBlock, countsDark) == 64);
static_assert(offsetof(SampleSpectrumBlock, countsRef) == 68);
static_assert(offsetof(SampleSpectrumBlock, transmittance) == 72);
static_assert(offsetof(SampleSpectrumBlock, absorbance) == 76);

// The record size also fixes every later record's position, since slot n starts at 4 + n × 688.
static_assert(sizeof(SpectrometerBlock) == kRecordBytes);
static_assert(offsetof(SpectrometerBlock, valid) == 1);
static_assert(offsetof(SpectrometerBlock, removedWhileReserved) == 2);
static_assert(offsetof(SpectrometerBlock, communicationType) == 4);
static_assert(offsetof(SpectrometerBlock, serialNumber) == 8);
static_assert(offsetof(SpectrometerBlock, ownerHandle) == 20);
static_assert(offsetof(SpectrometerBlock, hmqHandle) == 24);
static_assert(offsetof(SpectrometerBlock, firmware) == 28);
static_assert(offsetof(SpectrometerBlock, detectorType) == 44);
static_assert(offsetof(SpectrometerBlock, noChannel) == 76);
static_assert(offsetof(SpectrometerBlock, minWavelength) == 80);
static_assert(offsetof(SpectrometerBlock, maxWavelength) == 88);
static_assert(offsetof(SpectrometerBlock, noPixel) == 96);
static_assert(offsetof(SpectrometerBlock, channelStartPixel) == 100);
static_assert(offsetof(SpectrometerBlock, channelEndPixel) == 116);
static_assert(offsetof(SpectrometerBlock, wavelengthTable) == 132);
static_assert(offsetof(SpectrometerBlock, wlCoeff) == 136);
static_assert(offsetof(SpectrometerBlock, specType) == 296);
static_assert(offsetof(SpectrometerBlock, startWL) == 300);
static_assert(offsetof(SpectrometerBlock, endWL) == 308);
static_assert(offsetof(SpectrometerBlock, startPixel) == 316);
static_assert(offsetof(SpectrometerBlock, endPixel) == 318);
static_assert(offsetof(SpectrometerBlock, intTime) == 320);
static_assert(offsetof(SpectrometerBlock, average) == 324);
static_assert(offsetof(SpectrometerBlock, smooth) == 328);
static_assert(offsetof(SpectrometerBlock, strobe) == 330);
static_assert(offsetof(SpectrometerBlock, channel) == 332);
static_assert(offsetof(SpectrometerBlock, measureThread) == 336);
static_assert(offsetof(SpectrometerBlock, m_WavelengthData) == 340);
static_assert(offsetof(SpectrometerBlock, m_ScopeData) == 344);
static_assert(offsetof(SpectrometerBlock, m_SaturatedData) == 348);
static_assert(offsetof(SpectrometerBlock, dark) == 352);
static_assert(offsetof(SpectrometerBlock, reference) == 416);
static_assert(offsetof(SpectrometerBlock, sample) == 484);
static_assert(offsetof(SpectrometerBlock, intensity) == 564);
static_assert(offsetof(SpectrometerBlock, listCommunicationType) == 628);
static_assert(offsetof(SpectrometerBlock, splinePeaksEntry) == 632);
static_assert(offsetof(SpectrometerBlock, findWavelengthsEntry) == 636);
static_assert(offsetof(SpectrometerBlock, minIntegrationTime) == 640);
static_assert(offsetof(SpectrometerBlock, maxIntegrationTime) == 644);
static_assert(offsetof(SpectrometerBlock, digitalOut) == 648);

// 13780 is the number of bytes every process maps, so the whole block must come out exactly at
// this size.
static_assert(sizeof(PrismolBlock) == kBlockBytes);
static_assert(offsetof(PrismolBlock, records) == 4);
static_assert(offsetof(PrismolBlock, initCounter) == 13764);
static_assert(offsetof(PrismolBlock, calibrationLibrary) == 13768);
static_assert(offsetof(PrismolBlock, splinePeaksEntry) == 13772);
static_assert(offsetof(PrismolBlock, findWavelengthsEntry) == 13776);

}  // namespace prismol
