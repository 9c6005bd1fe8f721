// The natives of korv.common.usb.UsbDevice (the instrument list) and
// korv.common.usb.UsbJob (one stream of one pipe of one connection).  The
// natives that use neither the object nor its fields never touch their
// second argument, so the host may declare them static or not.
#include <jni.h>

#include <limits>

#include "fennick/instrument_ids.hpp"
#include "fennick/library.hpp"
#include "fennick/operations.hpp"
#include "fennick/timing.hpp"
#include "platform/export.hpp"
#include "platform/jni/jni_toolkit.hpp"

namespace {

using namespace fennick;
using platform::jni::BoundField;
using platform::jni::Guarded;

constexpr char kIoException[] = "java/io/IOException";
constexpr char kReadTimeoutText[] = "Read timeout";
constexpr jint kNoByte = -1;
constexpr int kByteMask = 0xFF;

// The job's address and type, read afresh on every call.
struct Job {
  int address = 0;
  int type = -1;
};

bool ReadJob(JNIEnv* env, jobject self, Job& job) {
  BoundField<jint> address;
  BoundField<jint> type;
  if (!address.Bind(env, self, "address") || !type.Bind(env, self, "type")) return false;
  job.address = address.value;
  job.type = type.value;
  return true;
}

// The job's connection and queue when the type is 0 to 4 and the address
// has an entry; empty otherwise (such calls touch nothing).
struct JobQueue {
  LinkHold link;
  ByteQueue* queue = nullptr;
  int type = -1;
};

JobQueue Resolve(JNIEnv* env, jobject self) {
  JobQueue result;
  Job job;
  if (!ReadJob(env, self, job) || !ValidPipeType(job.type)) return result;
  result.link = TheApp().Find(job.address);
  if (!result.link) return result;
  result.queue = result.link->Connection().Queue(job.type);
  result.type = job.type;
  return result;
}

void ThrowReadTimeout(JNIEnv* env) {
  if (jclass type = env->FindClass(kIoException)) {
    env->ThrowNew(type, kReadTimeoutText);
    env->DeleteLocalRef(type);
  }
}

}  // namespace

extern "C" {

// ---- korv.common.usb.UsbDevice

API_EXPORT jint JNICALL Java_korv_common_usb_UsbDevice_getCount(JNIEnv*, jobject) {
  return Guarded<jint>(0, [] { return CountInstruments(); });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbDevice_update(JNIEnv* env, jobject self, jint n) {
  Guarded([&] {
    const InstrumentInfo info = DescribeInstrument(n);
    const jint vendor = ReportedVendorId();
    BoundField<jint> address, productId, vendorId;
    BoundField<jboolean> inUse;
    if (!address.Bind(env, self, "address") || !productId.Bind(env, self, "productId") ||
        !vendorId.Bind(env, self, "vendorId") || !inUse.Bind(env, self, "inUse")) {
      return;
    }
    address.value = info.instance;
    productId.value = info.instance >= 0 ? info.productId : 0;
    vendorId.value = vendor;
    inUse.value = info.inUse ? JNI_TRUE : JNI_FALSE;
    address.Store();
    productId.Store();
    vendorId.Store();
    inUse.Store();
  });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbDevice_close(JNIEnv*, jobject, jint address) {
  Guarded([&] { TheApp().Remove(address); });
}

API_EXPORT jboolean JNICALL Java_korv_common_usb_UsbDevice_isUsed(JNIEnv*, jobject, jint address) {
  return Guarded<jboolean>(JNI_FALSE,
                           [&] { return TheApp().Exists(address) ? JNI_TRUE : JNI_FALSE; });
}

API_EXPORT jboolean JNICALL Java_korv_common_usb_UsbDevice_hasEnumError(JNIEnv*, jobject) {
  return JNI_FALSE;
}

// ---- korv.common.usb.UsbJob

API_EXPORT jint JNICALL Java_korv_common_usb_UsbJob_awaitEvent(JNIEnv*, jobject) {
  return Guarded<jint>(kNoByte, [] { return TheApp().AwaitEvent(); });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbJob_connect(JNIEnv* env, jobject self) {
  Guarded([&] {
    Job job;
    if (ReadJob(env, self, job)) Connect(TheApp(), job.address, job.type, job.address, false);
  });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbJob_connectToPort(JNIEnv* env, jobject self,
                                                                  jint port) {
  Guarded([&] {
    Job job;
    if (ReadJob(env, self, job)) Connect(TheApp(), job.address, job.type, port, true);
  });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbJob_close(JNIEnv* env, jobject self) {
  Guarded([&] {
    JobQueue job = Resolve(env, self);
    if (job.link) job.link->Connection().ClosePipe(job.type);
  });
}

API_EXPORT jboolean JNICALL Java_korv_common_usb_UsbJob_flush(JNIEnv* env, jobject self) {
  return Guarded<jboolean>(JNI_FALSE, [&] {
    JobQueue job = Resolve(env, self);
    return job.link && job.link->Opened() && job.link->Connection().Flush() ? JNI_TRUE : JNI_FALSE;
  });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbJob_write(JNIEnv* env, jobject self, jint b) {
  Guarded([&] {
    JobQueue job = Resolve(env, self);
    if (job.queue) job.queue->Append(static_cast<std::uint8_t>(b & kByteMask));
  });
}

API_EXPORT jint JNICALL Java_korv_common_usb_UsbJob_read(JNIEnv* env, jobject self) {
  return Guarded<jint>(kNoByte, [&]() -> jint {
    JobQueue job = Resolve(env, self);
    if (!job.queue) return kNoByte;
    std::optional<std::uint8_t> byte;
    if (job.type == kPipeBulkIn) {
      byte = ReadBulkByte(*job.link);
    } else if (job.type == kPipeInterruptIn) {
      byte = AwaitInterruptByte(job.link->Connection());
    } else {
      std::uint8_t taken = 0;
      if (job.queue->TryTake(taken)) byte = taken;
      if (!byte) return kNoByte;  // types 1, 3 and 4 do not wait
    }
    // The call leaves the connection before it calls into the JVM: an
    // exiting JVM parks the thread there for good, and the library's end
    // waits for every call to leave.
    job.link.Release();
    if (!byte) {
      ThrowReadTimeout(env);
      return kNoByte;
    }
    return *byte;
  });
}

API_EXPORT jint JNICALL Java_korv_common_usb_UsbJob_available(JNIEnv* env, jobject self) {
  return Guarded<jint>(0, [&]() -> jint {
    JobQueue job = Resolve(env, self);
    if (!job.queue) return 0;
    const std::size_t count = job.queue->Count();
    return count > static_cast<std::size_t>(std::numeric_limits<jint>::max())
               ? std::numeric_limits<jint>::max()
               : static_cast<jint>(count);
  });
}

API_EXPORT jlong JNICALL Java_korv_common_usb_UsbJob_skip(JNIEnv* env, jobject self, jlong n) {
  return Guarded<jlong>(0, [&]() -> jlong {
    JobQueue job = Resolve(env, self);
    if (!job.queue) return 0;
    jlong taken = 0;
    std::uint8_t byte = 0;
    while (taken < n && job.queue->TryTake(byte)) ++taken;
    return taken;
  });
}

API_EXPORT void JNICALL Java_korv_common_usb_UsbJob_setReadTimeout(JNIEnv*, jobject, jint ms) {
  // The host's value; 0 or less leaves the table's.
  SetReadTimeoutMs(ms > 0 ? static_cast<std::uint32_t>(ms) : 0);
}

}  // extern "C"
