// JNI bridge of com.norvik.cloud.srkit.SRKit. The common natives are the framework's
// (GRFJNIKitBridge.h): a handle the table did not issue (0, forged, or already released) is refused
// with -1 and one log line, and so is every call the host refuses (sizes that cannot work, negative
// texture ids, texture-mode calls on a surface-mode host, a texture-mode frame without a video
// size). nativeInit has no instance id in Java: the host gets 0.
#include <android/log.h>
#include <grf/GRFJNIKitBridge.h>
#include <jni.h>

#include <upscalekit/SrRenderAndroid.h>

using nk_srkit::SrRenderAndroid;

namespace {

constexpr const char* kTag = "NKSRKit_jni";

void log_input_texid_refused(const char* native, bool has_input, int texture_id) {
  if (!has_input) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Input texture not inited!");
  } else {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: invalid texture id %d", native, texture_id);
  }
}

GRF::GRFKitBridge<SrRenderAndroid> g_bridge(log_input_texid_refused);

}  // namespace

#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_srkit_SRKit_##name

GRF_JNI_ON_LOAD("com/norvik/cloud/srkit/SRKit")
GRF_JNI_KIT_NATIVES(KIT_METHOD, g_bridge, nativeStartRenderFromSurface, nativeStartRenderFromTexId, nativeGetTexId)

extern "C" {

jlong KIT_METHOD(nativeInit)(JNIEnv* env, jobject /*thiz*/, jobject surface, jint texid, jobject callback) {
  return g_bridge.init(env, surface, texid, callback, 0);
}

jint KIT_METHOD(nativeSetEnableSr)(JNIEnv*, jobject, jlong handle, jboolean enable) {
  auto host = g_bridge.acquire(handle, "nativeSetEnableSr");
  if (!host) return -1;
  host->set_enable_sr(enable != JNI_FALSE);
  return 0;
}

}  // extern "C"
