#line 2 "keyer_jni"
// JNI bridge of the chroma-key kit: the load hook and the native methods of
// com.norvik.cloud.vlkit.VezorerIrarKit. Every method taking a handle does
// nothing for handle 0 (and returns -1 where it returns an int); null or short
// arrays are refused with a log line, so no Java call can crash the process.
#include <android/native_window_jni.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFLog.h>
#include <jni.h>

#include <grf/GRFJNIUtil.h>
#include "VezorerIrarAndroid.h"

using nk_vlkit::VezorerIrarAndroid;

namespace {

VezorerIrarAndroid* host_of(jlong handle) { return reinterpret_cast<VezorerIrarAndroid*>(handle); }

// Reads a float array into a matrix; false (logged) for a null array.
bool read_matrix(JNIEnv* env, jfloatArray array, const char* method, GRF::Matrix4x4<float>* out) {
  if (!array) {
    GRF_LOG("%s: null matrix array refused\n", method);
    return false;
  }
  if (!GRF::jni_read_matrix(env, array, out)) {
    GRF_LOG("%s: matrix array not readable\n", method);
    return false;
  }
  return true;
}

}  // namespace

#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_vlkit_VezorerIrarKit_##name

extern "C" {

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) {
    GRF_LOG("JavaVM GetEnv Fail\n");
    return -1;
  }
  GRF_LOG("JavaVM GetEnv Success\n");
  GRF::GRFJNIEnvManager::Init(vm, env, "com/norvik/cloud/vlkit/VezorerIrarKit");
  return JNI_VERSION_1_6;
}

jlong KIT_METHOD(nativeInit)(JNIEnv* env, jclass, jobject surface, jint texture_id, jobject kit, jint id) {
  jobject ref = kit ? env->NewGlobalRef(kit) : nullptr;
  VezorerIrarAndroid* host = nullptr;
  if (surface) {
    ANativeWindow* window = ANativeWindow_fromSurface(env, surface);
    if (!window) {
      GRF_LOG("[%d] nativeInit: the surface has no window\n", id);
      if (ref) env->DeleteGlobalRef(ref);
      return 0;
    }
    host = new VezorerIrarAndroid(window, -12345, ref, id);
  } else if (texture_id < 0) {
    if (ref) env->DeleteGlobalRef(ref);
    return 0;
  } else {
    host = new VezorerIrarAndroid(nullptr, texture_id, ref, id);
  }
  return reinterpret_cast<jlong>(host);
}

jint KIT_METHOD(nativeStartRenderToSurface)(JNIEnv*, jclass, jlong handle) {
  if (!handle) return -1;
  host_of(handle)->start();
  return 0;
}

jint KIT_METHOD(nativeSetInputVideoSize)(JNIEnv*, jclass, jlong handle, jint width, jint height) {
  if (!handle) return -1;
  host_of(handle)->set_video_size(width, height);
  return 0;
}

jint KIT_METHOD(nativeSetOutputSize)(JNIEnv*, jclass, jlong handle, jint width, jint height) {
  if (!handle) return -1;
  host_of(handle)->set_output_size(width, height);
  return 0;
}

void KIT_METHOD(nativeSetAutoCalculate)(JNIEnv*, jclass, jlong handle, jboolean on) {
  if (!handle) return;
  host_of(handle)->set_auto_calculate(on != 0);
}

void KIT_METHOD(nativeSetKeyColor)(JNIEnv* env, jclass, jlong handle, jfloatArray color) {
  if (!handle) return;
  if (!color || env->GetArrayLength(color) < 4) {
    GRF_LOG("nativeSetKeyColor: needs an array of 4 elements (R, G, B, A)\n");
    return;
  }
  jfloat* e = env->GetFloatArrayElements(color, nullptr);
  if (!e) return;
  host_of(handle)->set_key_color(e[0], e[1], e[2], e[3]);
  env->ReleaseFloatArrayElements(color, e, 0);
}

void KIT_METHOD(nativeSetShrink)(JNIEnv*, jclass, jlong handle, jboolean on) {
  if (!handle) return;
  host_of(handle)->set_shrink(on != 0);
}

jint KIT_METHOD(nativeSetFrameMatrix)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  if (!handle) return -1;
  GRF::Matrix4x4<float> m;
  if (!read_matrix(env, matrix, "nativeSetFrameMatrix", &m)) return -1;
  host_of(handle)->set_frame_matrix(m);
  return 0;
}

jint KIT_METHOD(nativeFrameAvailable)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  if (!handle) return -1;
  GRF::Matrix4x4<float> m;
  if (!read_matrix(env, matrix, "nativeFrameAvailable", &m)) return -1;
  host_of(handle)->frame_available(m);
  return 0;
}

jint KIT_METHOD(nativeDrawFrameFromTexId)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  if (!handle) return -1;
  GRF::Matrix4x4<float> m;
  if (!read_matrix(env, matrix, "nativeDrawFrameFromTexId", &m)) return -1;
  host_of(handle)->draw_frame_from_texid(m);
  return 0;
}

jint KIT_METHOD(nativeUninit)(JNIEnv* env, jclass, jlong handle) {
  if (!handle) return -1;
  VezorerIrarAndroid* host = host_of(handle);
  host->stop();
  if (jobject kit = host->get_kit()) env->DeleteGlobalRef(kit);
  delete host;
  return 0;
}

jint KIT_METHOD(nativeGetOesTexId)(JNIEnv*, jclass, jlong handle) {
  if (!handle) return -1;
  return host_of(handle)->get_oes_texture_id();
}

jint KIT_METHOD(nativeSetInputTexId)(JNIEnv*, jclass, jlong handle, jint texture_id) {
  if (!handle) return -1;
  host_of(handle)->set_input_texid(texture_id);
  return 0;
}

jint KIT_METHOD(nativeSetOutputTexId)(JNIEnv*, jclass, jlong handle, jint texture_id) {
  if (!handle) return -1;
  host_of(handle)->set_output_texid(texture_id);
  return 0;
}

}  // extern "C"
