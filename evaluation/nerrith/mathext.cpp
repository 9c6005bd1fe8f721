// Numeric routines of the electrode calibration (see mathext.hpp).
#include "evaluation/nerrith/mathext.hpp"

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>

namespace nerrith {

// Exponents descend from 34 to -37 with gaps, and both lookups rely on this descending order to
// return the largest entry that fits.
const Power10Entry Power10tab[POW10_TAB_MAX] = {
    {34, 1e34f}, {22, 1e22f}, {11, 1e11f}, {7, 1e7f},   {6, 1e6f},     {5, 1e5f},     {4, 1e4f},
    {3, 1e3f},   {2, 1e2f},   {1, 1e1f},   {0, 1e0f},   {-1, 1e-1f},   {-2, 1e-2f},   {-3, 1e-3f},
    {-4, 1e-4f}, {-5, 1e-5f}, {-6, 1e-6f}, {-7, 1e-7f}, {-11, 1e-11f}, {-22, 1e-22f}, {-37, 1e-37f},
};

namespace {

// The last entry (1e-37) and the first (1e34) bound the open range that RoundSignificant accepts.
const Power10Entry& SmallestEntry() { return Power10tab[POW10_TAB_MAX - 1]; }
const Power10Entry& LargestEntry() { return Power10tab[0]; }

// The first entry whose exponent is at most nExp; below the table the
// smallest entry, so that exponents under -37 keep stepping downwards.
const Power10Entry& EntryForExponent(int32_t nExp) {
  // Scanning from the top finds the largest table exponent not above nExp; e.g. nExp = 25 gives
  // 22, and nExp = -9 gives -11.
  for (const Power10Entry& entry : Power10tab)
    if (entry.nExp <= nExp) return entry;
  return SmallestEntry();
}

// The first entry whose value is at most the magnitude (magnitude > 1e-37).
const Power10Entry& EntryForMagnitude(float magnitude) {
  for (const Power10Entry& entry : Power10tab)
    if (entry.fVal <= magnitude) return entry;
  return SmallestEntry();
}

template <class T>
T LimitedChangeOf(T a, T b, T limit) {
  // Equal values give 0 before any division; when a is 0, any change counts as the full limit with
  // b's sign.
  if (a == b) return 0;
  if (a == 0) return b < 0 ? -limit : limit;
  // Dividing by a and not by |a| makes the sign follow a: a = 50, b = 60 gives 20, and a = -50, b
  // = -60 gives +20 as well; with limit 10 both clamp to 10.
  T p = (b - a) / a * 100;
  if (std::fabs(p) > limit) return p < 0 ? -limit : limit;
  return p;
}

template <class T>
int InRangeOf(T a, T b, T x) {
  T low = a < b ? a : b;
  T high = a < b ? b : a;
  // a and b are ordered first; a NaN x fails both comparisons and gives 0.
  return (x >= low && x <= high) ? 1 : 0;
}

template <class T>
T HornerOf(uint16_t n, const T* coefficients, T x) {
  if (n == 0 || coefficients == nullptr) return 0;
  // Starts from the highest coefficient; n = 3, {1, 2, 3}, x = 2 gives (3*2 + 2)*2 + 1 = 17.
  T result = coefficients[n - 1];
  for (int i = n - 2; i >= 0; --i) result = result * x + coefficients[i];
  return result;
}

template <class T, class Better>
T ExtremeOf(const T* values, int32_t n, Better better) {
  if (n <= 0 || values == nullptr) return 0;
  T best = values[0];
  for (int32_t i = 1; i < n; ++i)
    if (better(values[i], best)) best = values[i];
  return best;
}

template <class T>
int QuadraticRootsOf(T a, T b, T c, T* x1, T* x2) {
  T d = b * b - 4 * a * c;
  if (d < 0) return 0;
  // x1 takes +s, so for a > 0 it is the larger root; a = 1, b = -3, c = 2 gives d = 1, s = 0.5, x1
  // = 2, x2 = 1.
  T s = std::sqrt(d) / (2 * a);
  *x1 = s - b / (2 * a);
  *x2 = -s - b / (2 * a);
  return 1;
}

template <class T>
T NewtonOf(T target, T x, T (*f)(T), T (*fPrime)(T), T tolerance, int32_t maxSteps,
           int32_t* steps) {
  int32_t count = 0;
  T difference;
  // The do-while takes at least one step even when maxSteps is 0. The test sees the difference
  // before the last correction, so the returned x has had one more step than was checked.
  do {
    T value = f(x);
    T slope = fPrime(x);
    difference = value - target;
    x = x - difference / slope;
    ++count;
  } while (std::fabs(difference) > std::fabs(tolerance) && count < maxSteps);
  if (steps != nullptr) *steps = count;
  return x;
}

// Whether storage of `capacity` bytes holds rows x cols elements of T.
template <class T>
bool Holds(uint32_t capacity, int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0) return false;
  // Multiplying in 64 bits keeps a large rows * cols from wrapping before the compare; e.g. 3 x 3
  // floats need 36 bytes.
  return static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols) * sizeof(T) <= capacity;
}

template <class T>
bool HoldsItself(const MatrixOf<T>& m) {
  return m.elements != nullptr && Holds<T>(m.capacity, m.rows, m.cols);
}

template <class T>
std::size_t ElementCount(const MatrixOf<T>& m) {
  return static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.cols);
}

// The element index of (r, c) with the once-wrapping column index, or false
// when it lies outside the rows, the columns or the storage.
template <class T>
bool ElementIndex(const MatrixOf<T>& m, int32_t r, int32_t c, std::size_t& index) {
  if (m.elements == nullptr || r < 0 || r >= m.rows) return false;
  // Only one wrap is applied: for cols = 3, c = 4 becomes 1 and c = -1 becomes 2, while c = 7 or c
  // = -4 stays outside and is refused.
  if (c >= m.cols)
    c -= m.cols;
  else if (c < 0)
    c += m.cols;
  if (c < 0 || c >= m.cols) return false;
  std::size_t i =
      static_cast<std::size_t>(r) * static_cast<std::size_t>(m.cols) + static_cast<std::size_t>(c);
  // The whole element is checked against the byte capacity, so a header whose rows * cols exceed
  // the storage still never reads past it.
  if ((i + 1) * sizeof(T) > m.capacity) return false;
  index = i;
  return true;
}

template <class T>
void InitOf(MatrixOf<T>& m, T* storage, int32_t rows, int32_t cols, uint32_t capacity) {
  m.rows = rows;
  m.cols = cols;
  m.capacity = capacity;
  m.elements = storage;
  // When the storage does not hold rows x cols elements, the header is set but no element is
  // touched.
  if (HoldsItself(m))
    for (std::size_t i = 0; i < ElementCount(m); ++i) m.elements[i] = T(0);
}

template <class T>
void SetOf(MatrixOf<T>& m, int32_t r, int32_t c, T value) {
  std::size_t i;
  if (ElementIndex(m, r, c, i)) m.elements[i] = value;
}

template <class T>
T GetOf(const MatrixOf<T>& m, int32_t r, int32_t c) {
  std::size_t i;
  return ElementIndex(m, r, c, i) ? m.elements[i] : T(0);
}

template <class T>
void SetRowOf(MatrixOf<T>& m, int32_t r, const T* values) {
  if (values == nullptr || r < 0 || r >= m.rows) return;
  // Each element goes through SetOf, so in short storage only the elements that fit are written.
  for (int32_t c = 0; c < m.cols; ++c) SetOf(m, r, c, values[c]);
}

// Applies the reflection held in column i of A (from row i down) to column j
// of M.
template <class T>
void ReflectColumn(const MatrixOf<T>& A, int32_t i, T g, MatrixOf<T>& M, int32_t j) {
  T sum = 0;
  // Adds g * (v . column j) * v to column j of M, with v the part of A's column i from row i down.
  for (int32_t k = i; k < A.rows; ++k) sum += GetOf(A, k, i) * GetOf(M, k, j);
  T h = g * sum;
  for (int32_t k = i; k < A.rows; ++k) SetOf(M, k, j, GetOf(M, k, j) + GetOf(A, k, i) * h);
}

template <class T>
int HouseholderDecomposeOf(MatrixOf<T>& A, MatrixOf<T>& B) {
  if (A.rows < A.cols || B.rows < A.rows) return 0;
  for (int32_t i = 0; i < A.cols; ++i) {
    T s = 0;
    // s is the squared length of column i from the diagonal down.
    for (int32_t j = i; j < A.rows; ++j) s += GetOf(A, j, i) * GetOf(A, j, i);
    T diagonal = GetOf(A, i, i);
    T alpha = std::sqrt(s);
    // alpha takes the sign opposite to the diagonal, so diagonal - alpha adds magnitudes instead
    // of cancelling.
    if (diagonal > 0) alpha = -alpha;
    // b equals half of v . v, where v is the column with alpha taken from its diagonal, so g = -1
    // / b makes ReflectColumn apply I - 2 v v^T / (v . v).
    T b = s - diagonal * alpha;
    // A failure here returns after the earlier columns of A and B have already been transformed.
    if (std::fabs(b) <= 2.220446049250313e-16) return 0;
    // The diagonal holds v's first element while the remaining columns of A and every column of B
    // are reflected. Alpha, the triangle's diagonal, then replaces it, so column i itself needs no
    // reflection.
    SetOf(A, i, i, diagonal - alpha);
    T g = T(-1) / b;
    for (int32_t j = i + 1; j < A.cols; ++j) ReflectColumn(A, i, g, A, j);
    for (int32_t j = 0; j < B.cols; ++j) ReflectColumn(A, i, g, B, j);
    SetOf(A, i, i, alpha);
  }
  return 1;
}

template <class T>
int BackSubstituteOf(const MatrixOf<T>& A, const MatrixOf<T>& B, MatrixOf<T>& X) {
  if (A.cols > A.rows || A.cols > B.rows || X.rows > B.rows || B.cols > X.cols) return 0;
  for (int32_t i = 0; i < B.cols; ++i)
    for (int32_t r = A.cols - 1; r >= 0; --r) {
      T sum = 0;
      for (int32_t j = r + 1; j < A.cols; ++j) sum += GetOf(A, r, j) * GetOf(X, j, i);
      T a = GetOf(B, r, i) - sum;
      T diagonal = GetOf(A, r, r);
      if (diagonal == T(0)) break;
      SetOf(X, r, i, a / diagonal);
    }
  return 1;
}

}  // namespace

// ---- Powers of ten and scalars ---------------------------------------------

float Power10(int32_t nExp) noexcept {
  float result = 1.0f;
  // e.g. nExp = -9 takes 1e-11 and leaves 2, which takes 1e2, giving 1e-9; nExp = 25 takes 1e22
  // and then 1e3.
  while (nExp != 0) {
    const Power10Entry& entry = EntryForExponent(nExp);
    result *= entry.fVal;
    nExp -= entry.nExp;
    // Past the float range nothing changes any more.
    if (result == 0.0f || std::isinf(result)) break;
  }
  return result;
}

float ToSingle(double value) noexcept {
  // NaN fails both range comparisons, so it is passed to the cast first.
  if (std::isnan(value)) return static_cast<float>(value);
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

int32_t RoundToLong(float x) noexcept {
  if (std::isnan(x)) return 0;
  // Adding 0.5 before truncation rounds half away from zero: 2.5 gives 3 and -2.5 gives -3. The
  // bounds compare the float sum because 2147483648 is a float value.
  float r = x >= 0 ? x + 0.5f : x - 0.5f;
  if (r >= 2147483648.0f) return INT32_MAX;
  if (r < -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(r);
}

float RoundSignificant(float fVal, int32_t nDigits) noexcept {
  if (fVal == 0.0f) return fVal;
  float magnitude = Absolute(fVal);
  // Also refuses NaN and infinities.
  if (!(magnitude > SmallestEntry().fVal && magnitude < LargestEntry().fVal)) return fVal;
  if (nDigits < 1) nDigits = 1;
  float scale = 1.0f;
  // A handful of steps brings any magnitude of the range into [1, 10); the
  // bound only keeps the loop finite whatever the rounding does.
  for (int step = 0; step < 64 && !(magnitude >= 1.0f && magnitude < 10.0f); ++step) {
    // Divides by the largest table value not above the magnitude: 12345 becomes 1.2345 with scale
    // 1e4, and 0.05 becomes 5 with scale 1e-2.
    const Power10Entry& entry = EntryForMagnitude(magnitude);
    magnitude /= entry.fVal;
    scale *= entry.fVal;
  }
  // m = 10^(nDigits - 1); e.g. 12345 with 3 digits: 1.2345 * 100 + 0.5 = 123.95, truncated to 123,
  // times 1e4 / 100 = 12300.
  float m = Power10(nDigits - 1);
  float scaled = magnitude * m + 0.5f;
  if (!(scaled < 2147483648.0f)) return fVal;
  float result = static_cast<float>(static_cast<int32_t>(scaled)) * scale / m;
  // Rounding worked on the magnitude, so the sign is restored here, which makes halves round away
  // from zero.
  return fVal < 0 ? -result : result;
}

float RoundToMultiple(float x, float step) noexcept {
  if (step == 0.0f) return x;
  // x = 7, step = 2: 3.5 + 0.5 = 4, giving 8; x = -7: -3.5 - 0.5 = -4, giving -8.
  float q = x >= 0 ? x / step + 0.5f : x / step - 0.5f;
  if (Absolute(q) < 2147483648.0f) return static_cast<float>(static_cast<int32_t>(q)) * step;
  return x;
}

float Absolute(float x) noexcept {
  // Works on the bit pattern, so -0.0 becomes +0.0 and a NaN keeps its payload.
  return std::bit_cast<float>(std::bit_cast<uint32_t>(x) & 0x7fffffffu);
}

float LimitedChange(float a, float b, float limit) noexcept { return LimitedChangeOf(a, b, limit); }
double LimitedChange(double a, double b, double limit) noexcept {
  return LimitedChangeOf(a, b, limit);
}

int InRange(float a, float b, float x) noexcept { return InRangeOf(a, b, x); }
int InRange(double a, double b, double x) noexcept { return InRangeOf(a, b, x); }
int InRange(int32_t a, int32_t b, int32_t x) noexcept { return InRangeOf(a, b, x); }

float Horner(uint16_t n, const float* coefficients, float x) noexcept {
  return HornerOf(n, coefficients, x);
}
double Horner(uint16_t n, const double* coefficients, double x) noexcept {
  return HornerOf(n, coefficients, x);
}

float Maximum(const float* values, int32_t n) noexcept {
  return ExtremeOf(values, n, [](float v, float best) { return v > best; });
}
double Maximum(const double* values, int32_t n) noexcept {
  return ExtremeOf(values, n, [](double v, double best) { return v > best; });
}
float Minimum(const float* values, int32_t n) noexcept {
  return ExtremeOf(values, n, [](float v, float best) { return v < best; });
}
double Minimum(const double* values, int32_t n) noexcept {
  return ExtremeOf(values, n, [](double v, double best) { return v < best; });
}

int QuadraticRoots(float a, float b, float c, float* x1, float* x2) noexcept {
  return QuadraticRootsOf(a, b, c, x1, x2);
}
int QuadraticRoots(double a, double b, double c, double* x1, double* x2) noexcept {
  return QuadraticRootsOf(a, b, c, x1, x2);
}

float Newton(float target, float x, float (*f)(float), float (*fPrime)(float), float tolerance,
             int32_t maxSteps, int32_t* steps) noexcept {
  return NewtonOf(target, x, f, fPrime, tolerance, maxSteps, steps);
}
double Newton(double target, double x, double (*f)(double), double (*fPrime)(double),
              double tolerance, int32_t maxSteps, int32_t* steps) noexcept {
  return NewtonOf(target, x, f, fPrime, tolerance, maxSteps, steps);
}

// ---- Matrix object -----------------------------------------------------------

void MatInit(Matrix& m, float* storage, int32_t rows, int32_t cols, uint32_t capacity) noexcept {
  InitOf(m, storage, rows, cols, capacity);
}
void MatInit(MatrixDouble& m, double* storage, int32_t rows, int32_t cols,
             uint32_t capacity) noexcept {
  InitOf(m, storage, rows, cols, capacity);
}

void MatSet(Matrix& m, int32_t r, int32_t c, float value) noexcept { SetOf(m, r, c, value); }
void MatSet(MatrixDouble& m, int32_t r, int32_t c, double value) noexcept { SetOf(m, r, c, value); }

float MatGet(const Matrix& m, int32_t r, int32_t c) noexcept { return GetOf(m, r, c); }
double MatGet(const MatrixDouble& m, int32_t r, int32_t c) noexcept { return GetOf(m, r, c); }

void MatSetRow(Matrix& m, int32_t r, const float* values) noexcept { SetRowOf(m, r, values); }
void MatSetRow(MatrixDouble& m, int32_t r, const double* values) noexcept {
  SetRowOf(m, r, values);
}

void MatSetColumn(Matrix& m, int32_t c, const float* values) noexcept {
  if (values == nullptr || c < 0 || c >= m.cols) return;
  for (int32_t r = 0; r < m.rows; ++r) MatSet(m, r, c, values[r]);
}

void MatAdd(Matrix& dst, const Matrix& a, const Matrix& b) noexcept {
  if (a.rows != b.rows || a.cols != b.cols) return;
  // The element sums use matching indices, so dst may share storage with a or b; dst's rows and
  // cols are left unchanged.
  if (!HoldsItself(a) || !HoldsItself(b) || dst.elements == nullptr ||
      !Holds<float>(dst.capacity, a.rows, a.cols))
    return;
  for (std::size_t i = 0; i < ElementCount(a); ++i) dst.elements[i] = a.elements[i] + b.elements[i];
}

void MatScale(Matrix& m, float factor) noexcept {
  if (!HoldsItself(m)) return;
  for (std::size_t i = 0; i < ElementCount(m); ++i) m.elements[i] *= factor;
}

void MatTranspose(Matrix& dst, const Matrix& src) noexcept {
  if (dst.elements == nullptr || dst.elements == src.elements || !HoldsItself(src) ||
      !Holds<float>(dst.capacity, src.rows, src.cols))
    return;
  // The header is swapped before the copy because MatSet computes dst's indices from dst.cols.
  dst.rows = src.cols;
  dst.cols = src.rows;
  for (int32_t i = 0; i < src.rows; ++i)
    for (int32_t j = 0; j < src.cols; ++j) MatSet(dst, j, i, MatGet(src, i, j));
}

void MatMultiply(Matrix& dst, const Matrix& a, const Matrix& b) noexcept {
  // dst must not share storage with a or b, because sums are written while a and b are still being
  // read.
  if (a.cols != b.rows || dst.elements == nullptr || dst.elements == a.elements ||
      dst.elements == b.elements || !HoldsItself(a) || !HoldsItself(b) ||
      !Holds<float>(dst.capacity, a.rows, b.cols))
    return;
  // The shape is set first because MatSet computes dst's indices from dst.cols.
  dst.rows = a.rows;
  dst.cols = b.cols;
  for (int32_t r = 0; r < a.rows; ++r)
    for (int32_t c = 0; c < b.cols; ++c) {
      float sum = 0.0f;
      for (int32_t k = 0; k < a.cols; ++k) sum += MatGet(a, r, k) * MatGet(b, k, c);
      MatSet(dst, r, c, sum);
    }
}

float MatDeterminant(const Matrix& m) noexcept {
  if (m.rows != m.cols) return 0.0f;
  float det = 0.0f;
  for (int32_t i = 0; i < m.rows; ++i) {
    float down = 1.0f;
    float up = 1.0f;
    for (int32_t j = 0; j < m.rows; ++j) {
      // Each i adds a diagonal product running right and subtracts one running left; for 3 x 3 and
      // i = 2, the right diagonal uses columns 2, 3 -> 0, 4 -> 1 through the single wrap.
      down *= MatGet(m, j, i + j);
      up *= MatGet(m, j, i - j);
    }
    det += down - up;
  }
  return det;
}

int MatInverse3(Matrix& dst, const Matrix& m) noexcept {
  if (m.rows != 3 || m.cols != 3 || !HoldsItself(m) || dst.elements == nullptr ||
      !Holds<float>(dst.capacity, 3, 3))
    return 0;
  float det = MatDeterminant(m);
  if (det == 0.0f || !std::isfinite(det)) return 0;
  // r % 3 and c % 3 keep the cyclic indices r + 1 and r + 2 within 0..2.
  auto at = [&m](int r, int c) { return MatGet(m, r % 3, c % 3); };
  // Cofactor (r, c) in the cyclic form, which carries its sign itself.
  float cofactor[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      cofactor[r][c] = at(r + 1, c + 1) * at(r + 2, c + 2) - at(r + 1, c + 2) * at(r + 2, c + 1);
  // Computed before dst is written, so dst may be m.
  dst.rows = 3;
  dst.cols = 3;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) MatSet(dst, i, j, cofactor[j][i] / det);
  return 1;
}

float MatNorm(const Matrix& m) noexcept {
  // Both a single row and a single column are contiguous in row-major storage, so the norm runs
  // over the flat elements.
  if ((m.rows != 1 && m.cols != 1) || !HoldsItself(m)) return 0.0f;
  float sum = 0.0f;
  for (std::size_t i = 0; i < ElementCount(m); ++i) sum += m.elements[i] * m.elements[i];
  return std::sqrt(sum);
}

int HouseholderDecompose(Matrix& A, Matrix& B) noexcept { return HouseholderDecomposeOf(A, B); }
int HouseholderDecompose(MatrixDouble& A, MatrixDouble& B) noexcept {
  return HouseholderDecomposeOf(A, B);
}

int BackSubstitute(const Matrix& A, const Matrix& B, Matrix& X) noexcept {
  return BackSubstituteOf(A, B, X);
}
int BackSubstitute(const MatrixDouble& A, const MatrixDouble& B, MatrixDouble& X) noexcept {
  return BackSubstituteOf(A, B, X);
}

}  // namespace nerrith
