// JNI bridge of the chroma-key kit: the load hook and the native methods of
// com.norvik.cloud.vlkit.VezorerIrarKit. The common natives are the framework's (GRFJNIKitBridge.h):
// a handle the table did not issue (0, forged, or already released) is refused with -1 (void
// natives: nothing) and one log line, null or short arrays are refused, and so is every call the
// host refuses (sizes that cannot work, negative texture ids, texture-mode calls on a surface-mode
// host), so no Java call can crash the process.
#include <grf/GRFJNIKitBridge.h>
#include <jni.h>

#include <keyerkit/VezorerIrarAndroid.h>

static GRF::GRFKitBridge<nk_vlkit::VezorerIrarAndroid> g_bridge;

#define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_norvik_cloud_vlkit_VezorerIrarKit_##name

extern "C" {

void KIT_METHOD(nativeSetAutoCalculate)(JNIEnv*, jclass, jlong handle, jboolean on) {
  if (auto host = g_bridge.acquire(handle, "nativeSetAutoCalculate")) host->set_auto_calculate(on != 0);
}

void KIT_METHOD(nativeSetKeyColor)(JNIEnv* env, jclass, jlong handle, jfloatArray color) {
  auto host = g_bridge.acquire(handle, "nativeSetKeyColor");
  if (!host) return;
  GRF::GRFJNIFloatArray e(env, color, 4, "nativeSetKeyColor");  // R, G, B, A
  if (e.data()) host->set_key_color(e.data()[0], e.data()[1], e.data()[2], e.data()[3]);
}

void KIT_METHOD(nativeSetShrink)(JNIEnv*, jclass, jlong handle, jboolean on) {
  if (auto host = g_bridge.acquire(handle, "nativeSetShrink")) host->set_shrink(on != 0);
}

// The opt-in fine-matte mode (off: the default keyer, bit for bit).
jint KIT_METHOD(nativeSetFineMatte)(JNIEnv*, jclass, jlong handle, jboolean on) {
  return g_bridge.apply(handle, "nativeSetFineMatte", [&](auto& host) { host.set_fine_matte(on != 0); });
}

jint KIT_METHOD(nativeSetFrameMatrix)(JNIEnv* env, jclass, jlong handle, jfloatArray matrix) {
  return g_bridge.set_frame_matrix(env, handle, matrix, "nativeSetFrameMatrix");
}

}  // extern "C"

// The load hook, nativeInit and the natives every kit has.
GRF_JNI_KIT(KIT_METHOD, g_bridge, "com/norvik/cloud/vlkit/VezorerIrarKit", GRF_JNI_INIT_WITH_ID,
            nativeStartRenderToSurface, nativeDrawFrameFromTexId, nativeGetOesTexId)
