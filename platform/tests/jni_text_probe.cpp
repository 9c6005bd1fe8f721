// JNI test library: hands a Java string through the wide and UTF-8
// conversions and back, and reports what the native side saw.
#include <jni.h>

#include "platform/export.hpp"
#include "platform/jni/jni_text.hpp"
#include "platform/text.hpp"

// Java -> wide -> Java.
API_EXTERN_C jstring Java_platformcheck_TextProbe_roundTrip(JNIEnv* env, jclass, jstring text) {
  return platform::NewJavaString(env, platform::JavaStringToWide(env, text));
}

// Java -> UTF-8 -> wide -> Java.
API_EXTERN_C jstring Java_platformcheck_TextProbe_throughUtf8(JNIEnv* env, jclass, jstring text) {
  return platform::NewJavaString(env, platform::Utf8ToWide(platform::JavaStringToUtf8(env, text)));
}

// The number of wide characters (code points) the native side received.
API_EXTERN_C jint Java_platformcheck_TextProbe_wideLength(JNIEnv* env, jclass, jstring text) {
  return static_cast<jint>(platform::JavaStringToWide(env, text).size());
}
