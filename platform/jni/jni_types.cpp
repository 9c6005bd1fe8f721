/*
 * Builds JavaType and KeptJavaType: the class is found or referenced first, then LookUpMethods
 * fills the id array in spec order, so operator[](i) answers the id of the i-th MethodSpec.
 */
#include "platform/jni/jni_types.hpp"

#include "platform/jni/jni_calls.hpp"

namespace platform::jni {

void LookUpMethods(JNIEnv* env, jclass type, std::span<const MethodSpec> specs,
                   std::span<jmethodID> ids) {
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const MethodSpec& spec = specs[i];
    ids[i] = spec.isStatic ? StaticMethod(env, type, spec.name, spec.signature)
                           : Method(env, type, spec.name, spec.signature);
  }
}

JavaType::JavaType(JNIEnv* env, const char* className, std::span<const MethodSpec> methods)
    : env_(env), type_(FindClass(env, className)) {
  LookUpMethods(env, type_, methods, methods_);
}

jobject JavaType::New() const { return NewObject(env_, type_); }

KeptJavaType::KeptJavaType(JNIEnv* env, jclass type, std::span<const MethodSpec> methods)
    : type_(MakeGlobal(env, type)) {
  LookUpMethods(env, type, methods, methods_);
}

KeptJavaType::KeptJavaType(JNIEnv* env, const char* className, std::span<const MethodSpec> methods)
    : KeptJavaType(env, LocalRef<jclass>(env, FindClass(env, className)).get(), methods) {}

jobject KeptJavaType::New(JNIEnv* env) const { return NewObject(env, type_.get()); }

}  // namespace platform::jni
