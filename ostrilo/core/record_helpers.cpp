/*
 * Small record helpers: whole-record copies by assignment, a scan of the substance list by name
 * that the fused-ion test builds on, the conversion of a flat x, y list into a base line, and a
 * linear search of a position list.
 */
#include "ostrilo/core/record_helpers.hpp"

#include <algorithm>

#include "ostrilo/core/tolerant.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

void CopyResult(Result& target, const Result& source) { target = source; }
void CopyOutput(Output& target, const Output& source) { target = source; }
void CopySubstance(Substance& target, const Substance& source) { target = source; }

// The copy is built in a local before `out` is assigned, so the call also works when `list` and
// `out` are the same object.
void CopySubstanceList(const SubstanceList& list, SubstanceList& out) {
  SubstanceList copy;
  if (list.IsPresent()) copy = list;
  out = std::move(copy);
}

void BaseLineFromList(BaseLine& line, const Curve& list) {
  int c = list.Count();
  double startX = list[1];
  // The x of the last complete pair; for one value this is index 0, which
  // throws the one-based text.
  double endX = list[c % 2 == 0 ? c - 1 : std::max(c - 2, 0)];
  std::vector<TFunctionPoint> points;
  points.reserve(static_cast<size_t>(c / 2));
  // For c = 5 (x1 y1 x2 y2 x3), endX is list[3] = x2 and k runs 1 to 2, giving the points
  // (list[1], list[2]) and (list[3], list[4]).
  for (int k = 1; k <= c / 2; ++k) points.push_back(TFunctionPoint{list[2 * k - 1], list[2 * k]});
  line.startX = startX;
  line.endX = endX;
  line.points = std::move(points);
}

int GetSubsProp(DebugList& debugLines, const SubstanceList& list, const std::wstring& name) {
  int count = list.Count();
  for (int k = 1; k <= count; ++k)
    if (SameName(list[k].name, name)) return k;
  debugLines.Add(L"Error in GetSubsProp. Name='" + name + L"'");
  return -1;
}

bool IsFusedIon(DebugList& debugLines, const SubstanceList& substances,
                const std::wstring& substanceName, const std::wstring& ionName) {
  int k = GetSubsProp(debugLines, substances, substanceName);
  // Testing k < 1 catches the -1 of a missing name, so `substances` is only indexed at a position
  // found by the scan.
  if (k < 1) return false;
  for (const std::wstring& ion : substances[k].fusedIons)
    if (SameName(ion, ionName)) return true;
  return false;
}

bool CompareBaseLines(const BaseLine& a, const BaseLine& b) {
  if (a.points.size() != b.points.size()) return false;
  if (Equal(a.startX, b.startX) || Equal(a.endX, b.endX)) return false;
  for (size_t k = 0; k < a.points.size(); ++k)
    if (Equal(a.points[k].x, b.points[k].x) || Equal(a.points[k].y, b.points[k].y)) return false;
  return true;
}

bool ContainsInt(PositionList list, int v) {
  const auto& values = list.Values();
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace ostrilo
