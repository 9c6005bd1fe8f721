// Boundary records and their conversion, messages, debug lines.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrilo/core/debug_lines.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/core/messages.hpp"
#include "ostrilo/interface/boundary_records.hpp"
#include "ostrilo/interface/guarded.hpp"
#include "ostrilo/tests/thrown_text.hpp"

namespace ostrilo {
namespace {

using testing::ThrownText;

// The raw TSubstance array is turned into a one-based SubstanceList, so subs[0] appears as list[1]
// and subs[1] as list[2].
TEST(SubstancesFromArray, DeepCopyAndDefaults) {
  wchar_t name[] = L"Pb";
  wchar_t ion1[] = L"Cd";
  wchar_t ion2[] = L"Zn";
  wchar_t* ions[] = {ion1, ion2};
  // Zero-initialisation leaves every field that is not set below as zero or null, and the second
  // record relies on that.
  TSubstance subs[2] = {};
  subs[0].name = name;
  subs[0].Umid = -0.4;
  subs[0].baseLineType = 3;
  subs[0].fusedIons = ions;
  subs[0].nFusedIons = 2;
  subs[0].manualSlope2 = 0.25;
  subs[0].slope2Set = 1;
  subs[1].name = nullptr;  // an absent name is the empty text
  subs[1].fusedIons = ions;
  subs[1].nFusedIons = 0;  // a pointer without a count is no fused ions
  // The count gives the number of records to read, two here.
  SubstanceList list = SubstancesFromArray(subs, 2);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1].name, L"Pb");
  EXPECT_EQ(list[1].Umid, -0.4);
  EXPECT_EQ(list[1].baseLineType, 3);
  EXPECT_EQ(list[1].fusedIons, (std::vector<std::wstring>{L"Cd", L"Zn"}));
  EXPECT_EQ(list[1].manualSlope2, 0.25);
  EXPECT_EQ(list[1].slope2Set, 1);
  EXPECT_EQ(list[2].name, L"");
  EXPECT_TRUE(list[2].fusedIons.empty());
  name[0] = L'X';  // the list holds its own copies
  EXPECT_EQ(list[1].name, L"Pb");

  // A zero count, a null array and a negative count each give an empty list rather than an
  // exception.
  EXPECT_EQ(SubstancesFromArray(subs, 0).Count(), 0);
  EXPECT_EQ(SubstancesFromArray(nullptr, 3).Count(), 0);
  EXPECT_EQ(SubstancesFromArray(subs, -1).Count(), 0);
  subs[1].fusedIons = nullptr;
  subs[1].nFusedIons = 4;  // a count without an array: no read through null
  EXPECT_TRUE(SubstancesFromArray(subs, 2)[2].fusedIons.empty());
}

// ResultsToArray allocates a zero-based TResult array from the one-based PeakList and copies names
// and base-line points into it; FreeResultArray releases the array and resets both arguments.
TEST(ResultsToArray, CopiesEveryFieldAndPoints) {
  PeakList peaks;
  Result r;
  r.substanceName = L"Cu";
  r.inflexionXFrontCoarse = 10;
  r.inflexionXRearCoarse = 20;
  r.inflexionXFrontFine = 10.5;
  r.peakXCoarse = 15;
  r.limitModeRear = -2;
  r.limitYRearCoarse = 0.125;
  r.baseLine.startX = 3;
  r.baseLine.endX = 9;
  r.baseLine.points = {{3, 1}, {9, 2}};
  r.baseLineType = 5;
  r.diffFirstDeriv = 7.5;
  peaks.AppendTo(r);
  // Only the name is set here, so this record shows what a default Result turns into: no base-line
  // points and baseLineType 1.
  Result noPoints;
  noPoints.substanceName = L"Zn";
  peaks.AppendTo(noPoints);

  TResult* out = nullptr;
  // The pointer and count start at values that no successful call produces, so the checks below
  // prove that both were written.
  int count = -1;
  ResultsToArray(peaks, out, count);
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(out[0].substanceName, L"Cu");
  EXPECT_EQ(out[0].inflexionXRearCoarse, 20);
  EXPECT_EQ(out[0].inflexionXFrontFine, 10.5);
  EXPECT_EQ(out[0].peakXCoarse, 15);
  EXPECT_EQ(out[0].limitModeRear, -2);
  EXPECT_EQ(out[0].limitYRearCoarse, 0.125);
  EXPECT_EQ(out[0].baseLine.nPoints, 2);
  EXPECT_EQ(out[0].baseLine.points[1].x, 9);
  EXPECT_EQ(out[0].baseLine.points[1].y, 2);
  EXPECT_EQ(out[0].baseLineType, 5);
  EXPECT_EQ(out[0].diffFirstDeriv, 7.5);
  // A Result without base-line points gives a null pointer and a zero count instead of an empty
  // allocation.
  EXPECT_EQ(out[1].baseLine.points, nullptr);
  EXPECT_EQ(out[1].baseLine.nPoints, 0);
  EXPECT_EQ(out[1].baseLineType, 1);
  // After freeing, the pointer is null and the count is 0, so the next call starts from a known
  // state.
  FreeResultArray(out, count);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);

  // An empty PeakList allocates nothing and reports 0.
  ResultsToArray(PeakList(), out, count);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
  // An absent list fails inside the list's own Count() and throws that text unchanged.
  EXPECT_EQ(ThrownText([&] { ResultsToArray(PeakList::Absent(), out, count); }),
            "COneBasedArray::Count() invalid pointer");
}

// Outputs follow the same conversion as results, with their base-line points copied into the
// TOutput array.
TEST(OutputsToArray, CopiesNameValuesAndPoints) {
  OutputList outputs;
  Output o;
  o.substanceName = L"Cd";
  o.baseStartVoltage = -0.7;
  o.peakHeight = 3;
  o.baseLinePoints = {{-0.7, 1}};
  outputs.AppendTo(o);
  TOutput* out = nullptr;
  int count = 0;
  OutputsToArray(outputs, out, count);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(out[0].substanceName, L"Cd");
  EXPECT_EQ(out[0].baseStartVoltage, -0.7);
  EXPECT_EQ(out[0].peakHeight, 3);
  EXPECT_EQ(out[0].nBaseLinePoints, 1);
  EXPECT_EQ(out[0].baseLinePoints[0].x, -0.7);
  FreeOutputArray(out, count);
  EXPECT_EQ(ThrownText([&] { OutputsToArray(OutputList::Absent(), out, count); }),
            "COneBasedArray::Count() invalid pointer");
}

// WithoutPositions returns a new list without the given one-based positions and leaves the source
// unchanged; a repeated position (2) and a position past the end (7) remove nothing more.
TEST(ListOperations, WithoutPositionsNamesAndOrder) {
  PeakList peaks;
  for (const wchar_t* name : {L"a", L"b", L"c"}) {
    Result r;
    r.substanceName = name;
    peaks.AppendTo(r);
  }
  PeakList kept = WithoutPositions(peaks, PositionList{2, 2, 7});
  ASSERT_EQ(kept.Count(), 2);
  EXPECT_EQ(kept[1].substanceName, L"a");
  EXPECT_EQ(kept[2].substanceName, L"c");
  EXPECT_EQ(peaks.Count(), 3);
  EXPECT_EQ(ThrownText([&] { WithoutPositions(PeakList::Absent(), PositionList{}); }),
            "COneBasedArray::Count() invalid pointer");
  // The same removal also works on an OutputList.
  OutputList outputs{Output{}, Output{}};
  EXPECT_EQ(WithoutPositions(outputs, PositionList{1}).Count(), 1);

  SubstanceList subs;
  for (const wchar_t* name : {L"Pb", L"Cd", L"pB2"}) {
    Substance s;
    s.name = name;
    subs.AppendTo(s);
  }
  // Names are matched whole and without regard to case: "pb" removes Pb but not pB2, and "none"
  // matches nothing.
  SubstanceList left = WithoutNames(subs, NameList{L"pb", L"none"});
  ASSERT_EQ(left.Count(), 2);
  EXPECT_EQ(left[1].name, L"Cd");
  EXPECT_EQ(left[2].name, L"pB2");
  EXPECT_EQ(ThrownText([&] { WithoutNames(SubstanceList::Absent(), NameList{}); }),
            "COneBasedArray::Count() invalid pointer");

  // Builds a Result with only its coarse front and rear inflexions set, which is all that Smaller
  // compares.
  auto peak = [](int front, int rear) {
    Result r;
    r.inflexionXFrontCoarse = front;
    r.inflexionXRearCoarse = rear;
    return r;
  };
  // One peak counts as smaller when it lies wholly before the other; when the rear of the first
  // equals the front of the second, the comparison throws instead of choosing an order.
  EXPECT_TRUE(Smaller(peak(10, 20), peak(25, 30)));
  EXPECT_FALSE(Smaller(peak(25, 30), peak(10, 20)));
  EXPECT_EQ(ThrownText([&] { Smaller(peak(10, 20), peak(20, 30)); }),
            "TResults.Smaller cannot compare lhs rhs: lhs.inflexionXRearCoarse == "
            "rhs.inflexionXFrontCoarse");
  // Sort uses the same Smaller, and afterwards the one-based list runs from front 1 up to front
  // 25.
  PeakList unsorted{peak(25, 30), peak(1, 5), peak(10, 20)};
  unsorted.Sort(Smaller);
  EXPECT_EQ(unsorted[1].inflexionXFrontCoarse, 1);
  EXPECT_EQ(unsorted[3].inflexionXFrontCoarse, 25);
}

// The entries keep the order in which they were added. Type 0 marks warnings and type 1 errors, as
// the comment on 20013 and the HasAborted checks below show.
TEST(Messages, TypesOrderAndParameters) {
  MessageList messages;
  messages.Add(kMsgNoPeakForWindow, {L"Pb"});
  messages.Add(kMsgBaseTypeNotAllowed, {L"DoDC", L"Exponential"});
  messages.Add(kMsgTooFewPoints);
  // An int parameter becomes plain decimal text, so -12 becomes "-12".
  messages.Add(kMsgUnknownMethod, {IntParameter(-12)});
  // A double parameter is written with 15 digits after the point and a three-digit exponent, so
  // 0.5 becomes "5.000000000000000e-001"; NaN becomes "NaN".
  messages.Add(kMsgWaveTooLow, {L"Cu", DoubleParameter(0.5), DoubleParameter(std::nan(""))});
  const auto& e = messages.Entries();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].type, 0);
  EXPECT_EQ(e[1].type, 0);  // 20013 is a warning among the errors
  EXPECT_EQ(e[2].type, 1);
  EXPECT_TRUE(e[2].parameters.empty());
  EXPECT_EQ(e[3].parameters[0], L"-12");
  EXPECT_EQ(e[4].parameters[1], L"5.000000000000000e-001");
  EXPECT_EQ(e[4].parameters[2], L"NaN");
  // These loops pin the type of every code in the two ranges, so a new code needs an entry that
  // keeps them true.
  for (int code = 10000; code <= 10012; ++code) EXPECT_EQ(MessageType(code), 0);
  for (int code = 20000; code <= 20017; ++code) EXPECT_EQ(MessageType(code), code == 20013 ? 0 : 1);
  EXPECT_EQ(MessageType(30000), 1);
  EXPECT_EQ(MessageType(30001), 1);

  // ToMessageTexts fills a raw array for callers, and FreeMessages takes the address of the
  // pointer so that it can release the array.
  MessageText* texts = nullptr;
  int count = 0;
  messages.ToMessageTexts(texts, count);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(texts[1].type, 0);
  EXPECT_EQ(texts[2].type, 1);
  FreeMessages(&texts, count);
  // HasAborted is 1 because the list holds entries of type 1, while the list below holds only the
  // warning and gives 0.
  EXPECT_EQ(messages.HasAborted(), 1);
  MessageList warnings;
  warnings.Add(kMsgNoPeakForWindow, {L"Pb"});
  EXPECT_EQ(warnings.HasAborted(), 0);
}

// Guarded runs a callable and turns anything it throws into a message rather than letting it
// escape. C strings and standard exceptions become code 30000 with their text as the parameter,
// bad_alloc gives "std::bad_alloc", and any other type gives code 30001 with no parameters.
TEST(Guarded, ExceptionsBecomeMessages) {
  MessageList messages;
  Guarded(messages, [] { throw "Index out of range. Make sure that you pass a one based index!"; });
  Guarded(messages, [] { throw std::runtime_error("standard failure"); });
  Guarded(messages, [] { throw std::bad_alloc(); });
  Guarded(messages, [] { throw 42; });
  Guarded(messages, [] {});
  const auto& e = messages.Entries();
  // Only four entries, because a callable that returns normally adds nothing.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].code, 30000);
  EXPECT_EQ(e[0].type, 1);
  EXPECT_EQ(
      e[0].parameters,
      std::vector<std::wstring>{L"Index out of range. Make sure that you pass a one based index!"});
  EXPECT_EQ(e[1].parameters, std::vector<std::wstring>{L"standard failure"});
  EXPECT_EQ(e[2].parameters, std::vector<std::wstring>{L"std::bad_alloc"});
  EXPECT_EQ(e[3].code, 30001);
  EXPECT_TRUE(e[3].parameters.empty());
}

// Each "%s" is replaced by all of the values joined with ", ", which is why the second line
// contains 3 and 9 twice; 2 is written as "2.000000000000000" and 0.5 as "5.000000000000000e-001".
TEST(DebugLines, FormatsAndDumps) {
  EXPECT_EQ(FormatDebugLine(L"Smooth In: Len(dat),ustep=%s", {2, 0.5}),
            L"Smooth In: Len(dat),ustep=2.000000000000000, 5.000000000000000e-001");
  EXPECT_EQ(
      FormatDebugLine(L"piecewise SpikeElim between positions: (start,end) = (%s,%s)", {3, 9}),
      L"piecewise SpikeElim between positions: (start,end) = (3.000000000000000, "
      L"9.000000000000000,3.000000000000000, 9.000000000000000)");
  // Text without a placeholder drops the values, and zero is written as "0.0".
  EXPECT_EQ(FormatDebugLine(L"no placeholder", {1, 2}), L"no placeholder");
  EXPECT_EQ(FormatDebugLine(L"zero=%s", {0.0}), L"zero=0.0");

  DebugList debug;
  Result peak;
  peak.substanceName = L"Pb";
  peak.limitModeFront = 1;
  peak.limitModeRear = -1;
  peak.peakArea = 250;
  // One result produces 19 debug lines: a label line, the name, and one line for each dumped field
  // or group of fields.
  DumpPeakList(debug, PeakList{peak});
  ASSERT_EQ(debug.Count(), 19);
  EXPECT_EQ(debug.Lines()[0], L"Substance name:");
  EXPECT_EQ(debug.Lines()[1], L"Pb");
  EXPECT_EQ(debug.Lines()[10], L" limit mode (front, rear): 1.000000000000000, -1.000000000000000");
  EXPECT_EQ(debug.Lines()[13], L" base line type: 1.000000000000000");
  EXPECT_EQ(debug.Lines()[17], L" peak area: 2.500000000000000e+002");
  EXPECT_EQ(debug.Lines()[18], L" max-min of 1.derivative: 0.0");
  // An empty list adds no lines.
  DumpPeakList(debug, PeakList());
  EXPECT_EQ(debug.Count(), 19);
  EXPECT_EQ(ThrownText([&] { DumpPeakList(debug, PeakList::Absent()); }),
            "COneBasedArray::Count() invalid pointer");

  DebugList subs;
  Substance plain;
  plain.name = L"Cd";
  plain.Umid = -0.6;
  Substance fused = plain;
  fused.fusedIons = {L"Pb", L"Zn"};
  // A substance without fused ions produces 9 lines; with two ions it produces 12, the extra three
  // being the "fused ions:" header and one line for each ion.
  DumpSubstanceList(subs, SubstanceList{plain, fused});
  ASSERT_EQ(subs.Count(), 9 + 12);
  EXPECT_EQ(subs.Lines()[0], L"Name");
  EXPECT_EQ(subs.Lines()[2], L"Umid = -6.000000000000000e-001");
  EXPECT_EQ(subs.Lines()[7], L"base = 1.000000000000000");
  EXPECT_EQ(subs.Lines()[8], L"singlebase = 0.0");
  EXPECT_EQ(subs.Lines()[18], L"fused ions:");
  EXPECT_EQ(subs.Lines()[20], L"Zn");

  // ToArray copies the lines into a raw array, and FreeDebugMessages takes the pointer's address
  // so that it can release it.
  wchar_t** lines = nullptr;
  int count = 0;
  subs.ToArray(lines, count);
  ASSERT_EQ(count, 21);
  EXPECT_STREQ(lines[20], L"Zn");
  FreeDebugMessages(&lines, count);
}

// Numbers outside the known ranges give empty names: methods 0 and 8, and base-line types -1 and
// 19.
TEST(NameTexts, MethodsBaseLineTypesAndJoin) {
  EXPECT_EQ(MethodName(1).Str(), L"DoVA");
  EXPECT_EQ(MethodName(6).Str(), L"DoDC");
  EXPECT_EQ(MethodName(7).Str(), L"DoPSA");
  EXPECT_EQ(MethodName(0).Str(), L"");
  EXPECT_EQ(MethodName(8).Str(), L"");
  EXPECT_EQ(BaseLineTypeName(1).Str(), L"LinearAutomatic");
  EXPECT_EQ(BaseLineTypeName(3).Str(), L"Exponential");
  EXPECT_EQ(BaseLineTypeName(14).Str(), L"LinearRearManual");
  EXPECT_EQ(BaseLineTypeName(18).Str(), L"Manual0");
  EXPECT_EQ(BaseLineTypeName(19).Str(), L"");
  EXPECT_EQ(BaseLineTypeName(-1).Str(), L"");
  // The separator goes only between items, and an empty list gives the empty text.
  EXPECT_EQ(JoinTexts(NameList{L"Pb", L"Cd", L"Zn"}, WideString(L"; ")).Str(), L"Pb; Cd; Zn");
  EXPECT_EQ(JoinTexts(NameList{}, WideString(L"; ")).Str(), L"");
}

}  // namespace
}  // namespace ostrilo
