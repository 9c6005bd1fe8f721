// A secret (a password) in memory of its own: built once at its final size,
// never copied or reallocated, wiped with explicit_bzero when it goes.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace oskelt {

class SecretText {
 public:
  SecretText() = default;
  // The UTF-8 form of a UTF-16 text; a lone surrogate becomes U+FFFD.
  static SecretText FromUtf16(const char16_t* text, std::size_t length);

  SecretText(SecretText&& other) noexcept
      : bytes_(std::move(other.bytes_)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  // Zero-terminated; never null.
  const char* CStr() const noexcept { return bytes_ ? bytes_.get() : ""; }
  std::size_t Size() const noexcept { return size_; }
  bool Empty() const noexcept { return size_ == 0; }
  void Wipe() noexcept;

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace oskelt
