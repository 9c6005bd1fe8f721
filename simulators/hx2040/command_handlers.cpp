// The model's answer to each command: a table of {command id, handler}, one
// handler per command, the unknown command's handler for every other id.
// A handler runs under the state's mutex; it returns the answer and may
// leave an action for after the answer is out (a start, a second scan).
#include <algorithm>
#include <array>

#include "simulators/hx2040/model_state.hpp"

namespace simulators::hx2040 {

namespace {

using detail::kHeader;
using detail::Message;

// Payload lengths here are exact. A handler answers kBadArgument unless the payload length equals
// its constant, so neither a longer nor a shorter payload is ever partly used.
constexpr std::size_t kPortSize = 1;        // REC_GET_DIG_IN, REC_GET_ANALOG_IN
constexpr std::size_t kDigitalOutSize = 2;  // port, value
// The port byte comes first, then a big-endian u16 that codec::GetU16 reads at kAnalogValueOffset.
constexpr std::size_t kAnalogOutSize = 3;   // port, u16 value x 100
constexpr std::size_t kAnalogValueOffset = 1;
constexpr std::size_t kStartMeasSize = 2;   // u16 number of scans
constexpr std::size_t kSecondScanSize = 4;  // u32 microseconds
constexpr std::size_t kFlagSize = 1;        // sync master, trigger mode, prescan
// The port byte is followed by a big-endian u32 in bytes 1 to 4 and a duty byte at offset 5, so 1
// + 4 + 1 = 6.
constexpr std::size_t kPwmSize = 6;         // port, u32 frequency, duty
constexpr std::size_t kPwmFrequencyOffset = 1;
constexpr std::size_t kPwmDutyOffset = 5;
// Bytes 0 and 1 are single fields. save.bytes.size() bytes are copied raw from offset 2. A count
// sits at offset 8.
constexpr std::size_t kSdSaveSize = 12;
constexpr std::size_t kSdBytesOffset = 2;
constexpr std::size_t kSdCountOffset = 8;
// The hardware revision is put in the top byte of the third ident word, so revision 3 becomes
// 0x03000000.
constexpr int kRevisionShift = 24;
// Name() accepts 1 to 253 payload bytes. Anything else gives nullopt, which FindFile and DeleteDir
// treat as a name that is not found.
constexpr std::size_t kMaxName = 253;

// Cuts a fixed-width field at its first zero byte; a field with no zero keeps all its bytes. For
// example {'a','b',0,'x'} gives "ab". SetDir and Walk read their names this way.
std::string FixedName(std::span<const std::uint8_t> bytes) {
  std::string name(bytes.begin(), bytes.end());
  const auto zero = name.find('\0');
  if (zero != std::string::npos) name.resize(zero);
  return name;
}

// Builds the id, a zero placeholder for the sequence, then the name padded with zeros or cut to
// kListedNameSize bytes. Walk later overwrites byte 1, and compares against cut names because the
// host only ever sees this prefix.
Message Listed(std::uint8_t id, const std::string& name) {
  Message m{id, 0};
  for (std::size_t i = 0; i < wire::kListedNameSize; ++i) {
    m.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
  }
  return m;
}

// True only when the payload begins with the guard word. Bytes after it are allowed here, so each
// caller checks the total length itself.
bool GuardedBy(std::span<const std::uint8_t> payload) {
  return payload.size() >= wire::kGuardWord.size() &&
         std::equal(wire::kGuardWord.begin(), wire::kGuardWord.end(), payload.begin());
}

}  // namespace

// The answer id is the command code plus kResponseOffset, narrowed to 8 bits. The sequence and the
// answer payload follow, copied in after the kHeader bytes.
Message Hx2040Model::Request::Ok(std::span<const std::uint8_t> answerPayload) const {
  Message m(kHeader + answerPayload.size());
  m[0] = static_cast<std::uint8_t>(code + wire::kResponseOffset);
  m[1] = sequence;
  std::copy(answerPayload.begin(), answerPayload.end(), m.begin() + kHeader);
  return m;
}

// Every error has the same shape whatever command failed: the error id, the request's sequence and
// one device code byte.
Message Hx2040Model::Request::Error(std::uint8_t deviceCode) const {
  return Message{wire::kErrorId, sequence, deviceCode};
}

// The payload is taken whole as the name, with no cut at a zero byte, unlike FixedName.
std::optional<std::string> Hx2040Model::Request::Name() const {
  if (payload.empty() || payload.size() > kMaxName) return std::nullopt;
  return std::string(payload.begin(), payload.end());
}

// Static handlers that HandleCommand calls with the state mutex held. Each reads and writes
// r.state directly and returns the answer, or sets r.after for work that must follow the answer.
class Hx2040Model::CommandHandlers {
 public:
  // ---- stored records

  static Message GetDeviceConfig(Request& r) { return r.Ok(r.state.config); }

  static Message SetDeviceConfig(Request& r) {
    // The whole stored config is replaced only at full size. Partial writes are refused, which
    // keeps GetIdent's fixed offsets into config in range.
    if (r.payload.size() != wire::kDeviceConfigSize) return r.Error(wire::kBadArgument);
    r.state.config.assign(r.payload.begin(), r.payload.end());
    return r.Ok();
  }

  static Message GetSecure(Request& r) {
    // Reading needs exactly the guard word and nothing more, while SetSecure expects the guard
    // word followed by the new area.
    if (r.payload.size() != wire::kGuardWord.size() || !GuardedBy(r.payload))
      return r.Error(wire::kBadGuard);
    return r.Ok(r.state.secure);
  }

  static Message SetSecure(Request& r) {
    if (!GuardedBy(r.payload)) return r.Error(wire::kBadGuard);
    if (r.payload.size() != wire::kGuardWord.size() + wire::kSecureAreaSize)
      return r.Error(wire::kBadArgument);
    // Only the bytes after the guard word are stored, so the area keeps exactly kSecureAreaSize
    // bytes.
    r.state.secure.assign(r.payload.begin() + wire::kGuardWord.size(), r.payload.end());
    return r.Ok();
  }

  static Message GetIdent(Request& r) {
    const State& s = r.state;
    // The ident is three big-endian words, then kSerialLength bytes of the secure area and
    // kNameLength bytes of the config at their fixed offsets. It relies on both buffers keeping
    // their full sizes.
    const auto serial = s.secure.begin() + detail::kSecureSerialOffset;
    const auto name = s.config.begin() + codec::kConfigName;
    Message ident;
    codec::PutU32(ident, s.description.firmwareWord);
    codec::PutU32(ident, s.description.fpgaWord);
    codec::PutU32(ident, static_cast<std::uint32_t>(s.description.hardwareRevision)
                             << kRevisionShift);
    ident.insert(ident.end(), serial, serial + wire::kSerialLength);
    ident.insert(ident.end(), name, name + wire::kNameLength);
    return r.Ok(ident);
  }

  static Message GetResetReason(Request& r) {
    // The reason is read and then cleared, so it is reported once. Later requests answer 0 until
    // Reset records a new reason.
    const std::uint8_t value[] = {r.state.resetReason};
    r.state.resetReason = 0;
    return r.Ok(value);
  }

  // ---- measurement

  static Message PrepareMeas(Request& r) {
    State& s = r.state;
    // The checks run in order, so a payload of the wrong size answers kBadArgument even during a
    // run.
    if (r.payload.size() != wire::kMeasConfigSize) return r.Error(wire::kBadArgument);
    if (s.running) return r.Error(wire::kRunning);
    const MeasSetup setup = codec::DecodeMeasSetup(r.payload);
    // The pixel range must be ordered and inside the sensor. With 2048 pixels, a start of 0 and a
    // stop of 2047 pass, but a stop of 2048 fails. A start equal to the stop is allowed.
    if (setup.stopPixel < setup.startPixel || setup.stopPixel >= s.NrPixels())
      return r.Error(wire::kBadArgument);
    // A new setup replaces any earlier one; it is refused only while a run is going.
    s.prepared = setup;
    return r.Ok();
  }

  static Message StartMeas(Request& r) {
    const State& s = r.state;
    if (r.payload.size() != kStartMeasSize) return r.Error(wire::kBadArgument);
    if (s.running) return r.Error(wire::kRunning);
    if (!s.prepared) return r.Error(wire::kBadArgument);
    // A count of 0 or 65535 becomes an endless run in StartRun, unless the prepared setup stores
    // to RAM.
    const std::uint16_t count = codec::GetU16(r.payload, 0);
    // The run starts only after the answer is sent, so the host gets this answer before any scan.
    // The lambda holds the model by reference and copies the link and the count.
    r.after = [&model = r.model, link = r.link, count] { model.StartRun(link, count); };
    return r.Ok();
  }

  static Message StopMeas(Request& r) {
    // Stop always succeeds, even when nothing runs. Bumping generation cuts StreamLoop's current
    // integration wait and drops the scan being timed. Unlike StopRun, it leaves a pending second
    // scan in place.
    State& s = r.state;
    s.running = false;
    s.ackPending = false;
    ++s.generation;
    return r.Ok();
  }

  static Message StartSecondScan(Request& r) {
    // A second scan needs a prepared setup but no run. Its integration time comes from the u32
    // microseconds, not from the setup.
    if (r.payload.size() != kSecondScanSize || !r.state.prepared)
      return r.Error(wire::kBadArgument);
    // This runs after the answer, when HandleCommand has released the mutex, so it locks again.
    // Setting secondScanUs wakes StreamLoop to time one scan for the requesting link.
    r.after = [&model = r.model, link = r.link, us = codec::GetU32(r.payload, 0)] {
      {
        std::lock_guard relock(model.state_->mutex);
        model.state_->secondScanUs = us;
        model.state_->secondLink = link;
      }
      model.state_->changed.notify_all();
    };
    return r.Ok();
  }

  static Message GetStoredScan(Request& r) {
    // Stored scans are popped oldest first. Each stored message carries its own header, which is
    // stripped so the answer gets this request's id and sequence instead.
    std::deque<Message>& stored = r.state.stored;
    if (stored.empty()) return r.Error(wire::kNoData);
    Message answer = r.Ok(std::span<const std::uint8_t>(stored.front()).subspan(kHeader));
    stored.pop_front();
    return answer;
  }

  // The acknowledgement of an unsolicited message: no answer.
  static Message Acknowledge(Request& r) {
    // Clearing ackPending frees StreamLoop when waitForAck holds it back. The empty message is
    // never sent, because this row is marked as not answered.
    r.state.ackPending = false;
    return {};
  }

  // ---- inputs and outputs

  static Message GetDigitalIn(Request& r) {
    if (r.payload.size() != kPortSize) return r.Error(wire::kBadArgument);
    // One port byte comes in and one value byte goes back.
    const std::uint8_t value[] = {r.state.digitalIn[r.payload[0]]};
    return r.Ok(value);
  }

  static Message SetDigitalOut(Request& r) {
    if (r.payload.size() != kDigitalOutSize) return r.Error(wire::kBadArgument);
    r.state.digitalOut[r.payload[0]] = r.payload[1];
    return r.Ok();
  }

  static Message GetAnalogIn(Request& r) {
    if (r.payload.size() != kPortSize) return r.Error(wire::kBadArgument);
    Message value;
    // The stored analog value is answered as a big-endian u16.
    codec::PutU16(value, r.state.analogIn[r.payload[0]]);
    return r.Ok(value);
  }

  static Message SetAnalogOut(Request& r) {
    if (r.payload.size() != kAnalogOutSize) return r.Error(wire::kBadArgument);
    r.state.analogOut[r.payload[0]] = codec::GetU16(r.payload, kAnalogValueOffset);
    return r.Ok();
  }

  static Message SetPwm(Request& r) {
    if (r.payload.size() != kPwmSize) return r.Error(wire::kBadArgument);
    r.state.pwm[r.payload[0]] =
        Pwm{codec::GetU32(r.payload, kPwmFrequencyOffset), r.payload[kPwmDutyOffset]};
    return r.Ok();
  }

  // ---- modes

  static Message SetSyncMaster(Request& r) { return SetFlag(r, r.state.syncMaster); }
  // All three mode setters store their one payload byte unchanged, so any value from 0 to 255 is
  // kept.
  static Message SetTriggerMode(Request& r) { return SetFlag(r, r.state.triggerMode); }
  static Message SetPrescan(Request& r) { return SetFlag(r, r.state.prescan); }

  // ---- memory card

  static Message SaveSpectraSd(Request& r) {
    // Every number in this record is big-endian except the count, which is read little-endian from
    // offset 8.
    const std::span<const std::uint8_t> p = r.payload;
    if (p.size() != kSdSaveSize) return r.Error(wire::kBadArgument);
    SdSave save{p[0], p[1], {}, codec::GetU32Le(p, kSdCountOffset)};
    std::copy_n(p.begin() + kSdBytesOffset, save.bytes.size(), save.bytes.begin());
    // Each request appends one record; no entry in files is created here.
    r.state.sdSaves.push_back(save);
    return r.Ok();
  }

  static Message GetFile(Request& r) {
    // The lookup only matches files whose directory equals currentDirectory, so a file of the same
    // name elsewhere answers kNotFound.
    const auto file = FindFile(r);
    if (file == r.state.files.end()) return r.Error(wire::kNotFound);
    return r.Ok(file->contents);
  }

  static Message GetFileSize(Request& r) {
    const auto file = FindFile(r);
    if (file == r.state.files.end()) return r.Error(wire::kNotFound);
    Message size;
    // The size is answered as a big-endian u32 of the content length.
    codec::PutU32(size, static_cast<std::uint32_t>(file->contents.size()));
    return r.Ok(size);
  }

  static Message DeleteFile(Request& r) {
    const auto file = FindFile(r);
    if (file == r.state.files.end()) return r.Error(wire::kNotFound);
    r.state.files.erase(file);
    return r.Ok();
  }

  // File walks list the current directory's names in the order they have in files; directory walks
  // use the directory list as it stands.
  static Message GetFirstFile(Request& r) { return Walk(r, FilesHere(r.state), false); }
  static Message GetNextFile(Request& r) { return Walk(r, FilesHere(r.state), true); }
  static Message GetFirstDir(Request& r) { return Walk(r, r.state.directories, false); }
  static Message GetNextDir(Request& r) { return Walk(r, r.state.directories, true); }

  static Message DeleteDir(Request& r) {
    State& s = r.state;
    // Deleting a directory does not depend on the current directory; any listed name can be
    // removed.
    const auto wanted = r.Name();
    const auto at = wanted ? std::find(s.directories.begin(), s.directories.end(), *wanted)
                           : s.directories.end();
    if (at == s.directories.end()) return r.Error(wire::kNotFound);
    // The directory's files are removed with it. If it was the current directory, the current
    // directory becomes the empty name.
    std::erase_if(s.files, [&](const FileEntry& f) { return f.directory == *wanted; });
    if (s.currentDirectory == *wanted) s.currentDirectory.clear();
    s.directories.erase(at);
    return r.Ok();
  }

  static Message SetDir(Request& r) {
    State& s = r.state;
    if (r.payload.size() != wire::kDirectorySize) return r.Error(wire::kBadArgument);
    // An all-zero field gives the empty name, which is accepted without a lookup in directories;
    // any other name must be listed.
    const auto wanted = FixedName(r.payload);
    if (!wanted.empty() &&
        std::find(s.directories.begin(), s.directories.end(), wanted) == s.directories.end())
      return r.Error(wire::kNotFound);
    s.currentDirectory = wanted;
    return r.Ok();
  }

  // ---- every other id

  static Message Unknown(Request& r) { return r.Error(wire::kUnknownCommand); }

 private:
  static Message SetFlag(Request& r, std::uint8_t& flag) {
    // Shared by the three mode setters: the payload must be exactly one byte, and it is stored as
    // it is.
    if (r.payload.size() != kFlagSize) return r.Error(wire::kBadArgument);
    flag = r.payload[0];
    return r.Ok();
  }

  // The file of the current directory the payload names.
  static std::vector<FileEntry>::iterator FindFile(Request& r) {
    State& s = r.state;
    // Name() is computed once. When it is nullopt the predicate is false for every entry, so
    // find_if returns end and the caller answers kNotFound.
    const auto wanted = r.Name();
    return std::find_if(s.files.begin(), s.files.end(), [&](const FileEntry& f) {
      return wanted && f.directory == s.currentDirectory && f.name == *wanted;
    });
  }

  // The names are copied out so Walk can index them; their order follows files.
  static std::vector<std::string> FilesHere(const State& s) {
    std::vector<std::string> names;
    for (const FileEntry& f : s.files) {
      if (f.directory == s.currentDirectory) names.push_back(f.name);
    }
    return names;
  }

  // One step of a walk over `names`: the first, or the one after the name
  // in the payload (listed names are cut to their field).
  static Message Walk(Request& r, const std::vector<std::string>& names, bool afterPrevious) {
    // Given names {"a","b","c"} and the previous name "b", at is index 1 and next is 2, so the
    // answer is "c". A previous name of "c", or one that is not listed, makes next equal the size,
    // and the walk ends with kNotFound.
    std::size_t next = 0;
    if (afterPrevious) {
      const auto previous = FixedName(r.payload);
      const auto at = std::find_if(names.begin(), names.end(), [&](const std::string& n) {
        // Only the first kListedNameSize characters are compared, as that is all Listed sent. Two
        // names sharing that prefix resolve to the first of them.
        return n.substr(0, wire::kListedNameSize) == previous;
      });
      next = at == names.end() ? names.size() : static_cast<std::size_t>(at - names.begin()) + 1;
    }
    if (next >= names.size()) return r.Error(wire::kNotFound);
    // Walk builds its answer with Listed rather than Ok to get the padded fixed field, then writes
    // the sequence into byte 1.
    Message answer = Listed(static_cast<std::uint8_t>(r.code + wire::kResponseOffset), names[next]);
    answer[1] = r.sequence;
    return answer;
  }
};

// The 30 rows are searched in order. Any code without a row gets the shared unknown row, whose
// handler answers kUnknownCommand.
const Hx2040Model::CommandRow& Hx2040Model::FindCommand(std::uint8_t code) {
  using H = CommandHandlers;
  // answered marks the rows whose handler result is sent. Only the REC_ACK row is not answered.
  constexpr bool kAnswered = true;
  static constexpr auto kCommands = std::to_array<CommandRow>({
      {wire::REC_GET_DEVICE_CONFIG, &H::GetDeviceConfig, kAnswered},
      {wire::REC_SET_DEVICE_CONFIG, &H::SetDeviceConfig, kAnswered},
      {wire::REC_GET_SECURE, &H::GetSecure, kAnswered},
      {wire::REC_SET_SECURE, &H::SetSecure, kAnswered},
      {wire::REC_PREPARE_MEAS, &H::PrepareMeas, kAnswered},
      {wire::REC_START_MEAS, &H::StartMeas, kAnswered},
      {wire::REC_GET_ST_RAM_MEAS, &H::GetStoredScan, kAnswered},
      {wire::REC_SAVE_SPECTRA_SD, &H::SaveSpectraSd, kAnswered},
      {wire::REC_GET_DIG_IN, &H::GetDigitalIn, kAnswered},
      {wire::REC_SET_DIG_OUT, &H::SetDigitalOut, kAnswered},
      {wire::REC_GET_ANALOG_IN, &H::GetAnalogIn, kAnswered},
      {wire::REC_SET_ANALOG_OUT, &H::SetAnalogOut, kAnswered},
      {wire::REC_STOP_MEAS, &H::StopMeas, kAnswered},
      {wire::REC_SET_PWM, &H::SetPwm, kAnswered},
      {wire::REC_START_SECOND_SCAN, &H::StartSecondScan, kAnswered},
      {wire::REC_GET_RESET_REASON, &H::GetResetReason, kAnswered},
      {wire::REC_GET_IDENT, &H::GetIdent, kAnswered},
      {wire::REC_GET_FILE, &H::GetFile, kAnswered},
      {wire::REC_GET_FILE_SIZE, &H::GetFileSize, kAnswered},
      {wire::REC_GET_FIRST_FILE, &H::GetFirstFile, kAnswered},
      {wire::REC_GET_NEXT_FILE, &H::GetNextFile, kAnswered},
      {wire::REC_DELETE_FILE, &H::DeleteFile, kAnswered},
      {wire::REC_SET_SYNC_MASTER, &H::SetSyncMaster, kAnswered},
      {wire::REC_SET_TRIGGER_MODE, &H::SetTriggerMode, kAnswered},
      {wire::REC_SET_PRESCAN, &H::SetPrescan, kAnswered},
      {wire::REC_GET_FIRST_DIR, &H::GetFirstDir, kAnswered},
      {wire::REC_GET_NEXT_DIR, &H::GetNextDir, kAnswered},
      {wire::REC_DELETE_DIR, &H::DeleteDir, kAnswered},
      {wire::REC_SET_DIR, &H::SetDir, kAnswered},
      {wire::REC_ACK, &H::Acknowledge, !kAnswered},
  });
  // The row of every id without one of its own (its code is not used).
  static constexpr CommandRow kUnknownCommand{0, &H::Unknown, kAnswered};
  const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                               [code](const CommandRow& row) { return row.code == code; });
  // Both results are function statics, so the returned reference stays valid after the call.
  return it == kCommands.end() ? kUnknownCommand : *it;
}

}  // namespace simulators::hx2040
