// Primitive fields of Java objects: typed reads and writes, the optional
// look-up on an object's own class, and BoundField, one field of one object
// read before a native operation and stored back after it.
#pragma once

#include <jni.h>

#include <type_traits>

namespace platform::jni {

// The JNI type signature of a primitive field type.
template <class T>
constexpr const char* FieldSignature() {
  if constexpr (std::is_same_v<T, jboolean>)
    return "Z";
  else if constexpr (std::is_same_v<T, jint>)
    return "I";
  else if constexpr (std::is_same_v<T, jlong>)
    return "J";
  else if constexpr (std::is_same_v<T, jfloat>)
    return "F";
  else if constexpr (std::is_same_v<T, jdouble>)
    return "D";
  else
    static_assert(!sizeof(T), "no field signature for this type");
}

// The value of the field `id` of `object` (which must not be null).
template <class T>
T GetField(JNIEnv* env, jobject object, jfieldID id) {
  if constexpr (std::is_same_v<T, jboolean>)
    return env->GetBooleanField(object, id);
  else if constexpr (std::is_same_v<T, jint>)
    return env->GetIntField(object, id);
  else if constexpr (std::is_same_v<T, jlong>)
    return env->GetLongField(object, id);
  else if constexpr (std::is_same_v<T, jfloat>)
    return env->GetFloatField(object, id);
  else
    return env->GetDoubleField(object, id);
}

template <class T>
void SetField(JNIEnv* env, jobject object, jfieldID id, T value) {
  if constexpr (std::is_same_v<T, jboolean>)
    env->SetBooleanField(object, id, value);
  else if constexpr (std::is_same_v<T, jint>)
    env->SetIntField(object, id, value);
  else if constexpr (std::is_same_v<T, jlong>)
    env->SetLongField(object, id, value);
  else if constexpr (std::is_same_v<T, jfloat>)
    env->SetFloatField(object, id, value);
  else
    env->SetDoubleField(object, id, value);
}

// The field `name` of signature `signature` on the class of `object`, for
// callers that treat a missing field as a plain failure: null for a null
// object or a class without that field, and no exception left pending (the
// NoSuchFieldError of the look-up is cleared).  Never throws.
jfieldID FieldOfObject(JNIEnv* env, jobject object, const char* name,
                       const char* signature) noexcept;

// One primitive field of one object: Bind looks it up on the object's class
// and reads it into `value`; Store writes `value` back.
template <class T>
struct BoundField {
  // False (nothing pending, nothing read) for a null object or a missing field.
  bool Bind(JNIEnv* e, jobject o, const char* name) {
    env = e;
    object = o;
    id = FieldOfObject(env, object, name, FieldSignature<T>());
    if (id == nullptr) return false;
    value = GetField<T>(env, object, id);
    return true;
  }
  // Only after a Bind that answered true.
  void Store() const { SetField<T>(env, object, id, value); }

  JNIEnv* env = nullptr;
  jobject object = nullptr;
  jfieldID id = nullptr;
  T value{};
};

}  // namespace platform::jni
