/*
 * Converts text between wide characters holding code points, UTF-16 and UTF-8 by hand, one code
 * point at a time, with no locale involved. ReadCodePoint is the one UTF-16 decoder, Checked
 * screens each wide character, and EncodeUtf8 writes one code point as UTF-8. Every ill-formed
 * unit or sequence becomes U+FFFD, so each output is well-formed. The functions share no state and
 * may be called in any order.
 */
#include "platform/text.hpp"

namespace platform {

namespace {

// The low ten bits, 0x3FF, that the low surrogate carries.
constexpr char32_t kPairBitsMask = (char32_t{1} << kSurrogateBits) - 1;

// A negative wchar_t wraps to a value above kLastCodePoint here and so is replaced too.
char32_t Checked(wchar_t w) {
  auto c = static_cast<char32_t>(w);
  if (c > kLastCodePoint || IsSurrogate(c)) return kReplacementCharacter;
  return c;
}

}  // namespace

// Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate at the end,
// or one not followed by a low one, consumes only itself.
char32_t ReadCodePoint(std::u16string_view text, std::size_t& i) {
  const char32_t c = text[i++];
  if (IsHighSurrogate(c) && i < text.size() && IsLowSurrogate(text[i])) {
    const char32_t low = text[i++];
    return kFirstPairCodePoint + ((c - kHighSurrogateFirst) << kSurrogateBits) +
           (low - kLowSurrogateFirst);
  }
  // A lone surrogate of either kind yields one U+FFFD for its single unit.
  return IsSurrogate(c) ? kReplacementCharacter : c;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t w : text) {
    char32_t c = Checked(w);
    // Example: 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3FF =
    // 0x200 gives DE00.
    if (c >= kFirstPairCodePoint) {
      c -= kFirstPairCodePoint;
      out.push_back(static_cast<char16_t>(kHighSurrogateFirst + (c >> kSurrogateBits)));
      out.push_back(static_cast<char16_t>(kLowSurrogateFirst + (c & kPairBitsMask)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::wstring Utf16ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  // ReadCodePoint advances i by one or two units, so the loop has no increment of its own.
  for (std::size_t i = 0; i < text.size();)
    out.push_back(static_cast<wchar_t>(ReadCodePoint(text, i)));
  return out;
}

bool HasLoneSurrogate(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsLowSurrogate(text[i])) return true;
    if (IsHighSurrogate(text[i])) {
      if (i + 1 >= text.size() || !IsLowSurrogate(text[i + 1])) return true;
      // Skips the low half of a valid pair, so it is not later taken for a lone low surrogate.
      ++i;
    }
  }
  return false;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<wchar_t>(b));
      ++i;
      continue;
    }
    int extra;
    char32_t c, min;
    // The lead-byte ranges leave out C0, C1 (always overlong) and F5 to FF; a stray continuation
    // byte 80 to BF as a lead also falls to the else branch.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(static_cast<wchar_t>(kReplacementCharacter));
      ++i;
      continue;
    }
    std::size_t k = 1;
    // k counts the lead byte plus the continuation bytes accepted; the loop stops at the first
    // byte that is not 10xxxxxx.
    for (; k <= static_cast<std::size_t>(extra); ++k) {
      if (i + k >= n || (byte(i + k) & 0xC0) != 0x80) break;
      c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Example: E2 82 41 breaks with k = 2, giving one U+FFFD, and i += k leaves 'A' to be read as
    // the next lead. E0 80 80 decodes to 0 < 0x800 (overlong), and ED A0 80 decodes to the
    // surrogate D800.
    if (k <= static_cast<std::size_t>(extra) || c < min || c > kLastCodePoint || IsSurrogate(c)) {
      // Skip the lead byte and whatever continuation bytes belonged to it.
      out.push_back(static_cast<wchar_t>(kReplacementCharacter));
      i += k;
      continue;
    }
    out.push_back(static_cast<wchar_t>(c));
    i += k;
  }
  return out;
}

// The branches follow the code point's range; Checked screens what WideToUtf8 passes. Example:
// U+20AC gives E2 82 AC.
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
  return kMaxUtf8Bytes;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  char bytes[kMaxUtf8Bytes];
  // The scratch buffer is reused for each character, and append copies only the bytes EncodeUtf8
  // reports.
  for (wchar_t w : text) out.append(bytes, EncodeUtf8(Checked(w), bytes));
  return out;
}

}  // namespace platform
