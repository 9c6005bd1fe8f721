// The arguments and results of the natives: Java strings read exactly as
// UTF-8, the password into memory that is wiped, texts back as Java strings.
#pragma once

#include <jni.h>

#include <optional>
#include <string>
#include <string_view>

#include "oskelt/secret_text.hpp"

namespace oskelt::jni {

// The UTF-8 text of a string argument; nothing for null or a lone surrogate.
std::optional<std::string> TextArg(JNIEnv* env, jstring text);

// The same for a key path or value name, which cannot hold U+0000.
std::optional<std::string> NameArg(JNIEnv* env, jstring text);

// The password's UTF-8 form, read without any copy that stays unwiped;
// nothing for null or a lone surrogate.
std::optional<SecretText> PasswordArg(JNIEnv* env, jstring text);

// A new Java string of a UTF-8 text (ill-formed bytes as U+FFFD); throws
// JavaExceptionPending when the JVM cannot make it.
jstring NewUtf8String(JNIEnv* env, std::string_view text);

}  // namespace oskelt::jni
