// The JNI toolkit of the libraries that the JVM loads, in one include:
//   jni_calls.hpp   checked calls, JavaExceptionPending, LocalFrame, Guarded
//   jni_refs.hpp    LocalRef, GlobalRef, WeakGlobalRef, AttachedThread
//   jni_types.hpp   JavaType / KeptJavaType: a class with its methods
//   jni_fields.hpp  primitive fields, BoundField
//   jni_arrays.hpp  primitive arrays to and from native copies
//   jni_text.hpp    Java strings to and from wide, UTF-8 and bounded bytes
#pragma once

#include "platform/jni/jni_arrays.hpp"
#include "platform/jni/jni_calls.hpp"
#include "platform/jni/jni_fields.hpp"
#include "platform/jni/jni_refs.hpp"
#include "platform/jni/jni_text.hpp"
#include "platform/jni/jni_types.hpp"
