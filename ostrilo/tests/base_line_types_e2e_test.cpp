// Every base-line type of method 1 through the exported DoEval, as a caller
// sees it: Gaussian peaks on known backgrounds sampled at 4 mV, one
// substance per case asking for one of the 14 types.  The checks read only
// what the result hands back (results, outputs, smoothed curve, messages)
// and compare it with values computed here from the smoothed curve and from
// the true background.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace {

constexpr int kPoints = 400;
constexpr double kStep = 0.004;  // 4 mV per point: no densifying, the 15-tap filter
constexpr double kStart = -1.0;
constexpr double kHeight = 1.0;  // every synthetic peak of substance Cd

double Potential(double x) { return kStart + (x - 1) * kStep; }
double LastPotential() { return Potential(kPoints); }

// Currents per point position.
using Background = std::function<double(double)>;

struct Gaussian {
  double centre;  // point position
  double sigma;   // points
  double height;
};

struct Scan {
  Background background;
  std::vector<Gaussian> peaks;

  double At(double x) const {
    double v = background(x);
    for (const Gaussian& g : peaks) {
      double u = (x - g.centre) / g.sigma;
      v += g.height * std::exp(-0.5 * u * u);
    }
    return v;
  }
  std::vector<double> Values() const {
    std::vector<double> y;
    for (int i = 1; i <= kPoints; ++i) y.push_back(At(i));
    return y;
  }
};

Background Linear(double offset, double slope) {
  return [=](double x) { return offset + slope * x; };
}
// 0.2 + 3 e^(-x/120): falls by a factor of about 28 over the scan.
double Decaying(double x) { return 0.2 + 3.0 * std::exp(-x / 120.0); }
double DecayingSlope(double x) { return -3.0 / 120.0 * std::exp(-x / 120.0); }
// A valley of two exponentials with its bottom at point 200.
double Valley(double x) { return 0.2 + 0.6 * std::cosh((x - 200) / 90.0); }
double ValleySlope(double x) { return 0.6 / 90.0 * std::sinh((x - 200) / 90.0); }
// A parabola with its bottom at `at`, 80 points beside the peak: the peak
// rides on one of its flanks (slope 0.008 per point under the maximum), and
// the curve has a local minimum where the peak's flank meets the falling
// part of the bowl.
Background Bowl(double at) {
  return [=](double x) { return 0.4 + 0.00005 * (x - at) * (x - at); };
}

// ---- the caller's records ------------------------------------------------

wchar_t kCd[] = L"Cd";
wchar_t kPb[] = L"Pb";

// A substance in axis units around the point `at`: +-10 points, widths from
// 5 points (a one-sided base spans half a peak) to 300 points.
TSubstance Expected(wchar_t* name, double at, int type) {
  TSubstance s{};
  s.name = name;
  s.Umid = Potential(at);
  s.Tol = 10 * kStep;
  s.WMin = 5 * kStep;
  s.WMax = 300 * kStep;
  s.Ithr = 0.2;
  s.baseLineType = type;
  return s;
}

void SetStart(TSubstance& s, double x) {
  s.manualStart = Potential(x);
  s.startSet = 1;
}
void SetEnd(TSubstance& s, double x) {
  s.manualEnd = Potential(x);
  s.endSet = 1;
}
// Slopes per point of the curve, handed over per volt.
void SetSlope1(TSubstance& s, double perPoint) {
  s.manualSlope1 = perPoint / kStep;
  s.slope1Set = 1;
}
void SetSlope2(TSubstance& s, double perPoint) {
  s.manualSlope2 = perPoint / kStep;
  s.slope2Set = 1;
}

// ---- messages ------------------------------------------------------------

// Every code renders as "code|p1|p2|...|p10", so that a test reads codes and
// parameters back from the texts.
const int kCodes[] = {10000, 10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008, 10009, 10010,
                      10011, 10012, 20000, 20001, 20002, 20003, 20004, 20005, 20006, 20007, 20008,
                      20009, 20010, 20011, 20012, 20013, 20014, 20015, 20016, 20017, 30000, 30001};

struct Message {
  int code = 0;
  int type = 0;
  std::vector<std::wstring> parameters;  // without the empty tail
  bool operator==(const Message&) const = default;
};

void PrintTo(const Message& m, std::ostream* os) {
  *os << m.code << "(type " << m.type << ")";
  for (const std::wstring& p : m.parameters) *os << " '" << std::string(p.begin(), p.end()) << "'";
}

Message Parse(const MessageText& m) {
  Message out;
  out.type = m.type;
  std::wstring text = m.text != nullptr ? m.text : L"";
  std::vector<std::wstring> fields;
  size_t pos = 0;
  for (;;) {
    size_t bar = text.find(L'|', pos);
    fields.push_back(text.substr(pos, bar == std::wstring::npos ? std::wstring::npos : bar - pos));
    if (bar == std::wstring::npos) break;
    pos = bar + 1;
  }
  out.code = static_cast<int>(std::wcstol(fields[0].c_str(), nullptr, 10));
  fields.erase(fields.begin());
  while (!fields.empty() && fields.back().empty()) fields.pop_back();
  out.parameters = fields;
  return out;
}

// ---- one evaluation --------------------------------------------------------

struct Evaluation {
  DoEvalResult* r = nullptr;
  std::vector<Message> messages;
  std::vector<double> smoothed;

  // `falling`: the same points on the negated axis, the currents kept as
  // they are (bit 0 of the y-axis flag), the substances' potentials and
  // slopes negated by the caller.
  Evaluation(const Scan& scan, std::vector<TSubstance> subs, int debug = 0, bool falling = false) {
    std::vector<double> y = scan.Values();
    double u0 = kStart, u1 = LastPotential();
    if (falling) {
      u0 = -u0;
      u1 = -u1;
      for (TSubstance& s : subs) {
        s.Umid = -s.Umid;
        s.manualStart = -s.manualStart;
        s.manualEnd = -s.manualEnd;
        s.manualSlope1 = -s.manualSlope1;
        s.manualSlope2 = -s.manualSlope2;
      }
    }
    r = DoEval(1, y.data(), kPoints, u0, u1, subs.data(), static_cast<int>(subs.size()), nullptr, 0,
               0, falling ? 1 : 0, debug);
    if (r == nullptr) return;
    for (int k = 0; k < r->GetMessagesNumber(); ++k) messages.push_back(Parse(r->GetMessages()[k]));
    smoothed.assign(r->GetSmoothedData(), r->GetSmoothedData() + r->GetSmoothedDataNumber());
  }
  ~Evaluation() { FreeDoEvalResult(&r); }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const Message& m : messages) codes.push_back(m.code);
    return codes;
  }
  int Results() const { return r != nullptr ? r->GetResultsNumber() : -1; }
  const TResult& Result(int k = 0) const { return r->GetResults()[k]; }
  const TOutput& Output(int k = 0) const { return r->GetOutputs()[k]; }
  // The smoothed curve at the point j (one-based) and between points.
  double Y(int j) const { return smoothed.at(static_cast<size_t>(j - 1)); }
  double YAt(double x) const {
    int j = static_cast<int>(std::floor(x));
    if (j >= kPoints) return Y(kPoints);
    return Y(j) + (x - j) * (Y(j + 1) - Y(j));
  }
};

// ---- values computed here ------------------------------------------------

// The least-squares parabola through the five smoothed points centred on
// `centre` (kept two points inside the curve): its value at x, and its top.
struct Parabola5 {
  double a0, a1, a2;
  int centre;
};
Parabola5 Fit5(const Evaluation& e, int centre) {
  if (centre < 3) centre = 3;
  if (centre > kPoints - 2) centre = kPoints - 2;
  double s0 = 0, s1 = 0, s2 = 0;  // sums of y, t y and t^2 y
  for (int t = -2; t <= 2; ++t) {
    double v = e.Y(centre + t);
    s0 += v;
    s1 += t * v;
    s2 += t * t * v;
  }
  // Normal equations of a0 + a1 t + a2 t^2 over t = -2 .. 2 (sum t^2 = 10,
  // sum t^4 = 34): a1 = s1/10; 5 a0 + 10 a2 = s0; 10 a0 + 34 a2 = s2.
  Parabola5 p;
  p.centre = centre;
  p.a1 = s1 / 10.0;
  p.a2 = (s2 - 2.0 * s0) / 14.0;
  p.a0 = (s0 - 10.0 * p.a2) / 5.0;
  return p;
}
double Fit5Value(const Evaluation& e, double x) {
  Parabola5 p = Fit5(e, static_cast<int>(std::lround(x)));
  double t = x - p.centre;
  return p.a0 + p.a1 * t + p.a2 * t * t;
}
double Fit5Top(const Evaluation& e, int centre) {
  Parabola5 p = Fit5(e, centre);
  double t = -0.5 * p.a1 / p.a2;
  if (std::fabs(t) > 2) t = t > 0 ? 2 : -2;
  return p.centre + t;
}
// The highest smoothed point between two positions.
int Highest(const Evaluation& e, int first, int last) {
  int best = first;
  for (int j = first; j <= last; ++j)
    if (e.Y(j) > e.Y(best)) best = j;
  return best;
}

// The polyline of a base line at x (the end segments extended).
double BaseAt(const TBaseLine& b, double x) {
  if (b.nPoints == 1) return b.points[0].y;
  int k = 0;
  while (k + 2 < b.nPoints && b.points[k + 1].x <= x) ++k;
  const TFunctionPoint& p = b.points[k];
  const TFunctionPoint& q = b.points[k + 1];
  return p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x);
}

// The largest amount by which the base line lies above the smoothed curve
// at the whole points from its start to its end.
double LargestRise(const Evaluation& e, const TBaseLine& b) {
  double worst = -INFINITY;
  for (int j = static_cast<int>(std::ceil(b.startX)); j <= static_cast<int>(std::floor(b.endX));
       ++j)
    worst = std::fmax(worst, BaseAt(b, j) - e.Y(j));
  return worst;
}

// The allowance of the curved search: 2 % of the height between the front
// foot and the middle of the base line.
double CurvedAllowance(const Evaluation& e, const TBaseLine& b) {
  return 0.02 * std::fabs(e.Y(static_cast<int>(std::lround(b.startX))) -
                          e.Y(static_cast<int>(std::lround((b.startX + b.endX) / 2))));
}

bool Whole(double x) { return x == std::floor(x); }

// No message of an error, an internal failure or an unreachable mode.
void ExpectNoErrors(const Evaluation& e, const std::string& label) {
  for (const Message& m : e.messages) {
    EXPECT_EQ(m.type, 0) << label << ": message " << m.code;
    EXPECT_LT(m.code, 20000) << label;
  }
  ASSERT_NE(e.r, nullptr) << label;
  EXPECT_EQ(e.r->HasAborted(), 0) << label;
}

// The base line of a result, for comparisons.
struct Base {
  int type;
  double startX, endX, startY, endY;
  bool operator==(const Base&) const = default;
};
void PrintTo(const Base& b, std::ostream* os) {
  *os << "type " << b.type << " from (" << b.startX << ", " << b.startY << ") to (" << b.endX
      << ", " << b.endY << ")";
}
Base BaseOf(const TResult& p) {
  return {p.baseLineType, p.baseLine.startX, p.baseLine.endX, p.baseLine.points[0].y,
          p.baseLine.points[p.baseLine.nPoints - 1].y};
}

class BaseLineTypes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    path_ = "/tmp/ostrilo_base_line_types_XXXXXX";
    int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    std::FILE* file = fdopen(fd, "wb");
    for (int code : kCodes)
      std::fprintf(file, "%d=%d|{1}|{2}|{3}|{4}|{5}|{6}|{7}|{8}|{9}|{10}\n", code, code);
    std::fclose(file);
    std::wstring wide(path_.begin(), path_.end());
    ASSERT_TRUE(InitMessages(wide.c_str()));
  }
  static void TearDownTestSuite() { std::remove(path_.c_str()); }
  static std::string path_;
};
std::string BaseLineTypes::path_;

// ---- 1. the table of all 14 types ------------------------------------------

// Where the start and the end of a base line must lie.
enum class Where {
  kTangentFoot,   // a tangent point: inside the search window of FindTan, on the curve
  kCurvedFoot,    // a whole point of the curved search, on the curve
  kManual,        // exactly the manual position
  kManualPoint,   // the manual position rounded to a whole point
  kLocalMinimum,  // the local minimum of the curve beside the peak
  kGuessedFoot,   // the guessed foot as a whole point, where the curve does not fall
  kLimitFoot,     // exactly the peak's checked limit point (a manual position not set)
  kMaximum,       // the peak maximum: the parabola top at the highest point
};

// How the line between the ends is built.
enum class Shape {
  kStraight,     // two points
  kPolynomial,   // 26 points
  kExponential,  // 56 points
  kHorizontal,   // two points at one level: the curve's (fitted) value at the foot
  kSloped,       // two points from the foot's level along the manual slope
};

struct Row {
  const char* label;
  int type;
  Scan scan;
  double manualStart = 0, manualEnd = 0;  // point positions; 0: not set
  double slope1 = NAN, slope2 = NAN;      // per point; NaN: not set
  Where start, end;
  Shape shape;
  double rise;  // how far the base may lie above the curve; < 0: the curved allowance
};

const Gaussian kPeak{200.3, 10, kHeight};

std::vector<Row> Rows() {
  Scan rising{Linear(0.5, 0.002), {kPeak}};
  Scan falling{Linear(1.3, -0.002), {kPeak}};
  Scan decaying{Decaying, {kPeak}};
  Scan valley{Valley, {kPeak}};
  Scan onFalling{Bowl(280), {kPeak}};  // a local minimum before the peak
  Scan onRising{Bowl(120), {kPeak}};   // a local minimum after the peak
  double exact = 1e-9 * kHeight;
  // A line along the derivative at its foot may stand above the convex tail
  // by the derivative filter's own error there.
  double sloped = 1e-3 * kHeight;
  return {
      {"1 LinearAutomatic", 1, rising, 0, 0, NAN, NAN, Where::kTangentFoot, Where::kTangentFoot,
       Shape::kStraight, exact},
      {"2 LinearManual", 2, rising, 160.3, 240.7, NAN, NAN, Where::kManual, Where::kManual,
       Shape::kStraight, exact},
      {"2 LinearManual, end not set", 2, rising, 160.3, 0, NAN, NAN, Where::kManual,
       Where::kLimitFoot, Shape::kStraight, exact},
      {"3 Exponential", 3, decaying, 0, 0, NAN, NAN, Where::kCurvedFoot, Where::kCurvedFoot,
       Shape::kExponential, -1},
      {"4 ExponentialManual", 4, decaying, 155.6, 245.2, DecayingSlope(155.6), DecayingSlope(245.2),
       Where::kManual, Where::kManual, Shape::kExponential, -1},
      {"5 Polynomial", 5, valley, 0, 0, NAN, NAN, Where::kCurvedFoot, Where::kCurvedFoot,
       Shape::kPolynomial, -1},
      {"6 PolynomialManual", 6, valley, 155.6, 245.2, ValleySlope(155.6), ValleySlope(245.2),
       Where::kManual, Where::kManual, Shape::kPolynomial, -1},
      {"6 PolynomialManual, slopes from the derivative", 6, valley, 155.6, 245.2, NAN, NAN,
       Where::kManual, Where::kManual, Shape::kPolynomial, -1},
      {"7 HorizontalFrontAuto", 7, onFalling, 0, 0, NAN, NAN, Where::kLocalMinimum, Where::kMaximum,
       Shape::kHorizontal, exact},
      {"8 HorizontalRearAuto", 8, onRising, 0, 0, NAN, NAN, Where::kMaximum, Where::kLocalMinimum,
       Shape::kHorizontal, exact},
      {"9 HorizontalFrontManual", 9, rising, 158.6, 0, NAN, NAN, Where::kManualPoint,
       Where::kMaximum, Shape::kHorizontal, exact},
      {"10 HorizontalRearManual", 10, falling, 0, 242.4, NAN, NAN, Where::kMaximum,
       Where::kManualPoint, Shape::kHorizontal, exact},
      // Along the bowl (about -0.01 per point where the peak's foot meets it).
      {"11 LinearFrontAuto", 11, onFalling, 0, 0, -0.01, NAN, Where::kLocalMinimum, Where::kMaximum,
       Shape::kSloped, exact},
      {"11 LinearFrontAuto, slope from the derivative", 11, rising, 0, 0, NAN, NAN,
       Where::kGuessedFoot, Where::kMaximum, Shape::kSloped, sloped},
      {"12 LinearRearAuto", 12, onRising, 0, 0, 0.01, NAN, Where::kMaximum, Where::kLocalMinimum,
       Shape::kSloped, exact},
      {"13 LinearFrontManual", 13, rising, 158.6, 0, 0.002, NAN, Where::kManualPoint,
       Where::kMaximum, Shape::kSloped, exact},
      {"13 LinearFrontManual, slope from the derivative", 13, rising, 158.6, 0, NAN, NAN,
       Where::kManualPoint, Where::kMaximum, Shape::kSloped, sloped},
      // The one-sided types read the first manual slope, also at the rear.
      {"14 LinearRearManual", 14, rising, 0, 242.4, 0.002, NAN, Where::kMaximum,
       Where::kManualPoint, Shape::kSloped, exact},
  };
}

TSubstance SubstanceOf(const Row& row) {
  TSubstance s = Expected(kCd, kPeak.centre, row.type);
  if (row.manualStart != 0) SetStart(s, row.manualStart);
  if (row.manualEnd != 0) SetEnd(s, row.manualEnd);
  if (!std::isnan(row.slope1)) SetSlope1(s, row.slope1);
  if (!std::isnan(row.slope2)) SetSlope2(s, row.slope2);
  return s;
}

// The first local minimum of the smoothed curve walking from `from` in the
// direction `step` (+1 or -1), within `reach` points.
int LocalMinimumFrom(const Evaluation& e, int from, int step, int reach) {
  for (int j = from; std::abs(j - from) <= reach; j += step)
    if (e.Y(j - 1) > e.Y(j) && e.Y(j) < e.Y(j + 1)) return j;
  return -1;
}

void CheckEnd(const Row& row, const Evaluation& e, Where rule, bool front, double x) {
  const TResult& p = e.Result();
  std::string side = std::string(row.label) + (front ? ", start" : ", end");
  double manual = front ? row.manualStart : row.manualEnd;
  switch (rule) {
    case Where::kTangentFoot: {
      // FindTan keeps its tangent points between the guessed foot widened
      // by 0.05 V and two points before (after) the maximum.
      double widen = 0.05 / kStep;
      if (front) {
        EXPECT_GE(x, std::lround(p.limitXFrontCoarse - widen) - 1e-9) << side;
        EXPECT_LE(x, p.maxPeakX - 2) << side;
      } else {
        EXPECT_LE(x, std::lround(p.limitXRearCoarse + widen) + 1e-9) << side;
        EXPECT_GE(x, p.maxPeakX + 2) << side;
      }
      // A tangent touches the curve.
      EXPECT_NEAR(BaseAt(p.baseLine, x), e.YAt(x), 1e-4 * kHeight) << side;
      break;
    }
    case Where::kCurvedFoot:
      EXPECT_TRUE(Whole(x)) << side << " " << x;
      EXPECT_EQ(BaseAt(p.baseLine, x), e.Y(static_cast<int>(x))) << side;
      EXPECT_TRUE(front ? x < p.peakXCoarse : x > p.peakXCoarse) << side;
      break;
    case Where::kManual:
      EXPECT_NEAR(x, manual, 1e-9) << side;
      EXPECT_NEAR(BaseAt(p.baseLine, x), Fit5Value(e, x), 1e-9) << side;
      break;
    case Where::kManualPoint:
      EXPECT_EQ(x, std::lround(manual)) << side;
      break;
    case Where::kLocalMinimum: {
      // The curve falls from the guessed foot towards the peak down to this
      // point and rises after it.
      int guessed = static_cast<int>(std::lround(front ? p.limitXFrontCoarse : p.limitXRearCoarse));
      int minimum = LocalMinimumFrom(e, guessed, front ? 1 : -1, 40);
      ASSERT_NE(minimum, -1) << side;
      EXPECT_EQ(x, minimum) << side;
      break;
    }
    case Where::kLimitFoot:
      EXPECT_EQ(x, front ? p.limitXFrontCoarse : p.limitXRearCoarse) << side;
      EXPECT_NEAR(BaseAt(p.baseLine, x), Fit5Value(e, x), 1e-9) << side;
      break;
    case Where::kGuessedFoot: {
      int guessed = static_cast<int>(std::lround(front ? p.limitXFrontCoarse : p.limitXRearCoarse));
      EXPECT_EQ(x, guessed) << side;
      EXPECT_LE(e.Y(guessed), e.Y(guessed + (front ? 1 : -1))) << side;
      break;
    }
    case Where::kMaximum: {
      // The highest point of the substance's window (+-10 points).
      int top = Highest(e, static_cast<int>(std::ceil(kPeak.centre - 10)),
                        static_cast<int>(std::floor(kPeak.centre + 10)));
      EXPECT_NEAR(x, Fit5Top(e, top), 1e-9) << side;
      EXPECT_NEAR(x, p.maxPeakX, 1e-12) << side;
      break;
    }
  }
}

TEST_F(BaseLineTypes, EveryTypeBuildsItsBaseLineWhereItsConstructionPutsIt) {
  for (const Row& row : Rows()) {
    Evaluation e(row.scan, {SubstanceOf(row)});
    ASSERT_NE(e.r, nullptr) << row.label;
    ExpectNoErrors(e, row.label);
    EXPECT_TRUE(e.messages.empty())
        << row.label << ": first code " << (e.messages.empty() ? 0 : e.messages[0].code);
    ASSERT_EQ(e.Results(), 1) << row.label;
    ASSERT_EQ(e.r->GetOutputsNumber(), 1) << row.label;
    const TResult& p = e.Result();
    const TBaseLine& b = p.baseLine;
    EXPECT_EQ(std::wstring(p.substanceName), L"Cd") << row.label;
    EXPECT_EQ(p.baseLineType, row.type) << row.label;
    ASSERT_GE(b.nPoints, 2) << row.label;
    EXPECT_EQ(b.points[0].x, b.startX) << row.label;
    EXPECT_EQ(b.points[b.nPoints - 1].x, b.endX) << row.label;
    EXPECT_LT(b.startX, b.endX) << row.label;
    // The maximum of the substance's peak, where the peak stands.
    EXPECT_NEAR(p.maxPeakX, kPeak.centre, 1.0) << row.label;

    CheckEnd(row, e, row.start, true, b.startX);
    CheckEnd(row, e, row.end, false, b.endX);

    int expectedPoints = row.shape == Shape::kPolynomial    ? 26
                         : row.shape == Shape::kExponential ? 56
                                                            : 2;
    EXPECT_EQ(b.nPoints, expectedPoints) << row.label;
    bool frontSided = row.type == 7 || row.type == 9 || row.type == 11 || row.type == 13;
    double foot = frontSided ? b.startX : b.endX;
    double footLevel = Fit5Value(e, foot);
    if (row.shape == Shape::kHorizontal) {
      EXPECT_EQ(b.points[0].y, b.points[1].y) << row.label;
      EXPECT_NEAR(b.points[0].y, footLevel, 1e-9) << row.label;
    }
    if (row.shape == Shape::kSloped) {
      double level = frontSided ? b.points[0].y : b.points[1].y;
      EXPECT_NEAR(level, footLevel, 1e-9) << row.label;
      double slope = (b.points[1].y - b.points[0].y) / (b.endX - b.startX);
      if (!std::isnan(row.slope1)) {
        EXPECT_NEAR(slope, row.slope1, 1e-12) << row.label;
      } else {
        // Along the curve's own slope at the foot: the engine's derivative
        // filter (15 taps) against a central difference of the smoothed
        // curve.  In the steepening tail of the peak the wide filter reads
        // up to about 10 % more than the local difference.
        double curveSlope = (e.Y(static_cast<int>(foot) + 1) - e.Y(static_cast<int>(foot) - 1)) / 2;
        EXPECT_NEAR(slope, curveSlope, 0.15 * std::fabs(curveSlope)) << row.label;
      }
    }
    if (row.shape == Shape::kPolynomial && !std::isnan(row.slope1)) {
      // The polynomial weights keep the first point of every refinement on
      // the front leg of the control polygon: the curve leaves its start
      // exactly along the manual slope.
      double s1 = (b.points[1].y - b.points[0].y) / (b.points[1].x - b.points[0].x);
      EXPECT_NEAR(s1, row.slope1, 1e-9 * std::fabs(row.slope1)) << row.label;
    }

    // Below or at the curve.
    double allowed = row.rise >= 0 ? row.rise : CurvedAllowance(e, b);
    EXPECT_LE(LargestRise(e, b), allowed) << row.label;

    // The output record states the same base line in potentials.
    const TOutput& o = e.Output();
    EXPECT_NEAR(o.baseStartVoltage, Potential(b.startX), 1e-12) << row.label;
    EXPECT_NEAR(o.baseEndVoltage, Potential(b.endX), 1e-12) << row.label;
    EXPECT_NEAR(o.peakVoltage, Potential(p.maxPeakX), 1e-12) << row.label;
    if (row.start == Where::kMaximum) {
      EXPECT_EQ(o.baseStartVoltage, o.peakVoltage) << row.label;
    }
    if (row.end == Where::kMaximum) {
      EXPECT_EQ(o.baseEndVoltage, o.peakVoltage) << row.label;
    }
    ASSERT_EQ(o.nBaseLinePoints, b.nPoints) << row.label;
    EXPECT_NEAR(o.peakHeight, p.maxPeakY - BaseAt(b, p.maxPeakX), 1e-9) << row.label;
    EXPECT_GT(o.peakHeight, 0.5 * kHeight) << row.label;

    // The same scan on the falling axis: the same base line in points, the
    // output potentials negated (also where only one manual position is
    // given: it keeps its side of the peak).
    Evaluation m(row.scan, {SubstanceOf(row)}, 0, true);
    ASSERT_EQ(m.Results(), 1) << row.label;
    EXPECT_EQ(m.messages, e.messages) << row.label;
    EXPECT_EQ(BaseOf(m.Result()), BaseOf(p)) << row.label;
    EXPECT_EQ(m.Output().baseStartVoltage, -o.baseStartVoltage) << row.label;
    EXPECT_EQ(m.Output().baseEndVoltage, -o.baseEndVoltage) << row.label;
    EXPECT_EQ(m.Output().peakHeight, o.peakHeight) << row.label;
  }
}

// Two fused ions of one front or rear type share one straight or
// horizontal base line: it runs from the first peak's foot to the maximum
// above it near the last peak (front types), or from the maximum above it
// near the first peak to the last peak's foot (rear types), and the two
// peaks meet at one split point on it.
TEST_F(BaseLineTypes, FusedIonsOfAFrontOrRearTypeShareOneBaseLine) {
  const Gaussian cdPeak{150.3, 9, kHeight}, pbPeak{230.6, 9, 0.8};
  Scan scan{Linear(0.5, 0.002), {cdPeak, pbPeak}};
  wchar_t* ions[] = {kPb};
  for (int type = 7; type <= 14; ++type) {
    std::string label = "type " + std::to_string(type);
    bool front = type == 7 || type == 9 || type == 11 || type == 13;
    bool manual = type == 9 || type == 10 || type == 13 || type == 14;
    bool sloped = type >= 11;
    TSubstance cd = Expected(kCd, cdPeak.centre, type), pb = Expected(kPb, pbPeak.centre, type);
    cd.fusedIons = ions;
    cd.nFusedIons = 1;
    for (TSubstance* s : {&cd, &pb}) {
      if (manual && front) SetStart(*s, 115.4);
      if (manual && !front) SetEnd(*s, 264.6);
      if (sloped) SetSlope1(*s, 0.002);
    }
    Evaluation e(scan, {cd, pb});
    ExpectNoErrors(e, label);
    // The fused-ion test of the peak checks (10007) compares the two base
    // lines value by value and counts one equal value as a difference,
    // which two pieces of one horizontal line always have.
    for (const Message& m : e.messages)
      if (sloped || m.code != 10007) ADD_FAILURE() << label << ": message " << m.code;
    ASSERT_EQ(e.Results(), 2) << label;
    const TResult& a = e.Result(0);
    const TResult& b = e.Result(1);
    EXPECT_EQ(std::wstring(a.substanceName), L"Cd") << label;
    EXPECT_EQ(std::wstring(b.substanceName), L"Pb") << label;
    ASSERT_EQ(a.baseLine.nPoints, 2) << label;
    ASSERT_EQ(b.baseLine.nPoints, 2) << label;
    EXPECT_EQ(a.baseLineType, type) << label;
    EXPECT_EQ(b.baseLineType, type) << label;
    // One line: the split point is shared, and every point lies on the
    // line through the outer ends.
    EXPECT_EQ(a.baseLine.endX, b.baseLine.startX) << label;
    EXPECT_GT(a.baseLine.endX, cdPeak.centre + 10) << label;
    EXPECT_LT(a.baseLine.endX, pbPeak.centre - 10) << label;
    const TFunctionPoint first = a.baseLine.points[0], last = b.baseLine.points[1];
    double slope = (last.y - first.y) / (last.x - first.x);
    EXPECT_NEAR(slope, sloped ? 0.002 : 0.0, 1e-12) << label;
    for (const TFunctionPoint& q : {a.baseLine.points[1], b.baseLine.points[0]})
      EXPECT_NEAR(q.y, first.y + slope * (q.x - first.x), 1e-12) << label;
    // The outer ends.
    double foot = front ? first.x : last.x;
    if (manual) {
      EXPECT_EQ(foot, front ? 115 : 265) << label;
    } else {
      const TResult& p = front ? a : b;
      int guessed = static_cast<int>(std::lround(front ? p.limitXFrontCoarse : p.limitXRearCoarse));
      int minimum = LocalMinimumFrom(e, guessed, front ? 1 : -1, 40);
      EXPECT_EQ(foot, minimum == -1 ? guessed : minimum) << label;
    }
    double top = front ? last.x : first.x;
    const Gaussian& near = front ? pbPeak : cdPeak;
    EXPECT_TRUE(Whole(top)) << label;
    EXPECT_NEAR(top, near.centre, 4) << label;
    auto above = [&](int j) { return e.Y(j) - (first.y + slope * (j - first.x)); };
    int j = static_cast<int>(top);
    EXPECT_GE(above(j), above(j - 1)) << label;
    EXPECT_GE(above(j), above(j + 1)) << label;
    EXPECT_GT(a.peakHeight, 0.5 * kHeight) << label;
    EXPECT_GT(b.peakHeight, 0.5 * kHeight) << label;
  }
}

// ---- 2. accuracy against the true background ------------------------------

// The base line's value under the maximum against the background the curve
// was made from.  The smoothing itself lowers a Gaussian of sigma 8 points
// by about 1.5 % (the 15-tap filter at 4 mV), which is not the base line's
// doing; the height is therefore compared with the smoothed curve's own
// height above the true background, which is the same statement as the base
// value's error.
struct Accuracy {
  double baseError;    // base line minus true background at the maximum
  double heightError;  // reported height minus smoothed top above the background
};

Accuracy Measure(const Scan& scan, int type, const std::string& label) {
  Evaluation e(scan, {Expected(kCd, scan.peaks[0].centre, type)});
  Accuracy a{NAN, NAN};
  EXPECT_EQ(e.Codes(), std::vector<int>{}) << label;
  EXPECT_EQ(e.Results(), 1) << label;
  if (e.Results() != 1) return a;
  const TResult& p = e.Result();
  EXPECT_EQ(p.baseLineType, type) << label;
  double truth = scan.background(p.maxPeakX);
  a.baseError = BaseAt(p.baseLine, p.maxPeakX) - truth;
  a.heightError = p.peakHeight - (p.maxPeakY - truth);
  // The tangent nowhere above the curve; a curved base within its allowance.
  double allowed = type == 1 ? 1e-9 * kHeight : CurvedAllowance(e, p.baseLine);
  EXPECT_LE(LargestRise(e, p.baseLine), allowed) << label;
  return a;
}

// A double tangent under a Gaussian of sigma >= 8 points on a straight
// background touches the tails where the Gaussian is below 0.1 % of its
// height: FindTan may widen the guessed feet (3.2 sigma) by 0.05 V.
TEST_F(BaseLineTypes, TangentUnderAGaussianLiesOnTheStraightBackground) {
  const double tolerance = 1e-3 * kHeight;  // 0.1 % of the height
  for (double sigma : {8.0, 10.0, 14.0, 20.0})
    for (double centre : {150.0, 200.3, 250.7})
      for (double slope : {0.002, 0.0, -0.002}) {
        Scan scan{Linear(0.9 - 200 * slope, slope), {{centre, sigma, kHeight}}};
        std::string label = "sigma " + std::to_string(sigma) + " at " + std::to_string(centre) +
                            " slope " + std::to_string(slope);
        Accuracy a = Measure(scan, 1, label);
        EXPECT_LE(std::fabs(a.baseError), tolerance) << label;
        EXPECT_LE(std::fabs(a.heightError), tolerance) << label;
      }
}

// An exponential base line on a falling exponential background: within 2 %
// of the height under the maximum, and never above the curve by more than
// the search's own allowance.
TEST_F(BaseLineTypes, ExponentialBaseFollowsAnExponentialBackground) {
  const double tolerance = 0.02 * kHeight;
  for (double sigma : {8.0, 10.0, 12.0, 16.0})
    for (double centre : {170.0, 200.3, 230.6}) {
      Scan scan{Decaying, {{centre, sigma, kHeight}}};
      std::string label = "sigma " + std::to_string(sigma) + " at " + std::to_string(centre);
      Accuracy a = Measure(scan, 3, label);
      EXPECT_LE(std::fabs(a.baseError), tolerance) << label;
      EXPECT_LE(std::fabs(a.heightError), tolerance) << label;
    }
}

// A polynomial base line in a valley of two exponentials.  It starts at the
// guessed feet, about 3.2 sigma from the maximum, and leaves them along the
// measured slopes, so it inherits the Gaussian's own tail there: 0.6 % of
// the height in value and a slope that lifts the crossing of the two
// tangents by about k^2 e^(-k^2/2) = 6 % (k = 3.2).  The curve lies above the
// background by a half of that or less: about 2 to 4 % of the height, never
// below it.  (The 2 % that the exponential base reaches would need
// feet further out than the construction takes them.)
TEST_F(BaseLineTypes, PolynomialBaseInAnExponentialValleyCarriesTheGaussianTails) {
  for (double sigma : {8.0, 10.0, 12.0, 16.0}) {
    Scan scan{Valley, {{200.3, sigma, kHeight}}};
    std::string label = "sigma " + std::to_string(sigma);
    Accuracy a = Measure(scan, 5, label);
    EXPECT_GE(a.baseError, 0.0) << label;
    EXPECT_LE(a.baseError, 0.05 * kHeight) << label;
    EXPECT_LE(std::fabs(a.heightError), 0.05 * kHeight) << label;
  }
}

// ---- 3. failure paths ------------------------------------------------------

Message Msg(int code, std::vector<std::wstring> parameters = {}) {
  return {code, 0, std::move(parameters)};
}

// A curved type whose construction finds no curve falls back to the
// automatic tangent of the same peak (message 10008): exactly the base line
// that LinearAutomatic gives.
TEST_F(BaseLineTypes, CurvedTypesWithoutCurveFallBackToTheTangent) {
  Scan rising{Linear(0.5, 0.002), {kPeak}};
  Scan decaying{Decaying, {kPeak}};
  struct Case {
    const char* label;
    Scan scan;
    int type;
    double slope1, slope2;  // manual slopes per point (types 4, 6)
  };
  const Case cases[] = {
      // Equal slopes at both feet: the tangents do not cross.
      {"3 on a straight background", rising, 3, NAN, NAN},
      // Falling at both feet: no valid polynomial slopes.
      {"5 on a falling exponential", decaying, 5, NAN, NAN},
      {"4 with equal manual slopes", decaying, 4, -0.01, -0.01},
      // Tangents that cross before the start.
      {"6 with tangents crossing outside", decaying, 6, 0.02, 0.01},
  };
  for (const Case& c : cases) {
    Evaluation tangent(c.scan, {Expected(kCd, kPeak.centre, 1)});
    ASSERT_EQ(tangent.Results(), 1) << c.label;
    TSubstance s = Expected(kCd, kPeak.centre, c.type);
    if (!std::isnan(c.slope1)) {
      SetStart(s, 155.6);
      SetEnd(s, 245.2);
      SetSlope1(s, c.slope1);
      SetSlope2(s, c.slope2);
    }
    Evaluation e(c.scan, {s});
    ExpectNoErrors(e, c.label);
    EXPECT_EQ(e.messages, std::vector<Message>{Msg(10008, {L"Cd"})}) << c.label;
    ASSERT_EQ(e.Results(), 1) << c.label;
    EXPECT_EQ(BaseOf(e.Result()), BaseOf(tangent.Result())) << c.label;
    EXPECT_EQ(e.Result().baseLine.nPoints, 2) << c.label;
  }
}

// Two fused peaks of the manual exponential type on a decaying background,
// with manual slopes that are equal at both ends of each window, so that no
// curved base can be built anywhere.
struct FusedPairWithoutCurve {
  Scan scan{Decaying, {{150.3, 9, kHeight}, {250.6, 9, 0.8}}};
  wchar_t* ions[1] = {kPb};
  TSubstance cd = Expected(kCd, 150.3, 4), pb = Expected(kPb, 250.6, 4);

  FusedPairWithoutCurve() {
    cd.fusedIons = ions;
    cd.nFusedIons = 1;
    SetStart(cd, 115);
    SetEnd(cd, 185);
    SetStart(pb, 215);
    SetEnd(pb, 285);
    for (TSubstance* s : {&cd, &pb}) {
      SetSlope1(*s, -0.005);  // equal slopes: no curve anywhere
      SetSlope2(*s, -0.005);
    }
  }
  FusedPairWithoutCurve(const FusedPairWithoutCurve&) = delete;  // cd points into ions
};

// Two fused ions of a manual curved type share one base line; when it
// cannot be built the group loses its last peak (10003: first peak's name,
// its position, the new last position), and each peak alone then falls back
// to its tangent (10008).
TEST_F(BaseLineTypes, FusedGroupWithoutCurveShrinksThenFallsBack) {
  const FusedPairWithoutCurve f;
  const Scan& scan = f.scan;
  Evaluation e(scan, {f.cd, f.pb});
  ExpectNoErrors(e, "fused ions");
  EXPECT_EQ(e.messages, (std::vector<Message>{Msg(10003, {L"Cd", L"1", L"1"}), Msg(10008, {L"Cd"}),
                                              Msg(10008, {L"Pb"})}));
  ASSERT_EQ(e.Results(), 2);
  // Each peak on a tangent of its own: touching the curve at both ends,
  // nowhere above it, spanning its own maximum.
  const double centres[] = {150.3, 250.6};
  for (int k = 0; k < 2; ++k) {
    const TResult& p = e.Result(k);
    EXPECT_EQ(std::wstring(p.substanceName), k == 0 ? L"Cd" : L"Pb");
    EXPECT_EQ(p.baseLineType, 1) << k;
    ASSERT_EQ(p.baseLine.nPoints, 2) << k;
    EXPECT_NEAR(p.baseLine.points[0].y, e.YAt(p.baseLine.startX), 1e-4 * kHeight) << k;
    EXPECT_NEAR(p.baseLine.points[1].y, e.YAt(p.baseLine.endX), 1e-4 * kHeight) << k;
    EXPECT_LE(LargestRise(e, p.baseLine), 1e-9) << k;
    EXPECT_LT(p.baseLine.startX, centres[k]) << k;
    EXPECT_GT(p.baseLine.endX, centres[k]) << k;
  }
}

// A manual front or rear type whose manual position leaves no room for the
// maximum: the line it would build misses the maximum (10000), the peak is
// removed (10005 for its substance), and no base line is left behind, least
// of all one of length 0 at position 0.  The rear types find no point at all
// here: the slope grows steadily along the quadratic background, so the
// search for a shoulder runs to the start of the curve.  A second substance
// on the same curve keeps its peak.
TEST_F(BaseLineTypes, ManualTypesWithoutRoomRemoveOnlyTheirPeak) {
  Scan scan{[](double x) { return 0.2 + 1e-5 * x * x; }, {kPeak, {330.4, 8, 0.8}}};
  struct Case {
    int type;
    double start, end;
  };
  // Start after the rear foot (front types), end before the front foot
  // (rear types).
  const Case cases[] = {{9, 262, 0}, {13, 262, 0}, {10, 0, 138}, {14, 0, 138}};
  for (const Case& c : cases) {
    for (bool withSlope : {false, true}) {
      std::string label = "type " + std::to_string(c.type) + (withSlope ? " with slope" : "");
      TSubstance s = Expected(kCd, kPeak.centre, c.type);
      if (c.start != 0) SetStart(s, c.start);
      if (c.end != 0) SetEnd(s, c.end);
      if (withSlope) SetSlope1(s, 0.001);
      Evaluation e(scan, {s, Expected(kPb, 330.4, 1)});
      ExpectNoErrors(e, label);
      EXPECT_EQ(e.messages, (std::vector<Message>{Msg(10000), Msg(10005, {L"Cd"})})) << label;
      ASSERT_EQ(e.Results(), 1) << label;
      EXPECT_EQ(std::wstring(e.Result().substanceName), L"Pb") << label;
      const TBaseLine& b = e.Result().baseLine;
      EXPECT_LT(b.startX, 330.4) << label;
      EXPECT_GT(b.endX, 330.4) << label;
    }
  }
}

// A substance window that reaches past either end of the curve is searched
// on the part of it that lies on the curve.  Here a larger neighbour lies
// between the manual position and the peak, outside the window, so the
// one-sided construction looks for the maximum inside the window.
TEST_F(BaseLineTypes, WindowPastTheCurveEndIsSearchedOnTheCurve) {
  Background line = Linear(0.5, 0.001);
  struct Case {
    const char* label;
    int type;
    double at, neighbour, manual;
  };
  const Case cases[] = {{"front type, window past the end", 9, 370, 330, 300},
                        {"rear type, window past the start", 10, 30, 70, 100}};
  for (const Case& c : cases) {
    Scan scan{line, {{c.at, 6, kHeight}, {c.neighbour, 6, 2 * kHeight}}};
    TSubstance s = Expected(kCd, c.at, c.type);
    s.Tol = 30 * kStep;  // reaches 6 points past the curve
    if (c.type == 9)
      SetStart(s, c.manual);
    else
      SetEnd(s, c.manual);
    Evaluation e(scan, {s});
    ExpectNoErrors(e, c.label);
    EXPECT_EQ(e.Codes(), std::vector<int>{}) << c.label;
    ASSERT_EQ(e.Results(), 1) << c.label;
    const TResult& p = e.Result();
    EXPECT_NEAR(p.maxPeakX, c.at, 1.0) << c.label;
    EXPECT_EQ(c.type == 9 ? p.baseLine.startX : p.baseLine.endX, c.manual) << c.label;
  }
}

// Every type with a peak near either end of the curve, a window reaching
// past that end and manual positions beyond both ends of the curve: the
// evaluation ends with results or warnings, never with an error, and every
// base line stays on the curve.
TEST_F(BaseLineTypes, WindowsAndManualPositionsBeyondTheCurveStayOnIt) {
  for (double at : {30.0, 370.0}) {
    Scan scan{Linear(0.5, 0.001), {{at, 8, kHeight}}};
    for (int type = 1; type <= 14; ++type) {
      std::string label = "type " + std::to_string(type) + " at " + std::to_string(at);
      TSubstance s = Expected(kCd, at, type);
      s.Tol = 60 * kStep;
      SetStart(s, -150);
      SetEnd(s, kPoints + 150);
      SetSlope1(s, 0.001);
      SetSlope2(s, 0.002);
      Evaluation e(scan, {s});
      ExpectNoErrors(e, label);
      for (int k = 0; k < e.Results(); ++k) {
        const TBaseLine& b = e.Result(k).baseLine;
        EXPECT_GE(b.startX, 1) << label;
        EXPECT_LE(b.endX, kPoints) << label;
        EXPECT_LT(b.startX, b.endX) << label;
      }
    }
  }
}

// The debug word changes only the debug lines: the messages, the aborted
// flag and the base lines stay those of debug 0, with every bit set (-1
// sets the bits of all steps, but is not above 0) and with all bits but the
// sign.  The cases are base-line trouble: fallbacks of curved types whose
// slopes or tangents do not fit (where a debug bit must not add an error),
// a shrinking fused group, and a manual type without room.
TEST_F(BaseLineTypes, DebugWordChangesOnlyTheDebugLines) {
  Scan rising{Linear(0.5, 0.002), {kPeak}};
  Scan decaying{Decaying, {kPeak}};
  Scan quadratic{[](double x) { return 0.2 + 1e-5 * x * x; }, {kPeak}};
  TSubstance crossing = Expected(kCd, kPeak.centre, 4);
  SetStart(crossing, 155.6);
  SetEnd(crossing, 245.2);
  SetSlope1(crossing, 0.02);
  SetSlope2(crossing, 0.01);
  TSubstance noRoom = Expected(kCd, kPeak.centre, 10);
  SetEnd(noRoom, 138);
  struct Case {
    const char* label;
    Scan scan;
    TSubstance substance;
  };
  const Case cases[] = {
      {"3 on a straight background", rising, Expected(kCd, kPeak.centre, 3)},
      {"5 on a falling exponential", decaying, Expected(kCd, kPeak.centre, 5)},
      {"4 with tangents crossing outside", decaying, crossing},
      {"10 without room", quadratic, noRoom},
  };
  for (const Case& c : cases) {
    Evaluation quiet(c.scan, {c.substance}, 0);
    ASSERT_FALSE(quiet.messages.empty()) << c.label;
    EXPECT_EQ(quiet.r->GetDebugNumber(), 0) << c.label;
    for (int debug : {-1, 0x7FFFFFFF}) {
      std::string label = std::string(c.label) + ", debug " + std::to_string(debug);
      Evaluation loud(c.scan, {c.substance}, debug);
      ASSERT_NE(loud.r, nullptr) << label;
      EXPECT_GT(loud.r->GetDebugNumber(), 0) << label;
      EXPECT_EQ(loud.messages, quiet.messages) << label;
      EXPECT_EQ(loud.r->HasAborted(), quiet.r->HasAborted()) << label;
      ASSERT_EQ(loud.Results(), quiet.Results()) << label;
      for (int k = 0; k < quiet.Results(); ++k)
        EXPECT_EQ(BaseOf(loud.Result(k)), BaseOf(quiet.Result(k))) << label;
    }
  }
  // The fused group of the previous test, under the same comparison.
  const FusedPairWithoutCurve f;
  Evaluation quiet(f.scan, {f.cd, f.pb}, 0);
  Evaluation loud(f.scan, {f.cd, f.pb}, -1);
  EXPECT_EQ(loud.messages, quiet.messages);
  EXPECT_EQ(loud.r->HasAborted(), quiet.r->HasAborted());
}

}  // namespace
