// Java strings to and from the system's wide and UTF-8 texts.  Java strings
// are read and written as UTF-16 (GetStringChars / NewString), never as
// modified UTF-8, so characters outside the BMP cross as surrogate pairs.
#pragma once

#include <jni.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// A new Java string, or null with an exception pending when the JVM fails.
jstring NewJavaString(JNIEnv* env, std::wstring_view text);

// The text of a Java string; a null string gives an empty text.
std::wstring JavaStringToWide(JNIEnv* env, jstring text);
std::string JavaStringToUtf8(JNIEnv* env, jstring text);

// The text that a device or a fixed-size record holds in `bytes`: the bytes
// up to the first zero, or all of them when there is none (the text is never
// read beyond the buffer), as UTF-8; ill-formed bytes become U+FFFD.
std::wstring BoundedBytesToWide(std::span<const char> bytes);

}  // namespace platform

namespace platform::jni {

// The checked forms (see jni_calls.hpp): they throw JavaExceptionPending
// when the JVM cannot make the string.

// A new Java string of a wide text; a null text gives an empty string.
jstring NewString(JNIEnv* env, const wchar_t* text);
jstring NewString(JNIEnv* env, std::wstring_view text);

// A new Java string of the text in a bounded byte buffer (BoundedBytesToWide).
jstring NewStringFromBytes(JNIEnv* env, std::span<const char> bytes);

// The exact UTF-8 text of a Java string, or nothing for a null string or
// one with a lone surrogate (which has no UTF-8 form).
std::optional<std::string> Utf8OfString(JNIEnv* env, jstring text);

}  // namespace platform::jni
