// OstriloBase: the helper library beside the evaluation engine Ostrilo.
//
// Tolerant comparisons, rounding, extreme values, monotony tests, list
// correlation, the process-wide message table (numeric messages of the
// engine become texts), the release of the message and debug arrays it
// builds, and module versions.  Every function is a plain C function and
// never lets an exception out.
//
// Comparison rule (the one place where it is written down): a and b are
// equal at `digits` d > 0 when a == b or |a - b| <= 10^-d * max(|a|, |b|);
// smaller and greater are the strict cases outside equality, so for finite
// values exactly one of smaller, equal, greater holds.  A digit count <= 0
// compares exactly, and so does any comparison with an infinite operand.
// With a NaN operand every comparison answers 0.
//
// Both Ostrilo and OstriloBase export GetDllVersionInfo, each reporting its
// own module.  The two libraries carry ELF symbol versions (OSTRILO_1 and
// OSTRILOBASE_1), so a reference is bound to the library it was linked
// against, whatever the load order.  A caller that links both and wants this
// library's function independently of its link order calls
// ostrilo_base::BaseDllVersionInfo below.
#pragma once

#include <dlfcn.h>

#include <cwchar>

#include "platform/export.hpp"

extern "C" {

// One message as text (8 bytes on the 32-bit target): type 0 warning or
// information, 1 error; the text is zero-terminated and may be null.
struct MessageText {
  int type;
  wchar_t* text;
};

// One numeric message of the engine as OstriloBase reads it: code, type and
// up to 10 parameter texts (null when there are none).
struct TMessageEntry {
  int type;
  int code;
  const wchar_t* const* parameters;
  int nParameters;
};

API_EXTERN_C int IsSmaller(double a, double b, int digits) noexcept;
API_EXTERN_C int IsGreater(double a, double b, int digits) noexcept;
API_EXTERN_C int IsSmallerOrEqual(double a, double b, int digits) noexcept;
API_EXTERN_C int IsGreaterOrEqual(double a, double b, int digits) noexcept;
API_EXTERN_C int AreEqual(double a, double b, int digits) noexcept;

// Nearest integer, exact halves away from zero.  NaN gives 0; values beyond
// the int range give INT_MIN or INT_MAX (the engine checks before it calls).
API_EXTERN_C int Round(double x) noexcept;
// -1, 0 or +1 (0 for 0 and for NaN); digits as for the comparisons.
API_EXTERN_C int Sign(double x, int digits) noexcept;
API_EXTERN_C double Max(double a, double b) noexcept;
API_EXTERN_C double Min(double a, double b) noexcept;
// Largest and smallest of n values; -inf and +inf for n <= 0 or a null list.
API_EXTERN_C double MaxVal(const double* p, int n) noexcept;
API_EXTERN_C double MinVal(const double* p, int n) noexcept;
// Non-zero when no value is followed by a larger one (GreaterEqual) or by a
// smaller one (LessEqual); plain comparisons of neighbours; 0 or 1 values
// count as monotonic.
API_EXTERN_C int GreaterEqual(const double* p, int n) noexcept;
API_EXTERN_C int LessEqual(const double* p, int n) noexcept;
// Correlation without overhang: nList - nKernel + 1 values, value i (from 0)
// is the sum over j of kernel[j] * list[i + j].  A kernel longer than the
// list (or an empty kernel) gives an empty result: null and 0.
API_EXTERN_C void ListCorrelate(const double* kernel, int nKernel, const double* list, int nList,
                                double** result, int* nResult) noexcept;
API_EXTERN_C void FreeCorrelatedData(double** result) noexcept;

// The message list: nList pointers to entries, in the order of adding.
// Builds one MessageText per entry (type copied, text from the message table
// with the parameters filled in).  On an allocation failure: null and 0.
API_EXTERN_C void VectorToArrayMessage(const TMessageEntry* const* list, int nList,
                                       MessageText** out, int* n) noexcept;
// Non-zero when the list holds a message of type 1, or message 20013.
API_EXTERN_C int HasAborted(const TMessageEntry* const* list, int nList) noexcept;
// Copies of nLines debug lines, in order.  On an allocation failure: null, 0.
API_EXTERN_C void VectorToArray(const wchar_t* const* lines, int nLines, wchar_t*** out,
                                int* n) noexcept;
// Release what the two conversions built; the array pointer becomes null.
API_EXTERN_C void FreeMessages(MessageText** messages, int n) noexcept;
API_EXTERN_C void FreeDebugMessages(wchar_t*** lines, int n) noexcept;

// Loads the message table from a UTF-8 text file: one message per line,
// "<code>=<text>", where {1} .. {10} in the text stand for the parameters;
// empty lines and lines starting with '#' are skipped.  Replaces the table
// atomically and answers true; answers false and keeps the current table
// when the file cannot be read or holds a line of another form.  Until a
// table is loaded a built-in English table is used.  A code missing from the
// table renders as its number followed by its parameters.
API_EXTERN_C bool InitMessages(const wchar_t* path) noexcept;

// Writes major, minor, build and bug of the module's version; answers
// non-zero on success, else writes four zeros and answers 0.
API_EXTERN_C int GetModulVersion(const void* module, int version[4]) noexcept;
// The version of OstriloBase itself.
API_EXTERN_C void GetDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept;

}  // extern "C"

namespace ostrilo_base {

inline constexpr const char* kSymbolVersion = "OSTRILOBASE_1";

// GetDllVersionInfo of OstriloBase, found by its symbol version, so that the
// answer does not depend on the order in which a caller links Ostrilo and
// OstriloBase.  Writes nothing when OstriloBase is not loaded.
inline void BaseDllVersionInfo(int* major, int* minor, int* build, int* bug) noexcept {
  using Function = void (*)(int*, int*, int*, int*);
  auto function =
      reinterpret_cast<Function>(dlvsym(RTLD_DEFAULT, "GetDllVersionInfo", kSymbolVersion));
  if (function != nullptr) function(major, minor, build, bug);
}

}  // namespace ostrilo_base
