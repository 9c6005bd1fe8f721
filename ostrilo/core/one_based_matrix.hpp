// The engine's matrix: a one-based list of numeric rows (rows may differ in
// length; the matrix enforces no shape), with the column operations, the QR
// decomposition by modified Gram-Schmidt and the linear least-squares solver
// that the spike interpolation uses.  Like the arrays it owns its sequence
// of rows, which may be absent; operations on an absent matrix throw their
// constant narrow text (a const char*).
#pragma once

#include <algorithm>
#include <utility>

#include "ostrilo/core/one_based_numeric_array.hpp"

namespace ostrilo {

template <class T>
class COneBasedMatrix {
 public:
  using Row = COneBasedNumericArray<T>;

  // A matrix without rows.
  COneBasedMatrix() = default;
  // A matrix without a sequence of rows.
  static COneBasedMatrix Absent() { return COneBasedMatrix(COneBasedArray<Row>::Absent()); }

  bool IsPresent() const noexcept { return rows_.IsPresent(); }

  // Appends one row of nCopies copies of expr (nCopies <= 0: an empty row).
  void AddTable(const T& expr, int nCopies) {
    Require("COneBasedMatrix::AddTable(const T& expr, int nCopies) invalid pointer");
    Row row;
    row.PadRight(nCopies, expr);
    rows_.AppendTo(std::move(row));
  }

  int Rows() const {
    Require("COneBasedMatrix::Rows() invalid pointer");
    return rows_.Count();
  }

  // The length of the longest row; 0 without rows.
  int Columns() const {
    Require("COneBasedMatrix::Columns() invalid pointer");
    int columns = 0;
    for (const Row& row : rows_.Values()) columns = std::max(columns, row.Count());
    return columns;
  }

  // Row r; a negative r counts from the last row (-1 is the last).
  Row& operator[](int r) {
    Require("COneBasedMatrix::operator[] invalid pointer");
    return rows_.Values()[RowPosition(r)];
  }
  const Row& operator[](int r) const {
    Require("COneBasedMatrix::operator[] invalid pointer");
    return rows_.Values()[RowPosition(r)];
  }

 private:
  explicit COneBasedMatrix(COneBasedArray<Row> rows) : rows_(std::move(rows)) {}

  void Require(const char* text) const {
    if (!rows_.IsPresent()) throw text;
  }

  // r = 0 and every r outside -Rows .. Rows fail with the one-based text.
  size_t RowPosition(int r) const {
    const long long count = rows_.Count();
    long long k = r;
    if (k < 0) k = count + k + 1;
    if (k < 1 || k > count) throw array_text::kNotOneBased;
    return static_cast<size_t>(k - 1);
  }

  COneBasedArray<Row> rows_;
};

// Result codes of the numeric operations.
inline constexpr int kMatrixDone = 0;
inline constexpr int kMatrixWrongShape = -1;
inline constexpr int kMatrixDegenerate = -2;

// Replaces the content of out by element c of every row, rows in order.
// -1 (out unchanged) when c <= 0 or c > Columns; a row shorter than c throws
// the array's index text.
int GetColumn(const COneBasedMatrix<double>& matrix, int c, COneBasedNumericArray<double>& out);

// Sets element c of row i to values[i] for every row.  -1 (nothing changed)
// when c <= 0, c > Columns or the count of values differs from Rows; a row
// shorter than c throws the array's index text before anything changes.
int SetColumn(COneBasedMatrix<double>& matrix, int c, const COneBasedNumericArray<double>& values);

// out = (v . u / u . u) u.  -1 when the counts differ (out unchanged); -2
// when |u . u| < 1e-15, out then holds a copy of u.
int Project(const COneBasedNumericArray<double>& v, const COneBasedNumericArray<double>& u,
            COneBasedNumericArray<double>& out);

// A = Q R by modified Gram-Schmidt: Q has Rows x Columns orthonormal columns,
// R is upper triangular Columns x Columns.  -1 (Q and R untouched) for fewer
// than 2 rows or columns; -2 when a reduced column other than the last has a
// squared norm below 1e-15 (Q keeps the columns set so far, R stays zero).
int QRDecomposition(const COneBasedMatrix<double>& a, COneBasedMatrix<double>& q,
                    COneBasedMatrix<double>& r);

// The parameters minimising |A parameters - b|^2, through the QR
// decomposition.  -1 for fewer rows than columns or a b of another count
// than Rows; -2 when the decomposition refused the shape; otherwise 0, with
// a parameter of 0.0 wherever the pivot of R is not above 1e-15 in absolute
// value (so a degenerate design gives 0 with parameters that are all 0.0).
// parameters change only on success.
int LinearLeastSquares(const COneBasedMatrix<double>& a, const COneBasedNumericArray<double>& b,
                       COneBasedNumericArray<double>& parameters);

}  // namespace ostrilo
