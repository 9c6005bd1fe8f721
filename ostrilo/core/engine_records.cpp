/*
 * Copies record lists without chosen entries and compares names and peaks. Both position filters
 * share one template that keeps each element whose one-based index is not listed, and the name
 * filter matches through SameName.
 */
#include "ostrilo/core/engine_records.hpp"

namespace ostrilo {

namespace {

// Lowers only A to Z; every other character, including non-ASCII letters, compares unchanged.
wchar_t FoldAscii(wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; }

template <class List>
List WithoutPositionsOf(const List& list, const PositionList& positions) {
  List out;
  int count = list.Count();
  const auto& skip = positions.Values();
  // Each index is checked against the whole position list, and positions outside 1..count never
  // match. For example, a list of 4 with positions {2, 2, 9} keeps elements 1, 3 and 4.
  for (int i = 1; i <= count; ++i) {
    bool skipped = false;
    for (int p : skip) skipped = skipped || p == i;
    if (!skipped) out.AppendTo(list[i]);
  }
  return out;
}

}  // namespace

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

PeakList WithoutPositions(const PeakList& list, const PositionList& positions) {
  return WithoutPositionsOf(list, positions);
}

OutputList WithoutPositions(const OutputList& list, const PositionList& positions) {
  return WithoutPositionsOf(list, positions);
}

SubstanceList WithoutNames(const SubstanceList& list, const NameList& names) {
  SubstanceList out;
  int count = list.Count();
  const auto& drop = names.Values();
  for (int i = 1; i <= count; ++i) {
    const Substance& s = list[i];
    bool dropped = false;
    for (const std::wstring& name : drop) dropped = dropped || SameName(s.name, name);
    if (!dropped) out.AppendTo(s);
  }
  return out;
}

bool Smaller(const Result& lhs, const Result& rhs) {
  // Peaks that share this inflexion point have no order here, so a const char* is thrown instead
  // of a result.
  if (lhs.inflexionXRearCoarse == rhs.inflexionXFrontCoarse)
    throw "TResults.Smaller cannot compare lhs rhs: lhs.inflexionXRearCoarse == "
          "rhs.inflexionXFrontCoarse";
  return lhs.inflexionXRearCoarse < rhs.inflexionXFrontCoarse;
}

}  // namespace ostrilo
