// The debug lines of one call (written when the caller's debug word is
// above 0), the dumps of the peak and substance lists, the joining of names
// and the name texts of methods and base-line types.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ostrilo/core/basic_string.hpp"
#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

class DebugList {
 public:
  // A constant line.
  void Add(std::wstring line) { lines_.push_back(std::move(line)); }
  // FormatDebugLine(format, values) as a new line.
  void AddFormatted(std::wstring_view format, std::initializer_list<double> values);

  const std::vector<std::wstring>& Lines() const noexcept { return lines_; }
  int Count() const noexcept { return static_cast<int>(lines_.size()); }

  // The debug array of a result (copies built by OstriloBase); never throws.
  void ToArray(wchar_t**& lines, int& count) const noexcept;

 private:
  std::vector<std::wstring> lines_;
};

// The values in the engine's number format joined with ", ", put in place of
// every "%s" of the format (left to right, the inserted text is not searched
// again).  Ints are passed as doubles.
std::wstring FormatDebugLine(std::wstring_view format, std::initializer_list<double> values);

// 19 lines per peak, in list order (the base line itself is not dumped).
void DumpPeakList(DebugList& debug, const PeakList& peaks);
// 9 lines per record, and "fused ions:" with one line per fused ion.
void DumpSubstanceList(DebugList& debug, const SubstanceList& substances);

// The texts joined by the separator; empty for an empty list.
WideString JoinTexts(const NameList& texts, const WideString& separator);

// "DoVA" .. "DoPSA" for 1 .. 7, "LinearAutomatic" .. "Manual0" for 1 .. 18;
// the empty text for any other number.
WideString MethodName(int method);
WideString BaseLineTypeName(int type);

}  // namespace ostrilo
