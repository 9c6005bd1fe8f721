// The user's number, date and time settings, from the locale that the
// environment names (LC_ALL, LC_NUMERIC, LC_TIME, LANG; LOCPATH honoured),
// read through newlocale and nl_langinfo_l: the process locale, which the
// JVM owns, is never changed.
#pragma once

#include <string>

namespace oskelt {

// Texts in UTF-8, whatever the locale's own code set; separators are one
// character each (empty when the locale has none).
struct LocaleSettings {
  std::string decimalSeparator;  // RADIXCHAR
  std::string groupingSymbol;    // THOUSEP
  std::string dateSeparator;     // first literal of D_FMT
  std::string timeSeparator;     // first literal of T_FMT
  std::string shortDate;         // picture of D_FMT
  std::string longDate;          // picture of the date fields of D_T_FMT
  std::string timeFormat;        // picture of T_FMT
  std::string amDesignator;      // AM_STR
  std::string pmDesignator;      // PM_STR
};

// The settings of the user's locale; the "C" locale's when the environment
// names none that exists.
LocaleSettings UserLocaleSettings();

// The separator characters that the host receives, as UTF-16 code units:
// the first character of each setting, or its fallback when the setting is
// empty ('.', '/', ':'; grouping ',' or '.' when the decimal separator is
// ','); the list separator is ';' when the decimal separator is ',', else ','.
// A character outside the BMP becomes U+FFFD.
struct SeparatorChars {
  char16_t decimal;
  char16_t grouping;
  char16_t date;
  char16_t time;
  char16_t list;
};
SeparatorChars SeparatorCharsOf(const LocaleSettings& settings);

}  // namespace oskelt
