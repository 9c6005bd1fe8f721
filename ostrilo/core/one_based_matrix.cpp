#include "ostrilo/core/one_based_matrix.hpp"

#include <cmath>
#include <vector>

namespace ostrilo {
namespace {

using Matrix = COneBasedMatrix<double>;
using Vector = COneBasedNumericArray<double>;

// Below this absolute value a squared column norm or a pivot counts as zero.
constexpr double kZeroThreshold = 1e-15;

// A matrix of `rows` rows of `columns` zeros.
Matrix Zeros(int rows, int columns) {
  Matrix m;
  for (int i = 0; i < rows; ++i) m.AddTable(0.0, columns);
  return m;
}

// u divided by its Euclidean norm (no test for a zero norm).
Vector Normalised(Vector u) {
  u.DivideValue(std::sqrt(u.DotProduct(u)));
  return u;
}

// Column c of a matrix whose shape the caller has established.
Vector Column(const Matrix& m, int c) {
  Vector column;
  GetColumn(m, c, column);
  return column;
}

}  // namespace

int GetColumn(const Matrix& matrix, int c, Vector& out) {
  const int rows = matrix.Rows();
  if (c <= 0 || c > matrix.Columns()) return kMatrixWrongShape;
  std::vector<double> values;
  values.reserve(rows);
  for (int i = 1; i <= rows; ++i) values.push_back(matrix[i][c]);
  out = Vector(std::move(values));
  return kMatrixDone;
}

int SetColumn(Matrix& matrix, int c, const Vector& values) {
  const int rows = matrix.Rows();
  if (c <= 0 || c > matrix.Columns() || values.Count() != rows) return kMatrixWrongShape;
  const Vector::Sequence source = values.Values();  // values may be a row of matrix
  // Every element is reached before any is written, so a short row changes
  // nothing.
  std::vector<double*> targets;
  targets.reserve(rows);
  for (int i = 1; i <= rows; ++i) targets.push_back(&matrix[i][c]);
  for (int i = 1; i <= rows; ++i) *targets[i - 1] = source[i - 1];
  return kMatrixDone;
}

int Project(const Vector& v, const Vector& u, Vector& out) {
  if (v.Count() != u.Count()) return kMatrixWrongShape;
  const double uu = u.DotProduct(u);
  Vector projection(u);
  if (std::fabs(uu) < kZeroThreshold) {
    out = std::move(projection);
    return kMatrixDegenerate;
  }
  projection.MultiplyValue(v.DotProduct(u) / uu);
  out = std::move(projection);
  return kMatrixDone;
}

int QRDecomposition(const Matrix& a, Matrix& q, Matrix& r) {
  const int m = a.Rows();
  const int n = a.Columns();
  if (m < 2 || n < 2) return kMatrixWrongShape;

  // Built apart and handed over at the end, so that q or r may be a itself.
  Matrix qWork = Zeros(m, n);
  Matrix rWork = Zeros(n, n);
  Matrix reduced = Zeros(m, n);  // the reduced columns u
  const auto handOver = [&](int result) {
    q = std::move(qWork);
    r = std::move(rWork);
    return result;
  };

  Vector u = Column(a, 1);
  SetColumn(qWork, 1, Normalised(u));
  SetColumn(reduced, 1, u);
  for (int i = 2; i <= n; ++i) {
    u = Column(a, i);
    for (int j = 1; j < i; ++j) {
      // Modified Gram-Schmidt: project the already reduced u.
      Vector p;
      const int result = Project(u, Column(reduced, j), p);
      if (result != kMatrixDone) return handOver(result);  // R is still all zeros
      p.MultiplyValue(-1.0);
      u.AddVector(p);
    }
    SetColumn(reduced, i, u);
    SetColumn(qWork, i, Normalised(u));
  }
  for (int j = 1; j <= n; ++j) {
    const Vector qColumn = Column(qWork, j);
    for (int h = j; h <= n; ++h) rWork[j][h] = Column(a, h).DotProduct(qColumn);
  }
  return handOver(kMatrixDone);
}

int LinearLeastSquares(const Matrix& a, const Vector& b, Vector& parameters) {
  const int m = a.Rows();
  const int n = a.Columns();
  const int count = b.Count();
  if (m < n || count != m) return kMatrixWrongShape;

  Matrix q;
  Matrix r;
  QRDecomposition(a, q, r);  // a refused shape shows in the shapes below
  if (q.Rows() != m || q.Columns() != n || r.Rows() != n || r.Columns() != n)
    return kMatrixDegenerate;

  // y = Q^T b, summed in increasing row order.
  std::vector<double> y(n, 0.0);
  for (int i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= m; ++k) sum += b[k] * q[k][i];
    y[i - 1] = sum;
  }
  // Back substitution; a pivot that is not clearly non-zero (or not a
  // number) gives the parameter 0.0.
  std::vector<double> x(n, 0.0);
  for (int k = n; k >= 1; --k) {
    double s = y[k - 1];
    for (int i = n; i > k; --i) s -= r[k][i] * x[i - 1];
    const double pivot = r[k][k];
    x[k - 1] = std::fabs(pivot) > kZeroThreshold ? s / pivot : 0.0;
  }
  parameters = Vector(std::move(x));
  return kMatrixDone;
}

}  // namespace ostrilo
