// JNI bridge of com.norvik.cloud.srkit.SRKit. Handles come from the framework's handle table: a
// handle it did not issue (0, forged, or already released) is refused with -1 and one log line, and
// so are sizes that cannot work (negative, above the GL limits or the arithmetic bounds).
#include <android/log.h>
#include <grf/GRFJNIBridge.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFLog.h>
#include <jni.h>

#include <memory>

#include "SrEngineAndroid.h"
#include <upscalekit/SrRenderAndroid.h>

using nk_srkit::SrRenderAndroid;

namespace {

constexpr const char* kTag = "NKSRKit_jni";

GRF::GRFHandleTable<SrRenderAndroid> g_hosts;

}  // namespace

#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_srkit_SRKit_##name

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

jlong KIT_METHOD(nativeInit)(JNIEnv* env, jobject /*thiz*/, jobject surface, jint texid, jobject callback) {
  GRF::GRFHostArgs a;
  if (!GRF::jni_host_args(env, surface, texid, callback, 0, &a)) return 0;
  return g_hosts.add(std::make_unique<SrRenderAndroid>(a.window, a.input_texid, a.callback));
}

jint KIT_METHOD(nativeStartRenderFromSurface)(JNIEnv*, jobject, jlong handle) {
  auto host = g_hosts.acquire(handle, "nativeStartRenderFromSurface");
  if (!host) return -1;
  host->start();
  return 0;
}

jint KIT_METHOD(nativeSetInputVideoSize)(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  auto host = g_hosts.acquire(handle, "nativeSetInputVideoSize");
  if (!host) return -1;
  return host->set_video_size(width, height, "nativeSetInputVideoSize");
}

jint KIT_METHOD(nativeSetOutputSize)(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  auto host = g_hosts.acquire(handle, "nativeSetOutputSize");
  if (!host) return -1;
  return host->set_output_size(width, height, "nativeSetOutputSize");
}

jint KIT_METHOD(nativeFrameAvailable)(JNIEnv* env, jobject, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeFrameAvailable");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeFrameAvailable", &m)) return -1;
  host->frame_available(m);
  return 0;
}

jint KIT_METHOD(nativeStartRenderFromTexId)(JNIEnv* env, jobject, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeStartRenderFromTexId");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeStartRenderFromTexId", &m)) return -1;
  host->render_from_texid(m);
  return 0;
}

jint KIT_METHOD(nativeUninit)(JNIEnv*, jobject, jlong handle) { return g_hosts.uninit(handle, "nativeUninit"); }

jint KIT_METHOD(nativeGetTexId)(JNIEnv*, jobject, jlong handle) {
  auto host = g_hosts.acquire(handle, "nativeGetTexId");
  if (!host) return -1;
  return host->get_texture_id();
}

jint KIT_METHOD(nativeSetInputTexId)(JNIEnv*, jobject, jlong handle, jint texid) {
  auto host = g_hosts.acquire(handle, "nativeSetInputTexId");
  if (!host) return -1;
  if (!host->has_input_texture2D()) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Input texture not inited!");
    return -1;
  }
  if (texid < 0) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "nativeSetInputTexId: invalid texture id %d", texid);
    return -1;
  }
  host->set_input_texid(texid);
  return 0;
}

jint KIT_METHOD(nativeSetOutputTexId)(JNIEnv*, jobject, jlong handle, jint texid) {
  auto host = g_hosts.acquire(handle, "nativeSetOutputTexId");
  if (!host) return -1;
  host->set_output_texid(texid);
  return 0;
}

jint KIT_METHOD(nativeSetEnableSr)(JNIEnv*, jobject, jlong handle, jboolean enable) {
  auto host = g_hosts.acquire(handle, "nativeSetEnableSr");
  if (!host) return -1;
  host->set_enable_sr(enable != JNI_FALSE);
  return 0;
}

}  // extern "C"
