/*
 * Steps shared by the method drivers: the check that every substance has a linear base-line type,
 * despiking with optional pre-smoothing, linear interpolation between curve points, and the
 * minimum-height filter that turns reworked outputs into one-based removal positions.
 */
#include "ostrilo/methods/driver_steps.hpp"

#include <algorithm>
#include <cmath>

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo/core/int_conversion.hpp"
#include "ostrilo/core/tolerant.hpp"
#include "ostrilo/smoothing/smooth.hpp"
#include "ostrilo/smoothing/spike_elim.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

// Returns at the first substance of another type, so at most one message is added.
bool OnlyLinearBaseTypes(const SubstanceList& substances, int code, MessageList& messages) {
  for (const Substance& s : substances.Values()) {
    if (s.baseLineType != base_type::kLinearAutomatic &&
        s.baseLineType != base_type::kLinearManual) {
      messages.Add(code);
      return false;
    }
  }
  return true;
}

Curve DespikedAndPreSmoothed(const COstrilo& eval, const Curve& y, int highThreshold, int preSmooth,
                             int debug, bool announce, PositionList& spikes,
                             DebugList& debugLines) {
  Curve despiked = Curve::Absent();
  SpikeElim(y, highThreshold, debug, spikes, debugLines, despiked);
  // Only the low 16 bits of preSmooth give the degree; a zero or negative value returns the
  // despiked curve unsmoothed.
  int d = Low16(preSmooth);
  if (d <= 0) return despiked;
  if (announce) debugLines.Add(L"Next: PreSmooth");
  Curve w = Curve::Absent();
  PreSmooth(d, eval, despiked, w);
  return w;
}

double CurveValueAt(const Curve& c, double x) {
  int n = c.Count();
  // The negated test also sends NaN to c[1]. Example: n = 5, x = 2.25 gives i = 2 and c[2] + 0.25
  // * (c[3] - c[2]).
  if (!(x > 1)) return c[1];
  if (!(x < n)) return c[n];
  const int i = FloorToInt(x);
  return c[i] + (x - i) * (c[std::min(i + 1, n)] - c[i]);
}

int SubstanceIndex(const SubstanceList& substances, const std::wstring& name) {
  const auto& values = substances.Values();
  for (size_t i = 0; i < values.size(); ++i)
    if (SameName(values[i].name, name)) return static_cast<int>(i) + 1;
  return 0;
}

PositionList BelowMinimumHeight(const OutputList& outputs, const SubstanceList& substances,
                                int code, MessageList& messages) {
  PositionList removal;
  for (int k = 1; k <= outputs.Count(); ++k) {
    const Output& o = outputs[k];
    int i = SubstanceIndex(substances, o.substanceName);
    // An output whose substance is not in the list is kept.
    if (i == 0) continue;
    double ithr = substances[i].Ithr;
    // Greater is tolerant, so a height equal to Ithr within tolerance is kept.
    if (Greater(ithr, o.peakHeight)) {
      messages.Add(code, {o.substanceName, DoubleParameter(o.peakHeight), DoubleParameter(ithr)});
      removal.AppendTo(k);
    }
  }
  return removal;
}

}  // namespace ostrilo
