// The model's own codecs: big-endian numbers, the MeasConfig record, the
// stored configuration, and both frame forms.
#include <bit>
#include <cmath>
#include <cstring>

#include "simulators/hx2040/hx2040_model.hpp"

namespace simulators::hx2040 {

namespace {

constexpr int kByteBits = 8;
constexpr std::uint8_t kByteMask = 0xFF;
// Fills the defective-pixel slots beyond those the description lists.
constexpr std::uint16_t kNoDefect = 0xFFFF;
// Header bytes after the frame type in a serial frame: seq, flag, 0, len-lo, len-hi.
constexpr std::size_t kSerialHeaderBytes = 5;
// Header bytes after the frame type in a USB frame to the device: seq, len-lo, len-hi.
constexpr std::size_t kUsbHeaderBytes = 3;

// A float goes out as its raw bit pattern in big-endian byte order, through PutU32.
void PutFloat(std::vector<std::uint8_t>& out, float value) {
  codec::PutU32(out, std::bit_cast<std::uint32_t>(value));
}

}  // namespace

namespace codec {

// Big-endian: 0x1234 appends 0x12 and then 0x34.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> kByteBits));
  out.push_back(static_cast<std::uint8_t>(value & kByteMask));
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  // The shift runs 24, 16, 8, 0, so 0x01020304 appends 01 02 03 04.
  for (int shift = 3 * kByteBits; shift >= 0; shift -= kByteBits) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & kByteMask));
  }
}

// There is no bounds check; the caller must make sure offset + 1 is inside bytes.
std::uint16_t GetU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << kByteBits) | bytes[offset + 1]);
}

std::uint32_t GetU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << kByteBits) | bytes[offset + i];
  return value;
}

std::uint32_t GetU32Le(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  // Little-endian: the bytes are read from offset + 3 down to offset, so 04 03 02 01 gives
  // 0x01020304.
  for (std::size_t i = 4; i-- > 0;) value = (value << kByteBits) | bytes[offset + i];
  return value;
}

float GetFloat(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return std::bit_cast<float>(GetU32(bytes, offset));
}

// The field order and widths must match DecodeMeasSetup's offsets. The record spans 41 bytes, with
// the last field at offset 39.
std::vector<std::uint8_t> EncodeMeasSetup(const MeasSetup& s) {
  std::vector<std::uint8_t> out;
  out.reserve(wire::kMeasConfigSize);
  PutU16(out, s.startPixel);
  PutU16(out, s.stopPixel);
  PutFloat(out, s.integrationMs);
  PutU32(out, s.integrationDelay);
  PutU32(out, s.nrAverages);
  out.push_back(s.darkCorrection);
  out.push_back(s.forgetPercentage);
  PutU16(out, s.smoothPix);
  out.push_back(s.smoothModel);
  out.push_back(s.saturationDetection);
  out.push_back(s.triggerMode);
  out.push_back(s.triggerSource);
  out.push_back(s.triggerSourceType);
  PutU16(out, s.strobeControl);
  PutU32(out, s.laserDelay);
  PutU32(out, s.laserWidth);
  PutFloat(out, s.laserWavelength);
  PutU16(out, s.storeToRam);
  return out;
}

// Reads at fixed offsets up to byte 40 with no length check. PrepareMeas checks the payload size
// before calling.
MeasSetup DecodeMeasSetup(std::span<const std::uint8_t> b) {
  MeasSetup s;
  s.startPixel = GetU16(b, 0);
  s.stopPixel = GetU16(b, 2);
  s.integrationMs = GetFloat(b, 4);
  s.integrationDelay = GetU32(b, 8);
  s.nrAverages = GetU32(b, 12);
  s.darkCorrection = b[16];
  s.forgetPercentage = b[17];
  s.smoothPix = GetU16(b, 18);
  s.smoothModel = b[20];
  s.saturationDetection = b[21];
  s.triggerMode = b[22];
  s.triggerSource = b[23];
  s.triggerSourceType = b[24];
  s.strobeControl = GetU16(b, 25);
  s.laserDelay = GetU32(b, 27);
  s.laserWidth = GetU32(b, 31);
  s.laserWavelength = GetFloat(b, 35);
  s.storeToRam = GetU16(b, 39);
  return s;
}

// The frame is DLE STX, then the unstuffed type, then sequence, flag, a zero byte and the
// little-endian length, then the payload with every DLE doubled, then DLE ETX. The length counts
// payload bytes before stuffing, so 300 bytes give 0x2C then 0x01.
std::vector<std::uint8_t> SerialFrame(std::uint8_t type, std::uint8_t sequence, std::uint8_t flag,
                                      std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out{wire::kDle, wire::kStx, type};
  auto stuffed = [&out](std::uint8_t byte) {
    if (byte == wire::kDle) out.push_back(wire::kDle);
    out.push_back(byte);
  };
  stuffed(sequence);
  stuffed(flag);
  stuffed(0);
  stuffed(static_cast<std::uint8_t>(payload.size() & kByteMask));
  stuffed(static_cast<std::uint8_t>((payload.size() >> kByteBits) & kByteMask));
  for (const std::uint8_t byte : payload) stuffed(byte);
  out.push_back(wire::kDle);
  out.push_back(wire::kEtx);
  return out;
}

// The frame is the type, a zero byte, the little-endian length, then the payload. A zero pad byte
// is added when the length is odd, so a 5-byte payload makes a 10-byte frame.
std::vector<std::uint8_t> UsbDeviceFrame(std::uint8_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out{
      type, 0, static_cast<std::uint8_t>(payload.size() & kByteMask),
      static_cast<std::uint8_t>((payload.size() >> kByteBits) & kByteMask)};
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2 != 0) out.push_back(0);
  return out;
}

// DLE STX anywhere restarts a frame. DLE ETX delivers it only in the data state with a non-empty
// payload, and a DLE followed by any other byte abandons it. escaped_ carries a DLE over from one
// Feed call to the next.
void SerialDeframer::Feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& out) {
  for (const std::uint8_t byte : bytes) {
    // The type byte is taken raw right after DLE STX, even when it equals DLE, matching
    // SerialFrame.
    if (state_ == State::kType) {  // the frame type is never doubled
      frame_.type = byte;
      state_ = State::kHeader;
      headerBytes_ = 0;
      continue;
    }
    if (!escaped_ && byte == wire::kDle) {
      escaped_ = true;
      continue;
    }
    if (escaped_) {
      escaped_ = false;
      if (byte == wire::kStx) {
        frame_ = {};
        state_ = State::kType;
        continue;
      }
      if (byte == wire::kEtx) {
        // A frame cut off in its header, or one with no payload, is dropped without a trace.
        if (state_ == State::kData && !frame_.payload.empty()) out.push_back(std::move(frame_));
        frame_ = {};
        state_ = State::kIdle;
        continue;
      }
      // After a DLE, any byte other than STX, ETX or DLE discards the partial frame and waits for
      // the next DLE STX.
      if (byte != wire::kDle) {
        frame_ = {};
        state_ = State::kIdle;
        continue;
      }
      // A doubled DLE: one data byte, handled below.
    }
    switch (state_) {
      case State::kIdle:
      case State::kType:
        break;
      case State::kHeader:
        if (headerBytes_ == 0) frame_.sequence = byte;
        if (headerBytes_ == 1) frame_.flag = byte;
        // Only the sequence and the flag are kept from the header; the length bytes are counted
        // but not checked. The payload ends at DLE ETX.
        if (++headerBytes_ == kSerialHeaderBytes) state_ = State::kData;
        break;
      case State::kData:
        frame_.payload.push_back(byte);
        break;
    }
  }
}

// headerBytes_ is 0 while looking for a type byte and runs 1 to 3 through sequence and the
// little-endian length. After that, exactly length_ payload bytes are gathered, possibly over
// several Feed calls.
void UsbDeframer::Feed(std::span<const std::uint8_t> bytes, std::vector<Frame>& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t byte = bytes[i];
    if (headerBytes_ == 0) {
      // Bytes that are not a known frame type are skipped, which lets the deframer find frames
      // again after garbage.
      if (byte != wire::kFrameCommand && byte != wire::kFrameUnsolicited) continue;
      frame_ = {};
      frame_.type = byte;
      headerBytes_ = 1;
      continue;
    }
    if (headerBytes_ <= kUsbHeaderBytes) {
      if (headerBytes_ == 1) frame_.sequence = byte;
      if (headerBytes_ == 2) length_ = byte;
      if (headerBytes_ == 3) length_ = static_cast<std::uint16_t>(length_ | (byte << kByteBits));
      ++headerBytes_;
      // A zero length resets at once, so the next byte is read as a frame type.
      if (headerBytes_ > kUsbHeaderBytes && length_ == 0) {
        headerBytes_ = 0;  // an empty frame carries no message
      }
      continue;
    }
    // Copies as many bytes as are still missing or as this chunk still holds. With a length of 10,
    // 4 bytes already in and 20 bytes left, take is 6.
    const std::size_t take =
        std::min<std::size_t>(length_ - frame_.payload.size(), bytes.size() - i);
    frame_.payload.insert(frame_.payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
                          bytes.begin() + static_cast<std::ptrdiff_t>(i + take));
    // The loop's ++i then lands on the first byte after the copied run.
    i += take - 1;
    if (frame_.payload.size() == length_) {
      out.push_back(std::move(frame_));
      frame_ = {};
      headerBytes_ = 0;
    }
  }
}

}  // namespace codec

// Starts from a zeroed buffer holding its own size as a big-endian u16. It then fills in the name,
// sensor type, pixel count, coefficient bit patterns, defective pixels and the standalone setup in
// MeasSetup encoding.
std::vector<std::uint8_t> BuildDeviceConfig(const DeviceDescription& d) {
  std::vector<std::uint8_t> config(wire::kDeviceConfigSize, 0);
  auto put16 = [&config](std::size_t offset, std::uint16_t value) {
    config[offset] = static_cast<std::uint8_t>(value >> kByteBits);
    config[offset + 1] = static_cast<std::uint8_t>(value & kByteMask);
  };
  auto put32 = [&config](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
      config[offset + i] = static_cast<std::uint8_t>((value >> (kByteBits * (3 - i))) & kByteMask);
    }
  };
  put16(codec::kConfigLength, static_cast<std::uint16_t>(wire::kDeviceConfigSize));
  // At most kNameLength - 1 bytes are copied, so the field always ends with a zero from the
  // initial fill.
  std::memcpy(config.data() + codec::kConfigName, d.friendlyName.data(),
              std::min(d.friendlyName.size(), wire::kNameLength - 1));
  config[codec::kConfigSensorType] = d.sensorType;
  put16(codec::kConfigNrPixels, d.nrPixels);
  for (std::size_t i = 0; i < wire::kCoefficients; ++i) {
    put32(codec::kConfigCoefficients + 4 * i, std::bit_cast<std::uint32_t>(d.coefficients[i]));
  }
  for (std::size_t i = 0; i < wire::kDefectiveEntries; ++i) {
    // Defective pixels beyond kDefectiveEntries are dropped.
    put16(codec::kConfigDefective + 2 * i,
          i < d.defectivePixels.size() ? d.defectivePixels[i] : kNoDefect);
  }
  const auto standalone = codec::EncodeMeasSetup(d.standalone);
  std::memcpy(config.data() + codec::kConfigStandalone, standalone.data(), standalone.size());
  return config;
}

// The dark level depends on pixel parity, and a closed shutter returns it alone. Otherwise
// bell-shaped peaks are added, scaled by integration time. When lampPixels is set only the lamp
// lines count; otherwise it is a continuum plus lines.
double ModelSample(const LightModel& light, std::uint32_t pixel, double integrationMs,
                   bool shutterOpen) {
  const double dark = pixel % 2 == 0 ? light.darkEven : light.darkOdd;
  if (!shutterOpen) return dark;
  auto bell = [](double x, double centre, double width) {
    // bell is 1 at the centre and about 0.61 one width away.
    const double z = (x - centre) / width;
    return std::exp(-z * z / 2);
  };
  const double p = pixel;
  double counts = 0;
  if (!light.lampPixels.empty()) {
    for (const double centre : light.lampPixels)
      counts += light.lampHeight * bell(p, centre, light.lineWidth);
    return dark + counts * integrationMs;
  }
  counts = light.continuumPeak * bell(p, light.continuumCentre, light.continuumWidth);
  // lineHeight is indexed with linePixel's indices, so it must be at least as long.
  for (std::size_t k = 0; k < light.linePixel.size(); ++k) {
    counts += light.lineHeight[k] * bell(p, light.linePixel[k], light.lineWidth);
  }
  return dark + counts * integrationMs;
}

std::optional<double> PixelOfWavelength(const std::array<double, wire::kCoefficients>& coefficients,
                                        double wavelengthNm, std::uint16_t nrPixels) {
  // Returns nullopt for zero pixels, a wavelength that is not finite, or one outside the
  // wavelengths of the first and last pixels. Bisection assumes the wavelength rises with the
  // pixel.
  if (nrPixels == 0 || !std::isfinite(wavelengthNm)) return std::nullopt;
  auto at = [&](double p) {
    double w = 0;
    // Horner's method from the highest coefficient, so coefficients[0] is the constant term and
    // coefficients[1] multiplies the pixel.
    for (std::size_t k = coefficients.size(); k-- > 0;) w = w * p + coefficients[k];
    return w;
  };
  double low = 0;
  double high = nrPixels - 1;
  if (!(wavelengthNm >= at(low) && wavelengthNm <= at(high))) return std::nullopt;
  // Bisection down to far below a thousandth of a pixel.
  constexpr int kHalvings = 60;
  // Sixty halvings of a 2047-pixel range leave an interval of about 2e-15 pixels.
  for (int i = 0; i < kHalvings; ++i) {
    const double middle = (low + high) / 2;
    (at(middle) < wavelengthNm ? low : high) = middle;
  }
  return (low + high) / 2;
}

}  // namespace simulators::hx2040
