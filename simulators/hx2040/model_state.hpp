// The state of one Hx2040Model, shared by the model (links, faults, runs)
// and its command handlers (command_handlers.cpp), and the form in which a
// handler receives one command.  Internal to the model's library.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "simulators/device_frame/bounded_log.hpp"
#include "simulators/hx2040/hx2040_model.hpp"

namespace simulators::hx2040 {

namespace detail {

using Message = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeader = 2;  // id and sequence byte
inline constexpr std::uint32_t kFullScale = 65535;
inline constexpr std::uint32_t kFullScaleOldRevision = 65532;
inline constexpr std::uint8_t kFirstFullScaleRevision = 3;
inline constexpr std::uint8_t kShutterPort = 3;
inline constexpr std::uint8_t kShutterOpen = 1;
// Where the serial number sits in the secure area.
inline constexpr std::size_t kSecureSerialOffset = 4;

inline std::uint32_t ExtraPixels(std::uint8_t sensorType) {
  switch (sensorType) {
    case 3:
    case 10:
      return 18;
    case 5:
      return 13;
    case 9:
      return 8;
    default:
      return 0;
  }
}

}  // namespace detail

struct Hx2040Model::State {
  using Message = detail::Message;

  explicit State(DeviceDescription d)
      : description(std::move(d)),
        config(BuildDeviceConfig(description)),
        secure(wire::kSecureAreaSize, 0),
        resetReason(description.resetReason),
        files(description.files),
        rng(description.light.noiseSeed) {
    for (std::size_t i = 0; i < wire::kSerialLength && i < description.serial.size(); ++i) {
      secure[detail::kSecureSerialOffset + i] = static_cast<std::uint8_t>(description.serial[i]);
    }
    for (const std::string& dir : description.directories) AddDirectory(dir);
    for (const FileEntry& f : files) AddDirectory(f.directory);
  }

  void AddDirectory(const std::string& dir) {
    if (!dir.empty() &&
        std::find(directories.begin(), directories.end(), dir) == directories.end()) {
      directories.push_back(dir);
    }
  }

  std::uint8_t NextSequence() { return sequence++; }

  std::uint32_t FullScale() const {
    return description.hardwareRevision < detail::kFirstFullScaleRevision
               ? detail::kFullScaleOldRevision
               : detail::kFullScale;
  }
  std::uint16_t NrPixels() const { return codec::GetU16(config, codec::kConfigNrPixels); }
  std::uint8_t SensorType() const { return config[codec::kConfigSensorType]; }

  bool Defective(std::uint32_t pixel) const {
    const std::uint16_t pixels = NrPixels();
    for (std::size_t i = 0; i < wire::kDefectiveEntries; ++i) {
      const std::uint16_t entry = codec::GetU16(config, codec::kConfigDefective + 2 * i);
      if (entry >= pixels) return false;
      if (entry == pixel) return true;
    }
    return false;
  }

  // One sample, rounded and clipped; caller holds the mutex (noise source).
  std::uint32_t Sample(double exact) {
    const LightModel& light = description.light;
    if (light.noiseSeed != 0 && light.noise > 0) {
      exact += std::uniform_real_distribution<double>(-light.noise, light.noise)(rng);
    }
    const double rounded = std::floor(exact + 0.5);
    if (rounded <= 0) return 0;
    return rounded >= FullScale() ? FullScale() : static_cast<std::uint32_t>(rounded);
  }

  // The light model's sample with the light through an open shutter passed
  // by `transmission` (the dark part stays).
  double Attenuated(const LightModel& light, std::uint32_t pixel, double integrationMs,
                    bool open) const {
    const double dark = ModelSample(light, pixel, integrationMs, false);
    if (!open) return dark;
    return dark + (ModelSample(light, pixel, integrationMs, true) - dark) * transmission;
  }

  // The clipped samples of one scan: extra samples first, then the range.
  std::vector<std::uint32_t> ScanSamples(const MeasSetup& setup, double integrationMs) {
    const bool open = digitalOut.count(detail::kShutterPort) != 0 &&
                      digitalOut[detail::kShutterPort] == detail::kShutterOpen;
    const LightModel& light = description.light;
    std::vector<std::uint32_t> samples;
    const std::uint32_t extra = detail::ExtraPixels(SensorType());
    for (std::uint32_t i = 0; i < extra; ++i)
      samples.push_back(Sample(ModelSample(light, i, integrationMs, false)));
    for (std::uint32_t p = setup.startPixel; p <= setup.stopPixel; ++p) {
      samples.push_back(Defective(p) ? light.stuckValue
                                     : Sample(Attenuated(light, p, integrationMs, open)));
    }
    return samples;
  }

  // The message of one scan: id, sequence 0 (set when sent), time label,
  // samples in the set-up's layout.
  Message ScanMessage(const MeasSetup& setup, std::uint32_t label, double integrationMs,
                      bool forceNarrow) {
    auto samples = ScanSamples(setup, integrationMs);
    if (flatLevel) {
      const std::uint32_t level = std::min(flatLevel(label), FullScale());
      std::fill(samples.begin(), samples.end(), level);
    }
    const bool sums = setup.Sums() && !forceNarrow;
    Message m{sums ? wire::kScanSumsId : wire::kScanId, 0};
    codec::PutU32(m, label);
    if (sums) {
      const std::uint32_t averages =
          std::min<std::uint32_t>(std::max<std::uint32_t>(setup.nrAverages, 1), 0xFFFF);
      codec::PutU16(m, static_cast<std::uint16_t>(averages));
      for (const std::uint32_t s : samples) codec::PutU32(m, s * averages);
    } else {
      for (const std::uint32_t s : samples) codec::PutU16(m, static_cast<std::uint16_t>(s));
    }
    return m;
  }

  DeviceDescription description;
  mutable std::mutex mutex;
  double transmission = 1.0;  // of the light reaching the detector
  // The line lamp: its wavelengths and the relation that places them.
  std::vector<double> lampWavelengths;
  std::optional<std::array<double, wire::kCoefficients>> trueCoefficients;

  // Places the lamp's lines on the sensor; caller holds the mutex.
  void PlaceLamp() {
    std::array<double, wire::kCoefficients> relation{};
    if (trueCoefficients) {
      relation = *trueCoefficients;
    } else {
      for (std::size_t k = 0; k < relation.size(); ++k) relation[k] = description.coefficients[k];
    }
    std::vector<double>& pixels = description.light.lampPixels;
    pixels.clear();
    for (const double w : lampWavelengths) {
      if (const auto p = PixelOfWavelength(relation, w, NrPixels())) pixels.push_back(*p);
    }
  }
  mutable std::condition_variable changed;  // log, scans, run, acknowledgement
  std::mutex sendMutex;                     // one frame at a time, in sequence order

  std::vector<std::uint8_t> config;
  std::vector<std::uint8_t> secure;
  std::optional<MeasSetup> prepared;
  std::map<std::uint8_t, std::uint8_t> digitalIn, digitalOut;
  std::map<std::uint8_t, std::uint16_t> analogIn, analogOut;
  std::map<std::uint8_t, Pwm> pwm;
  std::uint8_t syncMaster = 0, triggerMode = 0, prescan = 0;
  std::uint8_t resetReason = 0;
  std::vector<FileEntry> files;
  std::vector<std::string> directories;
  std::string currentDirectory;
  std::vector<SdSave> sdSaves;
  device_frame::BoundedLog<Command> log;
  std::uint8_t sequence = 0;
  std::uint8_t frameSequence = 0;

  // The run.
  bool running = false;
  bool endless = false;
  bool storeRun = false;
  std::uint32_t remaining = 0;
  std::uint32_t storeCount = 0;
  Link runLink = Link::kPty;
  bool ackPending = false;
  std::uint64_t generation = 0;  // raised by every start, stop and reset
  std::optional<std::uint32_t> secondScanUs;
  Link secondLink = Link::kPty;
  std::uint32_t timeLabel = 0;
  std::uint32_t scansSent = 0;
  bool scanOnItsWay = false;  // made, its last piece not yet handed to its link
  std::deque<Message> stored;
  bool stopping = false;

  codec::SerialDeframer serialIn;
  codec::UsbDeframer usbIn;
  std::function<void(std::span<const std::uint8_t>)> usbTap;
  std::function<std::uint32_t(std::uint32_t)> flatLevel;  // flat scans: the level of a time label
  ScanPieces pieces;                                      // how scans go out
  std::deque<Hx2040Model::PieceFault> pieceFaults;        // for the next scans sent
  std::mt19937 rng;
};

// One command on its way to its answer: what its handler reads, and the
// forms of the answer (id code + 0x80 or the error id, then the sequence
// byte the model chose for it).  The handler runs under the state's mutex.
struct Hx2040Model::Request {
  Hx2040Model& model;
  State& state;
  Link link;
  std::uint8_t code;
  std::span<const std::uint8_t> payload;
  std::uint8_t sequence;
  std::function<void()> after{};  // runs once the answer is out, without the mutex

  detail::Message Ok(std::span<const std::uint8_t> answerPayload = {}) const;
  detail::Message Error(std::uint8_t deviceCode) const;
  // The payload as a file or directory name; none when empty or too long.
  std::optional<std::string> Name() const;
};

// One row of the command table: the command's id and its handler.
struct Hx2040Model::CommandRow {
  std::uint8_t code;
  detail::Message (*handle)(Request&);
  bool answered;  // false: the device sends nothing back
};

}  // namespace simulators::hx2040
