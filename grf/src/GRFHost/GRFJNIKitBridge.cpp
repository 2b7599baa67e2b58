/*
 * Shared start-up and logging helpers for JNI libraries: the load helper gets this thread's JNIEnv
 * and hands it to the env manager, which later class lookups and thread attaching depend on.
 */
#include <grf/GRFJNIEnv.h>
#include <grf/GRFJNIKitBridge.h>
#include <grf/GRFLog.h>

namespace GRF {

jint jni_on_load(JavaVM* vm, const char* java_class, const char* source) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) {
    grf_log_log(source, "JNI_OnLoad", __LINE__, "JavaVM GetEnv Fail\n");
    // -1 is no valid JNI version, so the VM rejects the library.
    return -1;
  }
  grf_log_log(source, "JNI_OnLoad", __LINE__, "JavaVM GetEnv Success\n");
  GRFJNIEnvManager::Init(vm, env, GRFString(java_class));
  return JNI_VERSION_1_6;
}

void jni_log_input_texid_refused(const char* native, bool has_input, int texture_id) {
  if (!has_input) {
    GRF_LOG("%s: refused, a surface-mode host has no 2D input texture\n", native);
  } else {
    GRF_LOG("%s: invalid texture id %d\n", native, texture_id);
  }
}

}  // namespace GRF
