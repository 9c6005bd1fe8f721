// Text conversions between the system's wide characters (wchar_t, UTF-32
// here), UTF-16 (what Java strings hold) and UTF-8 (file names, narrow texts).
// None of them depends on the process locale.  Ill-formed input (lone
// surrogates, invalid UTF-8, code points beyond U+10FFFF) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// Whether a UTF-16 text holds a surrogate that is not part of a pair (a
// high one not followed by a low one, or a low one not after a high one):
// such a text has no exact form in UTF-8 or UTF-32.
bool HasLoneSurrogate(std::u16string_view text);

}  // namespace platform
