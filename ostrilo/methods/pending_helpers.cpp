/*
 * Finds a record by name, builds a base line from a flat vector of alternating values and compares
 * two base lines, all on one-based lists.
 */
#include "ostrilo/methods/pending_helpers.hpp"

#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo::pending {

int GetSubsProp(DebugList& debugLines, const SubstanceList& list, const std::wstring& name) {
  int count = list.Count();
  for (int k = 1; k <= count; ++k)
    if (SameName(list[k].name, name)) return k;
  debugLines.Add(L"Error in GetSubsProp. Name='" + name + L"'");
  // -1, not 0, marks a missing name here.
  return -1;
}

void BaseLineFromList(BaseLine& line, const Curve& base) {
  int c = base.Count();
  line.startX = base[1];
  line.endX = base[c - 1];
  line.points.clear();
  // Example: six values give points (base[1], base[2]), (base[3], base[4]), (base[5], base[6]); an
  // odd last value is dropped.
  for (int k = 1; k <= c / 2; ++k) line.points.push_back(TFunctionPoint{base[2 * k - 1], base[2 * k]});
}

bool CompareBaseLines(const BaseLine& a, const BaseLine& b) {
  if (a.points.size() != b.points.size()) return false;
  if (AreEqual(a.startX, b.startX, 15) || AreEqual(a.endX, b.endX, 15)) return false;
  for (size_t k = 0; k < a.points.size(); ++k)
    if (AreEqual(a.points[k].x, b.points[k].x, 15) || AreEqual(a.points[k].y, b.points[k].y, 15))
      return false;
  return true;
}

}  // namespace ostrilo::pending
