// The engine's own forms of the boundary records: the same fields as
// TSubstance, TResult and TOutput (records.hpp), but owning their texts and
// points, so that lists of them release everything on every path.  They
// become the plain C layouts only at the exported functions
// (interface/boundary_records.hpp).
#pragma once

#include <string>
#include <vector>

#include "ostrilo/core/one_based_array.hpp"
#include "ostrilo/core/one_based_numeric_array.hpp"
#include "ostrilo/core/records.hpp"

namespace ostrilo {

struct BaseLine {
  double startX = 0.0;
  double endX = 0.0;
  std::vector<TFunctionPoint> points;  // nPoints is points.size()
};

// One peak (TResult).  baseLineType defaults to 1.
struct Result {
  std::wstring substanceName;
  int inflexionXFrontCoarse = 0;
  int inflexionXRearCoarse = 0;
  double inflexionXFrontFine = 0.0;
  double inflexionXRearFine = 0.0;
  double inflexionYFrontFine = 0.0;
  double inflexionYRearFine = 0.0;
  int peakXCoarse = 0;
  double peakYCoarse = 0.0;
  int limitModeFront = 0;
  int limitModeRear = 0;
  double limitXFrontCoarse = 0.0;
  double limitXRearCoarse = 0.0;
  double limitYFrontCoarse = 0.0;
  double limitYRearCoarse = 0.0;
  BaseLine baseLine;
  int baseLineType = 1;
  double maxPeakX = 0.0;
  double maxPeakY = 0.0;
  double peakHeight = 0.0;
  double peakArea = 0.0;
  double diffFirstDeriv = 0.0;
};

// One output line (TOutput).
struct Output {
  std::wstring substanceName;
  double baseStartVoltage = 0.0;
  double peakVoltage = 0.0;
  double baseEndVoltage = 0.0;
  double peakY = 0.0;
  double peakHeight = 0.0;
  double peakArea = 0.0;
  double diffFirstDeriv = 0.0;
  std::vector<TFunctionPoint> baseLinePoints;
};

// One expected substance or window (TSubstance).  baseLineType defaults to 1.
struct Substance {
  std::wstring name;
  double Umid = 0.0;
  double Tol = 0.0;
  double WMin = 0.0;
  double WMax = 0.0;
  double Ithr = 0.0;
  int baseLineType = 1;
  int forceSingleBaseLine = 0;
  std::vector<std::wstring> fusedIons;  // nFusedIons is fusedIons.size()
  double manualStart = 0.0;
  double manualEnd = 0.0;
  double manualSlope1 = 0.0;
  double manualSlope2 = 0.0;
  int startSet = 0;
  int endSet = 0;
  int slope1Set = 0;
  int slope2Set = 0;
};

using PeakList = COneBasedArray<Result>;
using OutputList = COneBasedArray<Output>;
using SubstanceList = COneBasedArray<Substance>;
using Curve = COneBasedNumericArray<double>;
using PositionList = COneBasedNumericArray<int>;
using NameList = COneBasedArray<std::wstring>;

// A copy of the list without the records at the given one-based positions
// (order and repetition of the positions do not matter).
PeakList WithoutPositions(const PeakList& list, const PositionList& positions);
OutputList WithoutPositions(const OutputList& list, const PositionList& positions);
// A copy of the substance list without the substances whose names equal one
// of the names, ignoring the case of ASCII letters.
SubstanceList WithoutNames(const SubstanceList& list, const NameList& names);

// The order of peaks along the curve; throws when the rear inflexion of lhs
// is the front inflexion of rhs.
bool Smaller(const Result& lhs, const Result& rhs);

// Equality of names ignoring the case of ASCII letters (the comparison of
// substance names everywhere in the engine).
bool SameName(const std::wstring& a, const std::wstring& b);

}  // namespace ostrilo
