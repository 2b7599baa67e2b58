// JNI plumbing shared by the kit bridges and hosts.
#ifndef GRF_GRFJNIUTIL_H
#define GRF_GRFJNIUTIL_H

#include <grf/GRFMatrix.h>

#include <jni.h>

namespace GRF {

// 4x4 matrix from a Java float[]: identity, then element 4i + j into row i, column j for the elements the
// array has (extra ones ignored). A null array logs and gives the identity; returns false then.
bool jni_build_matrix(JNIEnv* env, jfloatArray array, Matrix4x4<float>* out);

// Calls the "()V" instance method `method` of the kit class `class_path` on `object`, from any thread:
// attaches the thread when needed, finds the class through the cached loader, clears (and logs) a Java
// exception the method throws. Returns false when the call could not be made.
bool jni_call_void_method(jobject object, const char* class_path, const char* method);

}  // namespace GRF

#endif
