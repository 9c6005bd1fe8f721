// Output dump of the exported DoEval and DoSmooth: runs a fixed set of
// cases and writes every output byte (all result and output fields with
// their base-line points, the smoothed curve, spikes, messages, debug lines
// and the aborted flag) to a file, doubles as their bit patterns.  Two builds
// of the engine give the same file exactly when their outputs agree bit for
// bit: build this tool against each and compare the files with cmp.
//
//   ostrilo_output_dump <file> [wide | fine]
//
// The cases: structured scans (Gaussian peaks on a sloping background with
// noise, rising and falling axes, every method 1 .. 7 with the base-line
// types it admits, debugging off and fully on), DoSmooth of every method,
// and the random cases of the robustness sweep (every method, every switch).
// With "wide" finely sampled curves follow (peaks that span hundreds or
// thousands of points, on a curve as rough as the others); "fine" adds to
// them the wide-peak family of the benchmark, whose peaks are found.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo/tests/random_cases.hpp"
#include "ostrilo/tests/result_text.hpp"

namespace {

namespace rc = ostrilo::testing::random_cases;

constexpr int kDebugOff = 0;
constexpr int kDebugAll = 0x7fffffff;
constexpr int kRandomCases = 600;

// The text of each case goes to the file once the case is complete.
class Writer : public ostrilo::testing::ResultText {
 public:
  explicit Writer(std::FILE* file) : file_(file) {}
  void Flush() {
    std::fwrite(Str().data(), 1, Str().size(), file_);
    Clear();
  }

 private:
  std::FILE* file_;
};

// One DoEval call with everything it needs; the substances point into the
// case's own names.
struct EvalCase {
  int method = 1;
  std::vector<double> y, y2;
  double ustart = 0.0, uend = 0.0;
  std::vector<std::wstring> names;
  std::vector<TSubstance> subs;
  int preSmooth = 0, yAxisFlag = 0, debug = 0;
};

// Writes one DoEval result and gives it back.
void WriteEval(Writer& w, DoEvalResult* r) {
  if (r == nullptr)
    w.Text("null result");
  else
    w.Eval(*r);
  FreeDoEvalResult(&r);
  w.Flush();
}

void RunEval(Writer& w, EvalCase& c) {
  for (size_t k = 0; k < c.subs.size(); ++k) c.subs[k].name = c.names[k].data();
  WriteEval(
      w, DoEval(c.method, c.y.data(), static_cast<int>(c.y.size()), c.ustart, c.uend, c.subs.data(),
                static_cast<int>(c.subs.size()), c.y2.empty() ? nullptr : c.y2.data(),
                static_cast<int>(c.y2.size()), c.preSmooth, c.yAxisFlag, c.debug));
}

void RunSmooth(Writer& w, int method, const std::vector<double>& y, double ustep,
               const std::vector<double>& y2, int preSmooth, int debug) {
  DoSmoothResult* r =
      DoSmooth(method, y.empty() ? nullptr : y.data(), static_cast<int>(y.size()), ustep,
               y2.empty() ? nullptr : y2.data(), static_cast<int>(y2.size()), preSmooth, debug);
  if (r == nullptr)
    w.Text("null result");
  else
    w.Smooth(*r);
  FreeDoSmoothResult(&r);
  w.Flush();
}

// A scan of n points: Gaussian peaks (centres as fractions of the curve,
// widths in points) on a sloping background with normal noise.
struct Peak {
  double at;     // fraction of the curve
  double sigma;  // points
  double height;
};

std::vector<double> Scan(int n, const std::vector<Peak>& peaks, double noise, unsigned seed,
                         bool spike) {
  std::mt19937_64 gen(seed);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    double v = 0.3 + 0.4 * i / n;
    for (const Peak& p : peaks) {
      double u = (i - p.at * (n - 1)) / p.sigma;
      v += p.height * std::exp(-0.5 * u * u);
    }
    // uniform noise from the raw generator output (library independent)
    double unit = static_cast<double>(gen() >> 11) * 0x1p-53;
    y[i] = v + noise * (2.0 * unit - 1.0);
  }
  if (spike && n > 10) y[n / 3 + 1] += 3.0;
  return y;
}

// Bipolar signals for method 5: the derivative of each Gaussian (a
// positive lobe before its centre, a negative one after it).
std::vector<double> BipolarScan(int n, const std::vector<Peak>& peaks, double noise,
                                unsigned seed) {
  std::vector<double> y = Scan(n, {}, noise, seed, false);
  for (int i = 0; i < n; ++i)
    for (const Peak& p : peaks) {
      double u = (i - p.at * (n - 1)) / p.sigma;
      y[i] += -4.0 * p.height * u / p.sigma * std::exp(-0.5 * u * u);
    }
  return y;
}

// A potential-time curve for method 7: the potential rises steadily and
// stays level for a while at each peak's fraction of its range (0 .. 1 V).
std::vector<double> PlateauScan(int n, const std::vector<Peak>& peaks, double noise,
                                unsigned seed) {
  std::mt19937_64 gen(seed);
  std::vector<double> y(n);
  double level = 0.0;
  const double rise = 1.0 / n;
  for (int i = 0; i < n; ++i) {
    bool flat = false;
    for (const Peak& p : peaks) flat = flat || std::fabs(level - p.at) < 0.5 * rise * p.sigma;
    level += flat && i % 4 != 0 ? 0.0 : rise;  // the level is held, but not for ever
    double unit = static_cast<double>(gen() >> 11) * 0x1p-53;
    y[i] = level + noise * (2.0 * unit - 1.0);
  }
  return y;
}

// The base-line types a method admits.
std::vector<int> TypesOf(int method) {
  switch (method) {
    case 1: {
      std::vector<int> all;
      for (int t = 1; t <= 18; ++t) all.push_back(t);
      return all;
    }
    case 2:
    case 3:
      return {15, 16, 17, 18};
    case 5:
      return {1, 2};
    case 6:
      return {1, 2, 11, 12, 13, 14};
    default:
      return {1, 3, 5, 7, 9, 11, 13};
  }
}

// Substances at the peaks of a scan, all of one base-line type; with manual
// values set on odd seeds and the middle two fused on seeds 2 and 3.
void AddSubstances(EvalCase& c, const std::vector<Peak>& peaks, int type, unsigned seed,
                   std::vector<std::vector<wchar_t*>>& fused) {
  const int n = static_cast<int>(c.y.size());
  const double ustep = (c.uend - c.ustart) / (n - 1);
  for (size_t k = 0; k < peaks.size(); ++k) {
    c.names.push_back(L"S" + std::to_wstring(k));
    TSubstance s{};
    const double at = peaks[k].at * (n - 1);
    s.Umid = c.ustart + at * ustep;
    s.Tol = 8 * std::fabs(ustep) + 0.5 * peaks[k].sigma * std::fabs(ustep);
    s.WMin = 2 * std::fabs(ustep);
    s.WMax = 20 * peaks[k].sigma * std::fabs(ustep);
    s.Ithr = 0.02;
    s.baseLineType = type;
    s.forceSingleBaseLine = seed % 4 == 3;
    if (seed % 2 == 1) {
      s.manualStart = c.ustart + (at - 4 * peaks[k].sigma) * ustep;
      s.manualEnd = c.ustart + (at + 4 * peaks[k].sigma) * ustep;
      s.manualSlope1 = 0.01;
      s.manualSlope2 = -0.01;
      s.startSet = s.endSet = 1;
      s.slope1Set = s.slope2Set = seed % 4 == 1;
    }
    c.subs.push_back(s);
  }
  if ((seed == 2 || seed == 3) && c.subs.size() >= 3) {
    fused.push_back({c.names[2].data()});
    fused.push_back({c.names[1].data()});
    c.subs[1].fusedIons = fused[fused.size() - 2].data();
    c.subs[1].nFusedIons = 1;
    c.subs[2].fusedIons = fused.back().data();
    c.subs[2].nFusedIons = 1;
  }
}

int Structured(Writer& w) {
  int cases = 0;
  const std::vector<Peak> peaks = {{0.22, 9, 1.0}, {0.5, 14, 0.7}, {0.56, 11, 0.5}, {0.8, 10, 1.2}};
  for (int method = 1; method <= 7; ++method) {
    for (int type : TypesOf(method)) {
      for (int falling = 0; falling <= 1; ++falling) {
        for (int debug : {kDebugOff, kDebugAll}) {
          for (unsigned seed = 0; seed < (method == 1 ? 4u : 2u); ++seed) {
            EvalCase c;
            c.method = method;
            const int n = seed % 2 == 0 ? 400 : 900;
            const unsigned noiseSeed = 1000 * method + 10 * type + seed;
            if (method == 5)
              c.y = BipolarScan(n, peaks, 0.004, noiseSeed);
            else if (method == 7)
              c.y = PlateauScan(n, peaks, 0.0005, noiseSeed);
            else
              c.y = Scan(n, peaks, 0.004, noiseSeed, seed == 1);
            const double step = (falling ? -1 : 1) * (seed % 2 == 0 ? 0.004 : 0.0025);
            c.ustart = falling ? 0.1 : -1.1;
            c.uend = c.ustart + (n - 1) * step;
            if (method == 3) c.y2 = {0.5 * std::fabs(c.uend - c.ustart)};
            c.preSmooth = seed % 3 == 2 ? 3 : 0;
            // currents reversed on a falling axis (where the peaks show), but
            // not for seed 2: the peaks then point the other way
            c.yAxisFlag = (falling != 0) != (seed == 2);
            c.debug = debug;
            std::vector<std::vector<wchar_t*>> fused;
            AddSubstances(c, peaks, type, seed, fused);
            if (method == 7) {  // the axis is time, the substances sit at potentials
              c.ustart = 0.0;
              c.uend = 0.1 * (n - 1);
              for (size_t k = 0; k < c.subs.size(); ++k) {
                c.subs[k].Umid = peaks[k].at;
                c.subs[k].Tol = 0.03;
                c.subs[k].WMin = 0.01;
                c.subs[k].WMax = 0.5;
              }
            }
            w.Int("== structured case", cases++);
            RunEval(w, c);
          }
        }
      }
    }
  }
  return cases;
}

int Smoothing(Writer& w) {
  int cases = 0;
  const std::vector<Peak> peaks = {{0.3, 8, 1.0}, {0.7, 15, 0.6}};
  for (int method = 1; method <= 7; ++method) {
    for (int falling = 0; falling <= 1; ++falling) {
      for (int debug : {kDebugOff, kDebugAll}) {
        for (int preSmooth : {0, 1, 4, 2 | (3 << 16)}) {
          std::vector<double> y = Scan(500, peaks, 0.01, 77 * method + preSmooth, true);
          std::vector<double> y2;
          if (method == 3) y2 = {0.8};
          w.Int("== smoothing case", cases++);
          RunSmooth(w, method, y, falling ? -0.004 : 0.004, y2, preSmooth, debug);
        }
      }
    }
  }
  return cases;
}

int Random(Writer& w) {
  for (int index = 0; index < kRandomCases; ++index) {
    rc::Case c;
    rc::MakeCase(index, c);
    w.Int("== random case", index);
    const int n = static_cast<int>(c.y.size());
    const double* y = c.nullY ? nullptr : c.y.data();
    const double* y2 = c.y2.empty() ? nullptr : c.y2.data();
    if (c.entry == 9) {
      double step = n > 1 ? (c.uend - c.ustart) / (n - 1) : c.uend - c.ustart;
      std::vector<double> curve(y, y + (y != nullptr ? n : 0));
      RunSmooth(w, c.method, curve, step, c.y2, c.preSmooth, c.debug);
      continue;
    }
    WriteEval(
        w, DoEval(c.method, y, n, c.ustart, c.uend, c.subs.data(), static_cast<int>(c.subs.size()),
                  y2, static_cast<int>(c.y2.size()), c.preSmooth, c.yAxisFlag, c.debug));
  }
  return kRandomCases;
}

// Finely sampled curves: three peaks of sigma 100, 500 or 2,000 points on
// 10,000 and 100,000 points, base-line types 1, 3, 5 and 7, method 1.
int Wide(Writer& w) {
  int cases = 0;
  for (int n : {10000, 100000}) {
    for (double sigma : {100.0, 500.0, 2000.0}) {
      if (sigma * 30 > n) continue;
      const std::vector<Peak> peaks = {
          {0.25, sigma, 1.0}, {0.5, sigma * 1.2, 0.7}, {0.75, sigma * 0.9, 1.3}};
      for (int type : {1, 3, 5, 7}) {
        for (unsigned seed = 0; seed < 2; ++seed) {
          EvalCase c;
          c.method = 1;
          c.y = Scan(n, peaks, 0.002, 5000 + seed, false);
          c.ustart = -1.2;
          c.uend = 0.0;
          c.debug = seed == 1 ? kDebugAll : kDebugOff;
          std::vector<std::vector<wchar_t*>> fused;
          AddSubstances(c, peaks, type, 0, fused);
          w.Int("== wide case", cases++);
          RunEval(w, c);
        }
      }
    }
  }
  return cases;
}

// The wide-peak family as the benchmark runs it: three peaks of sigma 100,
// 200, 500 or 2,000 points on 10,000 and 100,000 points from -1.2 to 0 V,
// base-line types 1, 3, 5 and 7, with noise that shrinks as the peaks widen
// (so that most peaks are found and their base lines built).  Automatic
// bases without debugging, manual start and end with every debug bit, and
// the middle two substances fused.
int WidePeaks(Writer& w) {
  struct Width {
    double sigma;
    double noise;
  };
  const Width widths[] = {{100, 3e-4}, {200, 2e-4}, {500, 2e-5}, {2000, 2e-6}};
  int cases = 0;
  for (int n : {10000, 100000}) {
    for (const Width& width : widths) {
      const double sigma = width.sigma;
      const std::vector<Peak> peaks = {
          {0.25, sigma, 1.0}, {0.5, sigma * 1.2, 0.7}, {0.75, sigma * 0.9, 1.3}};
      for (int type : {1, 3, 5, 7}) {
        for (unsigned seed = 0; seed < 3; ++seed) {
          EvalCase c;
          c.method = 1;
          c.y = Scan(n, peaks, width.noise, 7000 + seed, false);
          c.ustart = -1.2;
          c.uend = 0.0;
          c.debug = seed == 1 ? kDebugAll : kDebugOff;
          std::vector<std::vector<wchar_t*>> fused;
          AddSubstances(c, peaks, type, seed, fused);
          w.Int("== wide-peak case", cases++);
          RunEval(w, c);
        }
      }
    }
  }
  return cases;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <file> [wide | fine]\n", argv[0]);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  Writer w(file);
  int cases = Structured(w);
  cases += Smoothing(w);
  cases += Random(w);
  const char* mode = argc > 2 ? argv[2] : "";
  bool fine = std::strcmp(mode, "fine") == 0;
  if (fine || std::strcmp(mode, "wide") == 0) cases += Wide(w);
  if (fine) cases += WidePeaks(w);
  std::fclose(file);
  std::printf("%d cases\n", cases);
  return 0;
}
