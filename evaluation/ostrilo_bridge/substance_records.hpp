// The host's Substance objects as the TSubstance records of one evaluation.
#pragma once

#include <jni.h>

#include <deque>
#include <string>
#include <vector>

#include "ostrilo/interface/ostrilo.hpp"

namespace ostrilo_bridge {

// One record per element of the Java array, in array order; every record
// starts with the defaults (numbers 0, pointers null, baseLineType 1) and is
// filled from its object.  The records own their names and fused-ion lists
// and release them when the object goes out of scope.
//
// Null from the host counts as empty or default: a null array gives no
// records (and a null pointer), a null element a default record with an
// empty name, a null name
// or fused-ion name an empty text, a null fused-ion array or an empty one a
// null list with count 0, a null manual base the eight default fields.
class SubstanceRecords {
 public:
  SubstanceRecords(JNIEnv* env, jobjectArray substances);
  SubstanceRecords(const SubstanceRecords&) = delete;
  SubstanceRecords& operator=(const SubstanceRecords&) = delete;

  TSubstance* data() { return records_.empty() ? nullptr : records_.data(); }
  int size() const { return static_cast<int>(records_.size()); }

 private:
  wchar_t* Keep(std::wstring text);

  std::vector<TSubstance> records_;
  std::deque<std::wstring> texts_;  // names and fused-ion names
  std::deque<std::vector<wchar_t*>> fusedIonLists_;
};

}  // namespace ostrilo_bridge
