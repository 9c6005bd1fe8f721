// Writes the frozen table of calibrations (see frozen_table.hpp) to the
// standard output: random calibrations of every mode, evaluated by the tree
// this program is built from, a bounded number of rows of each kind.
//   make_frozen_table [calibrations]
// or the digests of the answers to calibrations without a blank standard:
//   make_frozen_table --digests [calibrations]
// The committed table was made once, by the tree before results that keep
// fewer than three points were refused, and the digests by the tree before
// a blank's search bracket was kept where single precision tells the
// standards apart; the tests read them and never run this program.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "evaluation/nerrith/mathext.hpp"
#include "evaluation/nerrith/nerrith_fit.hpp"
#include "evaluation/nerrith/tests/calibration_source.hpp"
#include "evaluation/nerrith/tests/frozen_table.hpp"

namespace nerrith::frozen {
namespace {

// Model concentration of point i at term cb, in double, as the host means it.
double TrueConcentration(int mode, const double* c, const double* v, int i, double cb) {
  double added = 0;
  for (int j = 1; j <= i; ++j) added += v[j];
  double sign = (mode == 3 || mode == 4) ? -1 : 1;
  if (mode == 0) return c[i] + cb;
  if (mode == 1 || mode == 3) return (sign * c[1] * added + v[0] * cb) / (v[0] + added);
  return (sign * cb * added + c[0] * v[0]) / (v[0] + added);
}

struct Made {
  State state;
  bool deep;  // a subtraction that leaves a tenth of the ion or less
};

// One random calibration of the mode with n points.
Made MakeCalibration(Random& r, int mode, int n, bool weakElectrode) {
  const double slopes[] = {59.16, -59.16, 29.58, -29.58, 42.0, -55.0};
  const double noises[] = {0.0, 0.05, 0.2, 0.5, 0.8, 1.0, 1.5, 2.0};
  double slope =
      weakElectrode ? r.Between(0.3, 1.0) * (r.Uniform() < 0.5 ? -1 : 1) : r.Pick(slopes);
  double e0 = r.Between(-200, 300);
  double sigma = r.Pick(noises);
  double term = r.LogBetween(1e-6, 1e-1);
  double c[NERRITH_MAX_POINTS] = {}, v[NERRITH_MAX_POINTS] = {};
  const double startVolumes[] = {20.0, 50.0, 100.0};
  const double remainders[] = {0.01, 0.03, 0.05, 0.1, 0.3, 0.5, 0.7, 0.9};
  const double startFactors[] = {0.7, 0.85, 1.0, 1.15, 1.3};
  v[0] = r.Pick(startVolumes);
  bool deep = false;
  if (mode == 0) {
    double from = r.LogBetween(1e-6, 1e-2), step = r.LogBetween(1.5, 10);
    for (int i = 0; i < n; ++i) c[i] = from * std::pow(step, i);
    if (r.Uniform() < 0.2) c[0] = 0;  // a blank standard
    term = r.Uniform() < 0.3 ? 0 : from * r.LogBetween(1e-3, 3);
    v[0] = 0;
  } else {
    double remaining = r.Pick(remainders);
    double given = r.LogBetween(0.05, 100);
    double total;  // volume added in all
    if (mode == 1 || mode == 2) {
      total = v[0] * r.LogBetween(0.01, 1.5);
    } else if (mode == 3) {  // the standard removes the ion: cs * D = (1 - f) * V0 * cb
      total = (1 - remaining) * v[0] / given;
    } else {  // the sample removes the ion: cb * D = (1 - f) * V0 * c0
      total = (1 - remaining) * v[0] * given;
    }
    deep = (mode == 3 || mode == 4) && remaining <= 0.1;
    bool even = r.Uniform() < 0.6;
    double weights[NERRITH_MAX_POINTS], sum = 0;
    for (int i = 1; i < n; ++i) sum += weights[i] = even ? 1.0 : r.Between(0.3, 2.0);
    for (int i = 1; i < n; ++i) v[i] = total * weights[i] / sum;
    if (mode == 1 || mode == 3)
      for (int i = 1; i < n; ++i) c[i] = given * term;
    else
      c[0] = given * term;
  }
  State s{};
  s.mode = mode;
  s.n = static_cast<uint16_t>(n);
  for (int i = 0; i < n; ++i) {
    double ci = TrueConcentration(mode, c, v, i, term);
    double u = e0 + slope * std::log10(ci > 0 ? ci : 1e-30) + sigma * r.Gauss();
    s.potential[i] = ToSingle(u);
    s.concentration[i] = ToSingle(c[i]);
    s.volume[i] = ToSingle(v[i]);
  }
  s.slope = mode == 0 ? 0.0 : slope * r.Pick(startFactors);
  return {s, deep};
}

// Whether the parameters are the single-precision ones the refinement
// leaves (a regression's parameters hardly ever are).
bool RefinementParameters(const Answer& a) {
  return double(float(a.slope)) == a.slope && double(float(a.e0)) == a.e0 &&
         double(float(a.cblank)) == a.cblank;
}

std::string TagOf(const Made& made, const Answer& a) {
  const State& s = made.state;
  bool good = a.result == 1;
  if (s.n == 2) return "two-point";
  if (good && a.kept < 3) return s.mode == 0 ? "direct-too-few-kept" : "too-few-kept";
  bool refined = s.mode >= 2 && good && RefinementParameters(a);
  if (refined && a.kept < s.n) return "refined-without-a-point";
  if (s.mode == 0) return "direct";
  if (s.mode == 1) return "standard-addition";
  if (good && a.kept < s.n) return "partial";
  if (s.mode == 2 && s.n == 3) return "sample-addition-of-three";
  if (made.deep) return "deep";
  return "ordinary";
}

// Writes the digests of the answers to calibrations without a blank
// standard (see calibration_source.hpp), one a line in hexadecimal.
int WriteDigests(long count) {
  Random r(kWithoutBlankSeed);
  std::printf("# Digests of the answers to %ld calibrations without a blank standard\n", count);
  for (long k = 0; k < count; ++k) {
    State s = CalibrationWithoutBlank(r);
    int result = Evaluate(s);
    std::printf("%016llx\n", static_cast<unsigned long long>(Digest(AnswerOf(s, result))));
  }
  return 0;
}

}  // namespace
}  // namespace nerrith::frozen

int main(int argc, char** argv) {
  using namespace nerrith;
  using namespace nerrith::frozen;
  if (argc > 1 && std::string(argv[1]) == "--digests")
    return WriteDigests(argc > 2 ? std::atol(argv[2]) : 4000);
  long count = argc > 1 ? std::atol(argv[1]) : 300000;
  Random r(20261216);
  // Rows kept of each kind, good and failed apart; more of the rare kinds.
  std::map<std::pair<std::string, int>, int> taken;
  const int perKind = 80, perRareKind = 300;
  std::printf(
      "# Calibrations and their answers, frozen from the tree before results that keep\n"
      "# fewer than three points were refused (see frozen_table.hpp).\n");
  for (long k = 0; k < count; ++k) {
    int mode = r.Int(0, 4);
    bool sub = mode >= 3;
    int n = r.Uniform() < 0.1 ? 2 : (sub && r.Uniform() < 0.6 ? r.Int(3, 9) : r.Int(3, 12));
    if (mode == 2 && r.Uniform() < 0.15) n = 3;
    bool weak = mode >= 2 && r.Uniform() < 0.1;
    Made made = MakeCalibration(r, mode, n, weak);
    State s = made.state;
    int result = Evaluate(s);
    Answer a = AnswerOf(s, result);
    std::string tag = TagOf(made, a);
    bool rare = tag == "too-few-kept" || tag == "refined-without-a-point";
    int& kept = taken[{tag, result}];
    if (kept >= (rare ? perRareKind : perKind)) continue;
    ++kept;
    std::printf("%s\n", Format({tag, made.state, a}).c_str());
  }
  for (const auto& [kind, rows] : taken)
    std::fprintf(stderr, "%s result %d: %d rows\n", kind.first.c_str(), kind.second, rows);
  return 0;
}
