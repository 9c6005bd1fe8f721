// The text of everything that DoEval or DoSmooth returns: every result and
// output field with its base-line points, the smoothed curve, the spikes,
// the messages, the debug lines and the aborted flag, doubles as their bit
// patterns.  Two results agree bit for bit exactly when their texts are
// equal: the output dump writes the texts of its cases to a file, and tests
// compare two calls by them.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ostrilo/interface/ostrilo.hpp"

namespace ostrilo::testing {

// The text is built by appending: each call adds one or more lines of "label value" to text_, so
// the order of calls decides the text, and two texts can only be compared when they were built by
// the same sequence of calls.
class ResultText {
 public:
  // Debug lines that begin with `leftOut` are neither written nor counted
  // (none when it is empty).
  explicit ResultText(std::wstring_view leftOut = {}) : leftOut_(leftOut) {}

  // Str returns a reference to the text being built, and Clear empties it so that one object can
  // be reused between calls.
  const std::string& Str() const noexcept { return text_; }
  void Clear() { text_.clear(); }

  void Text(const char* label) {
    text_ += label;
    text_ += '\n';
  }
  // Integers are written in signed decimal after a space, so -2 becomes " -2".
  void Int(const char* label, long long v) {
    char number[32];
    std::snprintf(number, sizeof number, " %lld\n", v);
    text_ += label;
    text_ += number;
  }
  // The double's 64 bits are copied into an integer and written as 16 hex digits, so 0.0 and -0.0,
  // or two NaNs with different bits, give different text, and no rounding can hide a change in the
  // last bit.
  void Double(const char* label, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    char number[32];
    std::snprintf(number, sizeof number, " %016" PRIx64 "\n", bits);
    text_ += label;
    text_ += number;
  }
  // Printable ASCII as it is, every other character (and the backslash) as
  // \u<hex>;.
  void Wide(const char* label, const wchar_t* text) {
    text_ += label;
    text_ += ' ';
    // A null pointer is written as "<null>", so it can be told apart from an empty text, which
    // leaves only the label and a space.
    if (text == nullptr) {
      text_ += "<null>\n";
      return;
    }
    for (; *text != 0; ++text) {
      auto c = static_cast<std::uint32_t>(*text);
      if (c >= 32 && c < 127 && c != '\\') {
        text_ += static_cast<char>(c);
      } else {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u%x;", c);
        text_ += escape;
      }
    }
    text_ += '\n';
  }
  // The count is always written; the pairs follow only when the pointer is not null, so a null
  // array with a nonzero count shows its count and nothing more.
  void Points(const char* label, const TFunctionPoint* points, int count) {
    Int(label, count);
    for (int i = 0; points != nullptr && i < count; ++i) {
      Double(" x", points[i].x);
      Double(" y", points[i].y);
    }
  }
  void Messages(const MessageText* messages, int count) {
    Int("messages", count);
    for (int i = 0; messages != nullptr && i < count; ++i) {
      Int(" type", messages[i].type);
      Wide(" text", messages[i].text);
    }
  }
  // With an array, the count written is the number of kept lines; without one, it is the raw
  // count, so a missing array with a nonzero count still shows up in the text.
  void Debug(wchar_t* const* lines, int count) {
    int kept = 0;
    for (int i = 0; lines != nullptr && i < count; ++i) kept += Kept(lines[i]) ? 1 : 0;
    Int("debug", lines != nullptr ? kept : count);
    for (int i = 0; lines != nullptr && i < count; ++i)
      if (Kept(lines[i])) Wide(" line", lines[i]);
  }
  void Spikes(const int* spikes, int count) {
    Int("spikes", count);
    for (int i = 0; spikes != nullptr && i < count; ++i) Int(" at", spikes[i]);
  }

  // Every field is written in a fixed order, so changing that order changes every stored text.
  void Result(const TResult& t) {
    Wide("result", t.substanceName);
    Int(" inflexionXFrontCoarse", t.inflexionXFrontCoarse);
    Int(" inflexionXRearCoarse", t.inflexionXRearCoarse);
    Double(" inflexionXFrontFine", t.inflexionXFrontFine);
    Double(" inflexionXRearFine", t.inflexionXRearFine);
    Double(" inflexionYFrontFine", t.inflexionYFrontFine);
    Double(" inflexionYRearFine", t.inflexionYRearFine);
    Int(" peakXCoarse", t.peakXCoarse);
    Double(" peakYCoarse", t.peakYCoarse);
    Int(" limitModeFront", t.limitModeFront);
    Int(" limitModeRear", t.limitModeRear);
    Double(" limitXFrontCoarse", t.limitXFrontCoarse);
    Double(" limitXRearCoarse", t.limitXRearCoarse);
    Double(" limitYFrontCoarse", t.limitYFrontCoarse);
    Double(" limitYRearCoarse", t.limitYRearCoarse);
    Double(" baseLine.startX", t.baseLine.startX);
    Double(" baseLine.endX", t.baseLine.endX);
    Points(" baseLine.points", t.baseLine.points, t.baseLine.nPoints);
    Int(" baseLineType", t.baseLineType);
    Double(" maxPeakX", t.maxPeakX);
    Double(" maxPeakY", t.maxPeakY);
    Double(" peakHeight", t.peakHeight);
    Double(" peakArea", t.peakArea);
    Double(" diffFirstDeriv", t.diffFirstDeriv);
  }

  void Output(const TOutput& t) {
    Wide("output", t.substanceName);
    Double(" baseStartVoltage", t.baseStartVoltage);
    Double(" peakVoltage", t.peakVoltage);
    Double(" baseEndVoltage", t.baseEndVoltage);
    Double(" peakY", t.peakY);
    Double(" peakHeight", t.peakHeight);
    Double(" peakArea", t.peakArea);
    Double(" diffFirstDeriv", t.diffFirstDeriv);
    Points(" baseLinePoints", t.baseLinePoints, t.nBaseLinePoints);
  }

  // Each section starts with its count, and its items follow only when the array pointer is not
  // null.
  void Eval(DoEvalResult& r) {
    Int("results", r.GetResultsNumber());
    for (int i = 0; r.GetResults() != nullptr && i < r.GetResultsNumber(); ++i)
      Result(r.GetResults()[i]);
    Int("outputs", r.GetOutputsNumber());
    for (int i = 0; r.GetOutputs() != nullptr && i < r.GetOutputsNumber(); ++i)
      Output(r.GetOutputs()[i]);
    Int("smoothed", r.GetSmoothedDataNumber());
    for (int i = 0; r.GetSmoothedData() != nullptr && i < r.GetSmoothedDataNumber(); ++i)
      Double(" v", r.GetSmoothedData()[i]);
    Spikes(r.GetSpikes(), r.GetSpikesNumber());
    Messages(r.GetMessages(), r.GetMessagesNumber());
    Debug(r.GetDebug(), r.GetDebugNumber());
    Int("aborted", r.HasAborted());
  }

  void Smooth(DoSmoothResult& r) {
    Int("curve", r.GetDespikedSmoothedDataNumber());
    for (int i = 0; r.GetDespikedSmoothedData() != nullptr && i < r.GetDespikedSmoothedDataNumber();
         ++i)
      Double(" v", r.GetDespikedSmoothedData()[i]);
    Spikes(r.GetSpikes(), r.GetSpikesNumber());
    Messages(r.GetMessages(), r.GetMessagesNumber());
    Debug(r.GetDebug(), r.GetDebugNumber());
    Int("aborted", r.HasAborted());
  }

 private:
  // A line is kept when no prefix is set, when the line is null (Wide then writes "<null>"), or
  // when the line does not start with leftOut_; rfind with position 0 can only find a match at the
  // very start.
  bool Kept(const wchar_t* line) const {
    return leftOut_.empty() || line == nullptr || std::wstring_view(line).rfind(leftOut_, 0) != 0;
  }

  // The prefix is copied into an owned string, so the view passed to the constructor need not
  // outlive this object.
  std::wstring leftOut_;
  std::string text_;
};

}  // namespace ostrilo::testing
