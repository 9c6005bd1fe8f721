// The C interface of the evaluation engine Ostrilo.
//
// DoEval evaluates one voltammogram, DoSmooth only despikes and smooths a
// curve.  Both run on the caller's thread, never throw, copy what they need
// of the inputs and return a newly allocated result object that the caller
// reads through its getters and gives back with FreeDoEvalResult or
// FreeDoSmoothResult (which set the caller's pointer to null; a null pointer
// is ignored).  Failures arrive as messages (MessageText) and the aborted
// flag.  In the worst case (memory exhausted) the result holds one message
// or the call returns null.
//
// GetDllVersionInfo reports the version of Ostrilo.  OstriloBase exports a
// function of the same name (its own version); the exports of both carry
// symbol versions (OSTRILO_1 here), so a caller is bound to the library it
// resolved the name from at link time.  A caller that links both gets this
// one by listing Ostrilo first, or order-independently through
// ostrilo::OstriloDllVersionInfo below.
#pragma once

#include <dlfcn.h>

#include "ostrilo/core/records.hpp"
#include "platform/export.hpp"

class API_EXPORT DoEvalResult {
 public:
  DoEvalResult(TResult* results, int nResults, TOutput* outputs, int nOutputs, double* smoothed,
               int nSmoothed, int* spikes, int nSpikes, MessageText* messages, int nMessages,
               wchar_t** debug, int nDebug, int aborted);
  DoEvalResult& operator=(const DoEvalResult& other);

  TResult* GetResults();
  int GetResultsNumber();
  TOutput* GetOutputs();
  int GetOutputsNumber();
  double* GetSmoothedData();
  int GetSmoothedDataNumber();
  int* GetSpikes();  // one-based point numbers
  int GetSpikesNumber();
  MessageText* GetMessages();
  int GetMessagesNumber();
  wchar_t** GetDebug();
  int GetDebugNumber();
  int HasAborted();

 private:
  TResult* results;
  int nResults;
  TOutput* outputs;
  int nOutputs;
  double* smoothed;
  int nSmoothed;
  int* spikes;
  int nSpikes;
  MessageText* messages;
  int nMessages;
  wchar_t** debug;
  int nDebug;
  int aborted;
};

class API_EXPORT DoSmoothResult {
 public:
  DoSmoothResult(double* despikedSmoothed, int n, int* spikes, int nSpikes, MessageText* messages,
                 int nMessages, wchar_t** debug, int nDebug, int aborted);
  DoSmoothResult& operator=(const DoSmoothResult& other);

  double* GetDespikedSmoothedData();
  int GetDespikedSmoothedDataNumber();
  int* GetSpikes();
  int GetSpikesNumber();
  MessageText* GetMessages();
  int GetMessagesNumber();
  wchar_t** GetDebug();
  int GetDebugNumber();
  int HasAborted();

 private:
  double* despikedSmoothed;
  int n;
  int* spikes;
  int nSpikes;
  MessageText* messages;
  int nMessages;
  wchar_t** debug;
  int nDebug;
  int aborted;
};

// method 1 .. 7 (DoVA, DoCVS, DoCPVS, DoCP, DoAC2, DoDC, DoPSA); y holds n
// values at equidistant potentials from ustart to uend; y2/ny2 a second
// curve (method 3 only; may be null with 0); bit 0 of yAxisFlag: the current
// axis is reversed; debug > 0 turns the debug lines on.  A null y or y2, or
// a negative count, counts as an empty curve; a null subs as no substances.
API_EXTERN_C DoEvalResult* DoEval(int method, const double* y, int n, double ustart, double uend,
                                  TSubstance* subs, int nsubs, const double* y2, int ny2,
                                  int preSmooth, int yAxisFlag, int debug) noexcept;
API_EXTERN_C DoSmoothResult* DoSmooth(int method, const double* y, int n, double ustep,
                                      const double* y2, int ny2, int preSmooth, int debug) noexcept;
API_EXTERN_C void FreeDoEvalResult(DoEvalResult** result) noexcept;
API_EXTERN_C void FreeDoSmoothResult(DoSmoothResult** result) noexcept;
API_EXTERN_C void GetDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept;

namespace ostrilo {

inline constexpr const char* kSymbolVersion = "OSTRILO_1";

// GetDllVersionInfo of Ostrilo, found by its symbol version (independent of
// the link order).  Writes nothing when Ostrilo is not loaded.
inline void OstriloDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept {
  using Function = void (*)(int*, int*, int*, int*);
  auto function =
      reinterpret_cast<Function>(dlvsym(RTLD_DEFAULT, "GetDllVersionInfo", kSymbolVersion));
  if (function != nullptr) function(major, minor, build, bug);
}

}  // namespace ostrilo
