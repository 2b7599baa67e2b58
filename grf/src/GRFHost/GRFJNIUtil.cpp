#include <grf/GRFJNIEnv.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>

namespace GRF {

bool jni_build_matrix(JNIEnv* env, jfloatArray array, Matrix4x4<float>* out) {
  *out = Matrix4x4<float>();
  if (!env || !array) {
    GRF_LOG("matrix array is null, using identity\n");
    return false;
  }
  const jsize n = env->GetArrayLength(array);
  jfloat* e = env->GetFloatArrayElements(array, nullptr);
  if (!e) return false;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (4 * i + j < n) (*out)[i][j] = e[4 * i + j];
  env->ReleaseFloatArrayElements(array, e, 0);
  return true;
}

bool jni_call_void_method(jobject object, const char* class_path, const char* method) {
  if (!object) return false;
  GRFJNIEnv env = GRFJNIEnvManager::AttachCurrentThreadIfNeeded();
  if (!env) return false;
  jclass clazz = GRFJNIEnvManager::FindClazz(&env, class_path);
  if (!clazz) {
    GRF_LOG("class %s not found\n", class_path);
    return false;
  }
  bool ok = false;
  jmethodID mid = env->GetMethodID(clazz, method, "()V");
  if (mid) {
    env->CallVoidMethod(object, mid);
    ok = true;
  }
  if (env->ExceptionCheck()) {
    GRF_LOG("Java exception in %s.%s\n", class_path, method);
    env->ExceptionDescribe();
    env->ExceptionClear();
  }
  env->DeleteLocalRef(clazz);
  return ok;
}

}  // namespace GRF
