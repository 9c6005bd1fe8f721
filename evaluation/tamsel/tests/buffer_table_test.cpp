// The built-in tables: the generated curves agree with the curve file, the
// system's own curves 1 and 7 are exact, and every set holds the buffers of
// its nominal values, in its slot order, with values over its temperature span.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/tamsel/buffer_curves.hpp"
#include "evaluation/tamsel/buffer_sets.hpp"

namespace tamsel {
namespace {

// One data row of the curve file: the curve number, the set column as text, and the 20 point
// values.
struct FileRow {
  int curve = -1;
  std::string set;
  std::vector<float> values;
};

// The curve file read with std::from_chars (no locale), as an oracle
// independent of the build-time generator.
std::vector<FileRow> ReadCurveFile() {
  // A file that fails to open yields no rows, so the callers' ASSERT on the row count fails rather
  // than passing with nothing checked.
  std::ifstream in(TAMSEL_CURVES_TSV);
  std::vector<FileRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    // A row needs 24 tab-separated fields: curve, set, one further field, the 20 points and a last
    // field. Only the first two fields and the points are read.
    if (fields.size() != 3 + kPointCount + 1) {
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    FileRow row;
    // On a parse failure from_chars leaves curve at -1, so the number check in
    // AgreeWithTheCurveFile fails.
    std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), row.curve);
    row.set = fields[1];
    for (int k = 0; k < kPointCount; ++k) {
      const std::string& text = fields[3 + static_cast<std::size_t>(k)];
      // The -1 default is what an unparsable point becomes, since from_chars leaves value
      // untouched on failure.
      float value = -1.0f;
      std::from_chars(text.data(), text.data() + text.size(), value);
      row.values.push_back(value);
    }
    rows.push_back(row);
  }
  return rows;
}

// Uses exact float equality: the generated table and from_chars must round each text to the same
// float, and row c must be curve c.
TEST(BuiltInCurves, AgreeWithTheCurveFile) {
  const std::vector<FileRow> rows = ReadCurveFile();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBuiltInCurveCount));
  for (int c = 0; c < kBuiltInCurveCount; ++c) {
    const FileRow& row = rows[static_cast<std::size_t>(c)];
    EXPECT_EQ(row.curve, c);
    for (int k = 0; k < kPointCount; ++k)
      EXPECT_EQ(kBuiltInCurves[c][k], row.values[static_cast<std::size_t>(k)])
          << "curve " << c << " point " << k;
  }
}

// Curves 1 and 7 are checked against literals typed in here, apart from the file. Curve 7 has
// values at points 0 to 12 only, that is up to 60 degC.
TEST(BuiltInCurves, SystemCurvesAreExact) {
  const BufferCurve curve1 = {7.11f, 7.08f, 7.06f, 7.04f, 7.02f, 7.00f, 6.99f, 6.98f, 6.98f, 6.97f,
                              6.97f, 6.97f, 6.97f, 6.98f, 6.98f, 6.99f, 7.00f, 7.00f, 7.01f, 7.02f};
  const BufferCurve curve7 = {13.423f, 13.207f, 13.003f, 12.810f, 12.627f, 12.454f, 12.289f,
                              12.133f, 11.984f, 11.841f, 11.705f, 11.574f, 11.449f, 0.0f,
                              0.0f,    0.0f,    0.0f,    0.0f,    0.0f,    0.0f};
  EXPECT_EQ(kBuiltInCurves[1], curve1);
  EXPECT_EQ(kBuiltInCurves[7], curve7);
}

// The expected content of one slot; first and last are multiples of 5 degC, so they fall on
// points.
struct Slot {
  int curve;
  float nominal;  // pH at 25 degC
  int first;      // first and last temperature (degC) with a value
  int last;
};

struct SetCase {
  int set;
  std::vector<Slot> slots;
};

const std::vector<SetCase> kSetCases = {
    {0, {{0, 4.00f, 0, 95}, {1, 7.00f, 0, 95}, {2, 9.00f, 0, 95}}},
    {1,
     {{3, 1.68f, 5, 95},
      {4, 4.01f, 0, 95},
      {5, 6.86f, 0, 95},
      {6, 9.18f, 0, 95},
      {7, 12.45f, 0, 60}}},
    {2,
     {{8, 1.09f, 0, 90},
      {9, 3.06f, 10, 90},
      {10, 4.65f, 0, 90},
      {11, 6.79f, 0, 90},
      {12, 9.23f, 0, 90},
      {13, 12.75f, 10, 90}}},
    {3, {{14, 2.00f, 5, 50}, {15, 4.00f, 0, 95}, {16, 7.00f, 0, 95}, {17, 10.00f, 0, 95}}},
    {4, {{18, 4.01f, 0, 95}, {19, 6.98f, 0, 95}, {20, 8.96f, 0, 95}}},
    {5,
     {{21, 2.00f, 0, 90},
      {22, 4.01f, 0, 95},
      {23, 7.00f, 0, 95},
      {24, 9.21f, 0, 95},
      {25, 11.00f, 0, 50}}},
    {6,
     {{27, 2.00f, 0, 90},
      {29, 4.01f, 0, 95},
      {34, 6.98f, 0, 95},
      {36, 8.95f, 0, 90},
      {40, 11.88f, 0, 90}}},
    {7, {{42, 4.01f, 5, 50}, {43, 7.00f, 5, 50}, {44, 9.00f, 5, 50}, {45, 10.00f, 5, 50}}},
    {8, {{46, 4.00f, 0, 95}, {47, 7.00f, 0, 95}, {48, 10.01f, 0, 50}}},
    {9, {{51, 4.01f, 0, 95}, {53, 7.00f, 0, 90}, {55, 9.18f, 0, 90}}},
    {10, {{57, 4.00f, 0, 90}, {58, 6.98f, 0, 90}, {59, 8.96f, 0, 90}, {60, 10.00f, 0, 90}}},
    {11, {{61, 4.01f, 5, 50}, {62, 7.00f, 5, 50}, {63, 9.21f, 5, 50}, {64, 10.01f, 5, 50}}},
    {12, {{0, 4.00f, 0, 95}, {1, 7.00f, 0, 95}, {2, 9.00f, 0, 95}}},
};

// For each set this checks the curve numbers in slot order and -1 in unused slots. It also checks
// the 25 degC value against the nominal, values above 0 exactly inside the span, and the file's
// set column.
TEST(BuiltInSets, HoldTheirBuffersInSlotOrderOverTheirSpans) {
  const std::vector<FileRow> rows = ReadCurveFile();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kBuiltInCurveCount));
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE("set " + std::to_string(c.set));
    const SetSlots* slots = BuiltInSet(c.set);
    ASSERT_NE(slots, nullptr);
    for (int s = 0; s < kSlotCount; ++s) {
      if (s >= static_cast<int>(c.slots.size())) {
        EXPECT_EQ((*slots)[s], kEmptySlot) << "slot " << s;
        continue;
      }
      const Slot& slot = c.slots[static_cast<std::size_t>(s)];
      ASSERT_EQ((*slots)[s], slot.curve) << "slot " << s;
      const BufferCurve& curve = kBuiltInCurves[slot.curve];
      // Point 5 is 25 degC; the 0.0051 tolerance admits nominal values rounded to two places, such
      // as curve 7's 12.454 against 12.45.
      EXPECT_NEAR(curve[5], slot.nominal, 0.0051) << "curve " << slot.curve;
      for (int k = 0; k < kPointCount; ++k) {
        // Point k lies at 5 * k degC. For curve 7 with span 0 to 60, points 0 to 12 must be above
        // 0 and points 13 to 19 not.
        const bool inSpan = 5 * k >= slot.first && 5 * k <= slot.last;
        EXPECT_EQ(curve[k] > 0.0f, inSpan) << "curve " << slot.curve << " at " << 5 * k << " degC";
      }
      // The file names the set of each of its curves (set 12 reuses set 0's).
      EXPECT_EQ(rows[static_cast<std::size_t>(slot.curve)].set,
                std::to_string(c.set == 12 ? 0 : c.set));
    }
  }
}

// The expected list mirrors kJavaToInternal: host set 9 goes to the user set 14 and host set 10 to
// internal set 13.
TEST(BuiltInSets, HostSetIndexesMapToInternalSets) {
  const int expected[kJavaSetCount] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 14, 13, 7, 10, 11, 12};
  for (int javaSet = 0; javaSet < kJavaSetCount; ++javaSet)
    EXPECT_EQ(InternalSet(javaSet), expected[javaSet]) << "host set " << javaSet;
  // The extremes of int check that the range test in InternalSet rejects them before any indexing.
  for (int outside : {-1, kJavaSetCount, INT32_MIN, INT32_MAX})
    EXPECT_EQ(InternalSet(outside), std::nullopt) << outside;
  // Internal set 13 has no row, the user set is not a built-in one.
  for (int noRow : {13, kUserSet, -1, 15}) EXPECT_EQ(BuiltInSet(noRow), nullptr) << noRow;
}

}  // namespace
}  // namespace tamsel
