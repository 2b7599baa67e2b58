// JNI bridge of the chroma-key kit: the load hook and the native methods of
// com.norvik.cloud.vlkit.VezorerIrarKit. Handles come from the framework's handle table: a handle
// it did not issue (0, forged, or already released) is refused with -1 (void natives: nothing) and
// one log line, and null or short arrays are refused, so no Java call can crash the process. Sizes
// that cannot work (negative, above the GL limits or the arithmetic bounds) are refused with -1.
#include <grf/GRFJNIBridge.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFLog.h>
#include <jni.h>

#include <memory>

#include <keyerkit/VezorerIrarAndroid.h>

using nk_vlkit::VezorerIrarAndroid;

namespace {

GRF::GRFHandleTable<VezorerIrarAndroid> g_hosts;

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
  GRF::GRFHostArgs a;
  if (!GRF::jni_host_args(env, surface, texture_id, kit, id, &a)) return 0;
  return g_hosts.add(std::make_unique<VezorerIrarAndroid>(a.window, a.input_texid, a.callback, id));
}

jint KIT_METHOD(nativeStartRenderToSurface)(JNIEnv*, jclass, jlong handle) {
  auto host = g_hosts.acquire(handle, "nativeStartRenderToSurface");
  if (!host) return -1;
  host->start();
  return 0;
}

jint KIT_METHOD(nativeSetInputVideoSize)(JNIEnv*, jclass, jlong handle, jint width, jint height) {
  auto host = g_hosts.acquire(handle, "nativeSetInputVideoSize");
  if (!host) return -1;
  return host->set_video_size(width, height, "nativeSetInputVideoSize");
}

jint KIT_METHOD(nativeSetOutputSize)(JNIEnv*, jclass, jlong handle, jint width, jint height) {
  auto host = g_hosts.acquire(handle, "nativeSetOutputSize");
  if (!host) return -1;
  return host->set_output_size(width, height, "nativeSetOutputSize");
}

void KIT_METHOD(nativeSetAutoCalculate)(JNIEnv*, jclass, jlong handle, jboolean on) {
  if (auto host = g_hosts.acquire(handle, "nativeSetAutoCalculate")) host->set_auto_calculate(on != 0);
}

void KIT_METHOD(nativeSetKeyColor)(JNIEnv* env, jclass, jlong handle, jfloatArray color) {
  auto host = g_hosts.acquire(handle, "nativeSetKeyColor");
  if (!host) return;
  GRF::GRFJNIFloatArray e(env, color, 4, "nativeSetKeyColor");  // R, G, B, A
  if (e.data()) host->set_key_color(e.data()[0], e.data()[1], e.data()[2], e.data()[3]);
}

void KIT_METHOD(nativeSetShrink)(JNIEnv*, jclass, jlong handle, jboolean on) {
  if (auto host = g_hosts.acquire(handle, "nativeSetShrink")) host->set_shrink(on != 0);
}

// The opt-in fine-matte mode (off: the default keyer, bit for bit).
jint KIT_METHOD(nativeSetFineMatte)(JNIEnv*, jclass, jlong handle, jboolean on) {
  auto host = g_hosts.acquire(handle, "nativeSetFineMatte");
  if (!host) return -1;
  host->set_fine_matte(on != 0);
  return 0;
}

jint KIT_METHOD(nativeSetFrameMatrix)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeSetFrameMatrix");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeSetFrameMatrix", &m)) return -1;
  host->set_frame_matrix(m);
  return 0;
}

jint KIT_METHOD(nativeFrameAvailable)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeFrameAvailable");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeFrameAvailable", &m)) return -1;
  host->frame_available(m);
  return 0;
}

jint KIT_METHOD(nativeDrawFrameFromTexId)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  auto host = g_hosts.acquire(handle, "nativeDrawFrameFromTexId");
  GRF::Matrix4x4<float> m;
  if (!host || !GRF::jni_matrix_arg(env, matrix, "nativeDrawFrameFromTexId", &m)) return -1;
  return host->draw_frame_from_texid(m);
}

jint KIT_METHOD(nativeUninit)(JNIEnv*, jclass, jlong handle) { return g_hosts.uninit(handle, "nativeUninit"); }

jint KIT_METHOD(nativeGetOesTexId)(JNIEnv*, jclass, jlong handle) {
  auto host = g_hosts.acquire(handle, "nativeGetOesTexId");
  if (!host) return -1;
  return host->get_oes_texture_id();
}

jint KIT_METHOD(nativeSetInputTexId)(JNIEnv*, jclass, jlong handle, jint texture_id) {
  auto host = g_hosts.acquire(handle, "nativeSetInputTexId");
  if (!host) return -1;
  host->set_input_texid(texture_id);
  return 0;
}

jint KIT_METHOD(nativeSetOutputTexId)(JNIEnv*, jclass, jlong handle, jint texture_id) {
  auto host = g_hosts.acquire(handle, "nativeSetOutputTexId");
  if (!host) return -1;
  host->set_output_texid(texture_id);
  return 0;
}

}  // extern "C"
