#include "ostrilo/smoothing/spike_elim_cpvs.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ostrilo/core/one_based_matrix.hpp"
#include "ostrilo/smoothing/spike_elim.hpp"

namespace ostrilo {
namespace {

// Seven-point second-degree least-squares weights (-2, 3, 6, 7, 6, 3, -2)/21.
const Curve& SevenPointWeights() {
  static const Curve weights{-0.09523809523809523, 0.1428571428571429, 0.2857142857142857,
                             0.3333333333333333,   0.2857142857142857, 0.1428571428571429,
                             -0.09523809523809523};
  return weights;
}

const double kMarkThreshold = 0.001;
const double kFlatTolerance = 1e-9;
const int kFlatSearchEnd = 50;
const int kLongestReplacedGroup = 6;

// Marks: one flag per point, index 1 .. n (index 0 unused).
using Marks = std::vector<char>;

// Residuals from the seven-point smoothing of x, continued at each end by
// three points on the straight line through its two outermost points.
Marks MarkDeviations(const Curve& x) {
  int n = x.Count();
  Curve extended;
  for (int k = 3; k >= 1; --k) extended.AppendTo(x[1] - k * (x[2] - x[1]));
  extended.Join(x);
  for (int k = 1; k <= 3; ++k) extended.AppendTo(x[n] + k * (x[n] - x[n - 1]));
  Curve s = extended.ListCorrelate(SevenPointWeights());
  Marks marks(n + 1, 0);
  for (int k = 4; k <= n; ++k) marks[k] = std::fabs(x[k] - s[k]) > kMarkThreshold;
  return marks;
}

// Runs of two or three equal values starting between positions 3 and 50
// mark their repeated points.  Answers false for a run of four or more.
bool MarkFlatRuns(const Curve& y, Marks& marks) {
  int n = y.Count();
  for (int p = 3; p <= std::min(n, kFlatSearchEnd);) {
    int e = p;
    while (e < n && std::fabs(y[e + 1] - y[p]) <= kFlatTolerance) ++e;
    if (e - p > 2) return false;
    for (int k = p + 1; k <= e; ++k) marks[k] = 1;
    p = e + 1;
  }
  return true;
}

// The last position of the run of equal marks that starts at k.
int RunEnd(const Marks& marks, int k) {
  int n = static_cast<int>(marks.size()) - 1;
  int e = k;
  while (e < n && marks[e + 1] == marks[k]) ++e;
  return e;
}

// A single unmarked point between two marked ones becomes marked; marked
// runs of four or more lose their first and last point.
void ShapeGroups(Marks& marks) {
  int n = static_cast<int>(marks.size()) - 1;
  for (int k = 2; k < n; ++k)
    if (!marks[k] && marks[k - 1] && marks[k + 1]) marks[k] = 1;
  for (int k = 1; k <= n;) {
    int e = RunEnd(marks, k);
    if (marks[k] && e - k + 1 >= 4) marks[k] = marks[e] = 0;
    k = e + 1;
  }
}

// Least-squares polynomial of the given number of coefficients (highest
// power first) through the points (t, v); answers the solver's result.
int FitPolynomial(const std::vector<double>& t, const std::vector<double>& v, int coefficients,
                  Curve& parameters) {
  COneBasedMatrix<double> a;
  Curve b;
  for (size_t i = 0; i < t.size(); ++i) {
    a.AddTable(0.0, coefficients);
    for (int c = 1; c <= coefficients; ++c) a[-1][c] = std::pow(t[i], coefficients - c);
    b.AppendTo(v[i]);
  }
  return LinearLeastSquares(a, b, parameters);
}

double EvaluatePolynomial(const Curve& p, double t) {
  if (p.Count() == 4) return ((t * t * t * p[1] + t * t * p[2]) + t * p[3]) + p[4];
  if (p.Count() == 2) return t * p[1] + p[2];
  return p[1];
}

// Replaces the group s .. e of y by the cubic through the two points on each
// side of it, in positions centred on the group (well conditioned for any
// position along the curve).  At the end of the piece, where the support
// points on the right collapse into one, the group is filled by the straight
// line through the support points that lie outside it.  Answers the
// solver's result; y changes only on success.
int ReplaceGroup(Curve& y, const Marks& marks, int s, int e) {
  int n = y.Count();
  int a1 = std::max(s - 1, 1), a2 = std::max(s - 2, 1);
  int b1 = std::min(e + 1, n), b2 = std::min(e + 2, n);
  double ya1 = y[a1], yb1 = y[b1];
  double ya2 = marks[a2] ? ya1 : y[a2];
  double yb2 = marks[b2] ? yb1 : y[b2];
  double centre = 0.5 * (s + e);

  std::vector<double> t, v;
  auto support = [&](int position, double value) {
    if (position >= s && position <= e) return;
    double offset = position - centre;
    if (std::find(t.begin(), t.end(), offset) != t.end()) return;
    t.push_back(offset);
    v.push_back(value);
  };
  support(a1, ya1);
  support(a2, ya2);
  support(b1, yb1);
  support(b2, yb2);
  if (t.empty()) return 0;  // no point outside the group: nothing to fit

  Curve parameters;
  int coefficients = t.size() == 4 ? 4 : t.size() >= 2 ? 2 : 1;
  int code = 0;
  if (coefficients == 1)
    parameters = Curve{v[0]};
  else
    code = FitPolynomial(t, v, coefficients, parameters);
  if (code != 0) return code;
  for (int k = s; k <= e; ++k) y[k] = EvaluatePolynomial(parameters, k - centre);
  return 0;
}

}  // namespace

void SpikeElimCPVS(PositionList& spikes, DebugList& debugLines, const Curve& x, int debug,
                   Curve& result) {
  result = x;
  spikes = PositionList();
  Curve& y = result;
  int n = x.Count();
  if (n < 4) return;

  Marks marks = MarkDeviations(x);
  if (!MarkFlatRuns(y, marks)) return;
  ShapeGroups(marks);
  for (int k = 1; k <= n; ++k)
    if (marks[k]) spikes.AppendTo(k);

  for (int s = 1; s <= n; s = RunEnd(marks, s) + 1) {
    if (!marks[s]) continue;
    int e = RunEnd(marks, s);
    if (e - s + 1 > kLongestReplacedGroup) continue;
    int code = ReplaceGroup(y, marks, s, e);
    if (code != 0) {
      debugLines.AddFormatted(
          L"SpikeElimCPVS: Solving of A*parameters=b FAILED, no interpolation possible. "
          L"Return value = %s",
          {static_cast<double>(code)});
      return;
    }
    std::fill(marks.begin() + s, marks.begin() + e + 1, 0);
  }

  // Single spikes after the last reported position, where the curve falls.
  int last = spikes.Count() > 0 ? spikes[-1] : 0;
  int st = std::clamp(last, 2, n - 2);
  double w = std::fabs(x[st] - x[st - 1]);
  double B = std::fabs(x[st] - x[st - 1]) + std::fabs(x[st + 1] - x[st]) -
             std::fabs(x[st + 1] - x[st - 1]);
  SpikeThreshold fine{0.06, 90.0 / 1e12};
  ScanSingleSpikes(y, {st + 1, w, B, fine, true, std::max(last + 1, 2)}, debug, spikes, debugLines);
}

}  // namespace ostrilo
