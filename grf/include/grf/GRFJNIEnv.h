// JNI environment per thread and class lookup through the kit's cached class
// loader, so that native threads can find the kit's Java class.
#ifndef GRF_GRFJNIENV_H
#define GRF_GRFJNIENV_H

#include <grf/GRFString.h>

#include <jni.h>
#include <pthread.h>

namespace GRF {

// Holder of one thread's JNIEnv*; move-only; destroying it does not detach.
class GRFJNIEnv {
 public:
  GRFJNIEnv() = default;
  explicit GRFJNIEnv(JNIEnv* env) : env_(env) {}
  GRFJNIEnv(GRFJNIEnv&& o) noexcept : env_(o.env_) { o.env_ = nullptr; }
  GRFJNIEnv& operator=(GRFJNIEnv&& o) noexcept {
    if (this != &o) {
      env_ = o.env_;
      o.env_ = nullptr;
    }
    return *this;
  }
  GRFJNIEnv(const GRFJNIEnv&) = delete;
  GRFJNIEnv& operator=(const GRFJNIEnv&) = delete;

  JNIEnv* get() const { return env_; }
  JNIEnv* operator->() const { return env_; }
  explicit operator bool() const { return env_ != nullptr; }

 private:
  JNIEnv* env_ = nullptr;
};

class GRFJNIEnvManager {
 public:
  static int Init(JavaVM* vm, JNIEnv* env, const GRFString& class_path);
  static void CreateJNIPtrKey();
  static void ThreadDestructor(void* value);
  static GRFJNIEnv GetEnv();
  static GRFJNIEnv AttachCurrentThreadIfNeeded();
  static jclass FindClazz(GRFJNIEnv* env, const char* name);

  static JavaVM* vm;
  static jobject clazzLoaderObject;
  static jmethodID findClassMethod;
  static pthread_once_t key_once;
  static pthread_key_t thread_key;
};

}  // namespace GRF

#endif
