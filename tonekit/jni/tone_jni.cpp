// JNI bridge of com.norvik.cloud.hdrkit.HDRKit. Handles come from the framework's handle table: a
// handle it did not issue (0, forged, or already released) is refused with -1 (void natives:
// nothing) and one log line; null arrays never reach the pipeline as data. Sizes that cannot work
// (negative, above the GL limits or the arithmetic bounds) are refused with -1.
#include <grf/GRFJNIBridge.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFLog.h>
#include <jni.h>

#include <cstdint>
#include <memory>

#include <tonekit/HdrRenderAndroid.h>

using nk_hdrkit::HdrRenderAndroid;

namespace {

GRF::GRFHandleTable<HdrRenderAndroid> g_hosts;

}  // namespace

#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_##name

extern "C" {

JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) {
    GRF_LOG("JavaVM GetEnv Fail\n");
    return -1;
  }
  GRF_LOG("JavaVM GetEnv Success\n");
  GRF::GRFJNIEnvManager::Init(vm, env, "com/norvik/cloud/hdrkit/HDRKit");
  return JNI_VERSION_1_6;
}

jlong KIT_METHOD(nativeInit)(JNIEnv* env, jobject, jobject surface, jint tex_id, jobject callback, jint id) {
  GRF::GRFHostArgs a;
  if (!GRF::jni_host_args(env, surface, tex_id, callback, id, &a)) return 0;
  return g_hosts.add(std::make_unique<HdrRenderAndroid>(a.window, a.input_texid, a.callback, id));
}

jint KIT_METHOD(nativeStartRenderToSurface)(JNIEnv*, jobject, jlong handle) {
  auto host = g_hosts.acquire(handle, "nativeStartRenderToSurface");
  if (!host) return -1;
  host->start();
  return 0;
}

jint KIT_METHOD(nativeSetInputVideoSize)(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  auto host = g_hosts.acquire(handle, "nativeSetInputVideoSize");
  if (!host) return -1;
  return host->set_video_size(width, height, "nativeSetInputVideoSize");
}

jint KIT_METHOD(nativeSetInputVideoContentType)(JNIEnv*, jobject, jlong handle, jint type) {
  auto host = g_hosts.acquire(handle, "nativeSetInputVideoContentType");
  if (!host) return -1;
  host->set_content_type(static_cast<nk_hdrkit::ContentType>(type));
  return 0;
}

jint KIT_METHOD(nativeSetOutputSize)(JNIEnv*, jobject, jlong handle, jint width, jint height) {
  auto host = g_hosts.acquire(handle, "nativeSetOutputSize");
  if (!host) return -1;
  return host->set_output_size(width, height, "nativeSetOutputSize");
}

jint KIT_METHOD(nativeSetHdrStaticMetadata)(JNIEnv* env, jobject, jlong handle, jint type, jbyteArray data) {
  auto host = g_hosts.acquire(handle, "nativeSetHdrStaticMetadata");
  if (!host) return -1;
  GRF::GRFJNIByteArray bytes(env, data);
  host->set_hdr_static_metadata(type, bytes.data(), bytes.size());
  return 0;
}

jint KIT_METHOD(nativeSetVividMetadata)(JNIEnv* env, jobject, jlong handle, jbyteArray data, jboolean sdr_display) {
  auto host = g_hosts.acquire(handle, "nativeSetVividMetadata");
  if (!host) return -1;
  GRF::GRFJNIByteArray bytes(env, data);
  host->set_vivid_metadata(bytes.data(), bytes.size(), sdr_display == JNI_TRUE);
  return 0;
}

void KIT_METHOD(nativeSetMaxDisplayLum)(JNIEnv*, jobject, jlong handle, jint nits) {
  auto host = g_hosts.acquire(handle, "nativeSetMaxDisplayLum");
  if (!host) return;
  GRF_LOG("set max display to %d\n", nits);
  host->set_max_display_luminance(static_cast<unsigned long>(static_cast<int64_t>(nits)));
}

jint KIT_METHOD(nativeFrameAvailable)(JNIEnv* env, jobject, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeFrameAvailable");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeFrameAvailable", &m)) return -1;
  host->frame_available(m);
  return 0;
}

jint KIT_METHOD(nativeDrawFrameFromTexId)(JNIEnv* env, jobject, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeDrawFrameFromTexId");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeDrawFrameFromTexId", &m)) return -1;
  return host->draw_frame_from_texid(m) == 0 ? 0 : -1;
}

jint KIT_METHOD(nativeGetOesTexId)(JNIEnv*, jobject, jlong handle) {
  auto host = g_hosts.acquire(handle, "nativeGetOesTexId");
  if (!host) return -1;
  return host->get_oes_texture_id();
}

jint KIT_METHOD(nativeSetInputTexId)(JNIEnv*, jobject, jlong handle, jint tex_id) {
  auto host = g_hosts.acquire(handle, "nativeSetInputTexId");
  if (!host) return -1;
  host->set_input_texid(tex_id);
  return 0;
}

jint KIT_METHOD(nativeSetOutputTexId)(JNIEnv*, jobject, jlong handle, jint tex_id) {
  auto host = g_hosts.acquire(handle, "nativeSetOutputTexId");
  if (!host) return -1;
  host->set_output_texid(tex_id);
  return 0;
}

jint KIT_METHOD(nativeUninit)(JNIEnv*, jobject, jlong handle) { return g_hosts.uninit(handle, "nativeUninit"); }

}  // extern "C"
