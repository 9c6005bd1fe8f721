#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <iterator>

namespace {

using platform::HasLoneSurrogate;
using platform::Utf16ToWide;
using platform::Utf8ToWide;
using platform::WideToUtf16;
using platform::WideToUtf8;

TEST(Text, WellFormedTextRoundTripsThroughEveryEncoding) {
  const std::wstring samples[] = {L"", L"plain ascii", L"\u00e4\u00f6\u00fc\u00df\u20ac",
                                  L"\U0001F600 smile", L"\u4e2d\u6587\U00010348"};
  for (const auto& s : samples) {
    EXPECT_EQ(Utf16ToWide(WideToUtf16(s)), s);
    EXPECT_EQ(Utf8ToWide(WideToUtf8(s)), s);
  }
}

TEST(Text, EveryCodePointRoundTripsThroughEveryEncoding) {
  std::wstring all;
  for (char32_t c = 0; c <= platform::kLastCodePoint; ++c)
    if (!platform::IsSurrogate(c)) all.push_back(static_cast<wchar_t>(c));
  ASSERT_EQ(all.size(), 0x110000u - 0x800u);  // all but the 2,048 surrogates
  const std::u16string utf16 = WideToUtf16(all);
  EXPECT_EQ(utf16.size(), 0x10000u - 0x800u + 2 * 0x100000u);  // pairs above U+FFFF
  EXPECT_FALSE(HasLoneSurrogate(utf16));
  EXPECT_EQ(Utf16ToWide(utf16), all);
  EXPECT_EQ(Utf8ToWide(WideToUtf8(all)), all);
}

TEST(Text, SurrogateBounds) {
  struct Case {
    std::u16string utf16;
    std::wstring wide;
  } cases[] = {
      {u"\xD7FF\xE000", L"\uD7FF\uE000"},  // just outside the surrogates
      {u"\xD800\xDC00", L"\U00010000"},    // the first pair
      {u"\xD800\xDFFF", L"\U000103FF"},    // the low one's last
      {u"\xDBFF\xDC00", L"\U0010FC00"},    // the high one's last
      {u"\xDBFF\xDFFF", L"\U0010FFFF"},    // the last pair
      {u"\xDC00\xD800", L"\uFFFD\uFFFD"},  // reversed
      {u"\xDBFF\xE000", L"\uFFFD\uE000"},  // a high one before no low one
      {u"\xD7FF\xDFFF", L"\uD7FF\uFFFD"},  // a low one after no high one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToWide(c.utf16), c.wide);
    if (c.wide.find(L'\uFFFD') == std::wstring::npos) {
      EXPECT_EQ(WideToUtf16(c.wide), c.utf16);
    }
  }
}

TEST(Text, KnownEncodings) {
  EXPECT_EQ(WideToUtf16(L"\U0001F600"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(WideToUtf8(L"\u20ac"), "\xE2\x82\xAC");
  EXPECT_EQ(WideToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide("\xC3\xA4"), L"\u00e4");
}

TEST(Text, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"a\xFF"
       "b",
       L"a\uFFFD"
       "b"},                            // invalid lead byte
      {"\xC3", L"\uFFFD"},              // truncated sequence at the end
      {"\xC3(", L"\uFFFD("},            // missing continuation
      {"\xC0\xAF", L"\uFFFD\uFFFD"},    // overlong encoding of '/'
      {"\xED\xA0\x80", L"\uFFFD"},      // encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.utf8), c.wide) << c.utf8;

  EXPECT_EQ(Utf16ToWide(u"\xD83Dx"), L"\uFFFDx");  // lone high surrogate
  EXPECT_EQ(Utf16ToWide(u"\xDE00"), L"\uFFFD");    // lone low surrogate
  std::wstring bad{static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0xD800)};
  EXPECT_EQ(WideToUtf16(bad), std::u16string(u"\xFFFD\xFFFD"));
  EXPECT_EQ(WideToUtf8(bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, LoneSurrogatesAreFound) {
  struct Case {
    std::u16string text;
    bool lone;
  } cases[] = {
      {u"", false},
      {u"plain", false},
      {u"a\xD83D\xDE00z", false},  // a pair
      {u"\xD83D\xDE00\xD83D\xDE00", false},
      {u"pw\xD800", true},            // high at the end
      {u"\xD800x", true},             // high before another character
      {u"\xD800\xD800\xDC00", true},  // high before a pair
      {u"pw\xDFFF", true},            // low alone
      {u"\xDE00\xD83D", true},        // a reversed pair
      {u"\xD83D\xDE00\xDE00", true},  // a pair and a low
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(HasLoneSurrogate(cases[i].text), cases[i].lone) << "case " << i;
}

}  // namespace
