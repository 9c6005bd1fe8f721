// Numeric routines of the calibration: powers of ten, rounding, scalar
// helpers and the matrix object with its least-squares solve.
#include "evaluation/nerrith/mathext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace nerrith {
namespace {

// Used to check that non-finite input passes through unchanged or maps to the ends of the integer
// range.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Over every exponent from -37 to 37 the result must lie within a relative 1e-5 of the
// double-precision power, about what single precision allows.
TEST(Power10, MatchesThePowerOfTenOverTheTableRange) {
  for (int e = -37; e <= 37; ++e) {
    double expected = std::pow(10.0, e);
    EXPECT_NEAR(Power10(e) / expected, 1.0, 1e-5) << "exponent " << e;
  }
  // -9 = -11 + 2: overshoot and come back.
  EXPECT_FLOAT_EQ(Power10(-9), 1e-11f * 100.0f);
  // EXPECT_FLOAT_EQ allows four units in the last place, so a value built as a product of two
  // float factors, as here, passes.
  EXPECT_FLOAT_EQ(Power10(37), 1e34f * 1000.0f);
  EXPECT_EQ(Power10(0), 1.0f);
}

// 1e-40 lies below the smallest normal float, 1e-46 below the smallest subnormal (about 1.4e-45)
// and 1e39 above the largest float. The timed calls with the extreme exponents must finish within
// a second, so the work must not grow with the size of the exponent.
TEST(Power10, BeyondTheTableGivesTheFloatsOwnAnswerQuickly) {
  EXPECT_NEAR(Power10(-40) / 1e-40, 1.0, 1e-3);  // a subnormal float
  EXPECT_EQ(Power10(-46), 0.0f);
  EXPECT_EQ(Power10(39), kInf);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Power10(INT32_MIN), 0.0f);
  EXPECT_EQ(Power10(INT32_MAX), kInf);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// 9.96 to two digits carries into a new decade (10), and a digit count of zero is treated as one.
TEST(RoundSignificant, RoundsToTheGivenDigits) {
  struct Case {
    float value;
    int digits;
    float expected;
  } cases[] = {
      {12345.0f, 2, 12000.0f}, {-47.0f, 1, -50.0f},       {0.0f, 3, 0.0f},
      {0.012345f, 3, 0.0123f}, {9.96f, 2, 10.0f},         {1.5e-30f, 1, 2e-30f},
      {3.14159f, 4, 3.142f},   {123456.0f, 0, 100000.0f},  // fewer than 1 digit counts as 1
  };
  // The tolerance is relative to the expected value, so the zero case must come back exactly zero.
  for (const Case& c : cases)
    EXPECT_NEAR(RoundSignificant(c.value, c.digits), c.expected, std::fabs(c.expected) * 1e-6)
        << c.value << " to " << c.digits;
}

// The calls with the largest digit counts are timed as well, so the work must not grow with the
// number of digits asked for.
TEST(RoundSignificant, ValuesOutsideItsRangeComeBackUnchanged) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RoundSignificant(kInf, 3), kInf);
  EXPECT_EQ(RoundSignificant(-kInf, 3), -kInf);
  EXPECT_TRUE(std::isnan(RoundSignificant(kNaN, 3)));
  EXPECT_EQ(RoundSignificant(1e35f, 2), 1e35f);
  EXPECT_EQ(RoundSignificant(1e-38f, 2), 1e-38f);
  // More digits than 32 bits hold: the float is already that precise.
  EXPECT_EQ(RoundSignificant(1.2345678f, 12), 1.2345678f);
  EXPECT_EQ(RoundSignificant(1.2345678f, INT32_MAX), 1.2345678f);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Halves round away from zero, NaN gives 0, and anything past the 32-bit range saturates.
// 2147483520 is the largest float below 2^31 and must convert exactly.
TEST(RoundToLong, RoundsHalfAwayFromZeroWithinTheIntegerRange) {
  struct Case {
    float value;
    int32_t expected;
  } cases[] = {
      {2.5f, 3},
      {-2.5f, -3},
      {2.4f, 2},
      {-2.4f, -2},
      {0.0f, 0},
      {kNaN, 0},
      {1e20f, INT32_MAX},
      {-1e20f, INT32_MIN},
      {kInf, INT32_MAX},
      {-kInf, INT32_MIN},
      {2147483520.0f, 2147483520},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundToLong(c.value), c.expected) << c.value;
}

// Negative values round symmetrically (-7.3 to -7.5), and a multiple of zero returns the value as
// it is.
TEST(ScalarRoutines, RoundToMultipleAbsoluteAndLimitedChange) {
  EXPECT_FLOAT_EQ(RoundToMultiple(7.3f, 0.5f), 7.5f);
  EXPECT_FLOAT_EQ(RoundToMultiple(-7.3f, 0.5f), -7.5f);
  EXPECT_EQ(RoundToMultiple(7.3f, 0.0f), 7.3f);
  EXPECT_EQ(RoundToMultiple(1e30f, 1.0f), 1e30f);  // quotient beyond 32 bits
  EXPECT_EQ(Absolute(-0.0f), 0.0f);
  EXPECT_FALSE(std::signbit(Absolute(-3.0f)));
  EXPECT_EQ(Absolute(-3.0f), 3.0f);

  // The result is the change toward the target, clipped to the limit (100 toward 150 with limit 20
  // gives 20). From a current value of zero it is the full limit in the target's direction, even
  // when the target is nearer: toward 5 with limit 10 gives 10.
  EXPECT_FLOAT_EQ(LimitedChange(0.0f, -5.0f, 10.0f), -10.0f);
  EXPECT_FLOAT_EQ(LimitedChange(100.0f, 150.0f, 20.0f), 20.0f);
  EXPECT_FLOAT_EQ(LimitedChange(100.0f, 110.0f, 20.0f), 10.0f);
  EXPECT_FLOAT_EQ(LimitedChange(100.0f, 50.0f, 20.0f), -20.0f);
  EXPECT_EQ(LimitedChange(3.0f, 3.0f, 20.0f), 0.0f);
  EXPECT_DOUBLE_EQ(LimitedChange(0.0, 5.0, 10.0), 10.0);
  EXPECT_NEAR(LimitedChange(100.0, 110.0, 20.0), 10.0, 1e-12);
}

// The first two arguments are inclusive bounds in either order, and the third is the value tested:
// 3 lies in [1, 3] but 0.5 does not.
TEST(ScalarRoutines, InRangeHornerExtremes) {
  EXPECT_EQ(InRange(1.0f, 3.0f, 3.0f), 1);
  EXPECT_EQ(InRange(3.0, 1.0, 1.0), 1);
  EXPECT_EQ(InRange(3.0, 1.0, 0.5), 0);
  EXPECT_EQ(InRange(-2, 2, 0), 1);
  EXPECT_EQ(InRange(-2, 2, 3), 0);

  // Coefficients run from the constant term upward: at x = 2 this is 1 - 4 + 12 = 9, and at x = -1
  // it is 1 + 2 + 3 = 6. A count of 1 gives the constant alone and a count of 0 gives 0.
  const double c[] = {1.0, -2.0, 3.0};  // 3x^2 - 2x + 1
  EXPECT_DOUBLE_EQ(Horner(3, c, 2.0), 9.0);
  const float cf[] = {1.0f, -2.0f, 3.0f};
  EXPECT_FLOAT_EQ(Horner(3, cf, -1.0f), 6.0f);
  EXPECT_FLOAT_EQ(Horner(1, cf, 5.0f), 1.0f);
  EXPECT_EQ(Horner(0, cf, 5.0f), 0.0f);

  // A repeated maximum is found once, and an empty array gives 0.
  const float values[] = {2.0f, 7.0f, -1.0f, 7.0f};
  EXPECT_EQ(Maximum(values, 4), 7.0f);
  EXPECT_EQ(Minimum(values, 4), -1.0f);
  const double dvalues[] = {2.0, -3.0};
  EXPECT_EQ(Maximum(dvalues, 2), 2.0);
  EXPECT_EQ(Minimum(dvalues, 2), -3.0);
  EXPECT_EQ(Maximum(values, 0), 0.0f);
}

// With two real roots the result is 1 and the larger root comes first. Without real roots the
// result is 0 and both outputs keep their old values.
TEST(ScalarRoutines, QuadraticRootsAndNewton) {
  double x1 = 0, x2 = 0;
  EXPECT_EQ(QuadraticRoots(1.0, -3.0, 2.0, &x1, &x2), 1);
  EXPECT_DOUBLE_EQ(x1, 2.0);
  EXPECT_DOUBLE_EQ(x2, 1.0);
  float f1 = 42, f2 = 43;
  EXPECT_EQ(QuadraticRoots(1.0f, 0.0f, 1.0f, &f1, &f2), 0);
  EXPECT_EQ(f1, 42);
  EXPECT_EQ(f2, 43);

  // The call solves x * x = 2 and reports its iteration count through the last argument; a correct
  // root must take between two and nine steps.
  int32_t steps = -1;
  double root = Newton(
      2.0, 1.0, [](double x) { return x * x; }, [](double x) { return 2 * x; }, 1e-12, 50, &steps);
  EXPECT_NEAR(root, std::sqrt(2.0), 1e-12);
  EXPECT_GT(steps, 1);
  EXPECT_LT(steps, 10);
  // The step limit holds even when the tolerance is never met.
  Newton(
      2.0f, 1.0f, [](float x) { return x * x; }, [](float) { return 1e6f; }, 0.0f, 7, &steps);
  EXPECT_EQ(steps, 7);
}

// ---- Matrix object ----------------------------------------------------------

struct Storage {
  // MatInit is given the storage size in bytes. Rows are copied from row-major values.
  float elements[64] = {};
  Matrix m;
  Storage(int rows, int cols, const float* values = nullptr) {
    MatInit(m, elements, rows, cols, sizeof elements);
    if (values != nullptr)
      for (int r = 0; r < rows; ++r) MatSetRow(m, r, values + r * cols);
  }
};

// MatInit zeroes the elements it owns. A column index wraps by one column count: 4 becomes 1 in
// three columns, -2 becomes 1, but 7 would still be out of range and is ignored. A missing row is
// ignored too, and reads of it give 0.
TEST(Matrix, ElementAccessWrapsColumnsOnceAndStaysInsideItsStorage) {
  float storage[6];
  for (float& e : storage) e = 99.0f;
  Matrix m;
  MatInit(m, storage, 2, 3, sizeof storage);
  for (float e : storage) EXPECT_EQ(e, 0.0f);
  MatSet(m, 1, 4, 5.0f);  // column 4 wraps to 1
  EXPECT_EQ(storage[4], 5.0f);
  EXPECT_EQ(MatGet(m, 1, -2), 5.0f);  // column -2 wraps to 1
  MatSet(m, 2, 0, 7.0f);              // no row 2
  MatSet(m, 0, 7, 7.0f);              // wraps only once
  EXPECT_EQ(MatGet(m, 2, 0), 0.0f);
  EXPECT_EQ(MatGet(m, 0, 7), 0.0f);
  for (int i = 0; i < 6; ++i) {
    if (i != 4) {
      EXPECT_EQ(storage[i], 0.0f) << i;
    }
  }

  // A header larger than its storage: nothing is zeroed or written outside.
  float small[2] = {1.0f, 2.0f};
  // A 2 x 2 header over two floats: element (1, 1) would be index 3, past the storage, so the
  // write is dropped and the read gives 0. MatInit also leaves the storage unzeroed here.
  float guard = 3.0f;
  Matrix big;
  MatInit(big, small, 2, 2, sizeof small);
  EXPECT_EQ(small[0], 1.0f);
  MatSet(big, 1, 1, 9.0f);
  EXPECT_EQ(MatGet(big, 1, 1), 0.0f);
  EXPECT_EQ(guard, 3.0f);

  // Column 3 does not exist in three columns and is not wrapped for whole-column writes.
  const float column[] = {4.0f, 6.0f};
  MatSetColumn(m, 2, column);
  MatSetColumn(m, 3, column);  // not a column: nothing
  EXPECT_EQ(MatGet(m, 0, 2), 4.0f);
  EXPECT_EQ(MatGet(m, 1, 2), 6.0f);
  EXPECT_EQ(MatGet(m, 0, 0), 0.0f);
}

// Adding av to itself makes element (1, 2) = 12, and halving makes (0, 1) = 2 * 2 * 0.5 = 2.
// Adding a matrix of another shape changes nothing.
TEST(Matrix, AddScaleTransposeMultiplyNorm) {
  const float av[] = {1, 2, 3, 4, 5, 6};
  Storage a(2, 3, av), b(2, 3, av), c(3, 2), p(2, 2), wrong(3, 3);
  MatAdd(a.m, a.m, b.m);
  EXPECT_EQ(MatGet(a.m, 1, 2), 12.0f);
  MatAdd(a.m, a.m, wrong.m);  // shapes differ: nothing
  EXPECT_EQ(MatGet(a.m, 1, 2), 12.0f);
  MatScale(a.m, 0.5f);
  EXPECT_EQ(MatGet(a.m, 0, 1), 2.0f);

  // The transpose gives the target the transposed shape, 3 x 2.
  MatTranspose(c.m, b.m);
  EXPECT_EQ(c.m.rows, 3);
  EXPECT_EQ(c.m.cols, 2);
  EXPECT_EQ(MatGet(c.m, 2, 0), 3.0f);
  EXPECT_EQ(MatGet(c.m, 0, 1), 4.0f);

  // Rows of b dotted together: 1 + 4 + 9 = 14, 4 + 10 + 18 = 32 and 16 + 25 + 36 = 77.
  MatMultiply(p.m, b.m, c.m);  // b * b^T
  EXPECT_EQ(p.m.rows, 2);
  EXPECT_EQ(MatGet(p.m, 0, 0), 14.0f);
  EXPECT_EQ(MatGet(p.m, 0, 1), 32.0f);
  EXPECT_EQ(MatGet(p.m, 1, 1), 77.0f);
  MatMultiply(p.m, b.m, b.m);  // 2x3 * 2x3 does not fit: nothing
  EXPECT_EQ(MatGet(p.m, 1, 1), 77.0f);

  // The norm of the vector (3, 4) is 5 as a row or a column; the zero square matrix gives 0.
  const float v[] = {3, 4};
  Storage row(1, 2, v), column(2, 1, v), square(2, 2);
  EXPECT_FLOAT_EQ(MatNorm(row.m), 5.0f);
  EXPECT_FLOAT_EQ(MatNorm(column.m), 5.0f);
  EXPECT_EQ(MatNorm(square.m), 0.0f);
}

// By cofactor expansion the determinant is 26 + 13 + 6.5 = 45.5. A non-square matrix gives 0.
TEST(Matrix, DeterminantAndInverseOfA3x3) {
  const float values[] = {2, -1, 0.5f, 1, 3, 2, -4, 1, 5};
  Storage m(3, 3, values), inverse(3, 3), product(3, 3);
  double expected = 2.0 * (3 * 5 - 2 * 1) - (-1.0) * (1 * 5 - 2 * -4) + 0.5 * (1 * 1 - 3 * -4);
  EXPECT_NEAR(MatDeterminant(m.m), expected, 1e-4);
  Storage rect(2, 3);
  EXPECT_EQ(MatDeterminant(rect.m), 0.0f);

  // A return of 1 means the inverse was found; the inverse times the matrix must be the identity
  // within 1e-5.
  ASSERT_EQ(MatInverse3(inverse.m, m.m), 1);
  MatMultiply(product.m, inverse.m, m.m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(MatGet(product.m, r, c), r == c ? 1.0 : 0.0, 1e-5);

  // In place gives the same inverse.
  Storage again(3, 3, values);
  ASSERT_EQ(MatInverse3(again.m, again.m), 1);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(MatGet(again.m, r, c), MatGet(inverse.m, r, c));
}

// A singular matrix or one with an infinite element gives 0, and the target keeps its earlier
// contents (42 stays). A 2 x 2 source is refused as well.
TEST(Matrix, InverseOfASingularMatrixIsRefusedAndLeavesTheTargetAlone) {
  const float singular[] = {1, 2, 3, 2, 4, 6, 0, 1, 1};  // row 1 = 2 * row 0
  const float nonFinite[] = {kInf, 0, 0, 0, 1, 0, 0, 0, 1};
  for (const float* values : {singular, nonFinite}) {
    Storage m(3, 3, values), dst(3, 3);
    MatSet(dst.m, 1, 1, 42.0f);
    EXPECT_EQ(MatInverse3(dst.m, m.m), 0);
    EXPECT_EQ(MatGet(dst.m, 1, 1), 42.0f);
  }
  Storage twoByTwo(2, 2), dst(3, 3);
  EXPECT_EQ(MatInverse3(dst.m, twoByTwo.m), 0);
}

// HouseholderDecompose must succeed before BackSubstitute, which takes A and B as the
// decomposition left them and writes the three unknowns to X.
TEST(Matrix, HouseholderAndBackSubstitutionSolveLeastSquares) {
  // Overdetermined 5 x 3 system; the oracle solves the normal equations in
  // double by Cramer's rule.
  const float a[] = {1, 0.5f, 2, 1, 1.5f, -1, 1, 2.5f, 0.25f, 1, 3, 1, 1, -1, 4};
  const float y[] = {3, 1, -2, 0.5f, 7};
  Storage A(5, 3, a), B(5, 1), X(3, 1);
  MatSetColumn(B.m, 0, y);
  double ata[3][3] = {}, aty[3] = {};
  for (int i = 0; i < 5; ++i)
    for (int r = 0; r < 3; ++r) {
      aty[r] += double(a[i * 3 + r]) * y[i];
      for (int c = 0; c < 3; ++c) ata[r][c] += double(a[i * 3 + r]) * a[i * 3 + c];
    }
  auto det3 = [](double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  double d = det3(ata);
  ASSERT_EQ(HouseholderDecompose(A.m, B.m), 1);
  ASSERT_EQ(BackSubstitute(A.m, B.m, X.m), 1);
  for (int k = 0; k < 3; ++k) {
    double replaced[3][3];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) replaced[r][c] = c == k ? aty[r] : ata[r][c];
    EXPECT_NEAR(MatGet(X.m, k, 0), det3(replaced) / d, 1e-4) << "unknown " << k;
  }
}

// The decomposition refuses more columns than rows, and a B whose row count differs from A's.
TEST(Matrix, HouseholderRefusesAZeroColumnAndMisfittingShapes) {
  const float a[] = {1, 0, 2, 0, 3, 0};  // column 1 is zero
  Storage A(3, 2, a), B(3, 1);
  EXPECT_EQ(HouseholderDecompose(A.m, B.m), 0);
  Storage wide(2, 3), small(1, 1), tall(3, 2), X(2, 1);
  EXPECT_EQ(HouseholderDecompose(wide.m, small.m), 0);
  EXPECT_EQ(HouseholderDecompose(tall.m, small.m), 0);
  EXPECT_EQ(BackSubstitute(wide.m, B.m, X.m), 0);
  Storage xWide(2, 0);
  EXPECT_EQ(BackSubstitute(tall.m, B.m, xWide.m), 0);  // B has more columns than X
}

// The double-precision form solves a nearly dependent system (columns as in
// a calibration over a narrow range: ones, a logarithm that changes little
// and its derivative) to the digits of double, where single precision keeps
// two.
TEST(Matrix, DoubleFormSolvesANearlyDependentSystem) {
  // The logarithm column changes by only about 0.004 over the six rows, which makes the columns
  // nearly dependent. Y is built exactly from x, so double precision must recover each unknown to
  // a relative 1e-8.
  const int rows = 6;
  const double x[3] = {150.0, -59.16, 2e-3};
  double aStore[rows * 3], yStore[rows], xStore[3], tooSmall[8];
  MatrixDouble A, Y, X, small;
  MatInit(A, aStore, rows, 3, sizeof aStore);
  MatInit(Y, yStore, rows, 1, sizeof yStore);
  MatInit(X, xStore, 3, 1, sizeof xStore);
  float fa[rows * 3], fy[rows];
  for (int i = 0; i < rows; ++i) {
    double c = 1e-3 * (1 + 0.01 * i);
    double row[3] = {1.0, std::log10(c), 100.0 * i / (1 + 0.01 * i)};
    MatSetRow(A, i, row);
    MatSet(Y, i, 0, row[0] * x[0] + row[1] * x[1] + row[2] * x[2]);
    for (int k = 0; k < 3; ++k) fa[i * 3 + k] = float(row[k]);
    fy[i] = float(MatGet(Y, i, 0));
  }
  ASSERT_EQ(HouseholderDecompose(A, Y), 1);
  ASSERT_EQ(BackSubstitute(A, Y, X), 1);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(MatGet(X, k, 0) / x[k], 1.0, 1e-8) << "unknown " << k;

  // Single precision solves the same system (no column of it is
  // numerically zero) to about two digits.
  Storage fA(rows, 3, fa), fY(rows, 1), fX(3, 1);
  MatSetColumn(fY.m, 0, fy);
  ASSERT_EQ(HouseholderDecompose(fA.m, fY.m), 1);
  ASSERT_EQ(BackSubstitute(fA.m, fY.m, fX.m), 1);
  double worst = 0;
  for (int k = 0; k < 3; ++k) worst = std::max(worst, std::fabs(MatGet(fX.m, k, 0) / x[k] - 1.0));
  // Single precision must miss by more than 1e-3 but less than 0.1, so the test also shows the gap
  // between the two forms.
  EXPECT_GT(worst, 1e-3);
  EXPECT_LT(worst, 0.1);

  // Storage is counted in doubles: 8 doubles hold no 3 x 3.
  MatInit(small, tooSmall, 3, 3, sizeof tooSmall);
  MatSet(small, 2, 2, 1.0);
  EXPECT_EQ(MatGet(small, 2, 2), 0.0);
  MatSet(small, 2, 1, 1.0);
  EXPECT_EQ(MatGet(small, 2, 1), 1.0);
}

// The aggregate fields are set in the order rows, columns, byte size and storage, and a zero
// column is refused in double as in single precision.
TEST(Matrix, DoubleFormRefusesAZeroColumn) {
  double aStore[6] = {1, 0, 2, 0, 3, 0}, bStore[3] = {1, 2, 3};
  MatrixDouble A, B;
  A = {3, 2, sizeof aStore, aStore};
  B = {3, 1, sizeof bStore, bStore};
  EXPECT_EQ(HouseholderDecompose(A, B), 0);
}

}  // namespace
}  // namespace nerrith
