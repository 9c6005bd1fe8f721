// The boundary records of Ostrilo: what a caller hands in (TSubstance) and
// reads back (TResult, TOutput with their TBaseLine and TFunctionPoint
// points, MessageText).  Plain C layouts in declaration order with the
// natural alignment of the target.  Positions inside TResult are one-based
// point numbers of the curve; TOutput holds axis values (potentials, or
// times for DoPSA).  Wide texts are zero-terminated wchar_t strings.
#pragma once

#include <cwchar>

#include "ostrilo_base/ostrilo_base.hpp"  // MessageText

extern "C" {

struct TFunctionPoint {
  double x;
  double y;
};

struct TBaseLine {
  double startX;
  double endX;
  TFunctionPoint* points;  // null when nPoints is 0
  int nPoints;
};

// One expected substance, built and freed by the caller.  A default record
// has every number 0, every pointer null and baseLineType 1.
struct TSubstance {
  wchar_t* name;
  double Umid;  // expected peak potential
  double Tol;   // its tolerance
  double WMin;  // minimum and maximum peak width
  double WMax;
  double Ithr;  // minimum peak height
  int baseLineType;
  int forceSingleBaseLine;
  wchar_t** fusedIons;  // null when nFusedIons <= 0
  int nFusedIons;
  double manualStart;
  double manualEnd;
  double manualSlope1;
  double manualSlope2;
  int startSet;
  int endSet;
  int slope1Set;
  int slope2Set;
};

// One evaluated peak.
struct TResult {
  wchar_t* substanceName;
  int inflexionXFrontCoarse;
  int inflexionXRearCoarse;
  double inflexionXFrontFine;
  double inflexionXRearFine;
  double inflexionYFrontFine;
  double inflexionYRearFine;
  int peakXCoarse;
  double peakYCoarse;
  int limitModeFront;
  int limitModeRear;
  double limitXFrontCoarse;
  double limitXRearCoarse;
  double limitYFrontCoarse;
  double limitYRearCoarse;
  TBaseLine baseLine;
  int baseLineType;
  double maxPeakX;
  double maxPeakY;
  double peakHeight;
  double peakArea;
  double diffFirstDeriv;
};

// The values reported for one peak, in the caller's axis units.
struct TOutput {
  wchar_t* substanceName;
  double baseStartVoltage;
  double peakVoltage;
  double baseEndVoltage;
  double peakY;
  double peakHeight;
  double peakArea;
  double diffFirstDeriv;
  TFunctionPoint* baseLinePoints;  // null when nBaseLinePoints is 0
  int nBaseLinePoints;
};

}  // extern "C"
