// The exported functions and result classes of Ostrilo.
#include <exception>
#include <new>
#include <vector>

#include "ostrilo/core/basic_string.hpp"
#include "ostrilo/core/engine_records.hpp"
#include "ostrilo/entry/evaluation.hpp"
#include "ostrilo/interface/boundary_records.hpp"
#include "ostrilo/interface/guarded.hpp"
#include "ostrilo/interface/ostrilo.hpp"

namespace {

using namespace ostrilo;

// A caller's curve; a null array or a count below 1 is an empty curve.
Curve CurveFromArray(const double* values, int count) {
  // A null pointer or a count of zero or less gives an empty curve; otherwise values[0] to
  // values[count - 1] are read into the curve.
  if (values == nullptr || count <= 0) return Curve();
  return Curve(Curve::Sequence(values, values + count));
}

// The arrays of a result under construction; released again when the
// result object cannot be built.
struct ResultArrays {
  // Every pointer starts null with count 0, so Release on an untouched or partly filled set frees
  // only what was allocated.
  TResult* results = nullptr;
  int nResults = 0;
  TOutput* outputs = nullptr;
  int nOutputs = 0;
  double* smoothed = nullptr;
  int nSmoothed = 0;
  int* spikes = nullptr;
  int nSpikes = 0;
  MessageText* messages = nullptr;
  int nMessages = 0;
  wchar_t** debug = nullptr;
  int nDebug = 0;
  int aborted = 0;

  // smoothed and spikes are released by array delete alone, which is why their counts are not
  // needed when the arrays are handed back from a result object.
  void Release() noexcept {
    FreeResultArray(results, nResults);
    FreeOutputArray(outputs, nOutputs);
    delete[] smoothed;
    smoothed = nullptr;
    delete[] spikes;
    spikes = nullptr;
    FreeMessages(&messages, nMessages);
    FreeDebugMessages(&debug, nDebug);
  }
};

template <class T, class List>
void CopyList(const List& list, T*& out, int& count) {
  // An absent list leaves the pointer null and the count 0; the count is written only after the
  // copy has succeeded.
  if (!list.IsPresent()) return;
  int n = list.Count();
  list.CopyToZeroBasedArray(out);
  count = n;
}

void FinishLists(const MessageList& messages, const DebugList& debugLines, ResultArrays& a) {
  messages.ToMessageTexts(a.messages, a.nMessages);
  // Read only after all of the call's messages have been added, so a late abort is not missed.
  a.aborted = messages.HasAborted();
  debugLines.ToArray(a.debug, a.nDebug);
}

// The result of a call that could not even run its guarded work (memory
// exhausted): one message, or nothing at all.
ResultArrays FailureArrays(std::exception_ptr failure) noexcept {
  ResultArrays a;
  try {
    MessageList messages;
    try {
      // Rethrows the captured failure so that AddCurrentException, which needs an exception in
      // flight, can turn it into a message.
      std::rethrow_exception(failure);
    } catch (...) {
      AddCurrentException(messages);
    }
    FinishLists(messages, DebugList(), a);
  } catch (...) {
  }
  // Set even when building the message failed; that inner failure is swallowed, leaving whatever
  // arrays were filled by then, possibly none.
  a.aborted = 1;
  return a;
}

DoEvalResult* NewEvalResult(ResultArrays& a) {
  return new DoEvalResult(a.results, a.nResults, a.outputs, a.nOutputs, a.smoothed, a.nSmoothed,
                          a.spikes, a.nSpikes, a.messages, a.nMessages, a.debug, a.nDebug,
                          a.aborted);
}

DoSmoothResult* NewSmoothResult(ResultArrays& a) {
  return new DoSmoothResult(a.smoothed, a.nSmoothed, a.spikes, a.nSpikes, a.messages, a.nMessages,
                            a.debug, a.nDebug, a.aborted);
}

template <class ResultObject, class Build>
ResultObject* FailureResult(std::exception_ptr failure, Build build) noexcept {
  // If the result object cannot be allocated either, the arrays are freed and null is returned.
  ResultArrays a = FailureArrays(failure);
  try {
    return build(a);
  } catch (...) {
    a.Release();
    return nullptr;
  }
}

}  // namespace

DoEvalResult* DoEval(int method, const double* y, int n, double ustart, double uend,
                     TSubstance* subs, int nsubs, const double* y2, int ny2, int preSmooth,
                     int yAxisFlag, int debug) noexcept {
  // Holds every array the call allocates until the result object takes them over.
  ResultArrays a;
  try {
    COstrilo eval;
    MessageList messages;
    DebugList debugLines;
    // Failures inside the work become messages, and the call still returns a normal result; arrays
    // converted before the failure stay in a and come back alongside the message.
    Guarded(messages, [&] {
      Curve curve = CurveFromArray(y, n);
      Curve second = CurveFromArray(y2, ny2);
      SubstanceList substances = SubstancesFromArray(subs, nsubs);
      EvalSlots slots;
      DoEvalIn(method, eval, curve, ustart, uend, substances, preSmooth, yAxisFlag, debug, second,
               slots, messages, debugLines);
      // Absent slots leave their array null with count 0.
      if (slots.peaks.IsPresent()) ResultsToArray(slots.peaks, a.results, a.nResults);
      if (slots.outputs.IsPresent()) OutputsToArray(slots.outputs, a.outputs, a.nOutputs);
      CopyList(slots.smoothed, a.smoothed, a.nSmoothed);
      CopyList(slots.spikes, a.spikes, a.nSpikes);
    });
    // Exceptions that reach the outer catch come from adding the failure message, from converting
    // the message and debug lists, or from allocating the result object.
    FinishLists(messages, debugLines, a);
    return NewEvalResult(a);
  } catch (...) {
    // Frees this attempt's arrays before the failure result allocates its own.
    a.Release();
    return FailureResult<DoEvalResult>(std::current_exception(), NewEvalResult);
  }
}

DoSmoothResult* DoSmooth(int method, const double* y, int n, double ustep, const double* y2,
                         int ny2, int preSmooth, int debug) noexcept {
  ResultArrays a;
  try {
    COstrilo eval;
    MessageList messages;
    DebugList debugLines;
    Guarded(messages, [&] {
      Curve curve = CurveFromArray(y, n);
      Curve second = CurveFromArray(y2, ny2);
      SmoothSlots slots;
      DoSmoothIn(method, eval, curve, ustep, second, preSmooth, debug, slots, messages, debugLines);
      // Only the smoothed curve and the spikes are collected; the other arrays stay null because
      // DoSmoothResult has no place for them.
      CopyList(slots.smoothed, a.smoothed, a.nSmoothed);
      CopyList(slots.spikes, a.spikes, a.nSpikes);
    });
    FinishLists(messages, debugLines, a);
    return NewSmoothResult(a);
  } catch (...) {
    a.Release();
    return FailureResult<DoSmoothResult>(std::current_exception(), NewSmoothResult);
  }
}

// Hands the object's arrays back to a ResultArrays so that the same Release frees them, then
// deletes the object and clears the caller's pointer.
void FreeDoEvalResult(DoEvalResult** result) noexcept {
  if (result == nullptr || *result == nullptr) return;
  DoEvalResult* r = *result;
  ResultArrays a;
  a.results = r->GetResults();
  a.nResults = r->GetResultsNumber();
  a.outputs = r->GetOutputs();
  a.nOutputs = r->GetOutputsNumber();
  a.smoothed = r->GetSmoothedData();
  a.spikes = r->GetSpikes();
  a.messages = r->GetMessages();
  a.nMessages = r->GetMessagesNumber();
  a.debug = r->GetDebug();
  a.nDebug = r->GetDebugNumber();
  a.Release();
  delete r;
  *result = nullptr;
}

void FreeDoSmoothResult(DoSmoothResult** result) noexcept {
  if (result == nullptr || *result == nullptr) return;
  DoSmoothResult* r = *result;
  ResultArrays a;
  // As in FreeDoEvalResult, the counts of the smoothed data and spikes are not needed to release
  // them.
  a.smoothed = r->GetDespikedSmoothedData();
  a.spikes = r->GetSpikes();
  a.messages = r->GetMessages();
  a.nMessages = r->GetMessagesNumber();
  a.debug = r->GetDebug();
  a.nDebug = r->GetDebugNumber();
  a.Release();
  delete r;
  *result = nullptr;
}

// Takes the arrays as given, without copying; they stay with the object until FreeDoEvalResult
// releases them.
DoEvalResult::DoEvalResult(TResult* results, int nResults, TOutput* outputs, int nOutputs,
                           double* smoothed, int nSmoothed, int* spikes, int nSpikes,
                           MessageText* messages, int nMessages, wchar_t** debug, int nDebug,
                           int aborted)
    : results(results),
      nResults(nResults),
      outputs(outputs),
      nOutputs(nOutputs),
      smoothed(smoothed),
      nSmoothed(nSmoothed),
      spikes(spikes),
      nSpikes(nSpikes),
      messages(messages),
      nMessages(nMessages),
      debug(debug),
      nDebug(nDebug),
      aborted(aborted) {}

// Copies the pointers, not the arrays, so both objects then name the same arrays and only one of
// them may be freed.
DoEvalResult& DoEvalResult::operator=(const DoEvalResult& other) = default;
// Getters return the owned pointers themselves; the arrays are freed only through
// FreeDoEvalResult.
TResult* DoEvalResult::GetResults() { return results; }
int DoEvalResult::GetResultsNumber() { return nResults; }
TOutput* DoEvalResult::GetOutputs() { return outputs; }
int DoEvalResult::GetOutputsNumber() { return nOutputs; }
double* DoEvalResult::GetSmoothedData() { return smoothed; }
int DoEvalResult::GetSmoothedDataNumber() { return nSmoothed; }
int* DoEvalResult::GetSpikes() { return spikes; }
int DoEvalResult::GetSpikesNumber() { return nSpikes; }
MessageText* DoEvalResult::GetMessages() { return messages; }
int DoEvalResult::GetMessagesNumber() { return nMessages; }
wchar_t** DoEvalResult::GetDebug() { return debug; }
int DoEvalResult::GetDebugNumber() { return nDebug; }
int DoEvalResult::HasAborted() { return aborted; }

// n counts the despiked and smoothed values; as in DoEvalResult, the arrays are taken over without
// copying.
DoSmoothResult::DoSmoothResult(double* despikedSmoothed, int n, int* spikes, int nSpikes,
                               MessageText* messages, int nMessages, wchar_t** debug, int nDebug,
                               int aborted)
    : despikedSmoothed(despikedSmoothed),
      n(n),
      spikes(spikes),
      nSpikes(nSpikes),
      messages(messages),
      nMessages(nMessages),
      debug(debug),
      nDebug(nDebug),
      aborted(aborted) {}

DoSmoothResult& DoSmoothResult::operator=(const DoSmoothResult& other) = default;
double* DoSmoothResult::GetDespikedSmoothedData() { return despikedSmoothed; }
int DoSmoothResult::GetDespikedSmoothedDataNumber() { return n; }
int* DoSmoothResult::GetSpikes() { return spikes; }
int DoSmoothResult::GetSpikesNumber() { return nSpikes; }
MessageText* DoSmoothResult::GetMessages() { return messages; }
int DoSmoothResult::GetMessagesNumber() { return nMessages; }
wchar_t** DoSmoothResult::GetDebug() { return debug; }
int DoSmoothResult::GetDebugNumber() { return nDebug; }
// A failure result built by FailureArrays always reports 1 here.
int DoSmoothResult::HasAborted() { return aborted; }
