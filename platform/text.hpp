// Text conversions between the system's wide characters (wchar_t, UTF-32
// here), UTF-16 (what Java strings hold) and UTF-8 (file names, narrow texts).
// None of them depends on the process locale.  Ill-formed input (lone
// surrogates, invalid UTF-8, code points beyond U+10FFFF) becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The Unicode code points these conversions know: U+0000 to U+10FFFF, and
// U+FFFD, which stands in for ill-formed input.
inline constexpr char32_t kLastCodePoint = 0x10FFFF;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// UTF-16 surrogates: a high one followed by a low one stands for one code
// point from U+10000 on, each of the two holding ten of its bits; either
// alone is ill-formed, and no code point is a surrogate.
inline constexpr char32_t kHighSurrogateFirst = 0xD800;
inline constexpr char32_t kHighSurrogateLast = 0xDBFF;
inline constexpr char32_t kLowSurrogateFirst = 0xDC00;
inline constexpr char32_t kLowSurrogateLast = 0xDFFF;
inline constexpr char32_t kFirstPairCodePoint = 0x10000;
inline constexpr unsigned kSurrogateBits = 10;

constexpr bool IsHighSurrogate(char32_t c) {
  return c >= kHighSurrogateFirst && c <= kHighSurrogateLast;
}
constexpr bool IsLowSurrogate(char32_t c) {
  return c >= kLowSurrogateFirst && c <= kLowSurrogateLast;
}
constexpr bool IsSurrogate(char32_t c) { return IsHighSurrogate(c) || IsLowSurrogate(c); }

// Writes the UTF-8 form of the code point `c` (not a surrogate, at most
// U+10FFFF) to `out`, which has room for kMaxUtf8Bytes; returns the bytes
// written.
inline constexpr std::size_t kMaxUtf8Bytes = 4;
std::size_t EncodeUtf8(char32_t c, char* out);

// The code point that begins at text[i], a surrogate pair read as one and a
// lone surrogate as U+FFFD; `i` moves past its units.  i < text.size().
char32_t ReadCodePoint(std::u16string_view text, std::size_t& i);

std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// Whether a UTF-16 text holds a surrogate that is not part of a pair (a
// high one not followed by a low one, or a low one not after a high one):
// such a text has no exact form in UTF-8 or UTF-32.
bool HasLoneSurrogate(std::u16string_view text);

}  // namespace platform
