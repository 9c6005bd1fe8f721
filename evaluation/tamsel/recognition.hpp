// pH buffer recognition: from a measured potential and temperature to the pH
// of the nearest buffer of a set at that temperature.  Everything computes in
// single precision, as the host's results have always been.
#pragma once

#include <array>
#include <optional>

#include "evaluation/tamsel/buffer_curves.hpp"
#include "evaluation/tamsel/buffer_sets.hpp"
#include "evaluation/tamsel/user_buffers.hpp"

namespace tamsel {

inline constexpr double kNoBuffer = 0.0;                // no buffer fits (or no such set)
inline constexpr double kTemperatureOutOfRange = -7.0;  // temperature outside 0 to 95 degC
inline constexpr float kMaxTemperature = kPointSpacing * (kPointCount - 1);
inline constexpr float kWindow = 5.0f;  // pH reach of a buffer that lies on one side only

// 7 - potential / ((temperature + 273.16) * 0.198417): the pH that an ideal
// electrode shows at that potential (mV) and temperature (degC).
float MeasuredPh(float potential, float temperature);

// The first value above 0 when walking from index `from` (included) in
// direction `step` (+1 or -1), else in the other direction; 0 when the
// curve has no value at all.
float NearestValidValue(const BufferCurve& curve, int from, int step);

// The curve at temperature 0 <= t <= 95, interpolated linearly between the
// points.  A value that had to be taken from beyond a missing point comes
// back negated; 0 when the curve has no values (or t is outside the range).
float CurveValueAt(const BufferCurve& curve, float temperature);

// The slot of the buffer nearest to pH among the slots' values (their
// magnitudes count; 0 takes no part).  A buffer on one side only must lie
// within 5 pH; on equal distances the lower buffer wins.
std::optional<int> SelectSlot(const std::array<float, kSlotCount>& values, float pH);

// Fills the missing (0) points between the first and the last given point of
// a user curve linearly; points before the first and after the last stay 0.
void FillGaps(BufferCurve& curve);

// The host's request: the pH of the recognised buffer of host set javaSet at
// the temperature; kNoBuffer when none fits or the set does not exist,
// kTemperatureOutOfRange outside 0 to 95 degC.  The user set is read from a
// snapshot of `user`, whose gaps are filled on the copy only.
double RecogniseBuffer(int javaSet, double potential, double temperature,
                       const UserBufferTable& user);

}  // namespace tamsel
