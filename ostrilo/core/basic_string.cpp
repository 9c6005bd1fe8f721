#include "ostrilo/core/basic_string.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ostrilo/core/int_conversion.hpp"
#include "platform/text.hpp"

namespace ostrilo {

namespace {

// 10^k by repeated squaring, as the format prescribes (so the truncated
// digits are the same wherever a power of ten is not exact).
double PowerOfTen(int k) {
  double result = 1.0;
  double base = 10.0;
  while (k > 0) {
    if (k & 1) result *= base;
    k >>= 1;
    if (k > 0) base *= base;
  }
  return result;
}

// The double nearest to 10^e (correctly rounded, locale independent).
double NearestPowerOfTen(int e) {
  char text[16];
  text[0] = '1';
  text[1] = 'e';
  auto end = std::to_chars(text + 2, text + sizeof text, e).ptr;
  double value = 0.0;
  std::from_chars(text, end, value);
  return value;
}

// abs(x) * 10^scale truncated toward zero.  A scale above 300 would
// overflow 10^scale: the surplus is applied first.
std::int64_t ScaledDigits(double a, int scale) {
  if (scale > 300) {
    a *= PowerOfTen(scale - 300);
    scale = 300;
  }
  double f = PowerOfTen(scale < 0 ? -scale : scale);
  if (scale < 0) f = 1.0 / f;
  return static_cast<std::int64_t>(a * f);
}

}  // namespace

std::wstring FormatNumber(double x) {
  if (std::isnan(x)) return L"NaN";
  if (std::isinf(x)) return x > 0 ? L"inf" : L"-inf";
  if (x == 0.0) return L"0.0";
  std::wstring text;
  if (x < 0) text += L'-';
  double a = std::fabs(x);
  int e = FloorToInt(std::log10(a));
  // log10 rounds up to an integer for values just below a power of ten.
  if (a < NearestPowerOfTen(e)) --e;
  std::int64_t m = ScaledDigits(a, 15 - e);
  if (m >= 10000000000000000) {
    // 17 digits: the product rounded up to 10^16 for a value below the next
    // power of ten (keep 16 nines), or the exponent was one too low.
    if (a < NearestPowerOfTen(e + 1)) {
      m = 9999999999999999;
    } else {
      ++e;
      m = ScaledDigits(a, 15 - e);
    }
  }
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, m).ptr;
  text += static_cast<wchar_t>(digits[0]);
  text += L'.';
  for (const char* p = digits + 1; p < end; ++p) text += static_cast<wchar_t>(*p);
  if (e != 0) {
    text += e > 0 ? L"e+" : L"e-";
    int magnitude = e < 0 ? -e : e;
    if (magnitude < 100) text += L'0';
    if (magnitude < 10) text += L'0';
    text += std::to_wstring(magnitude);
  }
  return text;
}

namespace {

// Narrow texts are UTF-8 (the engine's own texts are ASCII).  The string
// is used for wide characters only.
bool NarrowToWide(const char* narrow, std::wstring& out) {
  if (narrow == nullptr) return false;
  out = platform::Utf8ToWide(std::string_view(narrow, std::strlen(narrow)));
  return true;
}

}  // namespace

template <class Char>
CBasicString<Char>::CBasicString(const char* narrow) {
  NarrowToWide(narrow, text_);
}

template <class Char>
CBasicString<Char>::CBasicString(const Char* text) {
  if (text != nullptr) text_ = text;
}

template <class Char>
CBasicString<Char>::CBasicString(int value) : text_(std::to_wstring(value)) {}

template <class Char>
CBasicString<Char>::CBasicString(double value) : text_(FormatNumber(value)) {}

template <class Char>
CBasicString<Char>& CBasicString<Char>::operator=(const Char* text) {
  String copy = text != nullptr ? String(text) : String();
  text_.swap(copy);
  return *this;
}

template <class Char>
CBasicString<Char>& CBasicString<Char>::operator=(const char* narrow) {
  std::wstring converted;
  if (NarrowToWide(narrow, converted)) text_.swap(converted);
  return *this;
}

template <class Char>
CBasicString<Char>& CBasicString<Char>::operator=(int value) {
  return *this = CBasicString(value);
}

template <class Char>
CBasicString<Char>& CBasicString<Char>::operator+=(const Char* other) {
  if (other != nullptr) text_ += other;
  return *this;
}

template <class Char>
CBasicString<Char>& CBasicString<Char>::operator+=(const char* narrow) {
  std::wstring converted;
  if (NarrowToWide(narrow, converted)) text_ += converted;
  return *this;
}

template <class Char>
int CBasicString<Char>::Replace(const CBasicString& pattern, const CBasicString& replacement) {
  const String& p = pattern.text_;
  if (p.empty()) return 0;
  String result;
  int count = 0;
  size_t resume = 0;
  for (size_t k = text_.find(p); k != String::npos; k = text_.find(p, resume)) {
    result.append(text_, resume, k - resume);
    result += replacement.text_;
    resume = k + p.size();
    ++count;
  }
  if (count == 0) return 0;
  result.append(text_, resume, String::npos);
  text_.swap(result);
  return count;
}

template <class Char>
Char* CBasicString<Char>::CopyToArray() const {
  size_t length = std::char_traits<Char>::length(text_.c_str());
  Char* copy = new Char[length + 1];
  std::char_traits<Char>::copy(copy, text_.c_str(), length);
  copy[length] = Char();
  return copy;
}

template class CBasicString<wchar_t>;

}  // namespace ostrilo
