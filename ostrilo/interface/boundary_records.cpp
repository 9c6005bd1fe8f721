/*
 * Converts between the engine's one-based lists and the plain C arrays of the interface.
 * SubstancesFromArray copies the caller's substance records into a SubstanceList. ResultsToArray
 * and OutputsToArray build newly allocated arrays whose names and base-line points are separate
 * allocations. FreeResultArray and FreeOutputArray release those allocations, and the converters
 * call them too when an allocation fails part-way. The caller's out and count thus receive either
 * a complete array or nothing, and the exception propagates.
 */
#include "ostrilo/interface/boundary_records.hpp"

namespace ostrilo {

namespace {

// A null text becomes the empty string, so a missing name never reaches the std::wstring
// constructor.
std::wstring TextOrEmpty(const wchar_t* text) {
  return text != nullptr ? std::wstring(text) : std::wstring();
}

// std::wstring::copy writes no terminator, hence size + 1 characters and the explicit L'\0'; for a
// two-character text three characters are allocated, and the copy is released with delete[].
wchar_t* NewText(const std::wstring& text) {
  wchar_t* copy = new wchar_t[text.size() + 1];
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// A new point array, or null for no points.
TFunctionPoint* NewPoints(const std::vector<TFunctionPoint>& points) {
  // An empty list gives null rather than a zero-length allocation, so a null pointer always goes
  // with a count of 0.
  if (points.empty()) return nullptr;
  TFunctionPoint* copy = new TFunctionPoint[points.size()];
  for (size_t i = 0; i < points.size(); ++i) copy[i] = points[i];
  return copy;
}

}  // namespace

SubstanceList SubstancesFromArray(const TSubstance* subs, int nsubs) {
  SubstanceList list;
  if (subs == nullptr || nsubs <= 0) return list;
  list.Values().reserve(static_cast<size_t>(nsubs));
  for (int k = 0; k < nsubs; ++k) {
    const TSubstance& s = subs[k];
    Substance copy;
    copy.name = TextOrEmpty(s.name);
    copy.Umid = s.Umid;
    copy.Tol = s.Tol;
    copy.WMin = s.WMin;
    copy.WMax = s.WMax;
    copy.Ithr = s.Ithr;
    copy.baseLineType = s.baseLineType;
    copy.forceSingleBaseLine = s.forceSingleBaseLine;
    // Fused ions are read only when the count is positive and the array present; a null entry
    // becomes the empty text.
    if (s.nFusedIons > 0 && s.fusedIons != nullptr)
      for (int i = 0; i < s.nFusedIons; ++i) copy.fusedIons.push_back(TextOrEmpty(s.fusedIons[i]));
    copy.manualStart = s.manualStart;
    copy.startSet = s.startSet;
    copy.manualEnd = s.manualEnd;
    copy.endSet = s.endSet;
    copy.manualSlope1 = s.manualSlope1;
    copy.slope1Set = s.slope1Set;
    copy.manualSlope2 = s.manualSlope2;
    copy.slope2Set = s.slope2Set;
    list.AppendTo(std::move(copy));
  }
  return list;
}

void ResultsToArray(const PeakList& list, TResult*& out, int& count) {
  int n = list.Count();
  if (n == 0) {
    count = 0;
    return;
  }
  // Zeroed records, so that a failure half-way releases only what exists.
  TResult* array = new TResult[n]();
  // On failure every record is freed, even ones not yet reached; they were value-initialized, so
  // their pointers are null and deleting them does nothing.
  int filled = n;
  try {
    for (int i = 0; i < n; ++i) {
      // The engine lists are one-based, so array record i comes from list entry i + 1.
      const Result& r = list[i + 1];
      TResult& t = array[i];
      t.baseLineType = 1;
      t.substanceName = NewText(r.substanceName);
      t.inflexionXFrontCoarse = r.inflexionXFrontCoarse;
      t.inflexionXRearCoarse = r.inflexionXRearCoarse;
      t.inflexionXFrontFine = r.inflexionXFrontFine;
      t.inflexionXRearFine = r.inflexionXRearFine;
      t.inflexionYFrontFine = r.inflexionYFrontFine;
      t.inflexionYRearFine = r.inflexionYRearFine;
      t.peakXCoarse = r.peakXCoarse;
      t.peakYCoarse = r.peakYCoarse;
      t.limitModeFront = r.limitModeFront;
      t.limitModeRear = r.limitModeRear;
      t.limitXFrontCoarse = r.limitXFrontCoarse;
      t.limitXRearCoarse = r.limitXRearCoarse;
      t.limitYFrontCoarse = r.limitYFrontCoarse;
      t.limitYRearCoarse = r.limitYRearCoarse;
      t.baseLine.startX = r.baseLine.startX;
      t.baseLine.endX = r.baseLine.endX;
      t.baseLine.points = NewPoints(r.baseLine.points);
      t.baseLine.nPoints = static_cast<int>(r.baseLine.points.size());
      t.baseLineType = r.baseLineType;
      t.maxPeakX = r.maxPeakX;
      t.maxPeakY = r.maxPeakY;
      t.peakHeight = r.peakHeight;
      t.peakArea = r.peakArea;
      t.diffFirstDeriv = r.diffFirstDeriv;
    }
  } catch (...) {
    // Frees the partial array with every text and point array made so far, then rethrows; out and
    // count keep their previous values.
    FreeResultArray(array, filled);
    throw;
  }
  out = array;
  count = n;
}

void OutputsToArray(const OutputList& list, TOutput*& out, int& count) {
  int n = list.Count();
  if (n == 0) {
    count = 0;
    return;
  }
  TOutput* array = new TOutput[n]();
  int filled = n;
  try {
    for (int i = 0; i < n; ++i) {
      const Output& o = list[i + 1];
      TOutput& t = array[i];
      t.substanceName = NewText(o.substanceName);
      t.baseStartVoltage = o.baseStartVoltage;
      t.peakVoltage = o.peakVoltage;
      t.baseEndVoltage = o.baseEndVoltage;
      t.peakY = o.peakY;
      t.peakHeight = o.peakHeight;
      t.peakArea = o.peakArea;
      t.diffFirstDeriv = o.diffFirstDeriv;
      t.baseLinePoints = NewPoints(o.baseLinePoints);
      t.nBaseLinePoints = static_cast<int>(o.baseLinePoints.size());
    }
  } catch (...) {
    FreeOutputArray(array, filled);
    throw;
  }
  out = array;
  count = n;
}

// Frees each record's name and points before the array, then resets the caller's pointer and
// count, so a second call on the same variables does nothing.
void FreeResultArray(TResult*& array, int& count) noexcept {
  if (array != nullptr) {
    for (int i = 0; i < count; ++i) {
      delete[] array[i].substanceName;
      array[i].substanceName = nullptr;
      delete[] array[i].baseLine.points;
      array[i].baseLine.points = nullptr;
      array[i].baseLine.nPoints = 0;
    }
    delete[] array;
  }
  array = nullptr;
  count = 0;
}

// Record fields are not reset here because the whole array is deleted right after; only the
// caller's pointer and count are cleared.
void FreeOutputArray(TOutput*& array, int& count) noexcept {
  if (array != nullptr) {
    for (int i = 0; i < count; ++i) {
      delete[] array[i].substanceName;
      delete[] array[i].baseLinePoints;
    }
    delete[] array;
  }
  array = nullptr;
  count = 0;
}

}  // namespace ostrilo
