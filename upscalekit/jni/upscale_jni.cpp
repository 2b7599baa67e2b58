#line 2 "upscale_jni"
// JNI bridge of com.norvik.cloud.srkit.SRKit: a handle is the address of an SrRenderAndroid.
#include <android/log.h>
#include <android/native_window.h>
#include <android/native_window_jni.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GPUTexture.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFLog.h>
#include <grf/GRFMatrix.h>
#include <jni.h>

#include <memory>

#include "SrEngineAndroid.h"
#include "SrRenderAndroid.h"

using nk_srkit::SrRenderAndroid;

namespace {

constexpr const char* kTag = "NKSRKit_jni";

SrRenderAndroid* host_of(jlong handle, const char* method) {
  if (handle == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: invalid handle 0", method);
    return nullptr;
  }
  return reinterpret_cast<SrRenderAndroid*>(handle);
}

// The 16 floats of a texture transform read row by row into a 4x4 matrix; missing elements keep
// the identity. False (logged) for a null array.
bool build_matrix(JNIEnv* env, jfloatArray array, const char* method, GRF::Matrix4x4<float>* m) {
  if (!array) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: matrix array is null", method);
    return false;
  }
  if (!GRF::jni_read_matrix(env, array, m)) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: cannot read the matrix array", method);
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK || !env) {
    GRF_LOG("JavaVM GetEnv Fail\n");
    return -1;
  }
  GRF_LOG("JavaVM GetEnv Success\n");
  GRF::GRFJNIEnvManager::Init(vm, env, GRF::GRFString(nk_srkit::kSrKitClassPath));
  return JNI_VERSION_1_6;
}

JNIEXPORT jlong JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeInit(JNIEnv* env, jobject /*thiz*/, jobject surface,
                                                                     jint texid, jobject callback) {
  jobject ref = callback ? env->NewGlobalRef(callback) : nullptr;
  SrRenderAndroid* host = nullptr;
  if (surface) {
    ANativeWindow* window = ANativeWindow_fromSurface(env, surface);
    if (!window) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeInit: the surface has no window");
      if (ref) env->DeleteGlobalRef(ref);
      return 0;
    }
    host = new SrRenderAndroid(window, -12345, ref);
  } else if (texid < 0) {
    if (ref) env->DeleteGlobalRef(ref);
    return 0;
  } else {
    host = new SrRenderAndroid(nullptr, texid, ref);
  }
  return reinterpret_cast<jlong>(host);
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeStartRenderFromSurface(JNIEnv*, jobject,
                                                                                     jlong handle) {
  SrRenderAndroid* host = host_of(handle, "nativeStartRenderFromSurface");
  if (!host) return -1;
  host->start();
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeSetInputVideoSize(JNIEnv*, jobject, jlong handle,
                                                                                jint width, jint height) {
  SrRenderAndroid* host = host_of(handle, "nativeSetInputVideoSize");
  if (!host) return -1;
  host->set_video_size(width, height);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeSetOutputSize(JNIEnv*, jobject, jlong handle,
                                                                            jint width, jint height) {
  SrRenderAndroid* host = host_of(handle, "nativeSetOutputSize");
  if (!host) return -1;
  host->set_width_height(width, height);
  host->notify_output_size();
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeFrameAvailable(JNIEnv* env, jobject, jlong handle,
                                                                             jfloatArray matrix) {
  SrRenderAndroid* host = host_of(handle, "nativeFrameAvailable");
  if (!host) return -1;
  GRF::Matrix4x4<float> m;
  if (!build_matrix(env, matrix, "nativeFrameAvailable", &m)) return -1;
  host->frame_available(m);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeStartRenderFromTexId(JNIEnv* env, jobject,
                                                                                   jlong handle, jfloatArray matrix) {
  SrRenderAndroid* host = host_of(handle, "nativeStartRenderFromTexId");
  if (!host) return -1;
  GRF::Matrix4x4<float> m;
  if (!build_matrix(env, matrix, "nativeStartRenderFromTexId", &m)) return -1;
  host->render_from_texid(m);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeUninit(JNIEnv* env, jobject, jlong handle) {
  SrRenderAndroid* host = host_of(handle, "nativeUninit");
  if (!host) return -1;
  host->stop_render();
  if (jobject ref = host->get_callback()) env->DeleteGlobalRef(ref);
  void* window = host->get_window();
  delete host;
  // ANativeWindow_fromSurface handed the host a reference of its own.
  if (window) ANativeWindow_release(static_cast<ANativeWindow*>(window));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeGetTexId(JNIEnv*, jobject, jlong handle) {
  SrRenderAndroid* host = host_of(handle, "nativeGetTexId");
  if (!host) return -1;
  return host->get_texture_id();
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeSetInputTexId(JNIEnv*, jobject, jlong handle,
                                                                            jint texid) {
  SrRenderAndroid* host = host_of(handle, "nativeSetInputTexId");
  if (!host) return -1;
  std::shared_ptr<GRF::GPUTexture>& input = host->get_input_texture2D();
  if (!input) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Input texture not inited!");
    return -1;
  }
  if (texid < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetInputTexId: invalid texture id %d", texid);
    return -1;
  }
  if (input->get_texture_id() == static_cast<unsigned int>(texid)) return 0;
  input = std::make_shared<GRF::GPUTexture>(GRF::GPU_TEXTURE_2D, texid);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeSetOutputTexId(JNIEnv*, jobject, jlong handle,
                                                                             jint texid) {
  SrRenderAndroid* host = host_of(handle, "nativeSetOutputTexId");
  if (!host) return -1;
  host->set_output_texid(texid);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_srkit_SRKit_nativeSetEnableSr(JNIEnv*, jobject, jlong handle,
                                                                          jboolean enable) {
  SrRenderAndroid* host = host_of(handle, "nativeSetEnableSr");
  if (!host) return -1;
  host->set_enable_sr(enable != JNI_FALSE);
  return 0;
}

}  // extern "C"
