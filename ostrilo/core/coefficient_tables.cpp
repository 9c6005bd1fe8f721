/*
 * Builds and serves the fixed coefficient tables. SmoothingSetWeights computes each Savitzky-Golay
 * set from the closed quadratic formula, then overwrites the listed positions with stored
 * fractions. The filter pairs are constant half-kernels, reached through FilterPairTable or by
 * length through FilterPairWithTaps. All tables are constants with static storage, so the spans
 * and references handed out stay valid for the whole program, and the pair shapes are checked at
 * compile time. Bad input is reported by throwing a const char* text.
 */
#include "ostrilo/core/coefficient_tables.hpp"

#include <array>

namespace ostrilo {
namespace {

// A stored weight that differs from the closed formula: the value at offsets
// +offset and -offset of set `set` is the double nearest to num / den.
struct WeightOverride {
  // Set number k as passed to SmoothingSetWeights; entries of other sets are skipped.
  int set;
  // Distance from the centre; for 0 both writes land on the centre element.
  int offset;
  int num;
  int den;
};

// Applied after the formula weights, so each entry replaces the computed value at its two
// positions; a set may have several entries, one per offset.
constexpr WeightOverride kOverrides[] = {
    {7, 4, 77, 978},     {9, 0, 116, 975},   {9, 1, 101, 865},   {9, 2, 112, 1017},
    {9, 5, 67, 1052},    {9, 6, 42, 1067},   {9, 7, 5, 471},     {10, 1, 111, 1048},
    {10, 2, 239, 2366},  {10, 3, 83, 894},   {10, 4, 200, 2457}, {10, 5, 196, 2939},
    {10, 6, 49, 1006},   {10, 8, 1, 340},    {12, 0, 86, 953},   {12, 1, 144, 1613},
    {12, 2, 123, 1424},  {12, 3, 19, 233},   {12, 6, 32, 577},   {12, 7, 29, 676},
    {12, 8, 39, 1373},   {12, 9, 13, 1085},  {12, 10, -5, 784},  {13, 9, 23, 1072},
    {14, 0, 95, 1222},   {14, 1, 89, 1154},  {14, 3, 55, 762},   {14, 6, 50, 901},
    {14, 7, 57, 1201},   {14, 8, 38, 995},   {14, 9, 25, 903},   {14, 10, 18, 1129},
    {14, 11, 5, 1686},   {14, 12, -11, 978}, {15, 0, 65, 894},   {15, 1, 20, 277},
    {15, 2, 61, 863},    {15, 3, 61, 895},   {15, 4, 82, 1269},  {15, 7, 51, 1064},
    {15, 8, 51, 1264},   {15, 9, 69, 2173},  {15, 10, 13, 587},  {15, 11, 4, 347},
    {15, 13, -25, 1962},
};

// Quadratic Savitzky-Golay smoothing weight at offset i for half width m:
// (3(3m^2 + 3m - 1) - 15 i^2) / ((2m + 3)(2m + 1)(2m - 1)). Numerator and
// denominator are exact integers in a double, so the IEEE division gives the
// double nearest to the fraction. For m = 1 it yields (0, 1, 0).
double FormulaWeight(int m, int i) {
  // With m at most 40, numerator and denominator stay far below 2^53, so long long and then double
  // hold them exactly. For m = 2, num is 51, 36 and -9 for i = 0, ±1, ±2, and den is 7 * 5 * 3 =
  // 105; the five weights sum to (51 + 72 - 18) / 105 = 1.
  const long long num = 3LL * (3LL * m * m + 3LL * m - 1) - 15LL * i * i;
  const long long den = (2LL * m + 3) * (2LL * m + 1) * (2LL * m - 1);
  return static_cast<double>(num) / static_cast<double>(den);
}

// Filter pair halves, outermost point first; each literal is the stored value.
constexpr double kS5[] = {0.07643372903997477, 0.2459482413544997, 0.3552360592110509};
// Derivative halves leave out the centre tap, so each is one value shorter than the smoothing half
// of the same pair.
constexpr double kD5[] = {-0.11415955055142374, -0.21785361405627462};

constexpr double kS7[] = {-0.02804428204546297, 0.03028955959615817, 0.2772727187358546,
                          0.4409640074269006};
constexpr double kD7[] = {-0.03265397130108741, -0.1279097399183901, -0.188629684235235};

constexpr double kS9[] = {-0.001020583211958321, -0.02798533553257036, 0.03036899049309939,
                          0.2777570425304804, 0.4417597714418978};
constexpr double kD9[] = {-0.01775634432726805, -0.04225413402451578, -0.1101237105910642,
                          -0.1228861738793279};

constexpr double kS11[] = {0.00974820883843626, -0.0002996982833379675, 0.0005154298335647026,
                           0.0868262625505117,  0.2415067859672776,     0.3234060221870954};
constexpr double kD11[] = {-0.00946952293326303, -0.01884636787012094, -0.05200288217427338,
                           -0.0956846742720748, -0.0855183701497715};

constexpr double kS15[] = {-0.003170284218294627,  0.004558643245254477, 0.01101386702087589,
                           -0.0002290559621792952, 0.006743308883418318, 0.0930582821440243,
                           0.2346099791450007,     0.3068305194838006};
constexpr double kD15[] = {-0.003001342928611671, -0.01203813254366804, -0.02292021127334578,
                           -0.03218293255933155,  -0.035827468880973,   -0.03113539905656568,
                           -0.01814759762836583};

constexpr double kS25[] = {0.002711797263799341,   0.003618502054529169,  0.002496750010467399,
                           -0.0004043269655063294, -0.003078760197100364, -0.001944696211929324,
                           0.006550708742363702,   0.02484050560636891,   0.05219349078388541,
                           0.0848404298655481,     0.1160469258289479,    0.1386852033740749,
                           0.1468869396891023};
constexpr double kD25[] = {0.0003623789815496297, -0.0001025180926729797, -0.0004308239508368592,
                           -0.001308775647734409, -0.003638660406236512,  -0.00801378805988264,
                           -0.01417467468956651,  -0.02076574998040289,   -0.0256103478861782,
                           -0.02647546692483123,  -0.02202844343654901,   -0.01254457158410743};

// Kept in ascending tap count; each entry gives taps, halfWidth and the two halves, with the spans
// bound to the arrays above.
constexpr std::array<FilterPairHalves, kFilterPairCount> kFilterPairs = {{
    {5, 2, kS5, kD5},
    {7, 3, kS7, kD7},
    {9, 4, kS9, kD9},
    {11, 5, kS11, kD11},
    {15, 7, kS15, kD15},
    {25, 12, kS25, kD25},
}};

// Every pair has halfWidth + 1 smoothing and halfWidth derivative values.
constexpr bool PairShapesHold() {
  // Adding or dropping a literal in any half, or a taps value other than 2 * halfWidth + 1, fails
  // the static_assert below and stops the build, before any table is read at run time.
  for (const FilterPairHalves& pair : kFilterPairs) {
    if (pair.taps != 2 * pair.halfWidth + 1) return false;
    if (pair.smoothingHalf.size() != static_cast<size_t>(pair.halfWidth) + 1) return false;
    if (pair.derivativeHalf.size() != static_cast<size_t>(pair.halfWidth)) return false;
  }
  return true;
}
static_assert(PairShapesHold());

}  // namespace

std::vector<double> SmoothingSetWeights(int k) {
  // The range check comes first, so the formula and the indexing below only see k in 1 .. 40.
  if (k < 1 || k > kSmoothingSetCount) throw "SmoothingSetWeights() set number out of range";
  std::vector<double> weights;
  // Index 0 holds offset -k and index 2k holds offset +k, so offset i sits at index k + i.
  weights.reserve(2 * k + 1);
  for (int i = -k; i <= k; ++i) weights.push_back(FormulaWeight(k, i));
  for (const WeightOverride& o : kOverrides) {
    if (o.set != k) continue;
    const double value = static_cast<double>(o.num) / static_cast<double>(o.den);
    // Example: set 7 with offset 4 writes indices 3 and 11 of its 15 weights.
    weights[k - o.offset] = value;
    weights[k + o.offset] = value;
  }
  return weights;
}

std::span<const FilterPairHalves> FilterPairTable() { return kFilterPairs; }

// Linear search over the six pairs; the tap counts in the table are distinct, so at most one pair
// matches.
const FilterPairHalves& FilterPairWithTaps(int taps) {
  for (const FilterPairHalves& pair : kFilterPairs) {
    if (pair.taps == taps) return pair;
  }
  throw "FilterPairWithTaps() no filter pair of this length";
}

}  // namespace ostrilo
