// The engine's list: indexes start at 1 and may count from the end (-1 is
// the last element).  The array owns its sequence, which may be absent (an
// "invalid pointer"): every operation first checks it and throws its
// constant narrow text (a const char*) when it is.  Every check precedes
// every change, so a failed operation leaves the array as it was.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ostrilo/core/block_cache.hpp"

namespace ostrilo {

namespace array_text {
inline constexpr const char* kOutOfRange =
    "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range";
inline constexpr const char* kNotOneBased =
    "Index out of range. Make sure that you pass a one based index!";
inline constexpr const char* kCountInvalid = "COneBasedArray::Count() invalid pointer";
}  // namespace array_text

template <class T>
class COneBasedArray {
 public:
  using Sequence = std::vector<T, CachingAllocator<T>>;

  // An empty, present sequence.
  COneBasedArray() : sequence_(std::make_unique<Sequence>()) {}
  explicit COneBasedArray(Sequence values)
      : sequence_(std::make_unique<Sequence>(std::move(values))) {}
  explicit COneBasedArray(const std::vector<T>& values)
      : sequence_(std::make_unique<Sequence>(values.begin(), values.end())) {}
  COneBasedArray(std::initializer_list<T> values) : sequence_(std::make_unique<Sequence>(values)) {}
  // An array without a sequence.
  static COneBasedArray Absent() { return COneBasedArray(nullptr); }

  COneBasedArray(const COneBasedArray& other)
      : sequence_(other.sequence_ ? std::make_unique<Sequence>(*other.sequence_) : nullptr) {}
  COneBasedArray(COneBasedArray&&) noexcept = default;
  // Replaces the whole content by a copy of the other's (an absent other
  // makes this one absent too).
  COneBasedArray& operator=(const COneBasedArray& other) {
    if (this != &other) COneBasedArray(other).swap(*this);
    return *this;
  }
  COneBasedArray& operator=(COneBasedArray&&) noexcept = default;
  virtual ~COneBasedArray() = default;

  void swap(COneBasedArray& other) noexcept { sequence_.swap(other.sequence_); }

  bool IsPresent() const noexcept { return sequence_ != nullptr; }

  int Count() const {
    Require(array_text::kCountInvalid);
    return static_cast<int>(sequence_->size());
  }
  int UpperBound() const {
    Require("COneBasedArray::UpperBound() invalid pointer");
    return static_cast<int>(sequence_->size());
  }

  T& operator[](int k) {
    Require("COneBasedArray::operator[] () invalid pointer");
    return (*sequence_)[ZeroBasedPosition(k)];
  }
  const T& operator[](int k) const {
    Require("COneBasedArray::const operator[] () invalid pointer");
    return (*sequence_)[ZeroBasedPosition(k)];
  }
  T& At(int k) {
    Require("COneBasedArray::At() invalid pointer");
    return (*sequence_)[ZeroBasedPosition(k)];
  }

  void AppendTo(const T& x) {
    Require("COneBasedArray::AppendTo() invalid pointer");
    sequence_->push_back(x);
  }
  void AppendTo(T&& x) {
    Require("COneBasedArray::AppendTo() invalid pointer");
    sequence_->push_back(std::move(x));
  }
  void PrependTo(const T& x) {
    Require("COneBasedArray::PrependTo() invalid pointer");
    sequence_->insert(sequence_->begin(), x);
  }
  // Appends all elements of the other array (which must be present).
  void Join(const COneBasedArray& other) {
    Require("COneBasedArray::Join() invalid pointer");
    other.Require(array_text::kCountInvalid);
    if (other.sequence_ == sequence_) {  // joining an array with itself
      Sequence copy(*other.sequence_);
      sequence_->insert(sequence_->end(), copy.begin(), copy.end());
      return;
    }
    sequence_->insert(sequence_->end(), other.sequence_->begin(), other.sequence_->end());
  }
  // Appends n copies of x (n is a count; n <= 0 appends nothing).
  void PadRight(int n, const T& x) {
    Require("COneBasedArray::PadRight() invalid pointer");
    if (n > 0) sequence_->insert(sequence_->end(), static_cast<size_t>(n), x);
  }
  // n > 0 removes the first n elements, n < 0 the last -n.
  void Drop(int n) {
    Require("COneBasedArray::Drop() invalid pointer");
    long long c = static_cast<long long>(sequence_->size());
    long long m = n;
    if (m >= c || m <= -c) {
      sequence_->clear();
    } else if (m > 0) {
      sequence_->erase(sequence_->begin(), sequence_->begin() + m);
    } else if (m < 0) {
      sequence_->erase(sequence_->end() + m, sequence_->end());
    }
  }

  // n > 0: elements 1 .. n; n < 0: the last -n elements; 0: empty.
  COneBasedArray Take(int n) const {
    Require(array_text::kCountInvalid);
    if (n > 0) return Internal_Take(1, n);
    if (n < 0) return Internal_Take(n, Count());
    return COneBasedArray();
  }
  void Take(int n, COneBasedArray& out) const { out = Take(n); }

  // Elements nStartIdx .. nEndIdx inclusive (negative indexes count from the
  // end); nEndIdx = nStartIdx - 1 gives an empty sequence.
  COneBasedArray Internal_Take(int nStartIdx, int nEndIdx) const {
    Require("COneBasedArray::Internal_Take(int nStartIdx, int nEndIdx) invalid pointer.");
    long long c = static_cast<long long>(sequence_->size());
    long long start = Convert(nStartIdx, c);
    long long end = Convert(nEndIdx, c);
    if (start == 0 || end == 0)
      throw "COneBasedArray::Internal_Take(int nStartIdx, int nEndIdx) Start and(or) End indexes "
            "must be strictly positive.";
    if (start > c || end > c)
      throw "COneBasedArray::Internal_Take(int nStartIdx, int nEndIdx) one or both index(es) out "
            "of range.";
    if (end < start - 1)
      throw "COneBasedArray::Internal_Take(int nStartIdx, int nEndIdx) nEndIdx < nStartIdx - 1.";
    return COneBasedArray(Sequence(sequence_->begin() + (start - 1), sequence_->begin() + end));
  }
  void Internal_Take(int nStartIdx, int nEndIdx, COneBasedArray& out) const {
    out = Internal_Take(nStartIdx, nEndIdx);
  }

  // Overwrites elements start .. start + other.Count() - 1; the length stays.
  void Assign(int start, const COneBasedArray& other) {
    Require("COneBasedArray::Assign() invalid pointer");
    long long c = static_cast<long long>(sequence_->size());
    long long first = start < 0 ? Convert(start, c) : start;
    other.Require(array_text::kCountInvalid);
    long long n = static_cast<long long>(other.sequence_->size());
    if (first == 0 || c < n + first - 1) throw "COneBasedArray::Assign() input out of range";
    Sequence copy(*other.sequence_);
    std::copy(copy.begin(), copy.end(), sequence_->begin() + (first - 1));
  }

  // Sorts in ascending order of the predicate (true: lhs comes first).  The
  // sort keeps equal elements in their order; a predicate that throws leaves
  // the array as it was.
  template <class Predicate>
  void Sort(Predicate pred) {
    Require("COneBasedArray::Sort() invalid pointer");
    Sequence sorted(*sequence_);
    std::stable_sort(sorted.begin(), sorted.end(), pred);
    sequence_->swap(sorted);
  }

  // A new plain array (array new, zero length allowed) with the elements in
  // order; the caller releases it with array delete.
  void CopyToZeroBasedArray(T*& out) const {
    Require("COneBasedArray::CopyToZeroBasedArray() invalid pointer");
    T* copy = new (std::nothrow) T[sequence_->size()];
    if (copy == nullptr) throw "COneBasedArray::CopyToZeroBasedArray() error allocating memory";
    try {
      std::copy(sequence_->begin(), sequence_->end(), copy);
    } catch (...) {
      delete[] copy;
      throw;
    }
    out = copy;
  }

  // The zero-based position of index k (the index conversion of the family).
  size_t ZeroBasedPosition(int k) const {
    long long c = static_cast<long long>(sequence_->size());
    long long converted = Convert(k, c);
    if (converted < 1 || converted > c) throw array_text::kNotOneBased;
    return static_cast<size_t>(converted - 1);
  }

  // Direct access to the sequence, for loops over a present array.
  const Sequence& Values() const {
    Require(array_text::kCountInvalid);
    return *sequence_;
  }
  Sequence& Values() {
    Require(array_text::kCountInvalid);
    return *sequence_;
  }

 protected:
  explicit COneBasedArray(std::nullptr_t) {}

  void Require(const char* text) const {
    if (sequence_ == nullptr) throw text;
  }

  // The first part of the index conversion, shared by every index taken:
  // an index whose magnitude exceeds the count c fails, a negative one counts
  // from the end (-1 is the last element).  Computed in long long:
  // abs(INT_MIN) fits.
  static long long Convert(long long k, long long c) {
    if ((k < 0 ? -k : k) > c) throw array_text::kOutOfRange;
    return k < 0 ? c + k + 1 : k;
  }

  std::unique_ptr<Sequence> sequence_;
};

}  // namespace ostrilo
