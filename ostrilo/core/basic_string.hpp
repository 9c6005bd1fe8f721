// CBasicString: the engine's text type for debug lines and message
// parameters.  It converts narrow texts (the engine's failure texts, the
// texts of standard exceptions; UTF-8), integers and doubles to wide text,
// concatenates, replaces placeholders and hands out plain wide copies.
// Its double conversion fixes the number format of every debug line and
// message parameter (FormatNumber below).
#pragma once

#include <string>
#include <string_view>

namespace ostrilo {

// The engine's fixed number format: "0.0" for zero; otherwise the 16
// significant digits d.ddddddddddddddd (truncated, not rounded), then, for
// a decimal exponent other than 0, "e+" or "e-" and the exponent with at
// least three digits: 100 gives "1.000000000000000e+002".  NaN gives "NaN",
// the infinities "inf" and "-inf".  Never throws other than bad_alloc.
std::wstring FormatNumber(double x);

template <class Char>
class CBasicString {
 public:
  using String = std::basic_string<Char>;

  CBasicString() = default;
  CBasicString(const char* narrow);  // empty when null or not convertible
  CBasicString(const Char* text);    // null gives the empty text
  CBasicString(const String& text) : text_(text) {}
  explicit CBasicString(int value);     // decimal
  explicit CBasicString(double value);  // FormatNumber
  CBasicString(const CBasicString&) = default;
  CBasicString(CBasicString&&) noexcept = default;
  virtual ~CBasicString() = default;

  CBasicString& operator=(const CBasicString& other) = default;
  CBasicString& operator=(CBasicString&&) noexcept = default;
  CBasicString& operator=(const Char* text);
  CBasicString& operator=(const char* narrow);  // unchanged when not convertible
  CBasicString& operator=(int value);

  CBasicString& operator+=(const CBasicString& other) { return Append(other.text_); }
  CBasicString& operator+=(const String& other) { return Append(other); }
  CBasicString& operator+=(const Char* other);
  CBasicString& operator+=(const char* narrow);
  CBasicString& operator+=(const std::string& narrow) { return *this += narrow.c_str(); }
  CBasicString& operator+=(int value) { return *this += CBasicString(value); }
  CBasicString& operator+=(double value) { return *this += CBasicString(value); }

  template <class Operand>
  CBasicString operator+(const Operand& operand) const {
    CBasicString result(*this);
    result += operand;
    return result;
  }

  // Replaces every occurrence of the pattern, left to right, never
  // searching the inserted text again; answers the number of replacements.
  // An empty pattern replaces nothing.
  int Replace(const CBasicString& pattern, const CBasicString& replacement);

  // A new zero-terminated array (array new) of the characters up to the
  // first zero character; the receiver releases it with array delete.
  Char* CopyToArray() const;

  const String& Str() const noexcept { return text_; }
  const Char* c_str() const noexcept { return text_.c_str(); }
  int Length() const noexcept { return static_cast<int>(text_.size()); }
  bool operator==(const CBasicString& other) const noexcept { return text_ == other.text_; }

 private:
  CBasicString& Append(const String& other) {
    text_ += other;
    return *this;
  }

  String text_;
};

using WideString = CBasicString<wchar_t>;
extern template class CBasicString<wchar_t>;

}  // namespace ostrilo
