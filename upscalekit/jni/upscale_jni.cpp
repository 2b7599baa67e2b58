// JNI bridge of com.norvik.cloud.srkit.SRKit. The common natives are the framework's
// (GRFJNIKitBridge.h): a handle the table did not issue (0, forged, or already released) is refused
// with -1 and one log line, and so is every call the host refuses (sizes that cannot work, negative
// texture ids, texture-mode calls on a surface-mode host, a texture-mode frame without a video
// size). nativeInit has no instance id in Java: the host gets 0.
#include <android/log.h>
#include <grf/GRFJNIKitBridge.h>
#include <jni.h>

#include <upscalekit/SrRenderAndroid.h>

namespace {

constexpr const char* kTag = "NKSRKit_jni";

void log_input_texid_refused(const char* native, bool has_input, int texture_id) {
  if (!has_input) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "Input texture not inited!");
  } else {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: invalid texture id %d", native, texture_id);
  }
}

GRF::GRFKitBridge<nk_srkit::SrRenderAndroid> g_bridge(log_input_texid_refused);

}  // namespace

// The VM finds these functions by symbol name, so the package, class and method parts must match
// the Java declarations exactly; renaming one side alone leaves the method unbound.
#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_srkit_SRKit_##name

extern "C" {

jint KIT_METHOD(nativeSetEnableSr)(JNIEnv*, jobject, jlong handle, jboolean enable) {
  return g_bridge.apply(handle, "nativeSetEnableSr", [&](auto& host) { host.set_enable_sr(enable != JNI_FALSE); });
}

}  // extern "C"

// The load hook, nativeInit and the natives every kit has.
GRF_JNI_KIT(KIT_METHOD, g_bridge, "com/norvik/cloud/srkit/SRKit", GRF_JNI_INIT_WITHOUT_ID, nativeStartRenderFromSurface,
            nativeStartRenderFromTexId, nativeGetTexId)
