#include "oskelt/jni/java_args.hpp"

#include <string.h>

#include <vector>

#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_text.hpp"
#include "platform/text.hpp"

namespace oskelt::jni {

std::optional<std::string> TextArg(JNIEnv* env, jstring text) {
  return platform::jni::Utf8OfString(env, text);
}

std::optional<std::string> NameArg(JNIEnv* env, jstring text) {
  std::optional<std::string> name = TextArg(env, text);
  if (name && name->find('\0') != std::string::npos) return std::nullopt;
  return name;
}

std::optional<SecretText> PasswordArg(JNIEnv* env, jstring text) {
  if (text == nullptr) return std::nullopt;
  jsize length = env->GetStringLength(text);
  std::vector<char16_t> utf16(static_cast<std::size_t>(length));
  // The UTF-16 copy is wiped on every way out, a failed allocation included.
  struct Wipe {
    std::vector<char16_t>& text;
    ~Wipe() { explicit_bzero(text.data(), text.size() * sizeof(char16_t)); }
  } wipe{utf16};
  if (length > 0) env->GetStringRegion(text, 0, length, reinterpret_cast<jchar*>(utf16.data()));
  platform::jni::ThrowIfPending(env);
  // A lone surrogate has no UTF-8 form; in its place U+FFFD would make
  // different passwords one.
  if (platform::HasLoneSurrogate({utf16.data(), utf16.size()})) return std::nullopt;
  return SecretText::FromUtf16(utf16.data(), utf16.size());
}

jstring NewUtf8String(JNIEnv* env, std::string_view text) {
  return platform::jni::NewString(env, platform::Utf8ToWide(text));
}

}  // namespace oskelt::jni
