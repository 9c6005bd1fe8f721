// The device's memory card: spectra saved to it, files and directories.
#include <cstring>
#include <string_view>

#include "spectrometer/hx2040/engine/byte_order.hpp"
#include "spectrometer/hx2040/engine/commands.hpp"
#include "spectrometer/hx2040/engine/engine_timing.hpp"
#include "spectrometer/hx2040/engine/responses.hpp"
#include "spectrometer/hx2040/operations/operation_request.hpp"

namespace spectrometer::hx2040 {

namespace {

// A name the protocol can carry: present and at most 253 characters (its
// length shares one byte with the two header bytes).
bool NameFits(const char* name) { return name != nullptr && std::strlen(name) <= kMaxNameLength; }

}  // namespace

// bytes6 must point at kSdArgumentBytes bytes. n is sent as its unsigned 32-bit pattern, so -1
// goes out as 0xFFFFFFFF.
int Device::SaveSpectraToSDCard(std::uint8_t a, std::uint8_t b, const std::uint8_t* bytes6,
                                std::int32_t n) {
  if (bytes6 == nullptr) return kResultInvalidArgument;
  ExchangeRequest request =
      CommandRequest(REC_SAVE_SPECTRA_SD, nullptr, [=](link::SendMessageBuf& m) {
        return BuildSaveSpectraSd(m, a, b, SdArgument(bytes6, kSdArgumentBytes),
                                  static_cast<std::uint32_t>(n));
      });
  // The protocol gives this command no time-out; the engine bounds it so
  // that a silent device cannot hold the API lock for ever.
  request.waitMs = timing::kSaveSpectraSdBound.Ms();
  return Exchange(request).result;
}

// Every command that carries a name goes through here. A zero waitMs or expected keeps the
// command's own defaults, and out receives the response payload.
ExchangeOutcome Device::NameExchange(std::uint8_t code, const char* name, std::uint32_t waitMs,
                                     std::uint32_t expected, std::span<std::uint8_t> out,
                                     const char* logLine) {
  if (!NameFits(name)) return {kResultInvalidArgument, false};
  // The builder captures a view of the caller's text, not a copy, so name must stay valid until
  // Exchange returns.
  const std::string_view text(name);
  ExchangeRequest request = CommandRequest(
      code, logLine, [code, text](link::SendMessageBuf& m) { return BuildName(m, code, text); });
  if (waitMs != 0) request.waitMs = waitMs;
  if (expected != 0) request.expected = expected;
  request.out = out;
  return Exchange(request);
}

int Device::GetFileSize(const char* name, std::uint32_t* size) {
  if (size == nullptr) return kResultInvalidArgument;
  std::uint8_t read[4] = {};
  const ExchangeOutcome outcome =
      NameExchange(REC_GET_FILE_SIZE, name, 0, 0, read, "Device::start get file len");
  // Written whenever a whole response came, as callers have always seen it.
  if (outcome.complete) *size = GetU32(read, 0);
  return outcome.result;
}

int Device::GetFile(const char* name, std::uint8_t* buffer, std::int32_t capacity) {
  // A negative capacity is refused, and a null buffer is accepted only with capacity 0. The
  // expected size is the capacity plus the header: a capacity of 1000 expects 1000 +
  // kMessageHeaderSize bytes.
  if (capacity < 0 || (buffer == nullptr && capacity > 0)) return kResultInvalidArgument;
  const auto bytes = static_cast<std::uint32_t>(capacity);
  return NameExchange(REC_GET_FILE, name, 0, bytes + static_cast<std::uint32_t>(kMessageHeaderSize),
                      {buffer, bytes}, "Device::start get file")
      .result;
}

int Device::ListedName(std::uint8_t code, const char* previous, char* name, const char* logLine) {
  if (name == nullptr) return kResultInvalidArgument;
  std::uint8_t read[kListedNameBytes] = {};
  int result = kResultOk;
  // Only a first-file or first-directory request with no previous name sends the bare command.
  // Every other case sends the previous name, and NameExchange refuses a null one.
  if (previous == nullptr && (code == REC_GET_FIRST_FILE || code == REC_GET_FIRST_DIR)) {
    ExchangeRequest request = CommandRequest(
        code, logLine, [code](link::SendMessageBuf& m) { return BuildPlain(m, code); });
    request.out = read;
    result = Exchange(request).result;
  } else {
    result = NameExchange(code, previous, 0, 0, read, logLine).result;
  }
  // All kListedNameBytes bytes are copied, so name must have room for that many bytes.
  if (result == kResultOk) std::memcpy(name, read, sizeof read);  // as received, no zero added
  return result;
}

int Device::GetFirstFile(char* name) {
  return ListedName(REC_GET_FIRST_FILE, nullptr, name, "Device::start get first file");
}

int Device::GetNextFile(const char* previous, char* name) {
  if (previous == nullptr) return kResultInvalidArgument;
  return ListedName(REC_GET_NEXT_FILE, previous, name, "Device::start get next file");
}

int Device::DeleteFile(const char* name) {
  // The empty span means no response payload is kept.
  return NameExchange(REC_DELETE_FILE, name, 0, 0, {}, "Device::start delete file").result;
}

int Device::GetFirstDirectory(char* name) {
  return ListedName(REC_GET_FIRST_DIR, nullptr, name, "Device::start get first directory");
}

int Device::GetNextDirectory(const char* previous, char* name) {
  if (previous == nullptr) return kResultInvalidArgument;
  return ListedName(REC_GET_NEXT_DIR, previous, name, "Device::start get next directory");
}

int Device::DeleteDirectory(const char* name) {
  // Without a time-out of its own in the protocol: bounded as above.
  return NameExchange(REC_DELETE_DIR, name, timing::kDeleteDirectoryBound.Ms(), 0, {},
                      "Device::start delete directory")
      .result;
}

// bytes6 is captured as a pointer and read when the builder runs, so it must point at
// kDirectoryBytes bytes for the whole call.
int Device::SetDirectory(const std::uint8_t* bytes6) {
  if (bytes6 == nullptr) return kResultInvalidArgument;
  return Exchange(CommandRequest(REC_SET_DIR, "Device::start sets directory",
                                 [bytes6](link::SendMessageBuf& m) {
                                   return BuildSetDir(m,
                                                      DirectoryArgument(bytes6, kDirectoryBytes));
                                 }))
      .result;
}

}  // namespace spectrometer::hx2040
