/*
 * Checks the translation of strftime formats into picture strings such as dd.MM.yyyy, HH:mm:ss and
 * tt. The parameterized cases all run against one locale, whose date and time formats are what %x,
 * %X and %r expand to. LongDatePicture is expected to pick the date fields out of the locale's
 * date-time format and to fall back to the short date picture, and FirstLiteral to return the text
 * between the first two fields.
 */
#include "oskelt/locale_picture.hpp"

#include <gtest/gtest.h>

namespace oskelt {
namespace {

struct PictureCase {
  const char* format;
  const char* picture;
};

// Cases print as their format text, not as raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << '"' << c.format << '"'; }

class PictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PictureTest, TranslatesStrftimeToPicture) {
  // %x expands to the first format ("dd.MM.yyyy") and %X to the second ("HH:mm:ss"), as the cases
  // for them show; %r gives "hh:mm:ss tt" here.
  StrftimeFormats locale{"%d.%m.%Y", "%T", "%a %d %b %Y %T %Z", "%I:%M:%S %p"};
  EXPECT_EQ(PictureFromStrftime(GetParam().format, locale), GetParam().picture)
      << GetParam().format;
}

// %e and %l give the unpadded d and h, %k gives H, and %p and %P both give tt; %D, %F, %R and %T
// expand to their fixed field lists.
INSTANTIATE_TEST_SUITE_P(
    Formats, PictureTest,
    ::testing::Values(
        PictureCase{"%d.%m.%Y", "dd.MM.yyyy"}, PictureCase{"%m/%d/%Y", "MM/dd/yyyy"},
        PictureCase{"%e %B %Y", "d MMMM yyyy"}, PictureCase{"%A, %b %y", "dddd, MMM yy"},
        PictureCase{"%a %h", "ddd MMM"}, PictureCase{"%H:%M:%S", "HH:mm:ss"},
        PictureCase{"%I:%M %p", "hh:mm tt"}, PictureCase{"%l %P %k", "h tt H"},
        PictureCase{"%D", "MM/dd/yy"}, PictureCase{"%F", "yyyy-MM-dd"}, PictureCase{"%R", "HH:mm"},
        PictureCase{"%T", "HH:mm:ss"}, PictureCase{"%r", "hh:mm:ss tt"},
        PictureCase{"%x", "dd.MM.yyyy"}, PictureCase{"%X", "HH:mm:ss"},
        // flags, widths and modifiers are dropped
        PictureCase{"%-d.%-m.%_Y", "dd.MM.yyyy"}, PictureCase{"%Ey %OH %010d", "yy HH dd"},
        // conversions without a picture vanish; literals: letters quoted, quotes doubled
        PictureCase{"%H:%M %Z%z%j", "HH:mm "}, PictureCase{"%d de %B", "dd 'de' MMMM"},
        PictureCase{"%Hh%M", "HH'h'mm"}, PictureCase{"%d' %m", "dd'' MM"},
        PictureCase{"%Y年%m月%d日", "yyyy年MM月dd日"}, PictureCase{"100%% %d", "100% dd"},
        PictureCase{"%", ""}, PictureCase{"", ""}));

TEST(LongDatePicture, KeepsTheDateFieldsOfDateTime) {
  struct Case {
    StrftimeFormats locale;
    const char* picture;
  };
  // The third format is the date-time one: time, zone and the punctuation beside them go away, so
  // "%a %d %b %Y %T %Z" becomes "ddd dd MMM yyyy".
  const Case cases[] = {
      {{"%d.%m.%Y", "%T", "%a %d %b %Y %T %Z", ""}, "ddd dd MMM yyyy"},             // de_DE
      {{"%m/%d/%Y", "%r", "%a %d %b %Y %r %Z", "%I:%M:%S %p"}, "ddd dd MMM yyyy"},  // en_US
      {{"%d/%m/%Y", "%T", "%A %-e %B %Y, %H:%M:%S", ""}, "dddd d MMMM yyyy"},
      {{"%m/%d/%y", "%T", "%a %b %e %H:%M:%S %Y", ""}, "ddd MMM d yyyy"},  // C: time inside
      {{"%Y/%m/%d", "%T", "%Y年%m月%d日 %H時%M分%S秒", ""}, "yyyy年MM月dd日"},
      {{"%d/%m/%Y", "%T", "%T %Z", ""}, "dd/MM/yyyy"},  // no date field: the short date
      {{"%d.%m.%Y", "%T", "%c", ""}, "dd.MM.yyyy"},     // self reference stops
  };
  // In the last two cases no date field survives ("%T %Z") or "%c" points back at the date-time
  // format itself, and both give the short date picture instead.
  for (const Case& c : cases) {
    EXPECT_EQ(LongDatePicture(c.locale), c.picture) << c.locale.dateTime;
  }
}

TEST(FirstLiteral, IsTheSeparatorBetweenTheFirstFields) {
  // The fourth format is the one %r expands to, which is why "%r" yields "." here.
  StrftimeFormats locale{"%d.%m.%Y", "%H:%M:%S", "", "%I.%M.%S %p"};
  EXPECT_EQ(FirstLiteral("%d.%m.%Y", locale), ".");
  // "%D" expands to %m/%d/%y first, so its first literal is "/"; "%H%M" has nothing between its
  // fields and gives "".
  EXPECT_EQ(FirstLiteral("%D", locale), "/");
  EXPECT_EQ(FirstLiteral("%r", locale), ".");
  EXPECT_EQ(FirstLiteral("%Y年%m月", locale), "年");
  EXPECT_EQ(FirstLiteral("%H%M", locale), "");
}

}  // namespace
}  // namespace oskelt
