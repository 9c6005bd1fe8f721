/*
 * Reads the user's number, date and time settings without changing the process locale. UserLocale
 * builds a separate locale_t from the environment, nl_langinfo_l queries it, and ToUtf8 converts
 * every answer from the locale's code set to UTF-8. The date and time formats are then turned into
 * pictures and separators by the picture functions. SeparatorCharsOf reduces the resulting strings
 * to single UTF-16 code units, with fallbacks for empty ones.
 */
#include "oskelt/locale_settings.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "oskelt/locale_picture.hpp"
#include "platform/text.hpp"

namespace oskelt {
namespace {

constexpr char16_t kReplacement = u'\uFFFD';
constexpr char32_t kLastBmp = 0xFFFF;

struct LocaleDeleter {
  void operator()(locale_t locale) const noexcept { freelocale(locale); }
};
using LocaleHandle = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleDeleter>;

LocaleHandle UserLocale() {
  locale_t locale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  // When the environment's locale cannot be loaded as a whole, the code starts from "C" and layers
  // LC_NUMERIC and then LC_TIME from the environment onto it one at a time; a category that fails
  // stays "C".
  if (locale == nullptr) {
    // Only some categories exist: take what can be had category by category.
    locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    for (int mask : {LC_NUMERIC_MASK, LC_TIME_MASK}) {
      if (locale == nullptr) break;
      // On success newlocale may reuse or free its base, so only the returned handle is kept; on
      // failure the base stays valid and is kept instead.
      if (locale_t with = newlocale(mask, "", locale); with != nullptr) locale = with;
    }
  }
  // The handle is null when even "C" fails, and UserLocaleSettings then returns empty settings.
  return LocaleHandle(locale);
}

// The locale's bytes as UTF-8 (converted from its own code set).
class ToUtf8 {
 public:
  // No converter is opened for UTF-8 or a null code set; a failed iconv_open returns the same
  // value as kNone, so such text also takes the unconverted path.
  explicit ToUtf8(const char* codeset) {
    if (codeset != nullptr && std::strcmp(codeset, "UTF-8") != 0) {
      converter_ = iconv_open("UTF-8", codeset);
    }
  }
  ~ToUtf8() {
    if (converter_ != kNone) iconv_close(converter_);
  }
  ToUtf8(const ToUtf8&) = delete;
  ToUtf8& operator=(const ToUtf8&) = delete;

  std::string operator()(const char* text) const {
    if (text == nullptr) return {};
    std::string_view bytes(text);
    // Text that needs no iconv goes through the platform's UTF-8/wide conversion pair.
    if (converter_ == kNone) return platform::WideToUtf8(platform::Utf8ToWide(bytes));
    // Allows four output bytes per input byte plus some slack, since a UTF-8 character is at most
    // four bytes long.
    std::string out(bytes.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    // Resets the converter's shift state so that a previous call cannot affect this one.
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    // Any conversion failure gives an empty string rather than a partial one.
    if (iconv(converter_, &in, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1)) {
      return {};
    }
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t converter_ = kNone;
};

char16_t FirstChar(const std::string& text, char16_t fallback) {
  if (text.empty()) return fallback;
  std::wstring wide = platform::Utf8ToWide(text);
  if (wide.empty()) return fallback;
  char32_t c = static_cast<char32_t>(wide.front());
  // A character outside the BMP does not fit one UTF-16 unit, so U+FFFD is returned in its place.
  return c > kLastBmp ? kReplacement : static_cast<char16_t>(c);
}

}  // namespace

LocaleSettings UserLocaleSettings() {
  LocaleHandle locale = UserLocale();
  LocaleSettings settings;
  if (!locale) return settings;
  locale_t l = locale.get();
  ToUtf8 text(nl_langinfo_l(CODESET, l));
  settings.decimalSeparator = text(nl_langinfo_l(RADIXCHAR, l));
  settings.groupingSymbol = text(nl_langinfo_l(THOUSEP, l));

  StrftimeFormats formats;
  formats.date = text(nl_langinfo_l(D_FMT, l));
  formats.time = text(nl_langinfo_l(T_FMT, l));
  formats.dateTime = text(nl_langinfo_l(D_T_FMT, l));
  formats.timeAmPm = text(nl_langinfo_l(T_FMT_AMPM, l));
  // Each separator is the first literal of its format after expansion: "%d.%m.%Y" gives ".".
  settings.dateSeparator = FirstLiteral(formats.date, formats);
  settings.timeSeparator = FirstLiteral(formats.time, formats);
  settings.shortDate = PictureFromStrftime(formats.date, formats);
  settings.longDate = LongDatePicture(formats);
  settings.timeFormat = PictureFromStrftime(formats.time, formats);
  settings.amDesignator = text(nl_langinfo_l(AM_STR, l));
  settings.pmDesignator = text(nl_langinfo_l(PM_STR, l));
  return settings;
}

SeparatorChars SeparatorCharsOf(const LocaleSettings& settings) {
  SeparatorChars chars{};
  chars.decimal = FirstChar(settings.decimalSeparator, u'.');
  // With a decimal comma, grouping falls back to '.' and the list separator becomes ';', so
  // neither clashes with the decimal mark.
  bool commaDecimal = chars.decimal == u',';
  chars.grouping = FirstChar(settings.groupingSymbol, commaDecimal ? u'.' : u',');
  chars.date = FirstChar(settings.dateSeparator, u'/');
  chars.time = FirstChar(settings.timeSeparator, u':');
  chars.list = commaDecimal ? u';' : u',';
  return chars;
}

}  // namespace oskelt
