// Steps that several method drivers share: the check of the base-line
// types, despiking with optional pre-smoothing, the curve value between
// points, the conversions between potentials and positions, and the
// minimum-height check on reworked output records.
#pragma once

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/evaluation_object.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/methods/layer.hpp"

namespace ostrilo {

// True when every substance has base-line type 1 or 2; otherwise adds
// `code` (no parameters) and answers false.
bool OnlyLinearBaseTypes(const SubstanceList& substances, int code, MessageList& messages);

// SpikeElim of y (its positions into `spikes`), then PreSmooth at the low 16
// bits of preSmooth when they are above 0 (announced by "Next: PreSmooth"
// when `announce` is set).
Curve DespikedAndPreSmoothed(const COstrilo& eval, const Curve& y, int highThreshold, int preSmooth,
                             int debug, bool announce, PositionList& spikes, DebugList& debugLines);

// The straight line between the neighbouring points of x; positions outside
// the curve take the value of its nearest end.
double CurveValueAt(const Curve& c, double x);

// Axis value of position x and position of axis value u.
struct Axis {
  double start;
  double step;
  double Value(double x) const { return start + (x - 1) * step; }
  double Position(double u) const { return (u - start) / step + 1; }
};

// The one-based position of the substance named `name` (ASCII case
// ignored), or 0 when there is none.
int SubstanceIndex(const SubstanceList& substances, const std::wstring& name);

// The outputs whose peakHeight lies below the Ithr of their substance in
// `substances` (a message `code` with the name, the height and Ithr for
// each), as one-based positions.
PositionList BelowMinimumHeight(const OutputList& outputs, const SubstanceList& substances,
                                int code, MessageList& messages);

}  // namespace ostrilo
