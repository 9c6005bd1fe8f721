/*
 * Moves curves between slots, leaving the source absent or copying a fallback, and turns a curve
 * into positions by floored, range-checked division.
 */
#include "ostrilo/core/hand_over.hpp"

#include "ostrilo/core/int_conversion.hpp"

namespace ostrilo {

void AssignInFreeOut(Curve& out, Curve& in, const Curve& fallback) {
  if (out.IsPresent()) throw kOutSlotOccupied;
  if (in.IsPresent()) {
    out = std::move(in);
    in = Curve::Absent();
  } else {
    out = fallback;
  }
}

void SwapInFreeOut(Curve& target, Curve& in, const Curve& fallback) {
  // Without this return, the self-swap followed by resetting in would leave the target absent.
  if (&target == &in) return;
  if (!in.IsPresent()) {
    target = fallback;
    return;
  }
  target.swap(in);
  in = Curve::Absent();
}

PositionList FloorQuotients(const Curve& values, double divisor) {
  PositionList out;
  for (double v : values.Values()) out.AppendTo(FloorToInt(v / divisor));
  return out;
}

}  // namespace ostrilo
