/*
 * Tests the numeric one-based array for double and int: in-place scalar and element-wise
 * arithmetic, whole and partial dot products, extremes, differences, sorted distinct values,
 * predicate positions, reversal and sliding correlation. Each failure is pinned by the exact text
 * it throws, whether from an absent array, a mismatched shape or an index outside the array.
 */
#include "ostrilo/core/one_based_numeric_array.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;
using Doubles = COneBasedNumericArray<double>;
using Ints = COneBasedNumericArray<int>;

// Element-wise addition and subtraction with a different count change nothing and do not throw,
// while DotProduct throws for the same mismatch. Dividing by 0 is not checked and gives infinity.
TEST(OneBasedNumericArray, Arithmetic) {
  Doubles a{1, 2, 3};
  a.MultiplyValue(2);
  EXPECT_EQ(a.Values(), (std::vector<double>{2, 4, 6}));
  a.DivideValue(4);
  EXPECT_EQ(a.Values(), (std::vector<double>{0.5, 1, 1.5}));
  a.AddVector(Doubles{1, 1, 1});
  a.SubtractVector(Doubles{0.5, 0, 0});
  EXPECT_EQ(a.Values(), (std::vector<double>{1, 2, 2.5}));
  Doubles four{1, 2, 3, 4};
  a.AddVector(four);  // different counts: nothing changes, no failure
  EXPECT_EQ(a.Values(), (std::vector<double>{1, 2, 2.5}));
  EXPECT_EQ(ThrownText([&] { a.DotProduct(four); }),
            "COneBasedNumericArray::DotProduct() input tensors have incompatible shapes");
  a.DivideValue(0);
  EXPECT_TRUE(std::isinf(a[1]));
}

// DotProduct(k, b) uses the first k elements for positive k and the last |k| for negative k, and b
// must have exactly |k| elements. On {1, 2, 3}, k = 2 gives 1·10 + 2·100 = 210, and k = -2 gives
// 2·10 + 3·100 = 320.
TEST(OneBasedNumericArray, DotProducts) {
  Doubles a{1, 2, 3};
  EXPECT_EQ(a.DotProduct(Doubles{4, 5, 6}), 32.0);
  EXPECT_EQ(a.DotProduct(-2, Doubles{10, 100}), 320.0);
  EXPECT_EQ(a.DotProduct(2, Doubles{10, 100}), 210.0);
  EXPECT_EQ(a.DotProduct(0, Doubles{}), 0.0);
  // k past the count fails in the index conversion, before the shape check.
  EXPECT_EQ(ThrownText([&] {
              a.DotProduct(4, Doubles{1, 1, 1, 1});
            }),
            "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range");
  EXPECT_EQ(ThrownText([&] { a.DotProduct(2, Doubles{1}); }),
            "COneBasedNumericArray::DotProduct() input tensors have incompatible shapes");
  // An absent argument reports Count's text for the whole product, but DotProduct's own text for
  // the partial one.
  EXPECT_EQ(ThrownText([&] { a.DotProduct(Doubles::Absent()); }),
            "COneBasedArray::Count() invalid pointer");
  EXPECT_EQ(ThrownText([&] { a.DotProduct(1, Doubles::Absent()); }),
            "COneBasedNumericArray::DotProduct() invalid pointer");
  EXPECT_EQ(ThrownText([&] { Doubles::Absent().DotProduct(1, a); }),
            "COneBasedNumericArray::DotProduct() invalid pointer");
  EXPECT_EQ(ThrownText([&] { a.DotProduct(INT_MIN, a); }),
            "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range");
}

// The maximum of an empty array is -infinity and the minimum is +infinity, and NaN entries are
// skipped. Differences keeps the first value, then gives successive differences: {5, 7, 4} becomes
// {5, 2, -3}. Union sorts and removes duplicates, and the NaNs collapse into one entry placed
// last. Position gives one-based int indices: v > 2 on {1, 3, 5, 2} gives {2, 3}.
TEST(OneBasedNumericArray, ExtremesDifferencesUnionPosition) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Doubles{}.Max(), -INFINITY);
  EXPECT_EQ(Doubles{}.Min(), INFINITY);
  EXPECT_EQ((Doubles{2, 7, 7, -1}.Max()), 7);
  EXPECT_EQ((Doubles{2, nan, 9, -1}.Max()), 9);
  EXPECT_EQ((Doubles{2, nan, 9, -1}.Min()), -1);
  EXPECT_EQ((Ints{3, -4}.Min()), -4);
  EXPECT_EQ(Doubles({5, 7, 4}).Differences().Values(), (std::vector<double>{5, 2, -3}));
  EXPECT_EQ(Doubles({3, 1, 3, 2}).Union().Values(), (std::vector<double>{1, 2, 3}));
  auto withNaN = Doubles({nan, 2, nan, 1}).Union().Values();
  ASSERT_EQ(withNaN.size(), 3u);
  EXPECT_EQ(withNaN[0], 1);
  EXPECT_TRUE(std::isnan(withNaN[2]));
  EXPECT_EQ(Doubles({1, 3, 5, 2}).Position([](double v) { return v > 2; }).Values(),
            (std::vector<int>{2, 3}));
}

TEST(OneBasedNumericArray, ReverseAndCorrelate) {
  Doubles a{1, 2, 3};
  // Reverse(true) returns a reversed copy and leaves a as it was, while Reverse(false) reverses a
  // itself.
  EXPECT_EQ(a.Reverse(true).Values(), (std::vector<double>{3, 2, 1}));
  EXPECT_EQ(a.Values(), (std::vector<double>{1, 2, 3}));
  a.Reverse(false);
  EXPECT_EQ(a.Values(), (std::vector<double>{3, 2, 1}));
  // Each output is the sum of the products of the kernel with one window, giving count - kernel +
  // 1 values: 1+2, 2+3, 3+4. A kernel longer than the array gives an empty result, and an absent
  // kernel fails inside the copy to a zero-based array.
  EXPECT_EQ(Doubles({1, 2, 3, 4}).ListCorrelate(Doubles{1, 1}).Values(),
            (std::vector<double>{3, 5, 7}));
  EXPECT_EQ(Doubles({1, 2}).ListCorrelate(Doubles{1, 1, 1}).Values(), std::vector<double>{});
  EXPECT_EQ(ThrownText([&] { a.ListCorrelate(Doubles::Absent()); }),
            "COneBasedArray::CopyToZeroBasedArray() invalid pointer");
}

// Where the absent array is the argument of AddVector or SubtractVector, the text is Count's
// rather than the operation's own.
TEST(OneBasedNumericArray, AbsentSequenceTexts) {
  Doubles absent = Doubles::Absent();
  Doubles other{1};
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { absent.MultiplyValue(1); }, "COneBasedNumericArray::MultiplyValue() invalid pointer"},
      {[&] { absent.DivideValue(1); }, "COneBasedNumericArray::DivideValue() invalid pointer"},
      {[&] { absent.AddVector(other); }, "COneBasedNumericArray::AddVector() invalid pointer"},
      {[&] { other.AddVector(absent); }, "COneBasedArray::Count() invalid pointer"},
      {[&] { absent.SubtractVector(other); },
       "COneBasedNumericArray::SubtractVector() invalid pointer"},
      {[&] { other.SubtractVector(absent); }, "COneBasedArray::Count() invalid pointer"},
      {[&] { absent.Reverse(true); }, "COneBasedNumericArray::Reverse() invalid pointer"},
      {[&] { absent.Max(); }, "COneBasedNumericArray::Max() invalid pointer"},
      {[&] { absent.Min(); }, "COneBasedNumericArray::Min() invalid pointer"},
      {[&] { absent.DotProduct(other); }, "COneBasedNumericArray::DotProduct() invalid pointer"},
      {[&] { absent.Differences(); }, "COneBasedNumericArray::Differences() invalid pointer"},
      {[&] { absent.Union(); }, "COneBasedNumericArray::Union() invalid pointer"},
      {[&] { absent.Position([](double) { return true; }); },
       "COneBasedNumericArray::Position() invalid pointer"},
      {[&] { absent.ListCorrelate(other); },
       "COneBasedArray::CopyToZeroBasedArray() invalid pointer"},
  };
  for (const auto& [operation, text] : cases) EXPECT_EQ(ThrownText(operation), text);
}

}  // namespace
}  // namespace ostrilo
