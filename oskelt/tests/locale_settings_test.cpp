/*
 * Checks that the settings are read from the locale that LANG alone names, using locales compiled
 * into the build tree through LOCPATH. Each case clears LC_ALL and the category variables, reads
 * UserLocaleSettings, compares separators, date and time pictures and AM/PM designators, and then
 * reduces the text separators to single UTF-16 characters with SeparatorCharsOf. A last test
 * checks the fallback characters used when a setting is empty or does not fit in one UTF-16 unit.
 */
#include "oskelt/locale_settings.hpp"

#include <gtest/gtest.h>

#include "oskelt/tests/test_folder.hpp"

namespace oskelt {
namespace {

struct LocaleCase {
  const char* name;
  const char* decimal;
  const char* grouping;
  const char* date;
  const char* time;
  const char* shortDate;
  const char* longDate;
  const char* timeFormat;
  const char* am;
  const char* pm;
  // Five single characters: decimal, grouping, date, time and list separator, in that order in the
  // cases below.
  SeparatorChars chars;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

class UserLocale : public ::testing::TestWithParam<LocaleCase> {};

// The locales come from the build tree (localedef); the environment names
// them by LANG alone.
TEST_P(UserLocale, ReadsTheSettingsOfTheEnvironmentsLocale) {
  const LocaleCase& c = GetParam();
  // LOCPATH makes the lookup search the build tree's compiled locales, so the cases do not depend
  // on which locales the host has installed.
  test::ScopedEnv locpath("LOCPATH", OSKELT_TEST_LOCALES);
  // LC_ALL and the per-category variables take precedence over LANG, so any left over from the
  // calling environment is cleared for the case to pick the locale by LANG alone.
  test::ScopedEnv all("LC_ALL", nullptr);
  test::ScopedEnv numeric("LC_NUMERIC", nullptr);
  test::ScopedEnv time("LC_TIME", nullptr);
  test::ScopedEnv ctype("LC_CTYPE", nullptr);
  test::ScopedEnv lang("LANG", c.name);
  LocaleSettings settings = UserLocaleSettings();
  EXPECT_EQ(settings.decimalSeparator, c.decimal);
  EXPECT_EQ(settings.groupingSymbol, c.grouping);
  EXPECT_EQ(settings.dateSeparator, c.date);
  EXPECT_EQ(settings.timeSeparator, c.time);
  EXPECT_EQ(settings.shortDate, c.shortDate);
  EXPECT_EQ(settings.longDate, c.longDate);
  EXPECT_EQ(settings.timeFormat, c.timeFormat);
  EXPECT_EQ(settings.amDesignator, c.am);
  EXPECT_EQ(settings.pmDesignator, c.pm);
  SeparatorChars chars = SeparatorCharsOf(settings);
  EXPECT_EQ(chars.decimal, c.chars.decimal);
  EXPECT_EQ(chars.grouping, c.chars.grouping);
  EXPECT_EQ(chars.date, c.chars.date);
  EXPECT_EQ(chars.time, c.chars.time);
  EXPECT_EQ(chars.list, c.chars.list);
}

// In every case the list separator is ';' when the decimal separator is ',' and ',' otherwise;
// locales with a 24-hour time format have empty AM and PM designators.
INSTANTIATE_TEST_SUITE_P(Locales, UserLocale,
                         ::testing::Values(LocaleCase{"de_DE.UTF-8",
                                                      ",",
                                                      ".",
                                                      ".",
                                                      ":",
                                                      "dd.MM.yyyy",
                                                      "ddd dd MMM yyyy",
                                                      "HH:mm:ss",
                                                      "",
                                                      "",
                                                      {u',', u'.', u'.', u':', u';'}},
                                           LocaleCase{"en_US.UTF-8",
                                                      ".",
                                                      ",",
                                                      "/",
                                                      ":",
                                                      "MM/dd/yyyy",
                                                      "ddd dd MMM yyyy",
                                                      "hh:mm:ss tt",
                                                      "AM",
                                                      "PM",
                                                      {u'.', u',', u'/', u':', u','}},
                                           LocaleCase{"fr_FR.UTF-8",
                                                      ",",
                                                      "\u202F",
                                                      "/",
                                                      ":",
                                                      "dd/MM/yyyy",
                                                      "ddd dd MMM yyyy",
                                                      "HH:mm:ss",
                                                      "",
                                                      "",
                                                      {u',', u'\u202F', u'/', u':', u';'}},
                                           // no grouping symbol: '.' as the decimal one is ','
                                           LocaleCase{"pt_PT.UTF-8",
                                                      ",",
                                                      "",
                                                      "/",
                                                      ":",
                                                      "dd/MM/yyyy",
                                                      "ddd dd MMM yyyy",
                                                      "HH:mm:ss",
                                                      "",
                                                      "",
                                                      {u',', u'.', u'/', u':', u';'}},
                                           // a locale that does not exist: the C locale's settings
                                           LocaleCase{"xx_NOWHERE.UTF-8",
                                                      ".",
                                                      "",
                                                      "/",
                                                      ":",
                                                      "MM/dd/yy",
                                                      "ddd MMM d yyyy",
                                                      "HH:mm:ss",
                                                      "AM",
                                                      "PM",
                                                      {u'.', u',', u'/', u':', u','}}),
                         [](const auto& info) {
                           // Test names keep only the part before the dot, so "de_DE.UTF-8"
                           // becomes "de_DE"; googletest accepts only letters, digits and
                           // underscores in parameter names.
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

TEST(SeparatorChars, EmptySettingsTakeTheFallbacks) {
  // With every setting empty the characters fall back to '.', ',', '/', ':' and ','.
  SeparatorChars chars = SeparatorCharsOf(LocaleSettings{});
  EXPECT_EQ(chars.decimal, u'.');
  EXPECT_EQ(chars.grouping, u',');
  EXPECT_EQ(chars.date, u'/');
  EXPECT_EQ(chars.time, u':');
  EXPECT_EQ(chars.list, u',');
  LocaleSettings wide;
  // U+1F600 needs a surrogate pair in UTF-16 and cannot fit one char16_t, so the replacement
  // character U+FFFD stands for it.
  wide.decimalSeparator = "\xF0\x9F\x98\x80";  // outside the BMP
  EXPECT_EQ(SeparatorCharsOf(wide).decimal, u'\uFFFD');
}

}  // namespace
}  // namespace oskelt
