/*
 * Converts strftime formats into Windows-style date and time pictures in two stages. Split walks a
 * format and builds a flat list of Pieces, merging neighbouring literal text and expanding
 * composite conversions (%D, %x, %c, ...) in place through Expansion. A depth cap on that
 * recursion stops a locale format that names itself from looping forever. Render then turns the
 * pieces back into text, mapping each field through FieldPicture and quoting literal letters. The
 * public functions differ only in which pieces they keep: all of them, only the date fields with
 * the literals after them, or just the first literal character.
 */
#include "oskelt/locale_picture.hpp"

#include <cstddef>
#include <vector>

namespace oskelt {
namespace {

constexpr int kMaxExpansionDepth = 4;
constexpr std::string_view kDefaultTimeAmPm = "%I:%M:%S %p";

// One piece of a format: a conversion (its letter) or literal text.
struct Piece {
  // True for a conversion piece, whose letter is in conversion; false for literal text, which is
  // held in text.
  bool field = false;
  char conversion = 0;
  std::string text;
};

bool IsFlagOrWidth(char c) {
  return c == '_' || c == '-' || c == '0' || c == '^' || c == '#' || (c >= '1' && c <= '9');
}

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The format that a composite conversion stands for, or empty.
std::string_view Expansion(char conversion, const StrftimeFormats& locale) {
  switch (conversion) {
    case 'D':
      return "%m/%d/%y";
    case 'F':
      return "%Y-%m-%d";
    case 'R':
      return "%H:%M";
    case 'T':
      return "%H:%M:%S";
    case 'r':
      return locale.timeAmPm.empty() ? kDefaultTimeAmPm : std::string_view(locale.timeAmPm);
    case 'x':
      return locale.date;
    case 'X':
      return locale.time;
    case 'c':
      return locale.dateTime;
    default:
      return {};
  }
}

// Neighbouring literals are merged into one piece, so "%d.%m" yields three pieces and Render
// quotes each literal run as a whole.
void AppendLiteral(std::vector<Piece>& pieces, std::string_view text) {
  if (text.empty()) return;
  if (pieces.empty() || pieces.back().field) pieces.push_back(Piece{});
  pieces.back().text += text;
}

void Split(std::string_view format, const StrftimeFormats& locale, int depth,
           std::vector<Piece>& pieces) {
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      AppendLiteral(pieces, format.substr(i, 1));
      ++i;
      continue;
    }
    // Skips the flags, width digits and E/O modifiers after the '%', since a picture has no place
    // for them: "%-d" and "%Od" both become the conversion d.
    ++i;
    while (i < format.size() && IsFlagOrWidth(format[i])) ++i;
    while (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;  // a lone '%' at the end stands for nothing
    char conversion = format[i++];
    switch (conversion) {
      case '%':
        AppendLiteral(pieces, "%");
        continue;
      case 'n':
        AppendLiteral(pieces, "\n");
        continue;
      case 't':
        AppendLiteral(pieces, "\t");
        continue;
      default:
        break;
    }
    std::string_view expanded = Expansion(conversion, locale);
    // The four locale-backed composites count as expansions even when their format is empty, so an
    // empty D_FMT behind %x yields nothing rather than a field with no picture.
    if (!expanded.empty() || conversion == 'x' || conversion == 'X' || conversion == 'c' ||
        conversion == 'r') {
      // Past the depth cap the composite is dropped, so a self-referring format expands at most
      // four levels deep before the rest is left out.
      if (depth < kMaxExpansionDepth) Split(expanded, locale, depth + 1, pieces);
      continue;
    }
    // Every other conversion becomes a field, even one that FieldPicture has no picture for;
    // Render writes nothing for such a field, so the literals around it end up side by side.
    pieces.push_back(Piece{true, conversion, {}});
  }
}

std::vector<Piece> Pieces(std::string_view format, const StrftimeFormats& locale) {
  std::vector<Piece> pieces;
  Split(format, locale, 0, pieces);
  return pieces;
}

// The picture of one conversion; empty when Windows has none.
std::string_view FieldPicture(char conversion) {
  switch (conversion) {
    case 'd':
      return "dd";
    case 'e':
      return "d";
    case 'm':
      return "MM";
    case 'b':
    case 'h':
      return "MMM";
    case 'B':
      return "MMMM";
    case 'a':
      return "ddd";
    case 'A':
      return "dddd";
    case 'y':
    case 'g':
      return "yy";
    case 'Y':
    case 'G':
      return "yyyy";
    case 'H':
      return "HH";
    case 'k':
      return "H";
    case 'I':
      return "hh";
    case 'l':
      return "h";
    case 'M':
      return "mm";
    case 'S':
      return "ss";
    case 'p':
    case 'P':
      return "tt";
    default:
      return {};
  }
}

// Only the conversions for day, month, weekday and year count; LongDatePicture keeps these, and
// Render with datesOnly drops every other field.
bool IsDateField(char conversion) {
  switch (conversion) {
    case 'd':
    case 'e':
    case 'm':
    case 'b':
    case 'h':
    case 'B':
    case 'a':
    case 'A':
    case 'y':
    case 'g':
    case 'Y':
    case 'G':
      return true;
    default:
      return false;
  }
}

// Letters would be read as picture codes, so each run of ASCII letters is wrapped in quotes and
// other characters go through bare: ", de " becomes ", 'de' ". A quote is written as two quotes,
// inside a run or not.
void AppendQuotedLiteral(std::string& picture, std::string_view text) {
  bool quoting = false;
  for (char c : text) {
    bool letter = IsAsciiLetter(c);
    if (letter != quoting) {
      picture += '\'';
      quoting = letter;
    }
    if (c == '\'') {
      picture += "''";
    } else {
      picture += c;
    }
  }
  if (quoting) picture += '\'';
}

// Renders pieces [first, last); with datesOnly, fields that are not date fields are skipped, but
// every literal in the range is still written.
std::string Render(const std::vector<Piece>& pieces, std::size_t first, std::size_t last,
                   bool datesOnly) {
  std::string picture;
  for (std::size_t i = first; i < last; ++i) {
    const Piece& piece = pieces[i];
    if (!piece.field) {
      AppendQuotedLiteral(picture, piece.text);
    } else if (!datesOnly || IsDateField(piece.conversion)) {
      picture += FieldPicture(piece.conversion);
    }
  }
  return picture;
}

// Bytes of the UTF-8 character that starts `text`.
std::size_t FirstCharacterLength(std::string_view text) {
  // Counts the lead byte plus the bytes of the form 10xxxxxx that follow it, so the result is at
  // least 1; for "é/" (C3 A9 2F) it is 2.
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
    ++length;
  return length;
}

}  // namespace

std::string PictureFromStrftime(std::string_view format, const StrftimeFormats& locale) {
  std::vector<Piece> pieces = Pieces(format, locale);
  return Render(pieces, 0, pieces.size(), false);
}

std::string LongDatePicture(const StrftimeFormats& locale) {
  // For D_T_FMT "%a %d %b %Y %T", %T expands to the H, M and S fields; kept becomes a, " ", d, "
  // ", b, " ", Y, " ". The trailing space is then trimmed, giving "ddd dd MMM yyyy".
  std::vector<Piece> pieces = Pieces(locale.dateTime, locale);
  // Each field goes with the literal after it: a time field takes its
  // separator along; text before the first field is dropped.
  std::vector<Piece> kept;
  bool keepLiteral = false;
  for (const Piece& piece : pieces) {
    if (piece.field) {
      // A time field switches keeping off, so its own separator (the ":" after %H) is dropped with
      // it; the next date field switches keeping on again.
      keepLiteral = IsDateField(piece.conversion);
      if (keepLiteral) kept.push_back(piece);
    } else if (keepLiteral) {
      kept.push_back(piece);
    }
  }
  // A D_T_FMT with no date field falls back to the short date picture of D_FMT.
  if (kept.empty()) return PictureFromStrftime(locale.date, locale);
  // What follows the last date field ends with it ("%Y, %H" loses ", ").
  if (!kept.back().field) {
    std::string& tail = kept.back().text;
    while (!tail.empty() && (tail.back() == ' ' || tail.back() == ',')) tail.pop_back();
  }
  return Render(kept, 0, kept.size(), true);
}

std::string FirstLiteral(std::string_view format, const StrftimeFormats& locale) {
  for (const Piece& piece : Pieces(format, locale)) {
    if (!piece.field && !piece.text.empty()) {
      // Only the first character of the first non-empty literal is returned, so "%d. %m" gives "."
      // and not ". ".
      return piece.text.substr(0, FirstCharacterLength(piece.text));
    }
  }
  return {};
}

}  // namespace oskelt
