/*
 * Converts between Java strings and native text through UTF-16: writing turns wide text into
 * UTF-16 for NewString, and reading copies the string's UTF-16 units with GetStringRegion into a
 * local buffer before converting. The platform functions leave any Java exception pending; the
 * platform::jni forms check afterwards and throw JavaExceptionPending.
 */
#include "platform/jni/jni_text.hpp"

#include <algorithm>

#include "platform/jni/jni_calls.hpp"
#include "platform/text.hpp"

namespace platform {

jstring NewJavaString(JNIEnv* env, std::wstring_view text) {
  std::u16string utf16 = WideToUtf16(text);
  return env->NewString(reinterpret_cast<const jchar*>(utf16.data()),
                        static_cast<jsize>(utf16.size()));
}

namespace {

// The UTF-16 units of a (non-null) Java string.
std::u16string Utf16Of(JNIEnv* env, jstring text) {
  jsize length = env->GetStringLength(text);
  std::u16string utf16(static_cast<std::size_t>(length), u'\0');
  // A zero-length string skips the region call; the buffer is sized by GetStringLength, so the
  // copy fills it exactly.
  if (length > 0) env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(utf16.data()));
  return utf16;
}

}  // namespace

std::wstring JavaStringToWide(JNIEnv* env, jstring text) {
  if (text == nullptr) return {};
  return Utf16ToWide(Utf16Of(env, text));
}

std::string JavaStringToUtf8(JNIEnv* env, jstring text) {
  return WideToUtf8(JavaStringToWide(env, text));
}

std::wstring BoundedBytesToWide(std::span<const char> bytes) {
  // The bytes 'A', 'B', 0, 'C' give the text "AB"; four non-zero bytes give all four.
  auto end = std::find(bytes.begin(), bytes.end(), '\0');
  return Utf8ToWide(std::string_view(bytes.data(), static_cast<std::size_t>(end - bytes.begin())));
}

}  // namespace platform

namespace platform::jni {

jstring NewString(JNIEnv* env, std::wstring_view text) {
  jstring string = NewJavaString(env, text);
  ThrowIfPending(env);
  return string;
}

jstring NewString(JNIEnv* env, const wchar_t* text) {
  return NewString(env, text ? std::wstring_view(text) : std::wstring_view());
}

jstring NewStringFromBytes(JNIEnv* env, std::span<const char> bytes) {
  return NewString(env, BoundedBytesToWide(bytes));
}

std::optional<std::string> Utf8OfString(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::nullopt;
  std::u16string utf16 = Utf16Of(env, text);
  // Checked before the buffer is used, so a failed copy throws instead of yielding text.
  ThrowIfPending(env);
  if (HasLoneSurrogate(utf16)) return std::nullopt;
  return WideToUtf8(Utf16ToWide(utf16));
}

}  // namespace platform::jni
