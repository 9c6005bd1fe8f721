// Java strings to and from the system's wide and UTF-8 texts.  Java strings
// are read and written as UTF-16 (GetStringChars / NewString), never as
// modified UTF-8, so characters outside the BMP cross as surrogate pairs.
#pragma once

#include <jni.h>

#include <string>
#include <string_view>

namespace platform {

// A new Java string, or null with an exception pending when the JVM fails.
jstring NewJavaString(JNIEnv* env, std::wstring_view text);

// The text of a Java string; a null string gives an empty text.
std::wstring JavaStringToWide(JNIEnv* env, jstring text);
std::string JavaStringToUtf8(JNIEnv* env, jstring text);

}  // namespace platform
