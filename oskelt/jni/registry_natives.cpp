// The registry natives of korv.common.systemutil.WinUtil.
#include <jni.h>

#include <optional>
#include <string>
#include <vector>

#include "oskelt/jni/java_args.hpp"
#include "oskelt/registry_access.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_arrays.hpp"
#include "platform/jni/jni_calls.hpp"

using oskelt::RegistryAccess;
using oskelt::jni::NameArg;
using oskelt::jni::NewUtf8String;
using oskelt::jni::TextArg;
using platform::jni::Guarded;

namespace {

// Key path and value name of a call; nothing when either cannot be used.
struct KeyAndName {
  // Already passed through NameArg, so neither field holds U+0000.
  std::string key;
  std::string name;
};

// Both strings are converted before either is checked. If either NameArg call yields nothing, so
// does this.
std::optional<KeyAndName> KeyAndNameArgs(JNIEnv* env, jstring key, jstring name) {
  std::optional<std::string> k = NameArg(env, key);
  std::optional<std::string> n = NameArg(env, name);
  if (!k || !n) return std::nullopt;
  return KeyAndName{std::move(*k), std::move(*n)};
}

// Shared by readRegStr and getRegStr. Every early failure returns the caller's own fallback
// jstring object. `create` chooses between making the key and only opening it.
jstring ReadString(JNIEnv* env, jint root, jstring key, jstring name, jstring fallback,
                   bool create) {
  std::optional<KeyAndName> args = KeyAndNameArgs(env, key, name);
  std::optional<std::string> fallbackText = TextArg(env, fallback);
  // The fallback must convert too, because its UTF-8 form is the default handed to
  // RegistryAccess::ReadString.
  if (!args || !fallbackText) return fallback;
  RegistryAccess access;
  bool opened = create ? access.Create(root, args->key) : access.OpenForReading(root, args->key);
  if (!opened) return fallback;
  // Once the key is open, Java always gets a new string, holding whatever ReadString returns for
  // the name and fallback.
  return NewUtf8String(env, access.ReadString(args->name, *fallbackText));
}

}  // namespace

extern "C" {

API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_readRegStr(JNIEnv* env, jclass,
                                                                          jint root, jstring key,
                                                                          jstring name,
                                                                          jstring fallback) {
  // readRegStr passes create = false, so a missing key is never made here; the caller's fallback
  // is the value given to Guarded.
  return Guarded<jstring>(fallback,
                          [&] { return ReadString(env, root, key, name, fallback, false); });
}

API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getRegStr(
    JNIEnv* env, jclass, jint root, jstring key, jstring name, jstring fallback, jboolean create) {
  // Any non-zero jboolean counts as true for `create`.
  return Guarded<jstring>(
      fallback, [&] { return ReadString(env, root, key, name, fallback, create != JNI_FALSE); });
}

API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_writeRegStr(JNIEnv* env, jclass,
                                                                            jint root, jstring key,
                                                                            jstring name,
                                                                            jstring value) {
  // Writing uses Create, so a missing key is made; && skips WriteString when Create fails.
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    std::optional<KeyAndName> args = KeyAndNameArgs(env, key, name);
    std::optional<std::string> text = TextArg(env, value);
    if (!args || !text) return JNI_FALSE;
    RegistryAccess access;
    return access.Create(root, args->key) && access.WriteString(args->name, *text) ? JNI_TRUE
                                                                                   : JNI_FALSE;
  });
}

API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_getRegInt(JNIEnv* env, jclass,
                                                                      jint root, jstring key,
                                                                      jstring name, jint fallback,
                                                                      jboolean create) {
  return Guarded<jint>(fallback, [&]() -> jint {
    std::optional<KeyAndName> args = KeyAndNameArgs(env, key, name);
    // The integer fallback needs no conversion, so only the key and the name can refuse here.
    if (!args) return fallback;
    RegistryAccess access;
    bool opened = create != JNI_FALSE ? access.Create(root, args->key)
                                      : access.OpenForReading(root, args->key);
    // When the key cannot be opened or made, the Java fallback comes back unchanged.
    return opened ? access.ReadInt(args->name, fallback) : fallback;
  });
}

API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_writeRegInt(JNIEnv* env, jclass,
                                                                            jint root, jstring key,
                                                                            jstring name,
                                                                            jint value) {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    std::optional<KeyAndName> args = KeyAndNameArgs(env, key, name);
    if (!args) return JNI_FALSE;
    RegistryAccess access;
    return access.Create(root, args->key) && access.WriteInt(args->name, value) ? JNI_TRUE
                                                                                : JNI_FALSE;
  });
}

API_EXPORT jbyteArray JNICALL Java_korv_common_systemutil_WinUtil_getRegBin(JNIEnv* env, jclass,
                                                                            jint root, jstring key,
                                                                            jstring name) {
  return Guarded<jbyteArray>(nullptr, [&]() -> jbyteArray {
    // Stays empty when the arguments are unusable, the key cannot be made, or ReadBinary yields
    // nothing. In each of these cases Java gets an empty array rather than null.
    std::vector<jbyte> bytes;
    if (std::optional<KeyAndName> args = KeyAndNameArgs(env, key, name)) {
      RegistryAccess access;
      // This read path opens the key with Create, so the key is made when missing.
      if (access.Create(root, args->key)) {
        if (auto value = access.ReadBinary(args->name)) bytes.assign(value->begin(), value->end());
      }
    }
    // The array is built from the copied bytes, possibly none.
    return platform::jni::NewArray<jbyte>(env, bytes);
  });
}

API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_writeRegBin(JNIEnv* env, jclass,
                                                                            jint root, jstring key,
                                                                            jstring name,
                                                                            jbyteArray value) {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    std::optional<KeyAndName> args = KeyAndNameArgs(env, key, name);
    // A null array is refused before CopyArray touches it.
    if (!args || value == nullptr) return JNI_FALSE;
    std::vector<jbyte> copy = platform::jni::CopyArray<jbyte>(env, value);
    // Each signed Java byte is converted to unsigned, e.g. -1 becomes 255.
    std::vector<std::uint8_t> bytes(copy.begin(), copy.end());
    RegistryAccess access;
    return access.Create(root, args->key) && access.WriteBinary(args->name, bytes) ? JNI_TRUE
                                                                                   : JNI_FALSE;
  });
}

}  // extern "C"
