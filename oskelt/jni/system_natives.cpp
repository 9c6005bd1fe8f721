// The system natives of korv.common.systemutil.WinUtil: locale settings,
// drives, help, account check, markers, services, memory, clocks, folders.
#include <jni.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "oskelt/account_check.hpp"
#include "oskelt/drives.hpp"
#include "oskelt/help_pages.hpp"
#include "oskelt/jni/java_args.hpp"
#include "oskelt/locale_settings.hpp"
#include "oskelt/memory.hpp"
#include "oskelt/mountinfo.hpp"
#include "oskelt/named_mutex.hpp"
#include "oskelt/shell_folders.hpp"
#include "oskelt/system_services.hpp"
#include "platform/clock.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_calls.hpp"

using oskelt::jni::NewUtf8String;
using oskelt::jni::TextArg;
using platform::jni::Guarded;

namespace {

// Scales the value WallClockSeconds returns in getTimeMillis.
constexpr jlong kMsPerSecond = 1000;

// The pointer to member picks one SeparatorChars field, so every separator getter shares this
// body. The user's locale settings are read again on each call, and jchar 0 is the value given to
// Guarded.
jchar Separator(char16_t oskelt::SeparatorChars::*which) {
  return Guarded<jchar>(jchar{0}, [&] {
    // The selected char16_t unit is cast to the 16-bit jchar.
    return static_cast<jchar>(oskelt::SeparatorCharsOf(oskelt::UserLocaleSettings()).*which);
  });
}

// Same pattern for the string fields of LocaleSettings, with null as the value given to Guarded.
// The settings are fetched afresh for each field asked.
jstring LocaleText(JNIEnv* env, std::string oskelt::LocaleSettings::*which) {
  return Guarded<jstring>(nullptr,
                          [&] { return NewUtf8String(env, oskelt::UserLocaleSettings().*which); });
}

// Figure is a pointer to a MemoryFigures member. Each call takes its own CurrentMemoryFigures, so
// a total and a free figure fetched by two natives may come from different moments. The 32-bit
// form passes the value through Clamp32.
template <class Figure>
jint Memory32(Figure figure) {
  return Guarded<jint>(0, [&] { return oskelt::Clamp32(oskelt::CurrentMemoryFigures().*figure); });
}

// The 64-bit form only casts the figure to jlong, with 0 as the value given to Guarded.
template <class Figure>
jlong Memory64(Figure figure) {
  return Guarded<jlong>(0,
                        [&] { return static_cast<jlong>(oskelt::CurrentMemoryFigures().*figure); });
}

// kDriveFigureFailed (-1) is both the value given to Guarded and the result for a path that does
// not convert, so Java sees one failure value.
template <class Body>
jlong DriveFigure(JNIEnv* env, jstring path, Body body) {
  return Guarded<jlong>(oskelt::kDriveFigureFailed, [&]() -> jlong {
    std::optional<std::string> text = TextArg(env, path);
    return text ? body(*text) : oskelt::kDriveFigureFailed;
  });
}

// A name that does not convert fails before any service call. `start` chooses StartSystemService
// or StopSystemService.
bool ControlService(JNIEnv* env, jstring name, bool start) {
  std::optional<std::string> text = TextArg(env, name);
  if (!text) return false;
  return start ? oskelt::StartSystemService(*text) : oskelt::StopSystemService(*text);
}

}  // namespace

extern "C" {

// Locale.
API_EXPORT jchar JNICALL Java_korv_common_systemutil_WinUtil_getDecimalSeparator(JNIEnv*, jclass) {
  return Separator(&oskelt::SeparatorChars::decimal);
}
API_EXPORT jchar JNICALL Java_korv_common_systemutil_WinUtil_getDateSeparator(JNIEnv*, jclass) {
  return Separator(&oskelt::SeparatorChars::date);
}
API_EXPORT jchar JNICALL Java_korv_common_systemutil_WinUtil_getTimeSeparator(JNIEnv*, jclass) {
  return Separator(&oskelt::SeparatorChars::time);
}
API_EXPORT jchar JNICALL Java_korv_common_systemutil_WinUtil_getListSeparator(JNIEnv*, jclass) {
  return Separator(&oskelt::SeparatorChars::list);
}
API_EXPORT jchar JNICALL Java_korv_common_systemutil_WinUtil_getGroupingSymbol(JNIEnv*, jclass) {
  return Separator(&oskelt::SeparatorChars::grouping);
}
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getShortDateFormatString(JNIEnv* env,
                                                                                        jclass) {
  return LocaleText(env, &oskelt::LocaleSettings::shortDate);
}
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getLongDateFormatString(JNIEnv* env,
                                                                                       jclass) {
  return LocaleText(env, &oskelt::LocaleSettings::longDate);
}
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getTimeFormatString(JNIEnv* env,
                                                                                   jclass) {
  return LocaleText(env, &oskelt::LocaleSettings::timeFormat);
}
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getAMDesignator(JNIEnv* env,
                                                                               jclass) {
  return LocaleText(env, &oskelt::LocaleSettings::amDesignator);
}
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getPMDesignator(JNIEnv* env,
                                                                               jclass) {
  return LocaleText(env, &oskelt::LocaleSettings::pmDesignator);
}

// Drives.
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_getDriveFreeSpace(JNIEnv* env, jclass,
                                                                               jstring path) {
  // The lambda adapts the converted std::string to DriveFreeBytes' string_view parameter.
  return DriveFigure(env, path, [](const std::string& p) { return oskelt::DriveFreeBytes(p); });
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_getDriveCapacity(JNIEnv* env, jclass,
                                                                              jstring path) {
  // Same adaptation for the total size of the volume.
  return DriveFigure(env, path, [](const std::string& p) { return oskelt::DriveCapacityBytes(p); });
}
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getDriveLabel(JNIEnv* env, jclass,
                                                                             jstring path) {
  return Guarded<jstring>(nullptr, [&] {
    // The label stays empty when the path does not convert or MountOfPath finds no mount. In those
    // cases Java gets "" rather than null, unlike the value given to Guarded.
    std::string label;
    if (std::optional<std::string> text = TextArg(env, path)) {
      // One DriveSources object is passed to both MountOfPath and DriveLabel.
      oskelt::DriveSources sources;
      if (std::optional<oskelt::Mount> mount = oskelt::MountOfPath(*text, sources)) {
        label = oskelt::DriveLabel(*mount, sources);
      }
    }
    return NewUtf8String(env, label);
  });
}
API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_isLocalFixedDrive(JNIEnv* env,
                                                                                  jclass,
                                                                                  jstring path) {
  return Guarded<jboolean>(JNI_FALSE, [&]() -> jboolean {
    std::optional<std::string> text = TextArg(env, path);
    if (!text) return JNI_FALSE;
    // As in getDriveLabel, the same DriveSources object serves both MountOfPath and IsFixedDrive.
    // False when the path does not convert or no mount is found.
    oskelt::DriveSources sources;
    std::optional<oskelt::Mount> mount = oskelt::MountOfPath(*text, sources);
    return mount && oskelt::IsFixedDrive(*mount, sources) ? JNI_TRUE : JNI_FALSE;
  });
}

// Help.
API_EXPORT void JNICALL Java_korv_common_systemutil_WinUtil_invokeHelp(JNIEnv* env, jclass,
                                                                       jstring helpFile,
                                                                       jint topic) {
  Guarded([&] {
    std::optional<std::string> file = TextArg(env, helpFile);
    // A help file that does not convert becomes "", which HelpFolder refuses, so the user still
    // sees the not-found notice naming the number. The jint topic widens to int64.
    oskelt::ShowHelpContext(file ? *file : std::string(), topic);
  });
}
API_EXPORT void JNICALL Java_korv_common_systemutil_WinUtil_invokeHelpStringID(JNIEnv* env, jclass,
                                                                               jstring helpFile,
                                                                               jstring topic) {
  Guarded([&] {
    std::optional<std::string> file = TextArg(env, helpFile);
    std::optional<std::string> page = TextArg(env, topic);
    // A topic that does not convert becomes "", so ShowHelpTopic tries the page ".htm", and any
    // notice then reads "Help topic .htm not found!".
    oskelt::ShowHelpTopic(file ? *file : std::string(), page ? *page : std::string());
  });
}

// Account check.
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_authenticateUser(JNIEnv* env, jclass,
                                                                             jstring user,
                                                                             jstring password) {
  return Guarded<jint>(oskelt::kAccountRefused, [&]() -> jint {
    // The password goes through PasswordArg, which keeps it in a SecretText, while the user name
    // is plain text.
    std::optional<oskelt::SecretText> secret = oskelt::jni::PasswordArg(env, password);
    std::optional<std::string> name = TextArg(env, user);
    // A failed conversion of either argument gives kAccountRefused (-2), the same as the value
    // given to Guarded. Java therefore cannot tell it from a refused logon.
    if (!name || !secret) return oskelt::kAccountRefused;
    // The SecretText is moved, handing it to CheckAccount.
    return oskelt::CheckAccount(*name, std::move(*secret));
  });
}

// Markers.
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_createMutex(JNIEnv* env, jclass,
                                                                        jstring name) {
  // kNoMutex serves both as the value given to Guarded and as the result for a name that does not
  // convert.
  return Guarded<jint>(oskelt::kNoMutex, [&]() -> jint {
    std::optional<std::string> text = TextArg(env, name);
    return text ? oskelt::CreateNamedMutex(*text) : oskelt::kNoMutex;
  });
}
API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_releaseMutex(JNIEnv*, jclass,
                                                                             jint handle) {
  // Only an integer handle is passed, so no argument conversion comes before the call.
  return oskelt::ReleaseNamedMutex(handle) ? JNI_TRUE : JNI_FALSE;
}

// Services.
API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_startService(JNIEnv* env, jclass,
                                                                             jstring name) {
  // start = true; a name that does not convert or a failed start both give JNI_FALSE.
  return Guarded<jboolean>(JNI_FALSE,
                           [&] { return ControlService(env, name, true) ? JNI_TRUE : JNI_FALSE; });
}
API_EXPORT jboolean JNICALL Java_korv_common_systemutil_WinUtil_stopService(JNIEnv* env, jclass,
                                                                            jstring name) {
  // start = false picks StopSystemService in ControlService.
  return Guarded<jboolean>(JNI_FALSE,
                           [&] { return ControlService(env, name, false) ? JNI_TRUE : JNI_FALSE; });
}

// Memory.
using oskelt::MemoryFigures;
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_totalPhysicalMemory(JNIEnv*, jclass) {
  // The 32-bit natives return each figure through Clamp32; the Ex natives below return the same
  // figure cast to jlong.
  return Memory32(&MemoryFigures::totalPhysical);
}
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_freePhysicalMemory(JNIEnv*, jclass) {
  return Memory32(&MemoryFigures::freePhysical);
}
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_totalPagingMemory(JNIEnv*, jclass) {
  return Memory32(&MemoryFigures::totalPaging);
}
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_freePagingMemory(JNIEnv*, jclass) {
  return Memory32(&MemoryFigures::freePaging);
}
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_totalVirtualMemory(JNIEnv*, jclass) {
  return Memory32(&MemoryFigures::totalVirtual);
}
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_freeVirtualMemory(JNIEnv*, jclass) {
  return Memory32(&MemoryFigures::freeVirtual);
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_totalPhysicalMemoryEx(JNIEnv*,
                                                                                   jclass) {
  // Same member as totalPhysicalMemory, returned as jlong without Clamp32.
  return Memory64(&MemoryFigures::totalPhysical);
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_freePhysicalMemoryEx(JNIEnv*, jclass) {
  return Memory64(&MemoryFigures::freePhysical);
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_totalPagingMemoryEx(JNIEnv*, jclass) {
  return Memory64(&MemoryFigures::totalPaging);
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_freePagingMemoryEx(JNIEnv*, jclass) {
  return Memory64(&MemoryFigures::freePaging);
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_totalVirtualMemoryEx(JNIEnv*, jclass) {
  return Memory64(&MemoryFigures::totalVirtual);
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_freeVirtualMemoryEx(JNIEnv*, jclass) {
  return Memory64(&MemoryFigures::freeVirtual);
}

// Processors and clocks.
API_EXPORT jint JNICALL Java_korv_common_systemutil_WinUtil_numberOfProcessors(JNIEnv*, jclass) {
  // sysconf gives -1 on failure; that, or a count of 0, is reported as 1, so callers always see at
  // least one processor.
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<jint>(count) : 1;
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_getTimeMillis(JNIEnv*, jclass) {
  // The result is the value WallClockSeconds returns times 1000, e.g. 1234 becomes 1234000.
  return static_cast<jlong>(platform::WallClockSeconds()) * kMsPerSecond;
}
API_EXPORT jlong JNICALL Java_korv_common_systemutil_WinUtil_getMillisSinceStart(JNIEnv*, jclass) {
  // MsSinceBoot's value is cast straight to jlong, with no scaling.
  return static_cast<jlong>(platform::MsSinceBoot());
}

// Shell folders.
API_EXPORT jstring JNICALL Java_korv_common_systemutil_WinUtil_getFolderFromCSIDL(JNIEnv* env,
                                                                                  jclass,
                                                                                  jint csidl) {
  return Guarded<jstring>(nullptr, [&]() -> jstring {
    // The jint is cast to uint32, so -1 arrives as 4294967295. The folder environment is taken
    // afresh on each call, and no folder gives a null string.
    std::optional<std::string> folder = oskelt::FolderFromCsidl(static_cast<std::uint32_t>(csidl),
                                                                oskelt::CurrentFolderEnvironment());
    return folder ? NewUtf8String(env, *folder) : nullptr;
  });
}

}  // extern "C"
