// JNI plumbing shared by the kit bridges and hosts.
#ifndef GRF_GRFJNIUTIL_H
#define GRF_GRFJNIUTIL_H

#include <grf/GRFMatrix.h>

#include <jni.h>

namespace GRF {

class GRFJNIEnv;

// 4x4 matrix from floats read row by row: element 4i + j goes to row i, column j when it exists;
// missing elements keep the identity value, elements beyond the sixteenth are ignored.
Matrix4x4<float> matrix_from_array(const float* elements, int count);

// The same from a Java float[]; false (out untouched) for a null or unreadable array.
bool jni_read_matrix(JNIEnv* env, jfloatArray array, Matrix4x4<float>* out);

// Calls the "()V" instance method `method` of the kit class `class_path` on `object`, from any thread:
// attaches the thread when needed, finds the class through the cached loader, and clears (and logs) a
// Java exception the method throws, since a pending exception breaks every later JNI call on the
// thread. Returns false when the call could not be made.
// `holder` is the caller's environment-holder slot: set for the duration of the call, null again after.
bool jni_call_void_method(GRFJNIEnv*& holder, jobject object, const char* class_path, const char* method);
bool jni_call_void_method(jobject object, const char* class_path, const char* method);

}  // namespace GRF

#endif
