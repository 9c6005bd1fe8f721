/*
 * Tests that FormatNumber, WideString and the checked double-to-int conversions produce exact
 * expected texts and values. Each table case is compared whole, with the input streamed into the
 * failure message so a mismatch names its case. The cases pin down the edges: exponent form,
 * signed zero, NaN and infinities, locale changes, null pointers, embedded nulls and the int range
 * limits.
 */
#include "ostrilo/core/basic_string.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace ostrilo {
namespace {

TEST(NumberFormat, GoldenTable) {
  const struct {
    double value;
    const wchar_t* text;
  } cases[] = {
      {0.0, L"0.0"},
      {-0.0, L"0.0"},
      {5, L"5.000000000000000"},
      {-2, L"-2.000000000000000"},
      {1, L"1.000000000000000"},
      {9.5, L"9.500000000000000"},
      {100, L"1.000000000000000e+002"},
      {1000, L"1.000000000000000e+003"},
      {250, L"2.500000000000000e+002"},
      {123.456, L"1.234560000000000e+002"},
      {0.5, L"5.000000000000000e-001"},
      {0.1, L"1.000000000000000e-001"},
      {0.0075, L"7.500000000000000e-003"},
      {1.5e-7, L"1.500000000000000e-007"},
      {1e-20, L"9.99999999999999e-020"},
      // Just below a power of ten: log10 rounds up to 3, the exponent is 2.
      {999.9999999999999, L"9.999999999999998e+002"},
      {-0.09999999999999999, L"-9.999999999999999e-002"},
      {1e100, L"9.99999999999999e+100"},  // inexact power of ten, as 1e-20
      {1.7976931348623157e308, L"1.797693134862314e+308"},
      // Far below 1e-293 the scaling must not overflow.
      {1e-300, L"1.000000000000000e-300"},
      {5e-324, L"4.940656458412469e-324"},
      {std::numeric_limits<double>::quiet_NaN(), L"NaN"},
      {INFINITY, L"inf"},
      {-INFINITY, L"-inf"},
  };
  // The golden texts show the shape: zero prints as "0.0", values from 1 to below 10 in fixed
  // form, all others with a three-digit signed exponent.
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

TEST(NumberFormat, IndependentOfTheProcessLocale) {
  // This locale uses a comma as decimal separator, so a locale-dependent formatter would print
  // "1,234560…" here.
  const char* previous = std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(FormatNumber(123.456), L"1.234560000000000e+002");
  // setlocale returns null when the locale is not installed; the reset to "C" runs only after a
  // switch that succeeded.
  if (previous != nullptr) std::setlocale(LC_ALL, "C");
}

TEST(WideString, ConstructionAndConcatenation) {
  EXPECT_EQ(WideString(-12).Str(), L"-12");
  EXPECT_EQ(WideString(2.5).Str(), L"2.500000000000000");
  EXPECT_EQ(WideString(static_cast<const wchar_t*>(nullptr)).Str(), L"");
  EXPECT_EQ(WideString(static_cast<const char*>(nullptr)).Str(), L"");
  EXPECT_EQ(WideString("Index \xC3\xA4").Str(), L"Index \u00e4");
  WideString s(L"a");
  s += "b";
  s += 3;
  s += 0.5;
  s += std::wstring(L"!");
  EXPECT_EQ(s.Str(), L"ab35.000000000000000e-001!");
  EXPECT_EQ((WideString(L"x=") + 7).Str(), L"x=7");
  // Unlike the null-pointer constructor, which gives an empty string, assigning a null narrow
  // pointer leaves the current text in place.
  s = static_cast<const char*>(nullptr);  // a failed narrow conversion keeps the text
  EXPECT_EQ(s.Str(), L"ab35.000000000000000e-001!");
  s = 4;
  EXPECT_EQ(s.Str(), L"4");
  s = s;
  EXPECT_EQ(s.Str(), L"4");
  // The embedded null ends the C-string comparison at "ab"; the caller owns the array and frees it
  // with delete[].
  wchar_t* copy = WideString(std::wstring(L"ab\0cd", 5)).CopyToArray();
  EXPECT_STREQ(copy, L"ab");
  delete[] copy;
}

TEST(WideString, Replace) {
  const struct {
    const wchar_t *text, *pattern, *replacement, *result;
    int count;
  } cases[] = {
      {L"x=%s, y=%s", L"%s", L"a", L"x=a, y=a", 2},
      {L"no placeholder", L"%s", L"a", L"no placeholder", 0},
      {L"%s", L"%s", L"%s%s", L"%s%s", 1},
      {L"aaa", L"aa", L"b", L"ba", 1},
      {L"text", L"", L"x", L"text", 0},  // an empty pattern replaces nothing
      {L"", L"%s", L"x", L"", 0},
  };
  // Matches are replaced left to right without overlap and without rescanning the replacement:
  // "aaa" with "aa" yields "ba", count 1.
  for (const auto& c : cases) {
    WideString s(c.text);
    EXPECT_EQ(s.Replace(WideString(c.pattern), WideString(c.replacement)), c.count) << c.text;
    EXPECT_EQ(s.Str(), c.result);
  }
}

}  // namespace
}  // namespace ostrilo

#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

TEST(IntConversion, CheckedForEveryDouble) {
  EXPECT_EQ(CeilToInt(2.1), 3);
  EXPECT_EQ(CeilToInt(-2.5), -2);
  EXPECT_EQ(CeilToInt(4.0), 4);
  EXPECT_EQ(FloorToInt(-2.5), -3);
  EXPECT_EQ(TruncToInt(-2.7), -2);
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(RoundToInt(2.5), 3);
  EXPECT_EQ(RoundToInt(-2.5), -3);
  EXPECT_EQ(RoundToInt(-2147483648.4), -2147483647 - 1);
  EXPECT_EQ(FloorToInt(2147483647.5), 2147483647);
  const std::string text = kNotAnInt;
  for (double bad :
       {std::nan(""), double(INFINITY), -double(INFINITY), 2147483648.0, -2147483649.0, 1e300}) {
    EXPECT_EQ(testing::ThrownText([&] { CeilToInt(bad); }), text) << bad;
    EXPECT_EQ(testing::ThrownText([&] { RoundToInt(bad); }), text) << bad;
    EXPECT_EQ(testing::ThrownText([&] { TruncToInt(bad); }), text) << bad;
  }
  // 2147483647.5 floors to INT_MAX, but rounding it gives 2147483648, which is out of range and
  // throws.
  EXPECT_EQ(testing::ThrownText([&] { RoundToInt(2147483647.5); }), text);
}

}  // namespace
}  // namespace ostrilo
