// The HX110 device model: record codec, value layout, light model, command
// logic and its transports (see hx110_model.hpp for the device rules).
#include "simulators/hx110/hx110_model.hpp"

#include "platform/clock.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

namespace simulators::hx110 {

namespace {

// Framing bytes: EncodeFrame wraps a message in DLE STX ... DLE ETX, and FrameReader looks for the
// same pairs.
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
// FrameReader reports a frame only when its body is longer than these four fields, so a frame
// without payload bytes is dropped.
constexpr std::size_t kFrameFields = 4;  // seq, flag, len lo, len hi
constexpr std::size_t kMaxFramePayload = 65535;
// FrameReader abandons a frame whose unescaped body grows past this, which bounds its buffer.
constexpr std::size_t kMaxFrameBody = kMaxFramePayload + kFrameFields;
constexpr std::uint8_t kSendFlag = 0;
constexpr std::uint8_t kDefaultWrongCode = 0x85;  // the answer code of no command of this device
// kWrongId falls back to this code when the answer already carries kDefaultWrongCode, so that
// fault always changes the answer's first byte.
constexpr std::uint8_t kOtherWrongCode = kReadInputs | kAnswerBit;
// Part numbers of kFurtherData after a device-averaged scan: 0 the first kSumsPerPart sums, 1 the
// remaining sums, 2 an end answer with no sums.
constexpr std::uint8_t kAveragedPartFirst = 0;
constexpr std::uint8_t kAveragedPartRest = 1;
constexpr std::uint8_t kAveragedPartEnd = 2;
constexpr std::uint16_t kBeyondSelection = 0x2222;  // the counts of stored values beyond it
// DeviceAveraging compares the record's first kFirmwareSize bytes, the firmware field, with this
// text.
constexpr char kAveragingFirmware[] = "IE3A";
constexpr std::size_t kFirmwareSize = 4;
constexpr std::size_t kSerialSize = 9;
constexpr std::size_t kIdentSize = 2;
constexpr std::uint8_t kSaturationLevelAveraging = 1;
constexpr unsigned kAveragingMaxChannels = 2;
// kWriteRecord's payload: the text block, then the whole record, copied in that order by
// WriteRecord.
constexpr std::size_t kRecordPayload = kTextSize + kRecordSize;
// Payload lengths of the commands.
constexpr std::size_t kNoPayload = 0;
constexpr std::size_t kBytePayload = 1;         // a channel, a switch or a level
constexpr std::size_t kWordPayload = 2;         // a u16
constexpr std::size_t kOutputPayload = 2;       // port, value
constexpr std::size_t kMeasurePayload = 4;      // u16 ms, u16 scans
constexpr std::size_t kPixelRangePayload = 5;   // channel, u16 first, u16 last
constexpr std::size_t kFurtherDataPayload = 3;  // channel, u16 part or scan

// Compile-time checks that the fields tile the record: the channel blocks end exactly at
// kRecordSize and each reserved area ends where the next field begins.
static_assert(offset::kChannelBlock + kMaxChannels * offset::kChannelStride == kRecordSize);
static_assert(offset::kReservedA + kReservedASize == offset::kIdent);
static_assert(offset::kReservedB + kReservedBSize == offset::kChannels);

// Little-endian writers and readers: PutU16(out, 0x1234) appends 0x34 then 0x12, and LoadU16 on
// those bytes gives 0x1234 back.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void StoreU16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}
void StoreU32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t LoadU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
std::uint32_t LoadU32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Zero-fills the whole field first, then copies at most `size` bytes: a longer text is cut off,
// and a text of exactly `size` bytes has no terminating zero.
void StoreText(std::uint8_t* at, std::size_t size, const std::string& text) {
  std::memset(at, 0, size);
  std::memcpy(at, text.data(), std::min(size, text.size()));
}
// Stops at the first zero byte or at `size`, so a full-width field without a zero still reads back
// whole.
std::string LoadText(const std::uint8_t* at, std::size_t size) {
  std::size_t n = 0;
  while (n < size && at[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(at), n);
}

double Gaussian(double x, double centre, double width) {
  const double d = (x - centre) / width;
  return std::exp(-0.5 * d * d);
}

// Scales a reading by 4, rounds, and clamps to 0 through kFullScale: a reading of 10.2 gives
// round(40.8) = 41; NaN fails the `counts > 0.0` test and gives 0 like a negative reading.
std::uint16_t CountsOf(double reading) {
  const double counts = std::round(4.0 * reading);
  if (!(counts > 0.0)) return 0;
  if (counts >= kFullScale) return kFullScale;
  return static_cast<std::uint16_t>(counts);
}

// A position without a pixel (the leading dark values) reads the dark level only; on an Ilx
// detector odd positions take darkOdd and even ones darkEven. A real pixel adds transmission ×
// signal × ms, the signal coming from light.signal when set, else DefaultSignal.
double ReadingOf(const LightModel& light, std::uint8_t detector, unsigned channel,
                 unsigned position, std::optional<unsigned> pixel, std::uint32_t ms) {
  const double dark = IsIlx(detector) && position % 2 == 1 ? light.darkOdd : light.darkEven;
  if (!pixel) return dark;
  const double signal =
      light.signal ? light.signal(channel, *pixel) : DefaultSignal(channel, *pixel);
  return dark + light.transmission * signal * ms;
}

}  // namespace

// ---- record -------------------------------------------------------------

DeviceDescription::DeviceDescription() {
  // Each reserved byte takes the pattern of its absolute record offset, so an encoded default
  // record carries these bytes in both reserved areas.
  for (std::size_t i = 0; i < kReservedASize; ++i)
    reservedA[i] = ReservedPattern(offset::kReservedA + i);
  for (std::size_t i = 0; i < kReservedBSize; ++i)
    reservedB[i] = ReservedPattern(offset::kReservedB + i);
}

// Writes every field at its offset in little-endian order: coefficients as their float bit
// patterns, gain and offset as signed values reinterpreted as 32 bits, and all kMaxChannels
// channel blocks whatever `channels` says.
Record EncodeRecord(const DeviceDescription& d) {
  Record r{};
  StoreText(&r[offset::kFirmware], kFirmwareSize, d.firmware);
  StoreText(&r[offset::kSerial], kSerialSize, d.serial);
  std::copy(d.reservedA.begin(), d.reservedA.end(), &r[offset::kReservedA]);
  StoreText(&r[offset::kIdent], kIdentSize, d.ident);
  std::copy(d.reservedB.begin(), d.reservedB.end(), &r[offset::kReservedB]);
  r[offset::kChannels] = d.channels;
  StoreU16(&r[offset::kPixels], d.pixels);
  r[offset::kDetector] = d.detector;
  for (unsigned c = 0; c < kMaxChannels; ++c) {
    std::uint8_t* block = &r[offset::kChannelBlock + c * offset::kChannelStride];
    const ChannelDescription& ch = d.channel[c];
    for (std::size_t k = 0; k < ch.coefficients.size(); ++k)
      StoreU32(block + offset::kCoefficients + 4 * k,
               std::bit_cast<std::uint32_t>(ch.coefficients[k]));
    StoreU32(block + offset::kGain, static_cast<std::uint32_t>(ch.gain));
    StoreU32(block + offset::kOffset, static_cast<std::uint32_t>(ch.offset));
    StoreU16(block + offset::kStart, ch.start);
    StoreU16(block + offset::kStop, ch.stop);
  }
  return r;
}

// Inverse of EncodeRecord; text fields come back only up to their first zero byte, so text longer
// than a field or holding a zero does not survive an encode and decode.
DeviceDescription DecodeRecord(std::span<const std::uint8_t, kRecordSize> r) {
  DeviceDescription d;
  d.firmware = LoadText(&r[offset::kFirmware], kFirmwareSize);
  d.serial = LoadText(&r[offset::kSerial], kSerialSize);
  std::copy_n(&r[offset::kReservedA], kReservedASize, d.reservedA.begin());
  d.ident = LoadText(&r[offset::kIdent], kIdentSize);
  std::copy_n(&r[offset::kReservedB], kReservedBSize, d.reservedB.begin());
  d.channels = r[offset::kChannels];
  d.pixels = LoadU16(&r[offset::kPixels]);
  d.detector = r[offset::kDetector];
  for (unsigned c = 0; c < kMaxChannels; ++c) {
    const std::uint8_t* block = &r[offset::kChannelBlock + c * offset::kChannelStride];
    ChannelDescription& ch = d.channel[c];
    for (std::size_t k = 0; k < ch.coefficients.size(); ++k)
      ch.coefficients[k] = std::bit_cast<float>(LoadU32(block + offset::kCoefficients + 4 * k));
    ch.gain = static_cast<std::int32_t>(LoadU32(block + offset::kGain));
    ch.offset = static_cast<std::int32_t>(LoadU32(block + offset::kOffset));
    ch.start = LoadU16(block + offset::kStart);
    ch.stop = LoadU16(block + offset::kStop);
  }
  return d;
}

// Every channel gets the same polynomial except its first coefficient, which rises by 2 per
// channel, unit gain, no offset, and the full pixel range 0 to pixels - 1.
DeviceDescription DefaultDescription(std::uint8_t channels) {
  DeviceDescription d;
  d.channels = channels;
  for (unsigned c = 0; c < kMaxChannels; ++c) {
    ChannelDescription& ch = d.channel[c];
    ch.coefficients = {350.0f + 2.0f * static_cast<float>(c), 0.25f, -1.25e-5f, 3.5e-9f, -4.0e-13f};
    ch.gain = 1;
    ch.offset = 0;
    ch.start = 0;
    ch.stop = static_cast<std::uint16_t>(d.pixels - 1);
  }
  return d;
}

// ---- values and light ---------------------------------------------------

ChannelLayout ChannelValues(std::uint8_t detector, std::uint16_t pixels, std::uint32_t start,
                            std::uint32_t stop) {
  // A reversed range yields the all-zero layout. Without an Ilx detector the values are the
  // selected pixels, stop - start + 1. With one, kLeadingDark dark values come first, and selected
  // pixels past lastReal (pixels - kIlxTailStart) count as tail and are left out of `values`; min
  // with `selected` keeps `values` at least the lead.
  ChannelLayout layout;
  if (stop < start) return layout;
  const std::int64_t selected = static_cast<std::int64_t>(stop) - start + 1;
  if (IsIlx(detector)) {
    const std::int64_t lastReal = static_cast<std::int64_t>(pixels) - kIlxTailStart;
    std::int64_t tail = 0;
    if (static_cast<std::int64_t>(stop) > lastReal)
      tail = std::min<std::int64_t>(stop - lastReal, selected);
    layout.lead = kLeadingDark;
    layout.tail = static_cast<std::uint32_t>(tail);
    layout.values = static_cast<std::uint32_t>(kLeadingDark + selected - tail);
  } else {
    layout.values = static_cast<std::uint32_t>(selected);
  }
  // realPixels tells whether any value after the leading dark ones remains, e.g. false for an Ilx
  // selection lying wholly in the tail.
  layout.realPixels = layout.values > layout.lead;
  return layout;
}

// Background of 0.5 to 3.5 from a slow sine, plus three Gaussian lines centred on pixels 400, 1000
// and 1600; channel c scales it all by 1 + 0.1c, so channel 1 reads 1.1 times channel 0.
double DefaultSignal(unsigned channel, unsigned pixel) {
  const double x = pixel;
  const double background = 2.0 + 1.5 * std::sin(x / 400.0);
  const double lines = 30.0 * Gaussian(x, 400.0, 3.0) + 18.0 * Gaussian(x, 1000.0, 4.0) +
                       24.0 * Gaussian(x, 1600.0, 2.5);
  return (background + lines) * (1.0 + 0.1 * channel);
}

// A stuck pixel returns its set count whatever the light and integration time; positions without a
// pixel are never stuck.
std::uint16_t ExpectedCounts(const LightModel& light, std::uint8_t detector, unsigned channel,
                             unsigned position, std::optional<unsigned> pixel, std::uint32_t ms) {
  if (pixel) {
    const auto stuck = light.stuck.find({channel, *pixel});
    if (stuck != light.stuck.end()) return stuck->second;
  }
  return CountsOf(ReadingOf(light, detector, channel, position, pixel, ms));
}

// Position p below the lead has no pixel; from the lead on, position p maps to pixel start + (p -
// lead), so the first position after the lead is pixel `start`.
std::vector<std::uint16_t> ExpectedScan(const LightModel& light, const DeviceDescription& d,
                                        unsigned channel, std::uint32_t start, std::uint32_t stop,
                                        std::uint32_t ms) {
  const ChannelLayout layout = ChannelValues(d.detector, d.pixels, start, stop);
  std::vector<std::uint16_t> values(layout.values);
  for (std::uint32_t p = 0; p < layout.values; ++p) {
    const std::optional<unsigned> pixel =
        p < layout.lead ? std::nullopt : std::optional<unsigned>(start + (p - layout.lead));
    values[p] = ExpectedCounts(light, d.detector, channel, p, pixel, ms);
  }
  return values;
}

// Scales the integration time by kIntegrationPace.Ms() / kPaceUnitMs, rounding half up, and clamps
// to 32 bits; Measure puts the result in the answer's pause so the answer arrives once the scans
// would have finished.
std::uint32_t PacedMs(std::uint64_t integrationMs) {
  const std::uint64_t paced =
      (integrationMs * kIntegrationPace.Ms() + kPaceUnitMs / 2) / kPaceUnitMs;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(paced, UINT32_MAX));
}

// ---- command logic ------------------------------------------------------

DeviceLogic::DeviceLogic(ModelOptions options)
    : options_(std::move(options)),
      record_(EncodeRecord(options_.description)),
      description_(DecodeRecord(record_)),
      noiseState_(options_.light.noiseSeed) {
  // record_ is built from the options' description and description_ decoded back from it, so
  // description_ holds only what the record can carry; Identified then sets selections from it.
  Identified();
}

// An error answer is kErrorAnswer followed by the error number; a good answer is the command code
// with kAnswerBit set, extended by some handlers.
std::vector<std::uint8_t> DeviceLogic::Error(std::uint8_t number) const {
  return {kErrorAnswer, number};
}
std::vector<std::uint8_t> DeviceLogic::Good(std::uint8_t code) const {
  return {static_cast<std::uint8_t>(code | kAnswerBit)};
}

// Resets every channel's selection to the record's start and stop and drops any store-to-RAM
// state; run at construction and by both identify commands.
void DeviceLogic::Identified() {
  for (unsigned c = 0; c < kMaxChannels; ++c)
    selection_[c] = {description_.channel[c].start, description_.channel[c].stop};
  storeArmed_ = false;
  storeGranted_ = 0;
  storedScans_.clear();
}

// The device sums the scans itself only when more than one scan is asked, the firmware field
// matches, the saturation level is 1 and there are at most two channels; otherwise Scan leaves
// lastSums_ empty and Measure answers plain values.
bool DeviceLogic::DeviceAveraging(std::uint16_t count) const {
  return count > 1 && std::memcmp(record_.data(), kAveragingFirmware, kFirmwareSize) == 0 &&
         saturationLevel_ == kSaturationLevelAveraging &&
         description_.channels <= kAveragingMaxChannels;
}

// Seed 0 means no noise and draws nothing. Otherwise each call advances the state once, maps the
// top 53 bits into [0, 1) and scales into [-amplitude, amplitude), so the values depend on how
// many draws came before.
double DeviceLogic::Noise() {
  if (options_.light.noiseSeed == 0) return 0.0;
  // splitmix64
  std::uint64_t z = (noiseState_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  const double unit = static_cast<double>(z >> 11) * 0x1.0p-53;
  return options_.light.noiseAmplitude * (2.0 * unit - 1.0);
}

std::vector<std::uint16_t> DeviceLogic::ScanChannel(unsigned channel, std::uint32_t ms) {
  const auto [start, stop] = selection_[channel];
  // A closed shutter leaves the detector its dark readings.
  const bool shut = options_.shutterOutput && outputs_[*options_.shutterOutput] == 0;
  LightModel closed;
  if (shut) {
    closed = options_.light;
    closed.transmission = 0.0;
  }
  const LightModel& light = shut ? closed : options_.light;
  std::vector<std::uint16_t> values = ExpectedScan(light, description_, channel, start, stop, ms);
  // With noise on, each value is recomputed from the reading plus one Noise draw; stuck pixels are
  // skipped, so they keep their fixed counts and take no draw.
  if (light.noiseSeed != 0) {
    const ChannelLayout layout =
        ChannelValues(description_.detector, description_.pixels, start, stop);
    for (std::uint32_t p = 0; p < values.size(); ++p) {
      const std::optional<unsigned> pixel =
          p < layout.lead ? std::nullopt : std::optional<unsigned>(start + (p - layout.lead));
      if (pixel && options_.light.stuck.count({channel, *pixel})) continue;
      values[p] =
          CountsOf(ReadingOf(light, description_.detector, channel, p, pixel, ms) + Noise());
    }
  }
  return values;
}

// Clears every channel's results first, so channels past description_.channels answer empty. When
// averaging, the scan already taken counts as the first of `count`: with count 3, ScanChannel runs
// three times per channel and each sum adds three scans.
void DeviceLogic::Scan(std::uint16_t ms, std::uint16_t count) {
  const unsigned channels = std::min<unsigned>(description_.channels, kMaxChannels);
  averaged_ = DeviceAveraging(count);
  for (unsigned c = 0; c < kMaxChannels; ++c) {
    lastScan_[c].clear();
    lastSums_[c].clear();
  }
  for (unsigned c = 0; c < channels; ++c) {
    lastScan_[c] = ScanChannel(c, ms);
    if (!averaged_) continue;
    std::vector<std::int32_t>& sums = lastSums_[c];
    sums.assign(lastScan_[c].size(), 0);
    for (std::uint16_t k = 0; k < count; ++k) {
      const std::vector<std::uint16_t> scan = k == 0 ? lastScan_[c] : ScanChannel(c, ms);
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += scan[i];
    }
  }
  // scans_ counts every Scan. With markScans the first real value (after the lead on an Ilx
  // detector) becomes the scan number, capped below full scale, so answers of different scans
  // differ; the sums take the uncapped number.
  ++scans_;
  if (!options_.markScans) return;
  const std::size_t first = IsIlx(description_.detector) ? kLeadingDark : 0;
  for (unsigned c = 0; c < channels; ++c) {
    if (lastScan_[c].size() > first)
      lastScan_[c][first] =
          static_cast<std::uint16_t>(std::min<std::uint32_t>(scans_, kFullScale - 1));
    if (lastSums_[c].size() > first) lastSums_[c][first] = static_cast<std::int32_t>(scans_);
  }
}

// Answer layout: kDataAnswer, the channel, kFirstHeaderWord, the label (0 for a live scan, the
// index for a stored one), then every count as a little-endian u16.
std::vector<std::uint8_t> DeviceLogic::DataAnswer(unsigned channel, std::uint16_t label,
                                                  std::span<const std::uint16_t> counts) const {
  std::vector<std::uint8_t> out{kDataAnswer, static_cast<std::uint8_t>(channel)};
  out.reserve(kDataHeader + 2 * counts.size());
  PutU16(out, kFirstHeaderWord);
  PutU16(out, label);
  for (std::uint16_t v : counts) PutU16(out, v);
  return out;
}

// Same header as DataAnswer with label 0, then every sum as a little-endian 32-bit word.
std::vector<std::uint8_t> DeviceLogic::SumsAnswer(unsigned channel,
                                                  std::span<const std::int32_t> sums) const {
  std::vector<std::uint8_t> out{kDataAnswer, static_cast<std::uint8_t>(channel)};
  out.reserve(kDataHeader + 4 * sums.size());
  PutU16(out, kFirstHeaderWord);
  PutU16(out, 0);
  for (std::int32_t v : sums) PutU32(out, static_cast<std::uint32_t>(v));
  return out;
}

// ---- the commands -------------------------------------------------------

namespace {

// One message step with no pause and no replug time.
void Respond(Reply& reply, std::vector<std::uint8_t> bytes) {
  reply.steps.push_back(Emission{Emission::Kind::kMessage, 0, std::move(bytes), 0});
}

}  // namespace

// Table of code, exact payload length and handler, searched linearly; nullptr for a code not in
// it, which Handle answers as unknown.
const DeviceLogic::CommandRow* DeviceLogic::FindCommand(std::uint8_t code) {
  using D = DeviceLogic;
  static constexpr auto kCommands = std::to_array<CommandRow>({
      {kIdentifyAlternative, kNoPayload, &D::IdentifyAlternative},
      {kWriteRecord, kRecordPayload, &D::WriteRecord},
      {kMeasure, kMeasurePayload, &D::Measure},
      {kChannelData, kBytePayload, &D::SendChannelData},
      {kReadInputs, kNoPayload, &D::ReadInputs},
      {kSetOutput, kOutputPayload, &D::SetOutput},
      {kPixelRange, kPixelRangePayload, &D::SetPixelRange},
      {kExternalTrigger, kBytePayload, &D::SetExternalTrigger},
      {kFixedStrobe, kBytePayload, &D::SetFixedStrobe},
      {kStrobeControl, kWordPayload, &D::SetStrobeControl},
      {kIntegrationDelay, kWordPayload, &D::SetIntegrationDelay},
      {kStoreToRam, kWordPayload, &D::ArmStoreToRam},
      {kFurtherData, kFurtherDataPayload, &D::SendFurtherData},
      {kIdentify, kNoPayload, &D::Identify},
      {kSaturationLevel, kBytePayload, &D::SetSaturationLevel},
  });
  const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                               [code](const CommandRow& row) { return row.code == code; });
  return it == kCommands.end() ? nullptr : &*it;
}

// An empty command yields an empty reply, so nothing is sent. Handle checks the payload length
// against the table before calling a handler, which lets handlers index payload bytes directly: a
// kMeasure with three payload bytes gets Error(kErrorParameter).
Reply DeviceLogic::Handle(std::span<const std::uint8_t> command) {
  Reply reply;
  if (command.empty()) return reply;
  const std::uint8_t code = command[0];
  const std::span<const std::uint8_t> payload = command.subspan(1);
  const CommandRow* row = FindCommand(code);
  if (row == nullptr) {
    UnknownCommand(code, payload, reply);
  } else if (payload.size() != row->payloadLength) {
    Respond(reply, Error(kErrorParameter));
  } else {
    (this->*row->handle)(code, payload, reply);
  }
  return reply;
}

// The record's channel byte can take any value after WriteRecord; clamping keeps every index below
// kMaxChannels.
unsigned DeviceLogic::Channels() const {
  return std::min<unsigned>(description_.channels, kMaxChannels);
}

// The channel a scan's answer carries: the lowest with real pixels, else the
// lowest that delivers values.
std::optional<unsigned> DeviceLogic::CarriedChannel(unsigned channels) const {
  // First pass: the lowest channel whose selection includes real pixels. Second pass: the lowest
  // channel whose last scan has any values, e.g. an Ilx channel selecting only tail pixels still
  // delivers its leading dark values.
  for (unsigned c = 0; c < channels; ++c) {
    const auto [start, stop] = selection_[c];
    if (ChannelValues(description_.detector, description_.pixels, start, stop).realPixels) return c;
  }
  for (unsigned c = 0; c < channels; ++c)
    if (!lastScan_[c].empty()) return c;
  return std::nullopt;
}

void DeviceLogic::Identify(std::uint8_t code, std::span<const std::uint8_t> payload, Reply& reply) {
  // With olderFirmware kIdentify gets no reply at all; only the alternative identify answers.
  if (options_.olderFirmware) return;  // silence
  IdentifyAlternative(code, payload, reply);
}

// Both identifications: the record after the answer code.
void DeviceLogic::IdentifyAlternative(std::uint8_t code, std::span<const std::uint8_t>,
                                      Reply& reply) {
  // Identifying resets selections and store state before the record is sent.
  Identified();
  std::vector<std::uint8_t> out = Good(code);
  out.insert(out.end(), record_.begin(), record_.end());
  Respond(reply, std::move(out));
}

// Handle has already checked the length is text plus record. The description is decoded again and
// selections reset to the new start and stop; unlike Identified, store-to-RAM state is kept.
void DeviceLogic::WriteRecord(std::uint8_t code, std::span<const std::uint8_t> p, Reply& reply) {
  std::copy_n(p.begin(), kTextSize, text_.begin());
  std::copy_n(p.begin() + kTextSize, kRecordSize, record_.begin());
  description_ = DecodeRecord(record_);
  for (unsigned c = 0; c < kMaxChannels; ++c)
    selection_[c] = {description_.channel[c].start, description_.channel[c].stop};
  Respond(reply, Good(code));
}

void DeviceLogic::Measure(std::uint8_t, std::span<const std::uint8_t> p, Reply& reply) {
  const std::uint16_t ms = LoadU16(&p[0]);
  const std::uint16_t count = LoadU16(&p[2]);
  // Answer waits for a FireTrigger before sending anything when the external trigger is on.
  reply.waitTrigger = trigger_;
  scanned_ = true;
  // Armed store-to-RAM: all granted scans of channel 0 are taken now, each padded with
  // storedExtraValues copies of kBeyondSelection; the first goes out at once with a pause for all
  // of them, e.g. 3 scans of 10 ms pause PacedMs(30). storeArmed_ implies at least one granted
  // scan, so front() has an element.
  if (storeArmed_) {
    storedScans_.clear();
    for (std::uint16_t k = 0; k < storeGranted_; ++k) {
      std::vector<std::uint16_t> scan = ScanChannel(0, ms);
      scan.insert(scan.end(), options_.storedExtraValues, kBeyondSelection);
      storedScans_.push_back(std::move(scan));
    }
    Respond(reply, DataAnswer(0, 0, storedScans_.front()));
    reply.steps.front().pauseMs = PacedMs(std::uint64_t{storeGranted_} * ms);
    return;
  }
  Scan(ms, count);
  const std::optional<unsigned> carried = CarriedChannel(Channels());
  // No channel delivers values: not-now error, sent without waiting for a trigger.
  if (!carried) {
    reply.waitTrigger = false;
    Respond(reply, Error(kErrorNotNow));
    return;
  }
  // Averaged answers carry only the first kSumsPerPart sums (the rest come through kFurtherData),
  // and the pause covers all `count` scans; a plain answer pauses for one scan.
  if (averaged_) {
    const std::vector<std::int32_t>& sums = lastSums_[*carried];
    Respond(reply, SumsAnswer(*carried, std::span(sums).first(
                                            std::min<std::size_t>(sums.size(), kSumsPerPart))));
  } else {
    Respond(reply, DataAnswer(*carried, 0, lastScan_[*carried]));
  }
  reply.steps.front().pauseMs = PacedMs(std::uint64_t{averaged_ ? count : std::uint16_t{1}} * ms);
}

// Before any Measure a single zero-time scan is taken so there are values to send; afterwards the
// answer repeats the last scan's values until the next Measure.
void DeviceLogic::SendChannelData(std::uint8_t, std::span<const std::uint8_t> p, Reply& reply) {
  const unsigned c = p[0];
  if (c >= Channels()) {
    Respond(reply, Error(kErrorParameter));
    return;
  }
  if (!scanned_) {
    Scan(0, 1);
    scanned_ = true;
  }
  Respond(reply, DataAnswer(c, 0, lastScan_[c]));
}

void DeviceLogic::ReadInputs(std::uint8_t code, std::span<const std::uint8_t>, Reply& reply) {
  Respond(reply, {static_cast<std::uint8_t>(code | kAnswerBit), inputs_});
}

void DeviceLogic::SetOutput(std::uint8_t code, std::span<const std::uint8_t> p, Reply& reply) {
  // The port byte indexes the outputs directly; setting the shutter port to 0 darkens later scans.
  outputs_[p[0]] = p[1];
  Respond(reply, Good(code));
}

void DeviceLogic::SetPixelRange(std::uint8_t code, std::span<const std::uint8_t> p, Reply& reply) {
  const unsigned c = p[0];
  const std::uint16_t first = LoadU16(&p[1]);
  const std::uint16_t last = LoadU16(&p[3]);
  // Both ends must lie below the pixel count, but first above last is accepted, and that channel
  // then delivers no values.
  if (c >= Channels() || first >= description_.pixels || last >= description_.pixels) {
    Respond(reply, Error(kErrorParameter));
    return;
  }
  selection_[c] = {first, last};
  Respond(reply, Good(code));
}

void DeviceLogic::SetExternalTrigger(std::uint8_t code, std::span<const std::uint8_t> p,
                                     Reply& reply) {
  // The trigger flag decides whether the next Measure waits for FireTrigger.
  trigger_ = p[0] != 0;
  Respond(reply, Good(code));
}

void DeviceLogic::SetFixedStrobe(std::uint8_t code, std::span<const std::uint8_t> p, Reply& reply) {
  fixedStrobe_ = p[0] != 0;
  Respond(reply, Good(code));
}

void DeviceLogic::SetStrobeControl(std::uint8_t code, std::span<const std::uint8_t> p,
                                   Reply& reply) {
  strobeControl_ = LoadU16(&p[0]);
  Respond(reply, Good(code));
}

void DeviceLogic::SetIntegrationDelay(std::uint8_t code, std::span<const std::uint8_t> p,
                                      Reply& reply) {
  integrationDelay_ = LoadU16(&p[0]);
  Respond(reply, Good(code));
}

void DeviceLogic::SetSaturationLevel(std::uint8_t code, std::span<const std::uint8_t> p,
                                     Reply& reply) {
  // Level 1 is one of the conditions for device averaging.
  saturationLevel_ = p[0];
  Respond(reply, Good(code));
}

// Grants min(asked, storeCapacity); a grant of 0 disarms. The answer adds the granted count and
// the values per scan (channel 0's layout plus the extra values), both u16: asked 10 with capacity
// 4 answers 4.
void DeviceLogic::ArmStoreToRam(std::uint8_t code, std::span<const std::uint8_t> p, Reply& reply) {
  const std::uint16_t asked = LoadU16(&p[0]);
  storeGranted_ = std::min(asked, options_.storeCapacity);
  storeArmed_ = storeGranted_ > 0;
  storedScans_.clear();
  const auto [start, stop] = selection_[0];
  const std::uint32_t perScan =
      ChannelValues(description_.detector, description_.pixels, start, stop).values +
      options_.storedExtraValues;
  std::vector<std::uint8_t> out = Good(code);
  PutU16(out, storeGranted_);
  PutU16(out, static_cast<std::uint16_t>(perScan));
  Respond(reply, std::move(out));
}

// A stored scan while store-to-RAM holds scans, a part of the sums after a
// device-averaged scan; nothing otherwise.
void DeviceLogic::SendFurtherData(std::uint8_t, std::span<const std::uint8_t> p, Reply& reply) {
  // The stored path needs channel 0 and k below the number of stored scans, and labels its answer
  // with k. Without stored scans or averaging it is a not-now error.
  const unsigned c = p[0];
  const std::uint16_t k = LoadU16(&p[1]);
  if (storeArmed_ && !storedScans_.empty()) {
    if (c != 0 || k >= storedScans_.size()) {
      Respond(reply, Error(kErrorParameter));
      return;
    }
    Respond(reply, DataAnswer(0, k, storedScans_[k]));
    return;
  }
  if (!averaged_) {
    Respond(reply, Error(kErrorNotNow));
    return;
  }
  if (c >= Channels() || k > kAveragedPartEnd) {
    Respond(reply, Error(kErrorParameter));
    return;
  }
  const std::span<const std::int32_t> sums(lastSums_[c]);
  const std::size_t firstPart = std::min<std::size_t>(sums.size(), kSumsPerPart);
  // Part 0 sends sums up to kSumsPerPart, part 1 everything after, part 2 an answer without sums
  // followed by partEndBytes zero bytes; with fewer sums than a part, part 1 is empty.
  if (k == kAveragedPartFirst) {
    Respond(reply, SumsAnswer(c, sums.first(firstPart)));
  } else if (k == kAveragedPartRest) {
    Respond(reply, SumsAnswer(c, sums.subspan(firstPart)));
  } else {
    std::vector<std::uint8_t> out = SumsAnswer(c, {});
    out.insert(out.end(), options_.partEndBytes, 0);
    Respond(reply, std::move(out));
  }
}

// Every code outside the command table gets the unknown-command error.
void DeviceLogic::UnknownCommand(std::uint8_t, std::span<const std::uint8_t>, Reply& reply) {
  Respond(reply, Error(kErrorUnknownCommand));
}

// ---- the device with its transports ---------------------------------------

namespace {

// The serial frame of one message: DLE STX seq flag len(2) payload DLE ETX,
// every 0x10 from seq to the end of the payload doubled.
std::vector<std::uint8_t> EncodeFrame(std::uint8_t sequence,
                                      std::span<const std::uint8_t> payload) {
  // Worst case every byte is doubled, so twice the payload plus a dozen covers the frame. Example:
  // sequence 0 with payload {0x10} gives 10 02 00 00 01 00 10 10 10 03.
  std::vector<std::uint8_t> frame{kDle, kStx};
  frame.reserve(2 * payload.size() + 12);
  auto put = [&frame](std::uint8_t b) {
    frame.push_back(b);
    if (b == kDle) frame.push_back(kDle);
  };
  put(sequence);
  put(kSendFlag);
  // Only the low 16 bits of the length fit; Emit keeps every frame's payload within
  // kMaxFramePayload.
  put(static_cast<std::uint8_t>(payload.size()));
  put(static_cast<std::uint8_t>(payload.size() >> 8));
  for (std::uint8_t b : payload) put(b);
  frame.push_back(kDle);
  frame.push_back(kEtx);
  return frame;
}

}  // namespace

// The model's reader of the serial frames that reach it.
struct Hx110Model::FrameReader {
  // inFrame: between DLE STX and DLE ETX; escaped: the last byte was an unpaired DLE.
  bool inFrame = false;
  bool escaped = false;
  std::vector<std::uint8_t> body;

  // Feeds one byte; true when a frame with a payload is complete (payload()).
  bool Feed(std::uint8_t b) {
    // Outside a frame only DLE STX counts; DLE DLE stays escaped, so DLE DLE STX still opens a
    // frame, and all other bytes are ignored.
    if (!inFrame) {
      if (escaped) {
        escaped = false;
        if (b == kStx) {
          inFrame = true;
          body.clear();
        } else if (b == kDle) {
          escaped = true;
        }
      } else if (b == kDle) {
        escaped = true;
      }
      return false;
    }
    if (escaped) {
      escaped = false;
      // Inside a frame DLE DLE is a data 0x10, DLE STX restarts the body, and DLE with any other
      // byte abandons the frame.
      if (b == kDle) {
        body.push_back(kDle);
      } else if (b == kEtx) {
        inFrame = false;
        // True only when a payload byte follows the four header fields; the sequence, flag and
        // length fields are not checked against the body.
        return body.size() > kFrameFields;
      } else if (b == kStx) {
        body.clear();
      } else {
        inFrame = false;  // damaged frame: wait for the next DLE STX
      }
    } else if (b == kDle) {
      escaped = true;
    } else {
      body.push_back(b);
    }
    // A body past the maximum abandons the frame; its bytes are ignored until the next DLE STX.
    if (body.size() > kMaxFrameBody) inFrame = false;
    return false;
  }
  // The body without its four header fields.
  std::vector<std::uint8_t> Payload() const { return {body.begin() + kFrameFields, body.end()}; }
};

Hx110Model::Hx110Model(ModelOptions options)
    : logic_(options), highSpeed_(options.highSpeed), reader_(std::make_unique<FrameReader>()) {}

// stopping_ is set and waiters woken first, so a job blocked in WaitTrigger or Pause returns;
// otherwise worker_.Stop would wait on it forever. The pty and USB are closed before the worker
// stops, so no new command is delivered.
Hx110Model::~Hx110Model() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  pty_.Close();
  UnplugUsb();
  worker_.Stop();
}

std::string Hx110Model::ServePty(std::string link) {
  // Closing first and bumping the link generation ends pauses of answers still going to the old
  // peer; the reader is reset so a partial frame of the old peer cannot join the new one's bytes.
  pty_.Close();
  LinkLost();
  *reader_ = FrameReader{};
  return pty_.Open([this](std::span<const std::uint8_t> bytes) { OnPtyBytes(bytes); },
                   std::move(link));
}

void Hx110Model::ClosePty() {
  pty_.Close();
  LinkLost();
}

// Answer takes a snapshot of the generation; Pause ends early and the rest of the answer is
// dropped once the generation differs.
void Hx110Model::LinkLost() {
  {
    std::lock_guard lock(mutex_);
    ++linkGeneration_;
  }
  changed_.notify_all();
}

// True when the whole pause passed; false when the model stops or the link changed meanwhile, and
// Answer then sends nothing more.
bool Hx110Model::Pause(std::uint32_t ms, std::uint64_t link) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return stopping_ || linkGeneration_ != link; });
}

// A zero id means the HX110's own id. An existing plug is unplugged and replaced; the new plug's
// sink copies each OUT transfer into Deliver. On a failed Plug the new plug is dropped and the
// remembered place is left as before.
bool Hx110Model::PlugUsb(std::uint8_t bus, std::vector<std::uint8_t> ports,
                         platform::usb::DeviceId id) {
  if (id == platform::usb::DeviceId{}) id = platform::usb::kHx110Id;
  std::lock_guard lock(usbMutex_);
  if (usb_) {
    usb_->Unplug();
    LinkLost();
  }
  usb_ = std::make_unique<device_frame::UsbPlug>(
      id, highSpeed_, [this](std::span<const std::uint8_t> bytes) {
        Deliver(Via::kUsb, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      });
  if (!usb_->Plug(bus, ports)) {
    usb_.reset();
    return false;
  }
  usbPath_ = platform::usb::PathOf(bus, ports);
  usbBus_ = bus;
  usbPorts_ = std::move(ports);
  usbId_ = id;
  return true;
}

// The place is copied under the lock and PlugUsb is called after releasing it, as PlugUsb takes
// usbMutex_ itself. False until a first successful plug.
bool Hx110Model::ReplugUsb() {
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;
  platform::usb::DeviceId id{};
  {
    std::lock_guard lock(usbMutex_);
    if (usbPorts_.empty()) return false;
    bus = usbBus_;
    ports = usbPorts_;
    id = usbId_;
  }
  return PlugUsb(bus, std::move(ports), id);
}

// The plug object and its place stay, so UsbPlugged turns false and ReplugUsb can plug it again.
void Hx110Model::UnplugUsb() {
  std::lock_guard lock(usbMutex_);
  if (usb_) usb_->Unplug();
  LinkLost();
}

bool Hx110Model::UsbPlugged() const {
  std::lock_guard lock(usbMutex_);
  return usb_ && usb_->Plugged();
}

std::string Hx110Model::UsbPath() const {
  std::lock_guard lock(usbMutex_);
  return usbPath_;
}

// Runs on the pty reader thread; every complete frame's payload becomes one command.
void Hx110Model::OnPtyBytes(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes)
    if (reader_->Feed(b)) Deliver(Via::kPty, reader_->Payload());
}

// Until then Deliver drops commands and Emit drops output, each counted in lostOnLine_.
void Hx110Model::Silence(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  silentUntil_ = platform::MonotonicMs() + ms;
}

bool Hx110Model::Silent() const {
  std::lock_guard lock(mutex_);
  return platform::MonotonicMs() < silentUntil_;
}

std::uint64_t Hx110Model::LostOnLine() const {
  std::lock_guard lock(mutex_);
  return lostOnLine_;
}

// While silent, counts one lost output and tells Emit to skip it.
bool Hx110Model::LoseOnLine() {
  std::lock_guard lock(mutex_);
  if (platform::MonotonicMs() >= silentUntil_) return false;
  ++lostOnLine_;
  return true;
}

// Empty messages are dropped. A logged command wakes WaitForCommands; the answer runs on the
// worker so delays, trigger waits and faults never hold the pty reader or the host's transfer
// thread.
void Hx110Model::Deliver(Via via, std::vector<std::uint8_t> message) {
  if (message.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (platform::MonotonicMs() < silentUntil_) {
      ++lostOnLine_;  // lost on the dead line
      return;
    }
    log_.Add(LoggedCommand{message[0], message});
  }
  changed_.notify_all();
  worker_.Post([this, via, command = std::move(message)] { Answer(via, command); });
}

// Runs on the worker. Handle runs under mutex_ together with the link snapshot; the fault keyed by
// the command's code is taken and applied outside the lock. Deliver never posts an empty command,
// so command[0] exists.
void Hx110Model::Answer(Via via, const std::vector<std::uint8_t>& command) {
  Reply reply;
  std::uint64_t link = 0;
  {
    std::lock_guard lock(mutex_);
    reply = logic_.Handle(command);
    link = linkGeneration_;
  }
  if (std::optional<device_frame::Fault> fault = faults_.Take(command[0]))
    reply = ApplyFault(std::move(reply), *fault, command);
  if (reply.waitTrigger && !WaitTrigger()) return;
  for (const Emission& step : reply.steps) {
    // Each step pauses first; a stop or link change during a pause drops that step and all after
    // it.
    if (step.pauseMs > 0 && !Pause(step.pauseMs, link)) return;
    Emit(via, step);
  }
}

Reply Hx110Model::ApplyFault(Reply reply, const device_frame::Fault& fault,
                             const std::vector<std::uint8_t>& command) const {
  using device_frame::FaultKind;
  using Kind = Emission::Kind;
  std::vector<Emission>& steps = reply.steps;
  // Most kinds change only the first step's message; with no steps they change nothing, except
  // kErrorCode, kLoneByte, kUnplug, kPtyClose and kCustom, which build steps.
  std::vector<std::uint8_t>* message = steps.empty() ? nullptr : &steps.front().bytes;
  switch (fault.kind) {
    case FaultKind::kDelay:
      if (!steps.empty()) steps.front().pauseMs += fault.delayMs;
      break;
    case FaultKind::kNoAnswer:
      steps.clear();
      reply.waitTrigger = false;
      break;
    case FaultKind::kErrorCode:
      // Replaces the answer with a single error message; the trigger wait set by Measure is kept.
      steps = {
          Emission{Kind::kMessage, 0, {kErrorAnswer, static_cast<std::uint8_t>(fault.value)}, 0}};
      break;
    case FaultKind::kWrongId:
      if (message) {
        // A negative value picks kDefaultWrongCode, or kOtherWrongCode when the answer already
        // carries it.
        const std::uint8_t wrong =
            (*message)[0] == kDefaultWrongCode ? kOtherWrongCode : kDefaultWrongCode;
        (*message)[0] = fault.value >= 0 ? static_cast<std::uint8_t>(fault.value) : wrong;
      }
      break;
    case FaultKind::kWrongSequence:
      // Only data answers change, in their second byte; a negative value adds 1, so channel 0
      // becomes 1.
      if (message && message->size() > 1 && (*message)[0] == kDataAnswer)
        (*message)[1] = fault.value >= 0 ? static_cast<std::uint8_t>(fault.value)
                                         : static_cast<std::uint8_t>((*message)[1] + 1);
      break;
    case FaultKind::kCorrupt:
      if (message && !message->empty()) {
        // Flips every bit of one byte, the last by default; an index past the message leaves it
        // unchanged.
        const std::size_t at =
            fault.value >= 0 ? static_cast<std::size_t>(fault.value) : message->size() - 1;
        if (at < message->size()) (*message)[at] ^= 0xFF;
      }
      break;
    case FaultKind::kShort:
      if (message && !message->empty()) {
        // A negative value drops the last byte: a 5-byte message keeps 4; a value past the size
        // keeps all.
        const std::size_t keep =
            fault.value >= 0 ? static_cast<std::size_t>(fault.value) : message->size() - 1;
        message->resize(std::min(keep, message->size()));
      }
      break;
    case FaultKind::kSplit:
      if (message && message->size() > 1) {
        // Splits into pieces of `piece` bytes, not only two: 10 bytes with value 3 give 3, 3, 3
        // and 1; by default half rounded up, 7 bytes giving 4 and 3. The first piece keeps the
        // original pause, later ones wait delayMs.
        const std::size_t piece =
            fault.value > 0 ? static_cast<std::size_t>(fault.value) : (message->size() + 1) / 2;
        const Emission first = steps.front();
        std::vector<Emission> pieces;
        for (std::size_t at = 0; at < first.bytes.size(); at += piece) {
          const std::size_t n = std::min(piece, first.bytes.size() - at);
          pieces.push_back(Emission{Kind::kMessage,
                                    at == 0 ? first.pauseMs : fault.delayMs,
                                    {first.bytes.begin() + at, first.bytes.begin() + at + n},
                                    0});
        }
        steps.erase(steps.begin());
        steps.insert(steps.begin(), pieces.begin(), pieces.end());
      }
      break;
    case FaultKind::kLoneByte: {
      const std::uint8_t byte =
          fault.value >= 0 ? static_cast<std::uint8_t>(fault.value) : kLineFeed;
      std::uint32_t before = 0;
      // The lone byte takes over the first step's pause, and that step then waits
      // kLoneByteSilence; with no steps only the byte is sent.
      if (!steps.empty()) before = std::exchange(steps.front().pauseMs, kLoneByteSilence.Ms());
      steps.insert(steps.begin(), Emission{Kind::kLoneByte, before, {byte}, 0});
      break;
    }
    case FaultKind::kUnplug:
    case FaultKind::kPtyClose:
      // Both kinds become the same unplug step; Emit closes the pty or leaves USB depending on the
      // transport the command came by.
      steps = {Emission{Kind::kUnplug, 0, {}, fault.delayMs}};
      reply.waitTrigger = false;
      break;
    case FaultKind::kCustom:
      // Each returned message becomes a step without pause; no function or no messages means no
      // answer.
      steps.clear();
      if (fault.custom)
        for (std::vector<std::uint8_t>& m : fault.custom(command))
          steps.push_back(Emission{Kind::kMessage, 0, std::move(m), 0});
      break;
    default:  // kinds of the other device generation
      break;
  }
  return reply;
}

void Hx110Model::Emit(Via via, const Emission& step) {
  // While silent every output is dropped and counted.
  if (LoseOnLine()) return;
  switch (step.kind) {
    case Emission::Kind::kMessage:
      if (via == Via::kPty) {
        // A frame's length field holds at most 65535 bytes; a longer answer
        // (only a record with pixel ranges past the detector sizes one) takes
        // several frames.
        std::size_t at = 0;
        // A do-while so an empty message still sends one frame; e.g. 70000 bytes go as frames of
        // 65535 and 4465 bytes, each with its own sequence number.
        do {
          const std::size_t n = std::min(kMaxFramePayload, step.bytes.size() - at);
          pty_.Write(EncodeFrame(sendSequence_++, std::span(step.bytes).subspan(at, n)));
          at += n;
        } while (at < step.bytes.size());
      } else {
        std::lock_guard lock(usbMutex_);
        if (!usb_) return;
        // An empty message is queued as one empty frame; longer ones go in chunks of
        // kMaxInTransfer, each queued as its own frame.
        if (step.bytes.empty()) usb_->QueueIn(step.bytes);
        for (std::size_t at = 0; at < step.bytes.size(); at += kMaxInTransfer) {
          const std::size_t n = std::min(kMaxInTransfer, step.bytes.size() - at);
          usb_->QueueIn(std::span(step.bytes).subspan(at, n));
        }
      }
      break;
    case Emission::Kind::kLoneByte:
      if (via == Via::kPty) {
        // The lone byte is written raw, without any framing.
        pty_.Write(step.bytes);
      } else {
        std::lock_guard lock(usbMutex_);
        if (usb_) usb_->QueueIn(step.bytes);
      }
      break;
    case Emission::Kind::kUnplug:
      if (via == Via::kPty) {
        pty_.Close();
        LinkLost();
      } else {
        {
          std::lock_guard lock(usbMutex_);
          if (usb_) usb_->Unplug();
        }
        LinkLost();
        // The replug waits replugMs on the worker; a Stop during the wait skips it.
        if (step.replugMs > 0 && worker_.SleepFor(step.replugMs)) {
          std::lock_guard lock(usbMutex_);
          if (usb_) usb_->Replug();
        }
      }
      break;
  }
}

// Each trigger fired is banked and consumed by one waiting answer, so a FireTrigger before the
// Measure still releases it; false when the model stops.
bool Hx110Model::WaitTrigger() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stopping_ || triggers_ > 0; });
  if (stopping_) return false;
  --triggers_;
  return true;
}

void Hx110Model::FireTrigger() {
  {
    std::lock_guard lock(mutex_);
    ++triggers_;
  }
  changed_.notify_all();
}

void Hx110Model::SetInputs(std::uint8_t inputs) {
  std::lock_guard lock(mutex_);
  logic_.SetInputs(inputs);
}

std::uint8_t Hx110Model::Output(std::uint8_t port) const {
  std::lock_guard lock(mutex_);
  return logic_.Output(port);
}

// Keeps every other part of the light model and changes transmission only.
void Hx110Model::SetTransmission(double fraction) {
  std::lock_guard lock(mutex_);
  LightModel light = logic_.Light();
  light.transmission = fraction;
  logic_.SetLight(std::move(light));
}

void Hx110Model::SetLight(LightModel light) {
  std::lock_guard lock(mutex_);
  logic_.SetLight(std::move(light));
}

// Only the kept entries; WaitForCommands counts Total, every command since the last ClearLog, so
// it works past the log's capacity.
std::vector<LoggedCommand> Hx110Model::Log() const {
  std::lock_guard lock(mutex_);
  return log_.Entries();
}

void Hx110Model::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.Clear();
}

bool Hx110Model::WaitForCommands(std::size_t count, std::uint32_t timeoutMs) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return log_.Total() >= count; });
}

// Each getter reads the logic under mutex_, the lock Answer holds while the worker runs Handle.
Record Hx110Model::StoredRecord() const {
  std::lock_guard lock(mutex_);
  return logic_.StoredRecord();
}
std::array<std::uint8_t, kTextSize> Hx110Model::StoredText() const {
  std::lock_guard lock(mutex_);
  return logic_.StoredText();
}
std::pair<std::uint32_t, std::uint32_t> Hx110Model::Selection(unsigned channel) const {
  std::lock_guard lock(mutex_);
  return logic_.Selection(channel);
}
bool Hx110Model::TriggerOn() const {
  std::lock_guard lock(mutex_);
  return logic_.TriggerOn();
}
bool Hx110Model::FixedStrobe() const {
  std::lock_guard lock(mutex_);
  return logic_.FixedStrobe();
}
std::uint16_t Hx110Model::StrobeControl() const {
  std::lock_guard lock(mutex_);
  return logic_.StrobeControl();
}
std::uint16_t Hx110Model::IntegrationDelay() const {
  std::lock_guard lock(mutex_);
  return logic_.IntegrationDelay();
}
std::uint8_t Hx110Model::SaturationLevel() const {
  std::lock_guard lock(mutex_);
  return logic_.SaturationLevel();
}
std::uint16_t Hx110Model::StoreGranted() const {
  std::lock_guard lock(mutex_);
  return logic_.StoreGranted();
}

}  // namespace simulators::hx110
