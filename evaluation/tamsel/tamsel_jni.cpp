// The two native methods of korv.common.evaluation.Tamsel.  They forward to
// the recognition core; no C++ exception leaves them.
#include <jni.h>

#include "evaluation/tamsel/recognition.hpp"
#include "evaluation/tamsel/user_buffers.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_calls.hpp"

// double getBufferVal(int set, double potential, double temperature)
API_EXTERN_C jdouble JNICALL Java_korv_common_evaluation_Tamsel_getBufferVal(JNIEnv*, jobject,
                                                                             jint set,
                                                                             jdouble potential,
                                                                             jdouble temperature) {
  return platform::jni::Guarded(jdouble{tamsel::kNoBuffer}, [&] {
    return tamsel::RecogniseBuffer(set, potential, temperature, tamsel::SharedUserBuffers());
  });
}

// void setOwnBuffer(int buffer, int temperatureIndex, double pH)
API_EXTERN_C void JNICALL Java_korv_common_evaluation_Tamsel_setOwnBuffer(JNIEnv*, jobject,
                                                                          jint buffer,
                                                                          jint temperatureIndex,
                                                                          jdouble pH) {
  platform::jni::Guarded([&] { tamsel::SharedUserBuffers().Set(buffer, temperatureIndex, pH); });
}
