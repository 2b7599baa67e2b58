#include <android/native_window_jni.h>

// The android.view.Surface stand-in keeps its window's address in the long field "mNativeObject".
extern "C" ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface) {
  if (!env || !surface) return nullptr;
  jclass cls = env->GetObjectClass(surface);
  jfieldID fid = env->GetFieldID(cls, "mNativeObject", "J");
  env->DeleteLocalRef(cls);
  if (!fid) {
    env->ExceptionClear();
    return nullptr;
  }
  // Surface.release() synchronizes on the object: read and acquire under the same monitor.
  if (env->MonitorEnter(surface) != JNI_OK) return nullptr;
  ANativeWindow* w = reinterpret_cast<ANativeWindow*>(static_cast<intptr_t>(env->GetLongField(surface, fid)));
  if (w) ANativeWindow_acquire(w);
  env->MonitorExit(surface);
  return w;
}
