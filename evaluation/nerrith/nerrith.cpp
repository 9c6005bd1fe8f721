// JNI methods of korv.common.evaluation.Nerrith: thin forwarders to the
// process's calibration evaluation and the self test.  Neither the JNI
// environment nor the class is used; nothing here throws.
#include <jni.h>

#include "evaluation/nerrith/nerrith_session.hpp"
#include "evaluation/nerrith/self_test.hpp"
#include "platform/export.hpp"

namespace session = nerrith::session;

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_initNr(JNIEnv*, jclass, jint mode) {
  session::Begin(mode);
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_setData(JNIEnv*, jclass,
                                                                      jdouble potential,
                                                                      jdouble concentration,
                                                                      jdouble volume) {
  session::AddPoint(potential, concentration, volume);
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_setStartSlope(JNIEnv*, jclass,
                                                                            jdouble slope) {
  session::SetStartSlope(slope);
}

API_EXTERN_C jint JNICALL Java_korv_common_evaluation_Nerrith_evaluate(JNIEnv*, jclass) {
  return session::Evaluate();
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getSlope(JNIEnv*, jclass) {
  return session::Slope();
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getE0(JNIEnv*, jclass) {
  return session::E0();
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getCblank(JNIEnv*, jclass) {
  return session::Cblank();
}

API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Nerrith_getFqs(JNIEnv*, jclass) {
  return session::Quality();
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_release(JNIEnv*, jclass) {
  session::End();
}

API_EXTERN_C void JNICALL Java_korv_common_evaluation_Nerrith_nerTest(JNIEnv*, jclass) {
  nerrith::RunSelfTest();
}
