/*
 * Implements FieldOfObject, the non-throwing field look-up behind BoundField::Bind.
 */
#include "platform/jni/jni_fields.hpp"

#include "platform/jni/jni_refs.hpp"

namespace platform::jni {

jfieldID FieldOfObject(JNIEnv* env, jobject object, const char* name,
                       const char* signature) noexcept {
  if (object == nullptr) return nullptr;
  // The LocalRef deletes the class reference on every return path.
  LocalRef<jclass> type(env, env->GetObjectClass(object));
  if (!type) {
    env->ExceptionClear();
    return nullptr;
  }
  jfieldID id = env->GetFieldID(type.get(), name, signature);
  if (id == nullptr) env->ExceptionClear();
  return id;
}

}  // namespace platform::jni
