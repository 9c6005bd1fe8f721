// Date and time formats of the C library (strftime conversions, as the
// locale's D_FMT, T_FMT and D_T_FMT hold them) turned into the pictures of
// the Windows locale settings (dd.MM.yyyy, hh:mm:ss tt, ...).
#pragma once

#include <string>
#include <string_view>

namespace oskelt {

// What a picture is made from: the strftime formats of one locale.
// `timeAmPm` stands in for %r (T_FMT_AMPM); empty means "%I:%M:%S %p".
struct StrftimeFormats {
  std::string date;      // D_FMT
  std::string time;      // T_FMT
  std::string dateTime;  // D_T_FMT
  std::string timeAmPm;  // T_FMT_AMPM
};

// The picture of `format`: %d dd, %e d, %m MM, %b/%h MMM, %B MMMM, %a ddd,
// %A dddd, %y yy, %Y yyyy, %H HH, %k H, %I hh, %l h, %M mm, %S ss, %p/%P tt;
// %D, %F, %R, %T, %r, %x and %X are expanded first; flags, widths and the
// E and O modifiers are dropped, as are conversions without a picture
// (%Z, %z, %j, ...).  Literal letters are quoted ('...'), a literal quote
// doubled; other literal characters stay as they are.
std::string PictureFromStrftime(std::string_view format, const StrftimeFormats& locale);

// The long date: only the date fields of D_T_FMT, each with the literal
// after it (a time field's separator goes with it; spaces and commas after
// the last date field are dropped).
std::string LongDatePicture(const StrftimeFormats& locale);

// The first literal character of a format after expansion (the separator
// between its first two fields), as UTF-8 bytes of one character; empty
// when the format has none.
std::string FirstLiteral(std::string_view format, const StrftimeFormats& locale);

}  // namespace oskelt
