/*
 * Wraps each JNI call the bridge makes so that a Java exception left pending becomes a thrown
 * JavaExceptionPending right after the call. Class and method lookups, object creation, method
 * calls, string creation and array copies all check through ThrowIfPending. LocalFrame pushes a
 * frame when constructed and pops it when destroyed, so references made inside are released on the
 * exception path too.
 */
#include "evaluation/ostrilo_bridge/java_calls.hpp"

#include "platform/jni_text.hpp"

namespace ostrilo_bridge {

void ThrowIfPending(JNIEnv* env) {
  if (env->ExceptionCheck()) throw JavaExceptionPending{};
}

LocalFrame::LocalFrame(JNIEnv* env, jint capacity) : env_(env) {
  // A failed push throws from the constructor, so the destructor never runs and no frame that was
  // never pushed gets popped.
  if (env->PushLocalFrame(capacity) != 0) throw JavaExceptionPending{};
}

// PopLocalFrame is allowed while an exception is pending.
LocalFrame::~LocalFrame() { env_->PopLocalFrame(nullptr); }

jclass FindClass(JNIEnv* env, const char* name) {
  jclass type = env->FindClass(name);
  ThrowIfPending(env);
  return type;
}

jmethodID Method(JNIEnv* env, jclass type, const char* name, const char* signature) {
  jmethodID method = env->GetMethodID(type, name, signature);
  ThrowIfPending(env);
  return method;
}

jobject NewObject(JNIEnv* env, jclass type) {
  jmethodID constructor = Method(env, type, "<init>", "()V");
  jobject object = env->NewObject(type, constructor);
  ThrowIfPending(env);
  return object;
}

// Methods past methods.size() keep their null default; the template constructor's static_assert
// keeps the count within kMaxMethods.
JavaType::JavaType(JNIEnv* env, const char* className, std::span<const MethodSpec> methods)
    : env_(env), type_(FindClass(env, className)) {
  for (std::size_t i = 0; i < methods.size(); ++i)
    methods_[i] = Method(env, type_, methods[i].name, methods[i].signature);
}

jobject JavaType::New() const { return NewObject(env_, type_); }

jobject CallObject(JNIEnv* env, jobject object, jmethodID method) {
  jobject value = env->CallObjectMethod(object, method);
  ThrowIfPending(env);
  return value;
}

jdouble CallDouble(JNIEnv* env, jobject object, jmethodID method) {
  jdouble value = env->CallDoubleMethod(object, method);
  ThrowIfPending(env);
  return value;
}

jint CallInt(JNIEnv* env, jobject object, jmethodID method) {
  jint value = env->CallIntMethod(object, method);
  ThrowIfPending(env);
  return value;
}

bool CallBoolean(JNIEnv* env, jobject object, jmethodID method) {
  jboolean value = env->CallBooleanMethod(object, method);
  ThrowIfPending(env);
  // Any jboolean other than JNI_FALSE counts as true.
  return value != JNI_FALSE;
}

jstring NewString(JNIEnv* env, const wchar_t* text) {
  // A null text becomes an empty view, giving an empty Java string.
  jstring string = platform::NewJavaString(env, text ? std::wstring_view(text) : std::wstring_view());
  ThrowIfPending(env);
  return string;
}

std::vector<double> CopyDoubles(JNIEnv* env, jdoubleArray values) {
  // A null array returns an empty vector without any JNI call.
  if (values == nullptr) return {};
  jsize length = env->GetArrayLength(values);
  std::vector<double> copy(static_cast<std::size_t>(length));
  // The region copy is skipped for a zero length; the check that follows also covers
  // GetArrayLength.
  if (length > 0) env->GetDoubleArrayRegion(values, 0, length, copy.data());
  ThrowIfPending(env);
  return copy;
}

}  // namespace ostrilo_bridge
