/*
 * Builds a SecretText's UTF-8 bytes in one buffer that is sized once from the UTF-16 length. Move
 * assignment and the destructor call Wipe, which zeroes the whole capacity and not only the part
 * in use.
 */
#include "oskelt/secret_text.hpp"

#include <string.h>

#include <string_view>

#include "platform/text.hpp"

namespace oskelt {
namespace {

// A unit in the Basic Multilingual Plane needs up to 3 bytes, and a surrogate pair needs 4 bytes
// for 2 units, so 3 bytes per unit always suffices. Two units need at most 6 bytes, plus 1 for the
// terminator, giving a capacity of 7.
constexpr std::size_t kMaxUtf8PerUtf16 = 3;  // a surrogate pair: 4 bytes for 2 units

}  // namespace

SecretText SecretText::FromUtf16(const char16_t* text, std::size_t length) {
  SecretText secret;
  secret.capacity_ = length * kMaxUtf8PerUtf16 + 1;
  secret.bytes_ = std::make_unique<char[]>(secret.capacity_);
  const std::u16string_view units(text, length);
  // The loop has no step of its own; only ReadCodePoint moves i forward.
  for (std::size_t i = 0; i < length;)
    secret.size_ +=
        platform::EncodeUtf8(platform::ReadCodePoint(units, i), secret.bytes_.get() + secret.size_);
  secret.bytes_[secret.size_] = '\0';
  return secret;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // The old secret is zeroed before its buffer is replaced and freed.
    Wipe();
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretText::Wipe() noexcept {
  if (bytes_) explicit_bzero(bytes_.get(), capacity_);
  size_ = 0;
}

}  // namespace oskelt
