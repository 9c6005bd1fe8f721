/*
 * Collects the debug text lines of one evaluation and turns them into the caller's array.
 * AddFormatted renders doubles in WideString's number format and puts them in place of "%s". The
 * dump functions write a fixed sequence of lines for each peak or substance. ToArray then hands
 * the collected lines to VectorToArray. The name helpers map method and base-line type numbers to
 * texts by their offset into static tables.
 */
#include "ostrilo/core/debug_lines.hpp"

#include "ostrilo/core/domain_numbers.hpp"
#include "ostrilo_base/ostrilo_base.hpp"

namespace ostrilo {

// Example: the format " limit mode (front, rear): %s" with {1, 2} gives " limit mode (front,
// rear): 1.000000000000000, 2.000000000000000". An empty value list replaces "%s" with nothing,
// and a format without "%s" comes back unchanged.
std::wstring FormatDebugLine(std::wstring_view format, std::initializer_list<double> values) {
  WideString joined;
  bool first = true;
  for (double v : values) {
    if (!first) joined += L", ";
    joined += v;
    first = false;
  }
  WideString line{std::wstring(format)};
  // Replace does not search the inserted text again, so a value text cannot produce a further
  // match.
  line.Replace(WideString(L"%s"), joined);
  return line.Str();
}

void DebugList::AddFormatted(std::wstring_view format, std::initializer_list<double> values) {
  lines_.push_back(FormatDebugLine(format, values));
}

void DebugList::ToArray(wchar_t**& lines, int& count) const noexcept {
  // Outputs are reset before anything can throw, so the caller sees null and 0 after any failure.
  lines = nullptr;
  count = 0;
  try {
    std::vector<const wchar_t*> views;
    views.reserve(lines_.size());
    // The pointers point into lines_, which this const method leaves unchanged, so they stay valid
    // while VectorToArray uses them.
    for (const std::wstring& line : lines_) views.push_back(line.c_str());
    VectorToArray(views.data(), static_cast<int>(views.size()), &lines, &count);
  } catch (...) {
    lines = nullptr;
    count = 0;
  }
}

void DumpPeakList(DebugList& debug, const PeakList& peaks) {
  int count = peaks.Count();
  // Peak lists are one-based, hence the loop runs over 1 .. Count.
  for (int i = 1; i <= count; ++i) {
    const Result& p = peaks[i];
    debug.Add(L"Substance name:");
    debug.Add(p.substanceName);
    // Integer fields are cast to double because the braced list is list-initialization, where a
    // non-constant int to double conversion counts as narrowing and does not compile.
    debug.AddFormatted(L" inflexion x front coarse: %s", {double(p.inflexionXFrontCoarse)});
    debug.AddFormatted(L" inflexion x rear coarse: %s", {double(p.inflexionXRearCoarse)});
    debug.AddFormatted(L" inflexion x front fine: %s", {p.inflexionXFrontFine});
    debug.AddFormatted(L" inflexion x rear fine: %s", {p.inflexionXRearFine});
    debug.AddFormatted(L" inflexion y front fine: %s", {p.inflexionYFrontFine});
    debug.AddFormatted(L" inflexion y rear fine: %s", {p.inflexionYRearFine});
    debug.AddFormatted(L" peak x coarse: %s", {double(p.peakXCoarse)});
    debug.AddFormatted(L" peak y coarse: %s", {p.peakYCoarse});
    debug.AddFormatted(L" limit mode (front, rear): %s",
                       {double(p.limitModeFront), double(p.limitModeRear)});
    debug.AddFormatted(L" limit x coarse (front, rear): %s",
                       {p.limitXFrontCoarse, p.limitXRearCoarse});
    debug.AddFormatted(L" feet y coarse (y at xfront, xrear): %s",
                       {p.limitYFrontCoarse, p.limitYRearCoarse});
    debug.AddFormatted(L" base line type: %s", {double(p.baseLineType)});
    debug.AddFormatted(L" peak max x adjusted for sloping base: %s", {p.maxPeakX});
    debug.AddFormatted(L" peak max y adjusted for sloping base: %s", {p.maxPeakY});
    debug.AddFormatted(L" peak height: %s", {p.peakHeight});
    debug.AddFormatted(L" peak area: %s", {p.peakArea});
    debug.AddFormatted(L" max-min of 1.derivative: %s", {p.diffFirstDeriv});
  }
}

void DumpSubstanceList(DebugList& debug, const SubstanceList& substances) {
  int count = substances.Count();
  for (int i = 1; i <= count; ++i) {
    const Substance& s = substances[i];
    debug.Add(L"Name");
    debug.Add(s.name);
    debug.AddFormatted(L"Umid = %s", {s.Umid});
    debug.AddFormatted(L"Tol = %s", {s.Tol});
    debug.AddFormatted(L"WMin = %s", {s.WMin});
    debug.AddFormatted(L"WMax = %s", {s.WMax});
    debug.AddFormatted(L"Ithr = %s", {s.Ithr});
    debug.AddFormatted(L"base = %s", {double(s.baseLineType)});
    debug.AddFormatted(L"singlebase = %s", {double(s.forceSingleBaseLine)});
    // The header line is written only for substances that have fused ions.
    if (!s.fusedIons.empty()) {
      debug.Add(L"fused ions:");
      for (const std::wstring& ion : s.fusedIons) debug.Add(ion);
    }
  }
}

WideString JoinTexts(const NameList& texts, const WideString& separator) {
  WideString joined;
  int count = texts.Count();
  for (int i = 1; i <= count; ++i) {
    // The separator goes before every text but the first: "a", "b", "c" with ", " give "a, b, c".
    if (i > 1) joined += separator;
    joined += texts[i];
  }
  return joined;
}

WideString MethodName(int method) {
  static const wchar_t* const names[] = {L"DoVA",  L"DoCVS", L"DoCPVS", L"DoCP",
                                         L"DoAC2", L"DoDC",  L"DoPSA"};
  // The range check guards the array index; method 5 maps to index 4, which is "DoAC2".
  return method >= kDoVA && method <= kDoPSA ? WideString(names[method - kDoVA]) : WideString();
}

WideString BaseLineTypeName(int type) {
  static const wchar_t* const names[] = {L"LinearAutomatic",
                                         L"LinearManual",
                                         L"Exponential",
                                         L"ExponentialManual",
                                         L"Polynomial",
                                         L"PolynomialManual",
                                         L"HorizontalFrontAuto",
                                         L"HorizontalRearAuto",
                                         L"HorizontalFrontManual",
                                         L"HorizontalRearManual",
                                         L"LinearFrontAuto",
                                         L"LinearRearAuto",
                                         L"LinearFrontManual",
                                         L"LinearRearManual",
                                         L"Automatic",
                                         L"Manual",
                                         L"Automatic0",
                                         L"Manual0"};
  // Uses the same offset scheme: type 15 gives index 14, "Automatic", and numbers outside 1 .. 18
  // give the empty text.
  return type >= base_type::kLinearAutomatic && type <= base_type::kManual0
             ? WideString(names[type - base_type::kLinearAutomatic])
             : WideString();
}

}  // namespace ostrilo
