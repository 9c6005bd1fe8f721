#include "oskelt/secret_text.hpp"

#include <string.h>

namespace oskelt {
namespace {

constexpr std::size_t kMaxUtf8PerUtf16 = 3;  // a surrogate pair: 4 bytes for 2 units
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kHighFirst = 0xD800, kHighLast = 0xDBFF, kLowFirst = 0xDC00, kLowLast = 0xDFFF;
constexpr char32_t kSupplementaryBase = 0x10000;
constexpr unsigned kSurrogateShift = 10;

std::size_t EncodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

SecretText SecretText::FromUtf16(const char16_t* text, std::size_t length) {
  SecretText secret;
  secret.capacity_ = length * kMaxUtf8PerUtf16 + 1;
  secret.bytes_ = std::make_unique<char[]>(secret.capacity_);
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c >= kHighFirst && c <= kHighLast && i + 1 < length && text[i + 1] >= kLowFirst &&
        text[i + 1] <= kLowLast) {
      c = kSupplementaryBase + ((c - kHighFirst) << kSurrogateShift) + (text[i + 1] - kLowFirst);
      ++i;
    } else if (c >= kHighFirst && c <= kLowLast) {
      c = kReplacement;
    }
    secret.size_ += EncodeUtf8(c, secret.bytes_.get() + secret.size_);
  }
  secret.bytes_[secret.size_] = '\0';
  return secret;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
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
