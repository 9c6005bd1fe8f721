#include "simulators/hx2040/hx2040_model.hpp"

#include "simulators/device_frame/bounded_log.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <random>

namespace simulators::hx2040 {

namespace {

using device_frame::Fault;
using device_frame::FaultKind;
using Message = std::vector<std::uint8_t>;

constexpr std::size_t kHeader = 2;  // id and sequence byte
constexpr std::uint8_t kDeviceFlag = 0;
constexpr std::uint16_t kEndlessScans = 65535;
constexpr std::uint16_t kNoDefect = 0xFFFF;
constexpr std::uint32_t kFullScale = 65535;
constexpr std::uint32_t kFullScaleOldRevision = 65532;
constexpr std::uint8_t kFirstFullScaleRevision = 3;
constexpr std::uint8_t kShutterPort = 3;
constexpr std::uint8_t kShutterOpen = 1;
constexpr int kRevisionShift = 24;
constexpr std::size_t kSdSaveSize = 12;
constexpr std::size_t kSdBytesOffset = 2;
constexpr std::size_t kSdCountOffset = 8;
constexpr std::size_t kPwmSize = 6;
constexpr std::size_t kMaxName = 253;
constexpr double kMicrosPerMs = 1000.0;
constexpr std::uint32_t kMinPeriodMs = 1;

std::uint32_t ExtraPixels(std::uint8_t sensorType) {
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

std::string FixedName(std::span<const std::uint8_t> bytes) {
  std::string name(bytes.begin(), bytes.end());
  const auto zero = name.find('\0');
  if (zero != std::string::npos) name.resize(zero);
  return name;
}

Message Listed(std::uint8_t id, const std::string& name) {
  Message m{id, 0};
  for (std::size_t i = 0; i < wire::kListedNameSize; ++i) {
    m.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
  return m;
}

}  // namespace

struct Hx2040Model::State {
  explicit State(DeviceDescription d)
      : description(std::move(d)),
        config(BuildDeviceConfig(description)),
        secure(wire::kSecureAreaSize, 0),
        resetReason(description.resetReason),
        files(description.files),
        rng(description.light.noiseSeed) {
    for (std::size_t i = 0; i < wire::kSerialLength && i < description.serial.size(); ++i) {
      secure[4 + i] = static_cast<std::uint8_t>(description.serial[i]);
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
    return description.hardwareRevision < kFirstFullScaleRevision ? kFullScaleOldRevision
                                                                  : kFullScale;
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
    const bool open =
        digitalOut.count(kShutterPort) != 0 && digitalOut[kShutterPort] == kShutterOpen;
    const LightModel& light = description.light;
    std::vector<std::uint32_t> samples;
    const std::uint32_t extra = ExtraPixels(SensorType());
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
  bool scanOnItsWay = false;  // made, not yet counted and handed to its link
  std::deque<Message> stored;
  bool stopping = false;

  codec::SerialDeframer serialIn;
  codec::UsbDeframer usbIn;
  std::function<void(std::span<const std::uint8_t>)> usbTap;
  std::function<std::uint32_t(std::uint32_t)> flatLevel;  // flat scans: the level of a time label
  std::mt19937 rng;
};

Hx2040Model::Hx2040Model(DeviceDescription description)
    : state_(std::make_unique<State>(std::move(description))),
      usb_(state_->description.usbId, state_->description.highSpeed,
           [this](std::span<const std::uint8_t> bytes) {
             OnBytes(Link::kUsb, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
           }) {
  streamer_ = std::thread([this] { StreamLoop(); });
}

Hx2040Model::~Hx2040Model() {
  pty_.Close();
  usb_.Unplug();
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  worker_.Stop();
  if (streamer_.joinable()) streamer_.join();
}

// ------------------------------------------------------------------ links

std::string Hx2040Model::ServePty() {
  {
    std::lock_guard lock(state_->mutex);
    state_->serialIn = {};
  }
  return pty_.Open([this](std::span<const std::uint8_t> bytes) {
    OnBytes(Link::kPty, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  });
}

void Hx2040Model::ClosePty() { pty_.Close(); }
std::string Hx2040Model::PtyPath() const { return pty_.SlavePath(); }

bool Hx2040Model::PlugUsb(std::uint8_t bus, std::vector<std::uint8_t> ports) {
  {
    std::lock_guard lock(state_->mutex);
    state_->usbIn = {};
  }
  return usb_.Plug(bus, std::move(ports));
}

void Hx2040Model::UnplugUsb() { usb_.Unplug(); }

bool Hx2040Model::ReplugUsb() {
  {
    std::lock_guard lock(state_->mutex);
    state_->usbIn = {};
  }
  return usb_.Replug();
}

bool Hx2040Model::UsbPlugged() const { return usb_.Plugged(); }

void Hx2040Model::SetUsbFrameTap(std::function<void(std::span<const std::uint8_t>)> tap) {
  std::lock_guard lock(state_->sendMutex);
  state_->usbTap = std::move(tap);
}

void Hx2040Model::OnBytes(Link link, std::vector<std::uint8_t> bytes) {
  worker_.Post([this, link, bytes = std::move(bytes)] {
    std::vector<Command> commands;
    {
      std::lock_guard lock(state_->mutex);
      if (link == Link::kPty) {
        std::vector<codec::SerialDeframer::Frame> frames;
        state_->serialIn.Feed(bytes, frames);
        for (auto& f : frames) {
          if (f.payload.size() < kHeader) continue;
          commands.push_back(
              {f.payload[0], f.payload[1], f.type, {f.payload.begin() + kHeader, f.payload.end()}});
        }
      } else {
        std::vector<codec::UsbDeframer::Frame> frames;
        state_->usbIn.Feed(bytes, frames);
        for (auto& f : frames) {
          if (f.payload.size() < kHeader) continue;
          commands.push_back(
              {f.payload[0], f.payload[1], f.type, {f.payload.begin() + kHeader, f.payload.end()}});
        }
      }
    }
    for (const Command& c : commands) HandleCommand(link, c);
  });
}

void Hx2040Model::SendMessage(Link link, std::uint8_t frameType,
                              std::span<const std::uint8_t> message) {
  std::lock_guard sending(state_->sendMutex);
  if (link == Link::kPty) {
    std::uint8_t frameSequence = 0;
    {
      std::lock_guard lock(state_->mutex);
      frameSequence = state_->frameSequence++;
    }
    pty_.Write(codec::SerialFrame(frameType, frameSequence, kDeviceFlag, message));
    return;
  }
  const auto frame = codec::UsbDeviceFrame(frameType, message);
  if (state_->usbTap) {
    state_->usbTap(frame);
  } else {
    usb_.QueueIn(frame);
  }
}

void Hx2040Model::SendMessages(Link link, std::uint8_t frameType,
                               const std::vector<Message>& messages) {
  for (const Message& m : messages) SendMessage(link, frameType, m);
}

// --------------------------------------------------------------- commands

namespace {

// Applies a fault of the answer kinds to the message; the messages to send.
std::vector<Message> Shape(Message message, const std::optional<Fault>& fault) {
  if (!fault) return {std::move(message)};
  switch (fault->kind) {
    case FaultKind::kNoAnswer:
      return {};
    case FaultKind::kCorrupt: {
      const std::size_t at =
          fault->value >= 0 && static_cast<std::size_t>(fault->value) < message.size()
              ? fault->value
              : message.size() - 1;
      message[at] = static_cast<std::uint8_t>(~message[at]);
      return {std::move(message)};
    }
    case FaultKind::kWrongId:
      message[0] = static_cast<std::uint8_t>(fault->value);
      return {std::move(message)};
    case FaultKind::kWrongSequence:
      message[1] = static_cast<std::uint8_t>(fault->value);
      return {std::move(message)};
    case FaultKind::kShort:
      message.resize(std::min<std::size_t>(message.size(), std::max(fault->value, 0)));
      if (message.empty()) return {};
      return {std::move(message)};
    case FaultKind::kSplit: {
      const std::size_t first = std::min<std::size_t>(message.size(), std::max(fault->value, 1));
      Message rest(message.begin() + static_cast<std::ptrdiff_t>(first), message.end());
      message.resize(first);
      if (rest.empty()) return {std::move(message)};
      return {std::move(message), std::move(rest)};
    }
    default:
      return {std::move(message)};
  }
}

}  // namespace

void Hx2040Model::HandleCommand(Link link, const Command& command) {
  {
    static std::atomic<std::uint64_t> arrivals{0};
    std::lock_guard lock(state_->mutex);
    Command logged = command;
    logged.arrival = ++arrivals;
    state_->log.Add(std::move(logged));
  }
  state_->changed.notify_all();
  std::optional<Fault> fault = faults_.Take(command.code);
  if (fault) {
    switch (fault->kind) {
      case FaultKind::kReset:
        Reset(static_cast<std::uint8_t>(fault->value));
        return;
      case FaultKind::kUnplug:
        UnplugUsb();
        if (fault->delayMs != 0 && worker_.SleepFor(fault->delayMs)) ReplugUsb();
        return;
      case FaultKind::kPtyClose:
        ClosePty();
        return;
      case FaultKind::kCustom:
        if (fault->custom) {
          Message whole{command.code, command.sequence};
          whole.insert(whole.end(), command.payload.begin(), command.payload.end());
          SendMessages(link, wire::kFrameCommand, fault->custom(whole));
        }
        return;
      case FaultKind::kDelay:
        if (!worker_.SleepFor(fault->delayMs)) return;
        break;
      default:
        break;
    }
  }

  State& s = *state_;
  const std::uint8_t code = command.code;
  const std::span<const std::uint8_t> p = command.payload;
  std::function<void()> after;  // runs once the answer is out
  std::unique_lock lock(s.mutex);
  const std::uint8_t sequence = echoSequence.load() ? command.sequence : s.NextSequence();
  auto ok = [&](std::span<const std::uint8_t> payload = {}) {
    Message m(kHeader + payload.size());
    m[0] = static_cast<std::uint8_t>(code + wire::kResponseOffset);
    m[1] = sequence;
    std::copy(payload.begin(), payload.end(), m.begin() + kHeader);
    return m;
  };
  auto error = [&](std::uint8_t deviceCode) {
    return Message{wire::kErrorId, sequence, deviceCode};
  };
  auto name = [&]() -> std::optional<std::string> {
    if (p.empty() || p.size() > kMaxName) return std::nullopt;
    return std::string(p.begin(), p.end());
  };

  if (code == wire::REC_ACK) {
    s.ackPending = false;
    lock.unlock();
    s.changed.notify_all();
    return;
  }

  Message answer;
  if (fault && fault->kind == FaultKind::kErrorCode) {
    answer = error(static_cast<std::uint8_t>(fault->value));
  } else {
    switch (code) {
      case wire::REC_GET_DEVICE_CONFIG:
        answer = ok(s.config);
        break;
      case wire::REC_SET_DEVICE_CONFIG:
        if (p.size() != wire::kDeviceConfigSize) {
          answer = error(wire::kBadArgument);
          break;
        }
        s.config.assign(p.begin(), p.end());
        answer = ok();
        break;
      case wire::REC_GET_SECURE:
        if (p.size() != wire::kGuardWord.size() ||
            !std::equal(wire::kGuardWord.begin(), wire::kGuardWord.end(), p.begin())) {
          answer = error(wire::kBadGuard);
          break;
        }
        answer = ok(s.secure);
        break;
      case wire::REC_SET_SECURE:
        if (p.size() < wire::kGuardWord.size() ||
            !std::equal(wire::kGuardWord.begin(), wire::kGuardWord.end(), p.begin())) {
          answer = error(wire::kBadGuard);
          break;
        }
        if (p.size() != wire::kGuardWord.size() + wire::kSecureAreaSize) {
          answer = error(wire::kBadArgument);
          break;
        }
        s.secure.assign(p.begin() + wire::kGuardWord.size(), p.end());
        answer = ok();
        break;
      case wire::REC_PREPARE_MEAS: {
        if (p.size() != wire::kMeasConfigSize) {
          answer = error(wire::kBadArgument);
          break;
        }
        if (s.running) {
          answer = error(wire::kRunning);
          break;
        }
        const MeasSetup setup = codec::DecodeMeasSetup(p);
        if (setup.stopPixel < setup.startPixel || setup.stopPixel >= s.NrPixels()) {
          answer = error(wire::kBadArgument);
          break;
        }
        s.prepared = setup;
        answer = ok();
        break;
      }
      case wire::REC_START_MEAS: {
        if (p.size() != 2) {
          answer = error(wire::kBadArgument);
          break;
        }
        if (s.running) {
          answer = error(wire::kRunning);
          break;
        }
        if (!s.prepared) {
          answer = error(wire::kBadArgument);
          break;
        }
        const std::uint16_t count = codec::GetU16(p, 0);
        answer = ok();
        after = [this, link, count] { StartRun(link, count); };
        break;
      }
      case wire::REC_GET_ST_RAM_MEAS:
        if (s.stored.empty()) {
          answer = error(wire::kNoData);
          break;
        }
        answer = ok(std::span<const std::uint8_t>(s.stored.front()).subspan(kHeader));
        s.stored.pop_front();
        break;
      case wire::REC_SAVE_SPECTRA_SD: {
        if (p.size() != kSdSaveSize) {
          answer = error(wire::kBadArgument);
          break;
        }
        SdSave save{p[0], p[1], {}, codec::GetU32Le(p, kSdCountOffset)};
        std::copy_n(p.begin() + kSdBytesOffset, save.bytes.size(), save.bytes.begin());
        s.sdSaves.push_back(save);
        answer = ok();
        break;
      }
      case wire::REC_GET_DIG_IN: {
        if (p.size() != 1) {
          answer = error(wire::kBadArgument);
          break;
        }
        const std::uint8_t value[] = {s.digitalIn[p[0]]};
        answer = ok(value);
        break;
      }
      case wire::REC_SET_DIG_OUT:
        if (p.size() != 2) {
          answer = error(wire::kBadArgument);
          break;
        }
        s.digitalOut[p[0]] = p[1];
        answer = ok();
        break;
      case wire::REC_GET_ANALOG_IN: {
        if (p.size() != 1) {
          answer = error(wire::kBadArgument);
          break;
        }
        Message value;
        codec::PutU16(value, s.analogIn[p[0]]);
        answer = ok(value);
        break;
      }
      case wire::REC_SET_ANALOG_OUT:
        if (p.size() != 3) {
          answer = error(wire::kBadArgument);
          break;
        }
        s.analogOut[p[0]] = codec::GetU16(p, 1);
        answer = ok();
        break;
      case wire::REC_STOP_MEAS:
        s.running = false;
        s.ackPending = false;
        ++s.generation;
        answer = ok();
        break;
      case wire::REC_SET_PWM:
        if (p.size() != kPwmSize) {
          answer = error(wire::kBadArgument);
          break;
        }
        s.pwm[p[0]] = Pwm{codec::GetU32(p, 1), p[5]};
        answer = ok();
        break;
      case wire::REC_START_SECOND_SCAN:
        if (p.size() != 4 || !s.prepared) {
          answer = error(wire::kBadArgument);
          break;
        }
        answer = ok();
        after = [this, link, us = codec::GetU32(p, 0)] {
          {
            std::lock_guard relock(state_->mutex);
            state_->secondScanUs = us;
            state_->secondLink = link;
          }
          state_->changed.notify_all();
        };
        break;
      case wire::REC_GET_RESET_REASON: {
        const std::uint8_t value[] = {s.resetReason};
        s.resetReason = 0;
        answer = ok(value);
        break;
      }
      case wire::REC_GET_IDENT: {
        Message ident;
        codec::PutU32(ident, s.description.firmwareWord);
        codec::PutU32(ident, s.description.fpgaWord);
        codec::PutU32(ident, static_cast<std::uint32_t>(s.description.hardwareRevision)
                                 << kRevisionShift);
        ident.insert(ident.end(), s.secure.begin() + 4, s.secure.begin() + 4 + wire::kSerialLength);
        ident.insert(ident.end(), s.config.begin() + codec::kConfigName,
                     s.config.begin() + codec::kConfigName + wire::kNameLength);
        answer = ok(ident);
        break;
      }
      case wire::REC_GET_FILE:
      case wire::REC_GET_FILE_SIZE:
      case wire::REC_DELETE_FILE: {
        const auto wanted = name();
        auto it = std::find_if(s.files.begin(), s.files.end(), [&](const FileEntry& f) {
          return wanted && f.directory == s.currentDirectory && f.name == *wanted;
        });
        if (it == s.files.end()) {
          answer = error(wire::kNotFound);
          break;
        }
        if (code == wire::REC_GET_FILE) {
          answer = ok(it->contents);
        } else if (code == wire::REC_GET_FILE_SIZE) {
          Message size;
          codec::PutU32(size, static_cast<std::uint32_t>(it->contents.size()));
          answer = ok(size);
        } else {
          s.files.erase(it);
          answer = ok();
        }
        break;
      }
      case wire::REC_GET_FIRST_FILE:
      case wire::REC_GET_NEXT_FILE: {
        std::vector<std::string> names;
        for (const FileEntry& f : s.files) {
          if (f.directory == s.currentDirectory) names.push_back(f.name);
        }
        std::size_t next = 0;
        if (code == wire::REC_GET_NEXT_FILE) {
          const auto previous = FixedName(p);
          const auto at = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
            return n.substr(0, wire::kListedNameSize) == previous;
          });
          next =
              at == names.end() ? names.size() : static_cast<std::size_t>(at - names.begin()) + 1;
        }
        if (next >= names.size()) {
          answer = error(wire::kNotFound);
          break;
        }
        answer = Listed(static_cast<std::uint8_t>(code + wire::kResponseOffset), names[next]);
        answer[1] = sequence;
        break;
      }
      case wire::REC_GET_FIRST_DIR:
      case wire::REC_GET_NEXT_DIR: {
        std::size_t next = 0;
        if (code == wire::REC_GET_NEXT_DIR) {
          const auto previous = FixedName(p);
          const auto at = std::find_if(
              s.directories.begin(), s.directories.end(),
              [&](const std::string& n) { return n.substr(0, wire::kListedNameSize) == previous; });
          next = at == s.directories.end()
                     ? s.directories.size()
                     : static_cast<std::size_t>(at - s.directories.begin()) + 1;
        }
        if (next >= s.directories.size()) {
          answer = error(wire::kNotFound);
          break;
        }
        answer =
            Listed(static_cast<std::uint8_t>(code + wire::kResponseOffset), s.directories[next]);
        answer[1] = sequence;
        break;
      }
      case wire::REC_DELETE_DIR: {
        const auto wanted = name();
        const auto at = wanted ? std::find(s.directories.begin(), s.directories.end(), *wanted)
                               : s.directories.end();
        if (at == s.directories.end()) {
          answer = error(wire::kNotFound);
          break;
        }
        std::erase_if(s.files, [&](const FileEntry& f) { return f.directory == *wanted; });
        if (s.currentDirectory == *wanted) s.currentDirectory.clear();
        s.directories.erase(at);
        answer = ok();
        break;
      }
      case wire::REC_SET_DIR: {
        if (p.size() != wire::kDirectorySize) {
          answer = error(wire::kBadArgument);
          break;
        }
        const auto wanted = FixedName(p);
        if (!wanted.empty() &&
            std::find(s.directories.begin(), s.directories.end(), wanted) == s.directories.end()) {
          answer = error(wire::kNotFound);
          break;
        }
        s.currentDirectory = wanted;
        answer = ok();
        break;
      }
      case wire::REC_SET_SYNC_MASTER:
      case wire::REC_SET_TRIGGER_MODE:
      case wire::REC_SET_PRESCAN: {
        if (p.size() != 1) {
          answer = error(wire::kBadArgument);
          break;
        }
        std::uint8_t& flag = code == wire::REC_SET_SYNC_MASTER    ? s.syncMaster
                             : code == wire::REC_SET_TRIGGER_MODE ? s.triggerMode
                                                                  : s.prescan;
        flag = p[0];
        answer = ok();
        break;
      }
      default:
        answer = error(wire::kUnknownCommand);
        break;
    }
  }
  lock.unlock();
  s.changed.notify_all();
  SendMessages(link, wire::kFrameCommand, Shape(std::move(answer), fault));
  if (after) after();
}

// ------------------------------------------------------------------ scans

void Hx2040Model::StartRun(Link link, std::uint32_t count) {
  {
    std::lock_guard lock(state_->mutex);
    State& s = *state_;
    if (!s.prepared) return;
    s.running = true;
    s.storeRun = s.prepared->storeToRam != 0;
    s.endless = !s.storeRun && (count == 0 || count == kEndlessScans);
    s.remaining = s.storeRun ? s.prepared->storeToRam : count;
    s.storeCount = s.remaining;
    s.stored.clear();
    s.runLink = link;
    s.ackPending = false;
    ++s.generation;
  }
  state_->changed.notify_all();
}

void Hx2040Model::StopRun() {
  State& s = *state_;
  s.running = false;
  s.ackPending = false;
  s.secondScanUs.reset();
  ++s.generation;
}

void Hx2040Model::StreamLoop() {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] {
      return s.stopping || s.secondScanUs || (s.running && (!s.ackPending || !waitForAck.load()));
    });
    if (s.stopping) return;
    const std::uint64_t generation = s.generation;
    const bool second = s.secondScanUs.has_value();
    const double integrationMs =
        second ? *s.secondScanUs / kMicrosPerMs
               : static_cast<double>(s.prepared ? s.prepared->integrationMs : 0);
    const std::uint32_t averages =
        s.prepared ? std::max<std::uint32_t>(s.prepared->nrAverages, 1) : 1;
    const int fixed = scanPeriodMs.load();
    const std::uint32_t period =
        fixed >= 0 ? static_cast<std::uint32_t>(fixed)
                   : std::max<std::uint32_t>(kMinPeriodMs,
                                             static_cast<std::uint32_t>(integrationMs * averages));
    // The integration: a stop, reset or new start ends it.
    if (period > 0) {
      s.changed.wait_for(lock, std::chrono::milliseconds(period),
                         [&] { return s.stopping || s.generation != generation; });
    }
    if (s.stopping) return;
    if (s.generation != generation || !s.prepared) continue;
    const MeasSetup setup = *s.prepared;
    Link link = s.runLink;
    Message message;
    if (second) {
      s.secondScanUs.reset();
      link = s.secondLink;
      message = s.ScanMessage(setup, ++s.timeLabel, integrationMs, false);
    } else if (!s.running) {
      continue;
    } else if (s.storeRun) {
      s.stored.push_back(s.ScanMessage(setup, ++s.timeLabel, integrationMs, true));
      if (--s.remaining != 0) continue;
      s.running = false;
      message = {wire::kStoreToRamDoneId, 0};
      codec::PutU32(message, s.storeCount);
    } else {
      message = s.ScanMessage(setup, ++s.timeLabel, integrationMs, false);
      if (!s.endless && --s.remaining == 0) s.running = false;
    }
    s.ackPending = true;
    s.scanOnItsWay = true;
    message[1] = s.NextSequence();
    lock.unlock();

    std::optional<Fault> fault = faults_.Take(kScanKey);
    std::vector<Message> messages;
    bool sent = true;
    if (fault && fault->kind == FaultKind::kErrorReport) {
      Message report{wire::kErrorReportId, message[1]};
      codec::PutU16(report, static_cast<std::uint16_t>(fault->value));
      messages.push_back(std::move(report));
    } else if (fault && fault->kind == FaultKind::kReset) {
      Reset(static_cast<std::uint8_t>(fault->value));
      sent = false;
    } else if (fault && fault->kind == FaultKind::kUnplug) {
      UnplugUsb();
      sent = false;
    } else if (fault && fault->kind == FaultKind::kPtyClose) {
      ClosePty();
      sent = false;
    } else if (fault && fault->kind == FaultKind::kCustom) {
      if (fault->custom) messages = fault->custom(message);
    } else {
      if (fault && fault->kind == FaultKind::kDelay) worker_.SleepFor(fault->delayMs);
      messages = Shape(std::move(message), fault);
    }
    if (messages.empty()) sent = false;

    // A scan is counted before its bytes go out: whoever sees it arrive
    // finds it in ScansSent().
    lock.lock();
    if (!sent) s.ackPending = false;  // nothing reaches the host: nothing to acknowledge
    if (sent && (messages[0][0] == wire::kScanId || messages[0][0] == wire::kScanSumsId))
      ++s.scansSent;
    s.scanOnItsWay = false;
    lock.unlock();
    s.changed.notify_all();
    SendMessages(link, wire::kFrameUnsolicited, messages);
    if (fault && fault->kind == FaultKind::kUnplug && fault->delayMs != 0 &&
        worker_.SleepFor(fault->delayMs)) {
      ReplugUsb();
    }
    lock.lock();
  }
}

void Hx2040Model::SetFlatScans(std::function<std::uint32_t(std::uint32_t timeLabel)> level) {
  std::lock_guard lock(state_->mutex);
  state_->flatLevel = std::move(level);
}

std::vector<std::uint8_t> Hx2040Model::ScanMessage(std::uint32_t timeLabel,
                                                   double integrationMs) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->prepared) return {};
  return state_->ScanMessage(*state_->prepared, timeLabel, integrationMs, false);
}

void Hx2040Model::Reset(std::uint8_t reason) {
  {
    std::lock_guard lock(state_->mutex);
    StopRun();
    state_->prepared.reset();
    state_->stored.clear();
    state_->resetReason = reason;
  }
  state_->changed.notify_all();
}

// ------------------------------------------------------------- accessors

void Hx2040Model::SetDigitalIn(std::uint8_t port, std::uint8_t value) {
  std::lock_guard lock(state_->mutex);
  state_->digitalIn[port] = value;
}

void Hx2040Model::SetTransmission(double fraction) {
  std::lock_guard lock(state_->mutex);
  state_->transmission = fraction;
}

std::size_t Hx2040Model::SetLineLamp(std::vector<double> wavelengthsNm) {
  std::lock_guard lock(state_->mutex);
  state_->lampWavelengths = std::move(wavelengthsNm);
  state_->PlaceLamp();
  return state_->description.light.lampPixels.size();
}

void Hx2040Model::SetTrueCoefficients(const std::array<double, wire::kCoefficients>& coefficients) {
  std::lock_guard lock(state_->mutex);
  state_->trueCoefficients = coefficients;
  state_->PlaceLamp();
}

std::vector<double> Hx2040Model::LampPixels() const {
  std::lock_guard lock(state_->mutex);
  return state_->description.light.lampPixels;
}

void Hx2040Model::SetAnalogIn(std::uint8_t port, std::uint16_t thousandths) {
  std::lock_guard lock(state_->mutex);
  state_->analogIn[port] = thousandths;
}

std::optional<std::uint8_t> Hx2040Model::DigitalOut(std::uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->digitalOut.find(port);
  if (it == state_->digitalOut.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint16_t> Hx2040Model::AnalogOut(std::uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->analogOut.find(port);
  if (it == state_->analogOut.end()) return std::nullopt;
  return it->second;
}

std::optional<Hx2040Model::Pwm> Hx2040Model::PwmOut(std::uint8_t port) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->pwm.find(port);
  if (it == state_->pwm.end()) return std::nullopt;
  return it->second;
}

std::uint8_t Hx2040Model::SyncMaster() const {
  std::lock_guard lock(state_->mutex);
  return state_->syncMaster;
}

std::uint8_t Hx2040Model::TriggerMode() const {
  std::lock_guard lock(state_->mutex);
  return state_->triggerMode;
}

std::uint8_t Hx2040Model::Prescan() const {
  std::lock_guard lock(state_->mutex);
  return state_->prescan;
}

std::vector<std::uint8_t> Hx2040Model::StoredConfig() const {
  std::lock_guard lock(state_->mutex);
  return state_->config;
}

std::vector<std::uint8_t> Hx2040Model::SecureArea() const {
  std::lock_guard lock(state_->mutex);
  return state_->secure;
}

std::optional<MeasSetup> Hx2040Model::Prepared() const {
  std::lock_guard lock(state_->mutex);
  return state_->prepared;
}

bool Hx2040Model::Running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

std::uint32_t Hx2040Model::ScansSent() const {
  std::lock_guard lock(state_->mutex);
  return state_->scansSent;
}

std::vector<FileEntry> Hx2040Model::Files() const {
  std::lock_guard lock(state_->mutex);
  return state_->files;
}

std::vector<std::string> Hx2040Model::Directories() const {
  std::lock_guard lock(state_->mutex);
  return state_->directories;
}

std::string Hx2040Model::CurrentDirectory() const {
  std::lock_guard lock(state_->mutex);
  return state_->currentDirectory;
}

std::vector<Hx2040Model::SdSave> Hx2040Model::SdSaves() const {
  std::lock_guard lock(state_->mutex);
  return state_->sdSaves;
}

std::vector<Hx2040Model::Command> Hx2040Model::Log() const {
  std::lock_guard lock(state_->mutex);
  return state_->log.Entries();
}

void Hx2040Model::ClearLog() {
  std::lock_guard lock(state_->mutex);
  state_->log.Clear();
}

bool Hx2040Model::WaitForCommand(std::uint8_t code, std::uint32_t boundMs) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
    const auto& kept = state_->log.Kept();
    return std::any_of(kept.begin(), kept.end(),
                       [code](const Command& c) { return c.code == code; });
  });
}

bool Hx2040Model::WaitUntilQuiet(std::uint32_t boundMs) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
    return !state_->running && !state_->secondScanUs && !state_->scanOnItsWay;
  });
}

bool Hx2040Model::WaitForScans(std::uint32_t count, std::uint32_t boundMs) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, std::chrono::milliseconds(boundMs),
                                  [&] { return state_->scansSent >= count; });
}

}  // namespace simulators::hx2040
