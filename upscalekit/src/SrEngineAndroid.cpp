/*
 * Carries the worker's questions and notices to the Java SRKit object over JNI. An operation opens
 * a call with begin_call, which takes the host gate and looks up the class and method, then
 * invokes the method and closes with end_call. The open call lives in env_ and call_gate_, so
 * calls cannot nest and must stay on one thread. Once stop is requested the operations return
 * without entering Java, and those with a result give an empty path or false.
 */
#include "SrEngineAndroid.h"

#include <grf/GRFLog.h>

#include <cstdarg>

namespace nk_srkit {

const char* const kSrKitClassPath = "com/norvik/cloud/srkit/SRKit";

SrEngineAndroid::SrEngineAndroid(jobject callback, int width, int height, std::condition_variable& cv,
                                 std::mutex& mutex)
    : SrEngineCommon(width, height, cv, mutex), callback_(callback) {}

SrEngineAndroid::~SrEngineAndroid() {
  // The worker thread calls the overrides below: it must be gone before they are.
  stop();
}

// The gate locked here stays locked until end_call, so stop_or_leave, which takes the same gate
// before marking the worker as left, waits for a Java call in progress. Failures after env_ is
// created go through end_call; the earlier ones have at most the gate to release.
bool SrEngineAndroid::begin_call(const char* name, const char* sig, jclass* clazz, jmethodID* method) {
  call_gate_ = host_access();
  if (!call_gate_.owns_lock()) return false;  // left by the host: its Java object is not ours
  if (!callback_ || !GRF::GRFJNIEnvManager::vm) {
    GRF_LOG("SrEngine no Java callback object, skip %s\n", name);
    call_gate_.unlock();
    return false;
  }
  env_ = new GRF::GRFJNIEnv(GRF::GRFJNIEnvManager::AttachCurrentThreadIfNeeded());
  if (!*env_) {
    GRF_LOG("SrEngine no JNI environment, skip %s\n", name);
    end_call(nullptr);
    return false;
  }
  JNIEnv* env = env_->get();
  *clazz = GRF::GRFJNIEnvManager::FindClazz(env_, kSrKitClassPath);
  if (!*clazz || env->ExceptionCheck()) {
    env->ExceptionClear();
    GRF_LOG("SrEngine cannot find %s, skip %s\n", kSrKitClassPath, name);
    end_call(*clazz);
    return false;
  }
  *method = env->GetMethodID(*clazz, name, sig);
  if (!*method || env->ExceptionCheck()) {
    env->ExceptionClear();
    GRF_LOG("SrEngine no method %s%s, skip\n", name, sig);
    end_call(*clazz);
    return false;
  }
  return true;
}

// Also undoes a begin_call that got only partway: clazz may be null and env_ may hold no
// environment.
void SrEngineAndroid::end_call(jclass clazz) {
  if (env_ && *env_) {
    JNIEnv* env = env_->get();
    // An exception thrown by a Java callback must not leak into the next JNI call of this thread.
    if (env->ExceptionCheck()) {
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
    // The worker loops in native code, so no return to Java frees local references; they would
    // pile up with every processed frame.
    if (clazz) env->DeleteLocalRef(clazz);
  }
  delete env_;
  env_ = nullptr;
  if (call_gate_.owns_lock()) call_gate_.unlock();
}

void SrEngineAndroid::call_void(const char* name, const char* sig, ...) {
  jclass clazz = nullptr;
  jmethodID method = nullptr;
  if (!begin_call(name, sig, &clazz, &method)) return;
  va_list ap;
  va_start(ap, sig);
  env_->get()->CallVoidMethodV(callback_, method, ap);
  va_end(ap);
  end_call(clazz);
}

GRF::GRFString SrEngineAndroid::get_resource_path(int width, int height, bool for_power) {
  if (is_stop_requested()) return GRF::GRFString();
  jclass clazz = nullptr;
  jmethodID method = nullptr;
  // With an empty path createAndInitEngine returns before engine_inited_ is set.
  if (!begin_call("nativeConfigureIni", "(IIZ)Ljava/lang/String;", &clazz, &method)) return GRF::GRFString();
  JNIEnv* env = env_->get();
  jstring s =
      static_cast<jstring>(env->CallObjectMethod(callback_, method, static_cast<jint>(width), static_cast<jint>(height),
                                                 static_cast<jboolean>(for_power ? JNI_TRUE : JNI_FALSE)));
  GRF::GRFString path;
  // GetStringUTFChars must not be called while an exception is pending.
  if (s && !env->ExceptionCheck()) {
    if (const char* chars = env->GetStringUTFChars(s, nullptr)) {
      path = GRF::GRFString(chars);
      env->ReleaseStringUTFChars(s, chars);
    }
  }
  if (s) env->DeleteLocalRef(s);
  end_call(clazz);
  return path;
}

bool SrEngineAndroid::has_device_power() {
  if (is_stop_requested()) return false;
  jclass clazz = nullptr;
  jmethodID method = nullptr;
  if (!begin_call("nativeHasDevicePower", "()Z", &clazz, &method)) return false;
  JNIEnv* env = env_->get();
  jboolean known = env->CallBooleanMethod(callback_, method);
  // Tested before end_call clears the exception. False makes createAndInitEngine run its power
  // measurement first.
  const bool result = !env->ExceptionCheck() && known != JNI_FALSE;
  end_call(clazz);
  return result;
}

void SrEngineAndroid::calc_device_power(long power) {
  if (is_stop_requested()) return;
  call_void("nativeCalcDevicePower", "(J)V", static_cast<jlong>(power));
}

void SrEngineAndroid::notify_process_end(int width, int height, long elapsed_ms) {
  if (is_stop_requested()) return;
  // The casts matter: variadic arguments are not converted to the signature, and J reads 64 bits
  // where long may have 32.
  call_void("nativeOnProcessEnd", "(IIJ)V", static_cast<jint>(width), static_cast<jint>(height),
            static_cast<jlong>(elapsed_ms));
}

void SrEngineAndroid::notify_engine_inited() {
  if (is_stop_requested()) return;
  call_void("nativeOnEngineInited", "()V");
}

}  // namespace nk_srkit
