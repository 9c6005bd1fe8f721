/*
 * Turns a measured potential and temperature into the pH of the nearest buffer of a set, all in
 * single precision. RecogniseBuffer resolves the set, narrows its inputs to float and converts the
 * potential with MeasuredPh. It evaluates each slot's curve at the temperature with CurveValueAt,
 * gap-filling user curves first on a copy with FillGaps, and lets SelectSlot pick the buffer. A
 * negative curve value marks a value taken from beyond a missing point and survives into the
 * result; 0 means no value.
 */
#include "evaluation/tamsel/recognition.hpp"

#include <cmath>

#include "evaluation/tamsel/single_precision.hpp"

namespace tamsel {
namespace {

constexpr float kNeutralPh = 7.0f;
constexpr float kZeroCelsius = 273.16f;             // K
constexpr float kNernstSlopePerKelvin = 0.198417f;  // mV per pH unit and K

// NaN counts as missing as well as values <= 0.
bool HasValue(float value) { return value > 0.0f; }

float At(const BufferCurve& curve, int index) { return curve[static_cast<std::size_t>(index)]; }

// Returns the first point above 0 from `from` on in direction `step`, or 0 once the walk leaves
// points 0 to 19.
float WalkToValue(const BufferCurve& curve, int from, int step) {
  for (int k = from; k >= 0 && k < kPointCount; k += step)
    if (HasValue(At(curve, k))) return At(curve, k);
  return 0.0f;
}

}  // namespace

float MeasuredPh(float potential, float temperature) {
  return kNeutralPh - potential / ((temperature + kZeroCelsius) * kNernstSlopePerKelvin);
}

float NearestValidValue(const BufferCurve& curve, int from, int step) {
  const float found = WalkToValue(curve, from, step);
  return HasValue(found) ? found : WalkToValue(curve, from, -step);
}

float CurveValueAt(const BufferCurve& curve, float temperature) {
  if (!(temperature >= 0.0f && temperature <= kMaxTemperature)) return 0.0f;
  // For 27.5 degC: i = 5 and f = 2.5, so the result lies halfway between points 5 and 6.
  int i = static_cast<int>(temperature / kPointSpacing);
  if (i > kPointCount - 1) i = kPointCount - 1;
  const float f = temperature - kPointSpacing * static_cast<float>(i);
  float sign = 1.0f;
  float lo = At(curve, i);
  // From here sign stays -1 even if hi is present, and the magnitude comes from the nearest
  // present point. With only points 4 to 6 given, 17.5 degC has i = 3; lo walks up to point 4, hi
  // is point 4, and the result is -4.
  if (!HasValue(lo)) {
    sign = -1.0f;
    lo = NearestValidValue(curve, i, -1);
  }
  if (f == 0.0f || i == kPointCount - 1) return sign * std::fabs(lo);
  float hi = At(curve, i + 1);
  if (!HasValue(hi)) {
    sign = -1.0f;
    // The walk starts at i, not i + 1, so a missing upper point falls back to point i itself when
    // it has a value.
    hi = NearestValidValue(curve, i, +1);
  }
  return sign * (std::fabs(lo) + (std::fabs(hi) - std::fabs(lo)) * f / kPointSpacing);
}

std::optional<int> SelectSlot(const std::array<float, kSlotCount>& values, float pH) {
  int below = -1, above = -1;
  float belowDistance = 0.0f, aboveDistance = 0.0f;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    const float value = values[static_cast<std::size_t>(slot)];
    // Zero and NaN slots take no part; magnitudes are compared, so negated values still compete.
    if (value == 0.0f || std::isnan(value)) continue;
    const float m = std::fabs(value);
    // Strict < keeps the earlier slot on an equal distance; a value equal to pH becomes both below
    // and above, each at distance 0.
    if (m <= pH && (below < 0 || pH - m < belowDistance)) {
      below = slot;
      belowDistance = pH - m;
    }
    if (m >= pH && (above < 0 || m - pH < aboveDistance)) {
      above = slot;
      aboveDistance = m - pH;
    }
  }
  // <= gives a tie to the lower buffer: 4 and 7 around pH 5.5 pick 4.
  if (below >= 0 && above >= 0) return belowDistance <= aboveDistance ? below : above;
  if (above >= 0) {
    if (pH >= std::fabs(values[static_cast<std::size_t>(above)]) - kWindow) return above;
    return std::nullopt;
  }
  if (below >= 0) {
    if (pH <= std::fabs(values[static_cast<std::size_t>(below)]) + kWindow) return below;
    return std::nullopt;
  }
  return std::nullopt;
}

void FillGaps(BufferCurve& curve) {
  const auto present = [&](int k) { return At(curve, k) != 0.0f; };
  int a = 0;
  while (a < kPointCount && !present(a)) ++a;
  while (a < kPointCount - 1) {
    int b = a + 1;
    while (b < kPointCount && !present(b)) ++b;
    if (b == kPointCount) return;
    if (b - a > 1) {
      const float step = (At(curve, b) - At(curve, a)) / static_cast<float>(b - a);
      for (int k = a + 1; k < b; ++k) curve[static_cast<std::size_t>(k)] = At(curve, k - 1) + step;
    }
    a = b;
  }
}

double RecogniseBuffer(int javaSet, double potential, double temperature,
                       const UserBufferTable& user) {
  const std::optional<int> internalSet = InternalSet(javaSet);
  if (!internalSet) return kNoBuffer;
  const bool userSet = *internalSet == kUserSet;
  const SetSlots* slots = BuiltInSet(*internalSet);
  // The set is checked before the temperature, so a missing set gives kNoBuffer even at an
  // impossible temperature.
  if (slots == nullptr && !userSet) return kNoBuffer;

  const float t = NarrowToFloat(temperature);
  if (!(t >= 0.0f && t <= kMaxTemperature)) return kTemperatureOutOfRange;
  const float pH = MeasuredPh(NarrowToFloat(potential), t);

  // Zero-initialised, so slots without a curve stay 0 and SelectSlot skips them.
  std::array<float, kSlotCount> values{};
  if (userSet) {
    UserCurves curves = user.Snapshot();
    for (int slot = 0; slot < kSlotCount; ++slot) {
      BufferCurve& curve = curves[static_cast<std::size_t>(slot)];
      FillGaps(curve);
      values[static_cast<std::size_t>(slot)] = CurveValueAt(curve, t);
    }
  } else {
    for (int slot = 0; slot < kSlotCount; ++slot) {
      const int curve = (*slots)[static_cast<std::size_t>(slot)];
      if (curve >= 0 && curve < kBuiltInCurveCount)
        values[static_cast<std::size_t>(slot)] =
            CurveValueAt(kBuiltInCurves[static_cast<std::size_t>(curve)], t);
    }
  }
  const std::optional<int> selected = SelectSlot(values, pH);
  return selected ? static_cast<double>(values[static_cast<std::size_t>(*selected)]) : kNoBuffer;
}

}  // namespace tamsel
