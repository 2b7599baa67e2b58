/*
 * Reads Java float arrays into 4x4 matrices and calls no-argument void methods of Java objects
 * from any thread, attaching it to the VM when needed.
 */
#include <grf/GRFJNIEnv.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>

namespace GRF {

Matrix4x4<float> matrix_from_array(const float* elements, int count) {
  Matrix4x4<float> m;
  if (!elements) return m;
  // Row by row: element 6 goes to m[1][2]. With 12 elements the last row keeps its constructed
  // values.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (4 * i + j < count) m[i][j] = elements[4 * i + j];
  return m;
}

bool jni_read_matrix(JNIEnv* env, jfloatArray array, Matrix4x4<float>* out) {
  if (!env || !array || !out) return false;
  const jsize n = env->GetArrayLength(array);
  jfloat* e = env->GetFloatArrayElements(array, nullptr);
  if (!e) return false;
  *out = matrix_from_array(e, n);
  env->ReleaseFloatArrayElements(array, e, 0);
  return true;
}

bool jni_call_void_method(GRFJNIEnv*& holder, jobject object, const char* class_path, const char* method) {
  if (!object || !GRFJNIEnvManager::vm) return false;
  holder = new GRFJNIEnv(GRFJNIEnvManager::AttachCurrentThreadIfNeeded());
  JNIEnv* env = holder->get();
  bool called = false;
  if (env) {
    jclass clazz = GRFJNIEnvManager::FindClazz(holder, class_path);
    jmethodID mid = clazz ? env->GetMethodID(clazz, method, "()V") : nullptr;
    if (mid) {
      env->CallVoidMethod(object, mid);
      // Stays true if the method throws: the result means invoked, not completed.
      called = true;
    }
    // Also catches the error of a failed method lookup; left pending, it would upset later JNI
    // calls on this thread.
    if (env->ExceptionCheck()) {
      GRF_LOG("%s.%s raised an exception\n", class_path, method);
      env->ExceptionDescribe();
      env->ExceptionClear();
    }
    // A natively attached thread has no returning Java frame to free local references, so they
    // would pile up.
    if (clazz) env->DeleteLocalRef(clazz);
  }
  delete holder;
  holder = nullptr;
  return called;
}

bool jni_call_void_method(jobject object, const char* class_path, const char* method) {
  GRFJNIEnv* holder = nullptr;
  return jni_call_void_method(holder, object, class_path, method);
}

}  // namespace GRF
