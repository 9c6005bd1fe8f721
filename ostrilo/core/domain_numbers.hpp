// The numbers of the evaluation methods and of the base-line types, as the
// caller passes them (DoEval's method, TSubstance::baseLineType), with the
// groups of types that the steps tell apart.
#pragma once

namespace ostrilo {

// DoEval's method numbers.
enum Method : int {
  kDoVA = 1,
  kDoCVS = 2,
  kDoCPVS = 3,
  kDoCP = 4,
  kDoAC2 = 5,
  kDoDC = 6,
  kDoPSA = 7,
};
inline constexpr int kMethodCount = 7;

// The base-line types 1 .. 18 (their names are BaseLineTypeName's texts).
namespace base_type {
enum : int {
  kLinearAutomatic = 1,
  kLinearManual = 2,
  kExponential = 3,
  kExponentialManual = 4,
  kPolynomial = 5,
  kPolynomialManual = 6,
  kHorizontalFrontAuto = 7,
  kHorizontalRearAuto = 8,
  kHorizontalFrontManual = 9,
  kHorizontalRearManual = 10,
  kLinearFrontAuto = 11,
  kLinearRearAuto = 12,
  kLinearFrontManual = 13,
  kLinearRearManual = 14,
  kAutomatic = 15,  // the horizontal bases of methods 2 and 3
  kManual = 16,
  kAutomatic0 = 17,
  kManual0 = 18,
};
inline constexpr int kCount = 18;
}  // namespace base_type

// Linear, exponential or polynomial through automatic feet (1, 3, 5) or
// manual ones (2, 4, 6).
inline bool IsAutomaticType(int type) {
  return type == base_type::kLinearAutomatic || type == base_type::kExponential ||
         type == base_type::kPolynomial;
}
inline bool IsManualType(int type) {
  return type == base_type::kLinearManual || type == base_type::kExponentialManual ||
         type == base_type::kPolynomialManual;
}
// The one-sided (front or rear) types 7 .. 14.
inline bool IsSpecialType(int type) {
  return type >= base_type::kHorizontalFrontAuto && type <= base_type::kLinearRearManual;
}
inline bool IsFrontType(int type) {
  return type == base_type::kHorizontalFrontAuto || type == base_type::kHorizontalFrontManual ||
         type == base_type::kLinearFrontAuto || type == base_type::kLinearFrontManual;
}
inline bool IsRearType(int type) {
  return type == base_type::kHorizontalRearAuto || type == base_type::kHorizontalRearManual ||
         type == base_type::kLinearRearAuto || type == base_type::kLinearRearManual;
}
// The one-sided types whose foot is searched automatically.
inline bool IsAutoSpecialType(int type) {
  return type == base_type::kHorizontalFrontAuto || type == base_type::kHorizontalRearAuto ||
         type == base_type::kLinearFrontAuto || type == base_type::kLinearRearAuto;
}
// The types whose fused group keeps its line when it comes out empty (no
// shrinking of the group, no fall-back to the linear automatic line).
inline bool IsFixedGroupType(int type) {
  return type == base_type::kLinearManual || IsSpecialType(type);
}
// The horizontal types 15 .. 18 of methods 2 and 3; the automatic ones
// find their level on the curve, the others (and 17) sit at 0 or a manual
// window.
inline bool IsHorizontalSweepType(int type) {
  return type >= base_type::kAutomatic && type <= base_type::kManual0;
}
inline bool IsAutomaticSweepType(int type) {
  return type == base_type::kAutomatic || type == base_type::kAutomatic0;
}
inline bool IsManualSweepType(int type) {
  return type == base_type::kManual || type == base_type::kManual0;
}

}  // namespace ostrilo
