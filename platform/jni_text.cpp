/*
 * Converts between Java strings and wide or UTF-8 text through UTF-16, with no exception checks: a
 * JVM failure leaves the Java exception pending for the caller.
 */
#include "platform/jni_text.hpp"

#include "platform/text.hpp"

namespace platform {

jstring NewJavaString(JNIEnv* env, std::wstring_view text) {
  std::u16string utf16 = WideToUtf16(text);
  return env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                        static_cast<jsize>(utf16.size()));
}

std::wstring JavaStringToWide(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  jsize length = env->GetStringLength(text);
  std::u16string utf16(static_cast<std::size_t>(length), u'\0');
  // An empty string skips the region copy and converts to an empty text.
  if (length > 0) env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(utf16.data()));
  return Utf16ToWide(utf16);
}

std::string JavaStringToUtf8(JNIEnv* env, jstring text) {
  return WideToUtf8(JavaStringToWide(env, text));
}

}  // namespace platform
