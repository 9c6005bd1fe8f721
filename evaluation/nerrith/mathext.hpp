// Numeric routines of the electrode calibration: a small single-precision
// matrix object over caller-owned storage with a least-squares solve by
// Householder decomposition (the solve also in double precision), rounding over a table of powers
// of ten, range tests, polynomial evaluation, extremes of arrays, quadratic roots and a Newton
// iteration.  Plain functions on caller data; no state.
#pragma once

#include <cstdint>

namespace nerrith {

// ---- Powers of ten -------------------------------------------------------

struct Power10Entry {
  int32_t nExp;
  float fVal;
};

inline constexpr int POW10_TAB_MAX = 21;
extern const Power10Entry Power10tab[POW10_TAB_MAX];

// 10 to the power nExp in single precision, built from the table.  Beyond
// the float range the result is the float's own answer (0 or infinity),
// reached in a few steps whatever nExp is.
float Power10(int32_t nExp) noexcept;

// ---- Scalar routines ------------------------------------------------------

// A double narrowed to single precision without an out-of-range
// conversion: magnitudes beyond the float range become infinities.
float ToSingle(double value) noexcept;

// Half away from zero, truncated to 32 bits.  NaN gives 0; values beyond
// the 32-bit range give the nearest end of the range.
int32_t RoundToLong(float x) noexcept;

// Rounds to nDigits significant digits (nDigits below 1 count as 1).  0,
// NaN, infinities and magnitudes outside (1e-37, 1e34) come back unchanged,
// and so does a value whose scaled digits do not fit 32 bits (it has fewer
// significant digits than asked for anyway).
float RoundSignificant(float fVal, int32_t nDigits) noexcept;

// x rounded to a multiple of step (x itself when step is 0 or the quotient
// does not fit 32 bits).
float RoundToMultiple(float x, float step) noexcept;

// x with its sign bit cleared.
float Absolute(float x) noexcept;

// Relative change from a to b in percent, limited to +-limit.
float LimitedChange(float a, float b, float limit) noexcept;
double LimitedChange(double a, double b, double limit) noexcept;

// 1 when x lies between a and b (both included, either order), else 0.
int InRange(float a, float b, float x) noexcept;
int InRange(double a, double b, double x) noexcept;
int InRange(int32_t a, int32_t b, int32_t x) noexcept;

// coefficients[n-1] x^(n-1) + ... + coefficients[0] by Horner's scheme;
// 0 when n is 0.
float Horner(uint16_t n, const float* coefficients, float x) noexcept;
double Horner(uint16_t n, const double* coefficients, double x) noexcept;

// Largest / smallest of n values; the first of equal values wins; 0 when
// n is 0.
float Maximum(const float* values, int32_t n) noexcept;
double Maximum(const double* values, int32_t n) noexcept;
float Minimum(const float* values, int32_t n) noexcept;
double Minimum(const double* values, int32_t n) noexcept;

// Roots of a x^2 + b x + c; 0 (x1, x2 unchanged) when the discriminant is
// negative, else 1.
int QuadraticRoots(float a, float b, float c, float* x1, float* x2) noexcept;
int QuadraticRoots(double a, double b, double c, double* x1, double* x2) noexcept;

// Solves f(x) = target by Newton steps from x; stops when the difference
// is within |tolerance| or after maxSteps steps (at least one step).  The
// step count goes to *steps when steps is not null.
float Newton(float target, float x, float (*f)(float), float (*fPrime)(float), float tolerance,
             int32_t maxSteps, int32_t* steps) noexcept;
double Newton(double target, double x, double (*f)(double), double (*fPrime)(double),
              double tolerance, int32_t maxSteps, int32_t* steps) noexcept;

// ---- Matrix object --------------------------------------------------------

// rows x cols elements in row-major order in storage of `capacity` bytes
// that the caller owns.  Element (r, c) lies at r * cols + c', where the
// column index wraps once (c' = c - cols for c >= cols, c + cols for c < 0).
// An element outside the rows, the wrapped columns or the storage reads as
// 0 and is not written.
template <class T>
struct MatrixOf {
  int32_t rows = 0;
  int32_t cols = 0;
  uint32_t capacity = 0;
  T* elements = nullptr;
};

// The single-precision matrix object; the element access and the
// least-squares solve also come in a double-precision form.
using Matrix = MatrixOf<float>;
using MatrixDouble = MatrixOf<double>;

// Sets the header; zeroes the elements when the storage holds them.
void MatInit(Matrix& m, float* storage, int32_t rows, int32_t cols, uint32_t capacity) noexcept;
void MatInit(MatrixDouble& m, double* storage, int32_t rows, int32_t cols,
             uint32_t capacity) noexcept;
void MatSet(Matrix& m, int32_t r, int32_t c, float value) noexcept;
void MatSet(MatrixDouble& m, int32_t r, int32_t c, double value) noexcept;
float MatGet(const Matrix& m, int32_t r, int32_t c) noexcept;
double MatGet(const MatrixDouble& m, int32_t r, int32_t c) noexcept;
// Row r from cols values / column c from rows values; nothing when r or c
// is not a row or column of m.
void MatSetRow(Matrix& m, int32_t r, const float* values) noexcept;
void MatSetRow(MatrixDouble& m, int32_t r, const double* values) noexcept;
void MatSetColumn(Matrix& m, int32_t c, const float* values) noexcept;
// dst = a + b when a and b have the same shape; dst may be a.
void MatAdd(Matrix& dst, const Matrix& a, const Matrix& b) noexcept;
void MatScale(Matrix& m, float factor) noexcept;
// dst becomes src transposed when dst's storage is large enough and dst is
// not src; otherwise nothing.
void MatTranspose(Matrix& dst, const Matrix& src) noexcept;
// dst becomes a * b when a.cols == b.rows, dst's storage is large enough
// and dst is neither a nor b; otherwise nothing.
void MatMultiply(Matrix& dst, const Matrix& a, const Matrix& b) noexcept;
// Rule of Sarrus with the wrapping column index (right for 3 x 3); 0 for a
// matrix that is not square.
float MatDeterminant(const Matrix& m) noexcept;
// dst becomes the inverse of the 3 x 3 matrix m (adjugate / determinant):
// 1.  Nothing and 0 when m is not 3 x 3, dst's storage is too small, dst is
// m, or the determinant is 0 or not finite.
int MatInverse3(Matrix& dst, const Matrix& m) noexcept;
// Euclidean norm of a single row or column; 0 for other shapes.
float MatNorm(const Matrix& m) noexcept;

// Householder transformation of A, applied to B as well: afterwards the
// upper triangle of A holds the triangular factor and B the transformed
// right-hand sides.  0 when the shapes do not fit or a column is
// numerically zero from its diagonal down.  All sums run in the element
// type.
int HouseholderDecompose(Matrix& A, Matrix& B) noexcept;
int HouseholderDecompose(MatrixDouble& A, MatrixDouble& B) noexcept;
// Solves the triangle of A for every column of B into X; 0 when the shapes
// do not fit.  A zero diagonal element leaves the rest of that column of X
// as it was.
int BackSubstitute(const Matrix& A, const Matrix& B, Matrix& X) noexcept;
int BackSubstitute(const MatrixDouble& A, const MatrixDouble& B, MatrixDouble& X) noexcept;

}  // namespace nerrith
