// JNI methods of korv.common.evaluation.Nerrith: thin forwarders to the
// process's calibration evaluation and the self test.  Neither the JNI
// environment nor the class is used; nothing here throws.
//
// The evaluation is one process-wide object.  Each method holds one
// process-wide lock for its whole call, so that calls of the host's threads
// never overlap: they may still interleave on one calibration (a thread's
// initNr begins the calibration that the next setData of any thread adds
// to), but no call can free or change the evaluation under another.
#include <jni.h>

#include <mutex>

#include "evaluation/nerrith/nerrith_session.hpp"
#include "evaluation/nerrith/self_test.hpp"
#include "platform/export.hpp"

namespace session = nerrith::session;

namespace {

std::mutex callLock;

// Runs one method's work under the lock.
template <class Work>
auto Serialized(Work work) noexcept {
  std::lock_guard<std::mutex> hold(callLock);
  return work();
}

}  // namespace

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_initNr(JNIEnv*, jclass, jint mode) {
  Serialized([&] { session::Begin(mode); });
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_setData(JNIEnv*, jclass,
                                                                      jdouble potential,
                                                                      jdouble concentration,
                                                                      jdouble volume) {
  Serialized([&] { session::AddPoint(potential, concentration, volume); });
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_setStartSlope(JNIEnv*, jclass,
                                                                            jdouble slope) {
  Serialized([&] { session::SetStartSlope(slope); });
}

API_EXTERN_C jint JNICALL Java_korv_common_evaluation_Nerrith_evaluate(JNIEnv*, jclass) {
  return Serialized([] { return session::Evaluate(); });
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getSlope(JNIEnv*, jclass) {
  return Serialized([] { return session::Slope(); });
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getE0(JNIEnv*, jclass) {
  return Serialized([] { return session::E0(); });
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getCblank(JNIEnv*, jclass) {
  return Serialized([] { return session::Cblank(); });
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getFqs(JNIEnv*, jclass) {
  return Serialized([] { return session::Quality(); });
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_release(JNIEnv*, jclass) {
  Serialized([] { session::End(); });
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_nerTest(JNIEnv*, jclass) {
  Serialized([] { nerrith::RunSelfTest(); });
}
