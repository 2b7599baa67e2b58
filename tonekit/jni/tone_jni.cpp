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

using nk_hdrkit::HdrRenderAndroid;

namespace {

GRF::GRFKitBridge<HdrRenderAndroid> g_bridge;

}  // namespace

#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_##name

GRF_JNI_ON_LOAD("com/norvik/cloud/hdrkit/HDRKit")
GRF_JNI_KIT_NATIVES(KIT_METHOD, g_bridge, nativeStartRenderToSurface, nativeDrawFrameFromTexId, nativeGetOesTexId)

extern "C" {

jlong KIT_METHOD(nativeInit)(JNIEnv* env, jobject, jobject surface, jint tex_id, jobject callback, jint id) {
  return g_bridge.init(env, surface, tex_id, callback, id);
}

jint KIT_METHOD(nativeSetInputVideoContentType)(JNIEnv*, jobject, jlong handle, jint type) {
  auto host = g_bridge.acquire(handle, "nativeSetInputVideoContentType");
  if (!host) return -1;
  host->set_content_type(static_cast<nk_hdrkit::ContentType>(type));
  return 0;
}

jint KIT_METHOD(nativeSetHdrStaticMetadata)(JNIEnv* env, jobject, jlong handle, jint type, jbyteArray data) {
  auto host = g_bridge.acquire(handle, "nativeSetHdrStaticMetadata");
  if (!host) return -1;
  GRF::GRFJNIByteArray bytes(env, data);
  host->set_hdr_static_metadata(type, bytes.data(), bytes.size());
  return 0;
}

jint KIT_METHOD(nativeSetVividMetadata)(JNIEnv* env, jobject, jlong handle, jbyteArray data, jboolean sdr_display) {
  auto host = g_bridge.acquire(handle, "nativeSetVividMetadata");
  if (!host) return -1;
  GRF::GRFJNIByteArray bytes(env, data);
  host->set_vivid_metadata(bytes.data(), bytes.size(), sdr_display == JNI_TRUE);
  return 0;
}

void KIT_METHOD(nativeSetMaxDisplayLum)(JNIEnv*, jobject, jlong handle, jint nits) {
  auto host = g_bridge.acquire(handle, "nativeSetMaxDisplayLum");
  if (!host) return;
  GRF_LOG("set max display to %d\n", nits);
  host->set_max_display_luminance(static_cast<unsigned long>(static_cast<int64_t>(nits)));
}

}  // extern "C"
