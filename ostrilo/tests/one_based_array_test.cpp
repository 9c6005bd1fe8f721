/*
 * Tests the one-based int array: reads and writes through positive and negative indices, slicing,
 * dropping, padding, joining, assigning sub-ranges, sorting and copying. Each failure check
 * compares ThrownText's result with an exact message, so the tests fix both when an operation
 * throws and the wording of its text. An empty ThrownText result means nothing was thrown. The
 * sequence made by Absent() has no storage, and each operation on it must report its own "invalid
 * pointer" text.
 */
#include "ostrilo/core/one_based_array.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;
using Ints = COneBasedArray<int>;

// Thrown for any index past the count in either direction, including INT_MIN, INT_MAX and any
// index into an empty array.
const std::string kOutOfRange =
    "COneBasedArray::ConvertNegativeIndex() Cannot take positions: index out of range";
// Thrown for index zero, even when the array is empty.
const std::string kOneBased = "Index out of range. Make sure that you pass a one based index!";

// Copies the contents into a std::vector so that EXPECT_EQ can compare and print them.
std::vector<int> Values(const Ints& a) { return {a.Values().begin(), a.Values().end()}; }

// Positive k selects the k-th element from the start and negative -k the k-th from the end, so on
// {10, 20, 30} both 3 and -1 give 30, and -3 gives 10.
TEST(OneBasedArray, IndexConversion) {
  struct Case {
    std::vector<int> values;
    int index;
    std::string failure;  // empty: succeeds with `expected`
    int expected;
  };
  const Case cases[] = {
      {{10, 20, 30}, 1, "", 10},          {{10, 20, 30}, 3, "", 30},
      {{10, 20, 30}, -1, "", 30},         {{10, 20, 30}, -3, "", 10},
      {{10, 20, 30}, 0, kOneBased, 0},    {{10, 20, 30}, 4, kOutOfRange, 0},
      {{10, 20, 30}, -4, kOutOfRange, 0}, {{}, 1, kOutOfRange, 0},
      {{}, -1, kOutOfRange, 0},           {{}, 0, kOneBased, 0},
      {{10}, INT_MIN, kOutOfRange, 0},    {{10}, INT_MAX, kOutOfRange, 0},
  };
  for (const Case& c : cases) {
    Ints a(c.values);
    const Ints& constant = a;
    int got = 0;
    // The mutable operator[], the const operator[] and At must agree on both result and failure
    // text. `got` is written only when the access succeeds, so it is checked only for rows with no
    // failure.
    EXPECT_EQ(ThrownText([&] { got = a[c.index]; }), c.failure) << c.index;
    EXPECT_EQ(ThrownText([&] { got = constant[c.index]; }), c.failure) << c.index;
    EXPECT_EQ(ThrownText([&] { got = a.At(c.index); }), c.failure) << c.index;
    if (c.failure.empty()) {
      EXPECT_EQ(got, c.expected);
    }
  }
  Ints a{1, 2};
  // The mutable operator[] gives a writable element, so a[-1] = 7 on {1, 2} overwrites the last
  // element and gives {1, 7}.
  a[-1] = 7;
  EXPECT_EQ(Values(a), (std::vector<int>{1, 7}));
}

// Where the absent array is only the argument (other.Join(absent), other.Assign(1, absent)), or
// the operation goes through Count (Take), the expected text is Count()'s, not the operation's
// own.
TEST(OneBasedArray, AbsentSequenceTexts) {
  Ints absent = Ints::Absent();
  const Ints& constant = absent;
  Ints other{1};
  int* plain = nullptr;
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { absent.Count(); }, "COneBasedArray::Count() invalid pointer"},
      {[&] { absent.UpperBound(); }, "COneBasedArray::UpperBound() invalid pointer"},
      {[&] { absent[1]; }, "COneBasedArray::operator[] () invalid pointer"},
      {[&] { constant[1]; }, "COneBasedArray::const operator[] () invalid pointer"},
      {[&] { absent.At(1); }, "COneBasedArray::At() invalid pointer"},
      {[&] { absent.AppendTo(1); }, "COneBasedArray::AppendTo() invalid pointer"},
      {[&] { absent.PrependTo(1); }, "COneBasedArray::PrependTo() invalid pointer"},
      {[&] { absent.Join(other); }, "COneBasedArray::Join() invalid pointer"},
      {[&] { other.Join(absent); }, "COneBasedArray::Count() invalid pointer"},
      {[&] { absent.PadRight(1, 0); }, "COneBasedArray::PadRight() invalid pointer"},
      {[&] { absent.Drop(1); }, "COneBasedArray::Drop() invalid pointer"},
      {[&] { absent.Take(1); }, "COneBasedArray::Count() invalid pointer"},
      {[&] { absent.Internal_Take(1, 1); },
       "COneBasedArray::Internal_Take(int nStartIdx, int nEndIdx) invalid pointer."},
      {[&] { absent.Assign(1, other); }, "COneBasedArray::Assign() invalid pointer"},
      {[&] { other.Assign(1, absent); }, "COneBasedArray::Count() invalid pointer"},
      {[&] { absent.Sort(std::less<int>()); }, "COneBasedArray::Sort() invalid pointer"},
      {[&] { absent.CopyToZeroBasedArray(plain); },
       "COneBasedArray::CopyToZeroBasedArray() invalid pointer"},
  };
  for (const auto& [operation, text] : cases) EXPECT_EQ(ThrownText(operation), text);
  // After all the failures, `other` is still {1} and `plain` is still null, so a failed call
  // changes neither the present operand nor the output pointer.
  EXPECT_EQ(Values(other), std::vector<int>{1});
  EXPECT_EQ(plain, nullptr);
}

// Take(n) gives the first n elements for positive n, the last |n| for negative n, and none for 0.
// Internal_Take(start, end) is inclusive at both ends after negative conversion: on five elements,
// (2, -2) becomes 2..4, giving {2, 3, 4}. An end of start - 1, as in (3, 2), gives an empty
// result.
TEST(OneBasedArray, TakeAndInternalTake) {
  Ints five{1, 2, 3, 4, 5};
  EXPECT_EQ(Values(five.Take(0)), std::vector<int>{});
  EXPECT_EQ(Values(five.Take(2)), (std::vector<int>{1, 2}));
  EXPECT_EQ(Values(five.Take(-2)), (std::vector<int>{4, 5}));
  EXPECT_EQ(Values(five.Internal_Take(3, 2)), std::vector<int>{});
  EXPECT_EQ(Values(five.Internal_Take(-1, -1)), std::vector<int>{5});
  EXPECT_EQ(Values(five.Internal_Take(2, -2)), (std::vector<int>{2, 3, 4}));
  Ints filled;
  // This form of Take fills the given array instead of returning a new one.
  five.Take(-1, filled);
  EXPECT_EQ(Values(filled), std::vector<int>{5});

  // (3, 1) fails because 1 < 3 - 1. A zero at either end gives the strictly-positive text. Starts
  // or ends past the count, such as 6 or -6 on five elements, fail in the index conversion.
  const std::string prefix = "COneBasedArray::Internal_Take(int nStartIdx, int nEndIdx) ";
  const struct {
    int start, end;
    std::string text;
  } failures[] = {
      {3, 1, prefix + "nEndIdx < nStartIdx - 1."},
      {0, 2, prefix + "Start and(or) End indexes must be strictly positive."},
      {2, 0, prefix + "Start and(or) End indexes must be strictly positive."},
      {6, 2, kOutOfRange},
      {1, -6, kOutOfRange},
      {INT_MIN, 1, kOutOfRange},
  };
  for (const auto& f : failures)
    EXPECT_EQ(ThrownText([&] { five.Internal_Take(f.start, f.end); }), f.text) << f.start;
  // Take does not clamp: asking for 6 of 5 elements throws the conversion text.
  EXPECT_EQ(ThrownText([&] { five.Take(6); }), kOutOfRange);
  EXPECT_EQ(ThrownText([&] { Ints{}.Internal_Take(0, 0); }),
            prefix + "Start and(or) End indexes must be strictly positive.");
  // The conversion of the start comes before the test for zero.
  EXPECT_EQ(ThrownText([&] { Ints{}.Internal_Take(1, 0); }), kOutOfRange);
}

// Positive n drops from the front and negative n from the back. Counts at or beyond the size,
// including 7 and INT_MIN, empty the array without throwing.
TEST(OneBasedArray, DropPadJoinPrepend) {
  const struct {
    int n;
    std::vector<int> left;
  } drops[] = {{5, {}},
               {-5, {}},
               {7, {}},
               {INT_MIN, {}},
               {-1, {1, 2, 3, 4}},
               {2, {3, 4, 5}},
               {0, {1, 2, 3, 4, 5}}};
  for (const auto& d : drops) {
    Ints a{1, 2, 3, 4, 5};
    a.Drop(d.n);
    EXPECT_EQ(Values(a), d.left) << d.n;
  }
  Ints a{1, 2};
  // Appends three copies of 9.
  a.PadRight(3, 9);
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 9, 9, 9}));
  // A negative pad count leaves the array as it was, so the upper bound stays 5.
  a.PadRight(-2, 0);
  EXPECT_EQ(a.UpperBound(), 5);
  Ints b{1, 2};
  // Joining an array with itself appends a copy of its original contents, giving {1, 2, 1, 2}.
  b.Join(b);
  b.PrependTo(0);
  EXPECT_EQ(Values(b), (std::vector<int>{0, 1, 2, 1, 2}));
  // The upper bound is the last one-based index, which is 0 for an empty array.
  EXPECT_EQ(Ints{}.UpperBound(), 0);
}

// Assign(pos, src) overwrites elements starting at pos, and negative pos counts from the end: -2
// on five elements is position 4. The source must fit, so 4 + 3 - 1 = 6 > 5 is rejected. Position
// 0 and INT_MAX give Assign's own text, while -6 fails earlier, in the conversion.
TEST(OneBasedArray, Assign) {
  Ints target{1, 2, 3, 4, 5};
  target.Assign(4, Ints{8, 9});
  EXPECT_EQ(Values(target), (std::vector<int>{1, 2, 3, 8, 9}));
  target.Assign(-2, Ints{6, 7});
  EXPECT_EQ(Values(target), (std::vector<int>{1, 2, 3, 6, 7}));
  EXPECT_EQ(ThrownText([&] {
              target.Assign(4, Ints{1, 2, 3});
            }),
            "COneBasedArray::Assign() input out of range");
  EXPECT_EQ(ThrownText([&] { target.Assign(0, Ints{}); }),
            "COneBasedArray::Assign() input out of range");
  EXPECT_EQ(ThrownText([&] { target.Assign(-6, Ints{}); }), kOutOfRange);
  EXPECT_EQ(ThrownText([&] { target.Assign(INT_MAX, Ints{1}); }),
            "COneBasedArray::Assign() input out of range");
  // None of the rejected calls changed the target.
  EXPECT_EQ(Values(target), (std::vector<int>{1, 2, 3, 6, 7}));
}

// The predicate compares only the first field. The result "bdac" keeps b before d and a before c,
// so elements with equal keys stay in their input order.
TEST(OneBasedArray, SortAndCopies) {
  COneBasedArray<std::pair<int, char>> pairs{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}};
  pairs.Sort([](const auto& l, const auto& r) { return l.first < r.first; });
  std::string order;
  for (const auto& p : pairs.Values()) order += p.second;
  EXPECT_EQ(order, "bdac");

  // A predicate that throws leaves the array as it was.
  Ints a{3, 1, 2};
  // ThrownText also reports a thrown C string such as "stop".
  EXPECT_EQ(ThrownText([&] { a.Sort([](int, int) -> bool { throw "stop"; }); }), "stop");
  EXPECT_EQ(Values(a), (std::vector<int>{3, 1, 2}));

  int* plain = nullptr;
  // The function allocates a new array into `plain`, and the caller frees it with delete[].
  a.CopyToZeroBasedArray(plain);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain[0], 3);
  EXPECT_EQ(plain[2], 2);
  delete[] plain;
  // Even an empty array yields a non-null allocation, which still has to be freed.
  Ints{}.CopyToZeroBasedArray(plain);
  EXPECT_NE(plain, nullptr);
  delete[] plain;

  // The copy is independent: writing copy[1] leaves a[1] at 3. Assigning or copy-constructing from
  // an absent array gives an absent array.
  Ints copy(a);
  copy[1] = 0;
  EXPECT_EQ(a[1], 3);
  copy = Ints::Absent();
  EXPECT_FALSE(copy.IsPresent());
  Ints absentCopy(copy);
  EXPECT_FALSE(absentCopy.IsPresent());
}

}  // namespace
}  // namespace ostrilo
