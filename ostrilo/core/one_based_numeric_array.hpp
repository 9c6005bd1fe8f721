// The one-based array for numeric elements (double curves and coefficient
// lists, int positions) with the arithmetic and list operations that the
// algorithms use.  Same representation, index rules and failure texts as
// COneBasedArray; every operation tests its own sequence first.
#pragma once

#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "ostrilo/core/one_based_array.hpp"
#include "ostrilo_base/correlate.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

namespace array_text {
inline constexpr const char* kIncompatibleShapes =
    "COneBasedNumericArray::DotProduct() input tensors have incompatible shapes";
inline constexpr const char* kDotProductInvalid =
    "COneBasedNumericArray::DotProduct() invalid pointer";
}  // namespace array_text

template <class T>
class COneBasedNumericArray : public COneBasedArray<T> {
  using Base = COneBasedArray<T>;

 public:
  using Base::Base;
  using typename Base::Sequence;
  COneBasedNumericArray() = default;
  COneBasedNumericArray(const Base& other) : Base(other) {}
  COneBasedNumericArray(Base&& other) noexcept : Base(std::move(other)) {}
  static COneBasedNumericArray Absent() { return COneBasedNumericArray(Base::Absent()); }

  void MultiplyValue(double x) {
    this->Require("COneBasedNumericArray::MultiplyValue() invalid pointer");
    for (T& v : *this->sequence_) v = static_cast<T>(x * v);
  }
  // x = 0 is not tested: the elements become infinite or not a number.
  void DivideValue(double x) {
    this->Require("COneBasedNumericArray::DivideValue() invalid pointer");
    for (T& v : *this->sequence_) v = static_cast<T>(v / x);
  }
  // Element-wise sum when the counts agree; nothing changes otherwise.
  void AddVector(const COneBasedNumericArray& other) {
    this->Require("COneBasedNumericArray::AddVector() invalid pointer");
    const Sequence& o = other.Values();
    if (o.size() != this->sequence_->size()) return;
    for (size_t i = 0; i < o.size(); ++i) (*this->sequence_)[i] += o[i];
  }
  void SubtractVector(const COneBasedNumericArray& other) {
    this->Require("COneBasedNumericArray::SubtractVector() invalid pointer");
    const Sequence& o = other.Values();
    if (o.size() != this->sequence_->size()) return;
    for (size_t i = 0; i < o.size(); ++i) (*this->sequence_)[i] -= o[i];
  }
  // newSequence false: reverses this array in place (and answers a copy of
  // it); true: answers the reversed elements and leaves this array as it is.
  COneBasedNumericArray Reverse(bool newSequence) {
    this->Require("COneBasedNumericArray::Reverse() invalid pointer");
    Sequence reversed(this->sequence_->rbegin(), this->sequence_->rend());
    if (newSequence) return COneBasedNumericArray(std::move(reversed));
    this->sequence_->swap(reversed);
    return *this;
  }
  // The largest element (the first of equal ones; NaN never replaces the
  // running value); minus infinity for an empty array.
  T Max() const {
    this->Require("COneBasedNumericArray::Max() invalid pointer");
    if (this->sequence_->empty()) return Lowest();
    T result = this->sequence_->front();
    for (const T& v : *this->sequence_)
      if (v > result) result = v;
    return result;
  }
  T Min() const {
    this->Require("COneBasedNumericArray::Min() invalid pointer");
    if (this->sequence_->empty()) return Highest();
    T result = this->sequence_->front();
    for (const T& v : *this->sequence_)
      if (v < result) result = v;
    return result;
  }
  // Sum of other[i] * this[i], from the first to the last, starting at 0.
  double DotProduct(const COneBasedNumericArray& other) const {
    this->Require(array_text::kDotProductInvalid);
    const Sequence& o = other.Values();
    if (o.size() != this->sequence_->size()) throw array_text::kIncompatibleShapes;
    double sum = 0.0;
    for (size_t i = 0; i < o.size(); ++i) sum += o[i] * (*this->sequence_)[i];
    return sum;
  }
  // The product of the other array with elements 1 .. n (n >= 1) or with the
  // last -n elements (n <= 0) of this array.
  double DotProduct(int n, const COneBasedNumericArray& other) const {
    if (!other.IsPresent() || !this->IsPresent()) throw array_text::kDotProductInvalid;
    long long c = static_cast<long long>(this->sequence_->size());
    long long m = n < 0 ? -static_cast<long long>(n) : n;
    if (m > c) throw array_text::kOutOfRange;
    const Sequence& o = *other.sequence_;
    if (static_cast<long long>(o.size()) != m) throw array_text::kIncompatibleShapes;
    size_t first = n >= 1 ? 0 : static_cast<size_t>(c - m);
    double sum = 0.0;
    for (size_t i = 0; i < o.size(); ++i) sum += o[i] * (*this->sequence_)[first + i];
    return sum;
  }
  // Element 1 unchanged, element k the difference to element k - 1.
  COneBasedNumericArray Differences() const {
    this->Require("COneBasedNumericArray::Differences() invalid pointer");
    const Sequence& s = *this->sequence_;
    Sequence d(s.size());
    for (size_t i = 0; i < s.size(); ++i) d[i] = i == 0 ? s[0] : s[i] - s[i - 1];
    return COneBasedNumericArray(std::move(d));
  }
  // The distinct values in ascending order (a NaN, if any, once at the end).
  COneBasedNumericArray Union() const {
    this->Require("COneBasedNumericArray::Union() invalid pointer");
    Sequence values(*this->sequence_);
    auto before = [](const T& a, const T& b) {
      if (IsNaN(b)) return !IsNaN(a);
      return !IsNaN(a) && a < b;
    };
    std::sort(values.begin(), values.end(), before);
    auto same = [&](const T& a, const T& b) { return !before(a, b) && !before(b, a); };
    values.erase(std::unique(values.begin(), values.end(), same), values.end());
    return COneBasedNumericArray(std::move(values));
  }
  // One-based positions of the elements for which the predicate holds.
  template <class Predicate>
  COneBasedNumericArray<int> Position(Predicate pred) const {
    this->Require("COneBasedNumericArray::Position() invalid pointer");
    typename COneBasedNumericArray<int>::Sequence positions;
    const Sequence& s = *this->sequence_;
    for (size_t i = 0; i < s.size(); ++i)
      if (pred(s[i])) positions.push_back(static_cast<int>(i + 1));
    return COneBasedNumericArray<int>(std::move(positions));
  }
  // Correlation of this array (the data) with the kernel, without overhang:
  // Count() - kernel.Count() + 1 values (none for a longer kernel), by
  // OstriloBase's ListCorrelate.
  COneBasedNumericArray ListCorrelate(const COneBasedNumericArray& kernel) const {
    Sequence values;
    AppendCorrelation(kernel, values);
    return COneBasedNumericArray(std::move(values));
  }

  // The values of ListCorrelate(kernel), appended to `out`: OstriloBase's
  // correlation itself, written straight into the sequence.
  void AppendCorrelation(const COneBasedNumericArray& kernel, Sequence& out) const {
    static_assert(std::is_same_v<T, double>, "ListCorrelate works on double curves");
    if (!this->IsPresent() || !kernel.IsPresent())
      throw "COneBasedArray::CopyToZeroBasedArray() invalid pointer";
    const Sequence& k = *kernel.sequence_;
    const Sequence& data = *this->sequence_;
    if (k.empty() || k.size() > data.size()) return;
    const size_t count = data.size() - k.size() + 1;
    const size_t at = out.size();
    out.resize(at + count);
    ostrilo_base::Correlate(k.data(), static_cast<int>(k.size()), data.data(),
                            static_cast<int>(count), out.data() + at);
  }

 private:
  // Minus and plus infinity (the extreme values for an int array).
  static T Lowest() {
    if constexpr (std::numeric_limits<T>::has_infinity)
      return -std::numeric_limits<T>::infinity();
    else
      return std::numeric_limits<T>::lowest();
  }
  static T Highest() {
    if constexpr (std::numeric_limits<T>::has_infinity)
      return std::numeric_limits<T>::infinity();
    else
      return std::numeric_limits<T>::max();
  }
  static bool IsNaN(const T& v) {
    if constexpr (std::numeric_limits<T>::has_quiet_NaN)
      return std::isnan(v);
    else
      return false;
  }
};

}  // namespace ostrilo
