// Start and end of the bridge's instances in one process.
//
// A process counts once in the shared usage count, from the library's load
// until its last instance ends (or the process dies).  The first instance
// of a process resets the list when this process is its only live user and
// starts both communications; a later instance of the same process only
// re-points the callbacks to its package (the running communications stay),
// announces the spectrometers and takes a number.  An instance that ends
// while others of its process run gives up its spectrometers only; the
// last one first ends the window threads' list updates, then marks what is
// still activated here as not activated, gives up the process's share
// (resetting the list when it was the last live user, under the list
// mutex) and ends both communications.
//
// All operations run under the caller's entry mutex.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "prismol/list/callbacks.hpp"
#include "prismol/list/spectrometer_list.hpp"
#include "prismol/measure/calibration.hpp"

namespace prismol {

class Lifecycle {
 public:
  // `calibrationDirectory`: where the calibration library lies (beside the
  // bridge library; empty: the loader's search).
  Lifecycle(SpectrometerList& list, JavaCallbacks& callbacks, std::string calibrationDirectory);

  // A new instance number, 0 on failure.
  std::int32_t Init(JNIEnv_* env);
  // Ends `instance` (an instance of this process that still runs); false
  // for any other number, without the list mutex, or when a communication
  // did not end cleanly.
  bool Exit(JNIEnv_* env, std::int32_t instance);

  bool Running(std::int32_t instance) const { return running_.count(instance) != 0; }

 private:
  void ResetRecords();
  void ReleaseSpectrometersOf(std::int32_t instance);
  void MarkActivatedHereNotActivated();

  SpectrometerList& list_;
  JavaCallbacks& callbacks_;
  std::string calibrationDirectory_;
  std::set<std::int32_t> running_;
  // The process's share of the usage count was given up (its last
  // instance ended); the interface libraries are unbound then.
  bool shareGivenUp_ = false;
};

}  // namespace prismol
