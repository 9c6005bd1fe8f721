/*
 * Tests the one-based matrix, stored as a list of one-based numeric-array rows, together with the
 * column, projection, QR and least-squares functions that work on it. FromRows and RowsOf convert
 * between matrices and nested vectors, PolynomialDesign builds polynomial design matrices, and
 * NormalEquationSolution gives an independent reference solution. The functions return 0 on
 * success, -1 when a shape is refused and -2 for degenerate input. Each test checks both these
 * return codes and what is left in the output arguments.
 */
#include "ostrilo/core/one_based_matrix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;
using Matrix = COneBasedMatrix<double>;
using Vector = COneBasedNumericArray<double>;

constexpr const char* kNotOneBased =
    "Index out of range. Make sure that you pass a one based index!";
constexpr const char* kOutOfRange =
    "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range";
// Functions given an absent vector report Count's text, and functions given an absent matrix
// report Rows' text.
constexpr const char* kCountInvalid = "COneBasedArray::Count() invalid pointer";
constexpr const char* kRowsInvalid = "COneBasedMatrix::Rows() invalid pointer";

// AddTable(0.0, 0) appends an empty row, then m[-1] (the last row) is replaced by the given
// values, so rows may have different lengths.
Matrix FromRows(const std::vector<std::vector<double>>& rows) {
  Matrix m;
  for (const std::vector<double>& row : rows) {
    m.AddTable(0.0, 0);
    m[-1] = Vector(row);
  }
  return m;
}

std::vector<std::vector<double>> RowsOf(const Matrix& m) {
  std::vector<std::vector<double>> rows;
  for (int i = 1; i <= m.Rows(); ++i) rows.emplace_back(m[i].Values().begin(), m[i].Values().end());
  return rows;
}

// Design matrix of a polynomial of the given number of terms (x^0 first)
// at the points xs.
Matrix PolynomialDesign(const std::vector<double>& xs, int terms) {
  // Each row is [1, x, x^2, ...]: for x = 2 with three terms it is {1, 2, 4}.
  Matrix m;
  for (double x : xs) {
    m.AddTable(0.0, 0);
    double power = 1.0;
    for (int t = 0; t < terms; ++t) {
      m[-1].AppendTo(power);
      power *= x;
    }
  }
  return m;
}

// Independent least-squares solution: the normal equations A^T A x = A^T b
// solved in long double by Gaussian elimination with partial pivoting.
std::vector<long double> NormalEquationSolution(const Matrix& a, const Vector& b) {
  // g is the n x (n + 1) augmented system [A^T A | A^T b], indexed from zero, while a and b are
  // indexed from one, hence the i + 1. Sums are accumulated in long double.
  const int m = a.Rows();
  const int n = a.Columns();
  std::vector<std::vector<long double>> g(n, std::vector<long double>(n + 1, 0.0L));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      for (int k = 1; k <= m; ++k) g[i][j] += static_cast<long double>(a[k][i + 1]) * a[k][j + 1];
    for (int k = 1; k <= m; ++k) g[i][n] += static_cast<long double>(a[k][i + 1]) * b[k];
  }
  // For each column, the row with the largest magnitude in that column is swapped into the pivot
  // position before the rows below are eliminated.
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int row = col + 1; row < n; ++row)
      if (std::fabs(g[row][col]) > std::fabs(g[pivot][col])) pivot = row;
    std::swap(g[pivot], g[col]);
    for (int row = col + 1; row < n; ++row) {
      const long double f = g[row][col] / g[col][col];
      for (int c = col; c <= n; ++c) g[row][c] -= f * g[col][c];
    }
  }
  // Back substitution starts from the last unknown of the upper-triangular system.
  std::vector<long double> x(n);
  for (int k = n - 1; k >= 0; --k) {
    long double s = g[k][n];
    for (int i = k + 1; i < n; ++i) s -= g[k][i] * x[i];
    x[k] = s / g[k][k];
  }
  return x;
}

// Columns() is the length of the longest row: for ragged rows of 2, 5 and 3 entries it is 5.
TEST(OneBasedMatrix, ShapeAndRowAccess) {
  Matrix m;
  EXPECT_EQ(m.Rows(), 0);
  EXPECT_EQ(m.Columns(), 0);
  m.AddTable(0.0, 4);
  EXPECT_EQ(RowsOf(m), (std::vector<std::vector<double>>{{0, 0, 0, 0}}));
  m.AddTable(7.0, -3);  // a negative count gives an empty row
  EXPECT_EQ(m[2].Count(), 0);

  Matrix ragged = FromRows({{1, 2}, {1, 2, 3, 4, 5}, {1, 2, 3}});
  EXPECT_EQ(ragged.Rows(), 3);
  EXPECT_EQ(ragged.Columns(), 5);
  EXPECT_EQ(ragged[-1].Count(), 3);
  // Row access gives a reference, and -3 on three rows is the same row object as 1.
  EXPECT_EQ(&ragged[-3], &ragged[1]);
  // Unlike the array, which uses the conversion text for indices past the count, the matrix throws
  // the one-based text for 0 and for every row index past ±Rows().
  for (int r : {0, 4, -4, INT_MIN, INT_MAX})
    EXPECT_EQ(ThrownText([&] { ragged[r]; }), kNotOneBased) << r;
  const Matrix& constant = ragged;
  EXPECT_EQ(ThrownText([&] { constant[0]; }), kNotOneBased);
}

TEST(OneBasedMatrix, AbsentMatrixAndArraysThrowTheirTexts) {
  Matrix absent = Matrix::Absent();
  Matrix square = FromRows({{1, 2}, {3, 4}});
  Matrix q;
  Matrix r;
  Vector out;
  Vector pair({1.0, 2.0});
  const Vector none = Vector::Absent();
  const struct {
    const char* name;
    std::function<void()> operation;
    const char* text;
  } cases[] = {
      {"AddTable", [&] { absent.AddTable(0.0, 2); },
       "COneBasedMatrix::AddTable(const T& expr, int nCopies) invalid pointer"},
      {"Rows", [&] { absent.Rows(); }, kRowsInvalid},
      {"Columns", [&] { absent.Columns(); }, "COneBasedMatrix::Columns() invalid pointer"},
      {"operator[]", [&] { absent[1]; }, "COneBasedMatrix::operator[] invalid pointer"},
      {"GetColumn", [&] { GetColumn(absent, 1, out); }, kRowsInvalid},
      {"SetColumn", [&] { SetColumn(absent, 1, pair); }, kRowsInvalid},
      {"SetColumn values", [&] { SetColumn(square, 1, none); }, kCountInvalid},
      {"Project v", [&] { Project(none, pair, out); }, kCountInvalid},
      {"Project u", [&] { Project(pair, none, out); }, kCountInvalid},
      {"QRDecomposition", [&] { QRDecomposition(absent, q, r); }, kRowsInvalid},
      {"LinearLeastSquares", [&] { LinearLeastSquares(absent, pair, out); }, kRowsInvalid},
      {"LinearLeastSquares b", [&] { LinearLeastSquares(square, none, out); }, kCountInvalid},
  };
  for (const auto& c : cases) EXPECT_EQ(ThrownText(c.operation), c.text) << c.name;
}

// GetColumn replaces the whole previous contents of `column`: {9} becomes {2, 5}.
TEST(OneBasedMatrix, GetAndSetColumn) {
  Matrix m = FromRows({{1, 2, 3}, {4, 5, 6}});
  Vector column({9.0});
  EXPECT_EQ(GetColumn(m, 2, column), 0);
  EXPECT_EQ(column.Values(), (std::vector<double>{2, 5}));
  EXPECT_EQ(SetColumn(m, 3, Vector({-1.0, -2.0})), 0);
  EXPECT_EQ(RowsOf(m), (std::vector<std::vector<double>>{{1, 2, -1}, {4, 5, -2}}));

  // Refused shapes change nothing.
  const auto before = RowsOf(m);
  // Column indices are not converted from negative values: 0, -1 and 4 on three columns return -1
  // for both functions.
  for (int c : {0, -1, 4}) {
    EXPECT_EQ(GetColumn(m, c, column), -1) << c;
    EXPECT_EQ(SetColumn(m, c, Vector({0.0, 0.0})), -1) << c;
  }
  // The number of values must equal the number of rows.
  EXPECT_EQ(SetColumn(m, 1, Vector({0.0, 0.0, 0.0})), -1);
  EXPECT_EQ(column.Values(), (std::vector<double>{2, 5}));
  EXPECT_EQ(RowsOf(m), before);

  // A row shorter than the column throws the array's index text, and a
  // failed SetColumn writes nothing, not even into the rows before it.
  Matrix ragged = FromRows({{1, 2, 3}, {4}});
  // Column 2 does not exist in the second row {4}.
  EXPECT_EQ(ThrownText([&] { GetColumn(ragged, 2, column); }), kOutOfRange);
  EXPECT_EQ(ThrownText([&] { SetColumn(ragged, 2, Vector({8.0, 9.0})); }), kOutOfRange);
  EXPECT_EQ(RowsOf(ragged), (std::vector<std::vector<double>>{{1, 2, 3}, {4}}));

  // The values may be a row of the same matrix.
  Matrix square = FromRows({{1, 2}, {3, 4}});
  // The values are row 1, {1, 2}. Row 1's second entry becomes 1 first, yet row 2 still receives
  // 2, so the values are taken before anything is written.
  EXPECT_EQ(SetColumn(square, 2, square[1]), 0);
  EXPECT_EQ(RowsOf(square), (std::vector<std::vector<double>>{{1, 1}, {3, 2}}));
}

// Project(v, u, out) gives (v·u / u·u) u: (6 / 4)·(2, 0) = (3, 0). Counts that differ return -1
// and leave out unchanged.
TEST(OneBasedMatrix, Project) {
  Vector out({5.0});
  EXPECT_EQ(Project(Vector({3.0, 4.0}), Vector({2.0, 0.0}), out), 0);
  EXPECT_EQ(out.Values(), (std::vector<double>{3.0, 0.0}));
  EXPECT_EQ(Project(Vector({3.0, 4.0}), Vector({1.0, 1.0, 1.0}), out), -1);
  EXPECT_EQ(out.Values(), (std::vector<double>{3.0, 0.0}));
  // A direction of squared norm below 1e-15: out is a copy of it.
  EXPECT_EQ(Project(Vector({3.0, 4.0}), Vector({3e-8, 0.0}), out), -2);
  EXPECT_EQ(out.Values(), (std::vector<double>{3e-8, 0.0}));
  EXPECT_EQ(Project(Vector({3.0, 4.0}), Vector({4e-8, 0.0}), out), 0);
  EXPECT_NEAR(out[1], 3.0, 1e-15);
}

TEST(OneBasedMatrix, QRDecompositionOfAWellConditionedMatrix) {
  const Matrix a = FromRows({{2, -1, 0.5, 3},
                             {1, 4, -2, 0},
                             {0, 1, 3, -1},
                             {-1, 0.5, 1, 2},
                             {3, 2, 1, 1},
                             {0.5, -3, 2, 4}});
  Matrix q;
  Matrix r;
  ASSERT_EQ(QRDecomposition(a, q, r), 0);
  ASSERT_EQ(q.Rows(), 6);
  ASSERT_EQ(q.Columns(), 4);
  ASSERT_EQ(r.Rows(), 4);
  ASSERT_EQ(r.Columns(), 4);
  for (int i = 1; i <= 4; ++i) {
    for (int j = 1; j <= 4; ++j) {
      long double qtq = 0.0L;
      for (int k = 1; k <= 6; ++k) qtq += static_cast<long double>(q[k][i]) * q[k][j];
      EXPECT_NEAR(static_cast<double>(qtq), i == j ? 1.0 : 0.0, 1e-14) << i << "," << j;
      if (i > j) {
        EXPECT_EQ(r[i][j], 0.0);
      }
    }
  }
  for (int k = 1; k <= 6; ++k) {
    for (int j = 1; j <= 4; ++j) {
      long double qr = 0.0L;
      for (int i = 1; i <= 4; ++i) qr += static_cast<long double>(q[k][i]) * r[i][j];
      EXPECT_NEAR(static_cast<double>(qr), a[k][j], 1e-13) << k << "," << j;
    }
  }
}

TEST(OneBasedMatrix, QRDecompositionRefusalsAndDegenerateColumns) {
  const Matrix marker = FromRows({{42}});
  // Both a 1 x 3 matrix (fewer rows than columns) and a 3 x 1 matrix return -1, and Q and R keep
  // the marker contents.
  for (const Matrix& a : {FromRows({{1, 2, 3}}), FromRows({{1}, {2}, {3}})}) {
    Matrix q = marker;
    Matrix r = marker;
    EXPECT_EQ(QRDecomposition(a, q, r), -1);
    EXPECT_EQ(RowsOf(q), RowsOf(marker));
    EXPECT_EQ(RowsOf(r), RowsOf(marker));
  }
  // Column 2 equals column 1: its reduced vector vanishes (so its unit
  // vector is 0/0) and projecting column 3 on it stops the decomposition;
  // Q keeps the columns set so far and R stays zero.
  Matrix q;
  Matrix r;
  EXPECT_EQ(QRDecomposition(FromRows({{1, 1, 0}, {1, 1, 1}, {1, 1, 4}}), q, r), -2);
  ASSERT_EQ(q.Rows(), 3);
  for (int k = 1; k <= 3; ++k) {
    // The first unit vector is (1, 1, 1) / sqrt(3), which must match exactly.
    EXPECT_EQ(q[k][1], 1.0 / std::sqrt(3.0));
    EXPECT_TRUE(std::isnan(q[k][2]));
    EXPECT_EQ(q[k][3], 0.0);
  }
  EXPECT_EQ(RowsOf(r), (std::vector<std::vector<double>>(3, std::vector<double>(3, 0.0))));
  // The decomposition may write over its input.
  Matrix a = FromRows({{3, 1}, {4, 2}});
  // With a as both input and Q, column (3, 4) is normalised in place to (0.6, 0.8), and R[1][1] is
  // its norm, 5.
  EXPECT_EQ(QRDecomposition(a, a, r), 0);
  EXPECT_NEAR(a[1][1], 0.6, 1e-15);
  EXPECT_NEAR(r[1][1], 5.0, 1e-15);
}

// The parameters follow the order of the design columns, constant first, so y = 1 + 2x gives {1,
// 2}.
TEST(OneBasedMatrix, LeastSquaresOfExactPolynomialData) {
  // The straight line through (0, 1), (1, 3), (2, 5).
  Vector x;
  EXPECT_EQ(LinearLeastSquares(PolynomialDesign({0, 1, 2}, 2), Vector({1.0, 3.0, 5.0}), x), 0);
  ASSERT_EQ(x.Count(), 2);
  EXPECT_NEAR(x[1], 1.0, 1e-12);
  EXPECT_NEAR(x[2], 2.0, 1e-12);

  // A cubic sampled at 9 points (overdetermined) and at 4 points (square).
  const std::vector<double> c = {0.75, -1.5, 0.25, 2.0};
  const auto cubic = [&](double t) { return c[0] + t * (c[1] + t * (c[2] + t * c[3])); };
  // The cubic is sampled at 9 points (overdetermined) and at 4 points (square). Both must recover
  // the coefficients to 1e-12.
  for (const std::vector<double>& ts :
       {std::vector<double>{-1, -0.75, -0.5, -0.25, 0, 0.25, 0.5, 0.75, 1},
        std::vector<double>{-1, -0.4, 0.3, 1}}) {
    Vector b;
    for (double t : ts) b.AppendTo(cubic(t));
    ASSERT_EQ(LinearLeastSquares(PolynomialDesign(ts, 4), b, x), 0);
    ASSERT_EQ(x.Count(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i + 1], c[i], 1e-12) << ts.size() << " points, " << i;
  }
}

TEST(OneBasedMatrix, LeastSquaresAgreesWithTheNormalEquations) {
  std::vector<double> ts;
  Vector b;
  for (int k = 0; k < 15; ++k) {
    // There are 15 points from -1 to 1 in steps of 1/7, fitted by a quadratic.
    const double t = -1.0 + k / 7.0;
    ts.push_back(t);
    b.AppendTo(std::cos(3.0 * t) + 0.1 * std::sin(17.0 * k));  // no exact fit
  }
  const Matrix a = PolynomialDesign(ts, 3);
  Vector x;
  ASSERT_EQ(LinearLeastSquares(a, b, x), 0);
  const std::vector<long double> expected = NormalEquationSolution(a, b);
  ASSERT_EQ(x.Count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i + 1], static_cast<double>(expected[i]), 1e-12) << i;
}

TEST(OneBasedMatrix, LeastSquaresShapesAndDegenerateDesigns) {
  const struct {
    const char* name;
    Matrix a;
    std::vector<double> b;
    int result;
    std::vector<double> parameters;  // empty: left unchanged
  } cases[] = {
      {"fewer rows than columns",
       FromRows({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 1, 2, 3}}),
       {1, 2, 3},
       -1,
       {}},
      {"b of another count", PolynomialDesign({0, 1, 2}, 2), {1, 2}, -1, {}},
      {"one column", FromRows({{1}, {2}, {3}}), {1, 2, 3}, -2, {}},
      {"one row, one column", FromRows({{2}}), {4}, -2, {}},
      {"second column equals the first",
       FromRows({{1, 1, 0}, {1, 1, 1}, {1, 1, 2}}),
       {1, 3, 5},
       0,
       {0, 0, 0}},
      {"zero last column", FromRows({{1, 0, 0}, {1, 1, 0}, {1, 2, 0}}), {1, 3, 5}, 0, {1, 2, 0}},
  };
  for (const auto& c : cases) {
    Vector x({-7.0});
    EXPECT_EQ(LinearLeastSquares(c.a, Vector(c.b), x), c.result) << c.name;
    if (c.parameters.empty()) {
      EXPECT_EQ(x.Values(), (std::vector<double>{-7.0})) << c.name;
    } else {
      ASSERT_EQ(x.Count(), static_cast<int>(c.parameters.size())) << c.name;
      for (int i = 1; i <= x.Count(); ++i) EXPECT_NEAR(x[i], c.parameters[i - 1], 1e-12) << c.name;
    }
  }
}

TEST(OneBasedMatrix, LeastSquaresOfTheSpikeInterpolationSystemWithTwoEqualRows) {
  // The 4 x 4 cubic system of a spike group at the end of a curve, where the
  // last two points coincide: still reported as solved, with finite values
  // that reproduce the three distinct points.
  const std::vector<double> points = {97.0, 98.0, 100.0, 100.0};
  const std::vector<double> values = {1.0, 2.0, 4.0, 4.0};
  Matrix a;
  for (double p : points) {
    a.AddTable(1.0, 0);
    // The columns run from the highest power down, [p^3, p^2, p, 1], the reverse of
    // PolynomialDesign. So x[1] is the cubic coefficient, as the Horner check below assumes, and
    // the fit is checked only to 1e-6.
    for (double v : {p * p * p, p * p, p, 1.0}) a[-1].AppendTo(v);
  }
  Vector x;
  EXPECT_EQ(LinearLeastSquares(a, Vector(values), x), 0);
  ASSERT_EQ(x.Count(), 4);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(std::isfinite(x[i])) << i;
  for (size_t k = 0; k < points.size(); ++k) {
    const double p = points[k];
    EXPECT_NEAR(((x[1] * p + x[2]) * p + x[3]) * p + x[4], values[k], 1e-6) << p;
  }
}

}  // namespace
}  // namespace ostrilo
