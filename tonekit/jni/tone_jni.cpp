// JNI bridge of com.norvik.cloud.hdrkit.HDRKit. The common natives are the framework's
// (GRFJNIKitBridge.h): a handle the table did not issue (0, forged, or already released) is refused
// with -1 (void natives: nothing) and one log line, and so is every call the host refuses (sizes
// that cannot work, negative texture ids, texture-mode calls on a surface-mode host); null arrays
// never reach the pipeline as data.
#include <grf/GRFJNIKitBridge.h>
#include <grf/GRFLog.h>
#include <jni.h>

#include <cstdint>

#include <tonekit/HdrRenderAndroid.h>

static GRF::GRFKitBridge<nk_hdrkit::HdrRenderAndroid> g_bridge;

// The JVM finds natives by this exported name, package and class included, so renaming the Java
// class means changing this macro and the path given in JNI_OnLoad. The return type goes before
// the macro.
#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_##name

extern "C" {

jint KIT_METHOD(nativeSetInputVideoContentType)(JNIEnv*, jobject, jlong handle, jint type) {
  return g_bridge.apply(handle, "nativeSetInputVideoContentType",
                        [&](auto& host) { host.set_content_type(static_cast<nk_hdrkit::ContentType>(type)); });
}

jint KIT_METHOD(nativeSetHdrStaticMetadata)(JNIEnv* env, jobject, jlong handle, jint type, jbyteArray data) {
  return g_bridge.apply(handle, "nativeSetHdrStaticMetadata", [&](auto& host) {
    GRF::GRFJNIByteArray bytes(env, data);
    host.set_hdr_static_metadata(type, bytes.data(), bytes.size());
  });
}

jint KIT_METHOD(nativeSetVividMetadata)(JNIEnv* env, jobject, jlong handle, jbyteArray data, jboolean sdr_display) {
  return g_bridge.apply(handle, "nativeSetVividMetadata", [&](auto& host) {
    GRF::GRFJNIByteArray bytes(env, data);
    host.set_vivid_metadata(bytes.data(), bytes.size(), sdr_display == JNI_TRUE);
  });
}

void KIT_METHOD(nativeSetMaxDisplayLum)(JNIEnv*, jobject, jlong handle, jint nits) {
  auto host = g_bridge.acquire(handle, "nativeSetMaxDisplayLum");
  if (!host) return;
  GRF_LOG("set max display to %d\n", nits);
  host->set_max_display_luminance(static_cast<unsigned long>(static_cast<int64_t>(nits)));
}

jint KIT_METHOD(nativeSetToneMapping)(JNIEnv*, jobject, jlong handle, jint mode) {
  int result = 0;
  const jint applied =
      g_bridge.apply(handle, "nativeSetToneMapping", [&](auto& host) { result = host.set_tone_mapping(mode); });
  return applied != 0 ? applied : result;
}

}  // extern "C"

// The load hook, nativeInit and the natives every kit has.
GRF_JNI_KIT(KIT_METHOD, g_bridge, "com/norvik/cloud/hdrkit/HDRKit", GRF_JNI_INIT_WITH_ID, nativeStartRenderToSurface,
            nativeDrawFrameFromTexId, nativeGetOesTexId)
