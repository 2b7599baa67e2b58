// Size limits of the HDR host and its natives (the shared cases of grf/tests/support).
#include "support/host_limits_cases.h"

#include <tonekit/HdrRenderAndroid.h>

extern "C" {
// Declared by hand so the test can call the JNI entry points as plain functions. C linkage keeps
// parameter types out of the symbol, so a list that drifts from its definition would still link.
jlong Java_com_norvik_cloud_hdrkit_HDRKit_nativeInit(JNIEnv*, jobject, jobject, jint, jobject, jint);
jint Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetOutputSize(JNIEnv*, jobject, jlong, jint, jint);
jint Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetInputVideoSize(JNIEnv*, jobject, jlong, jint, jint);
jint Java_com_norvik_cloud_hdrkit_HDRKit_nativeUninit(JNIEnv*, jobject, jlong);
}

namespace {

// Type argument for the shared HostLimits suite: it names the host class and forwards each call
// with a null environment and object.
struct ToneKit {
  using Host = nk_hdrkit::HdrRenderAndroid;
  static jlong native_init(jint texture_id, jint id) {
    return Java_com_norvik_cloud_hdrkit_HDRKit_nativeInit(nullptr, nullptr, nullptr, texture_id, nullptr, id);
  }
  static jint native_set_output_size(jlong h, jint w, jint ht) {
    return Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetOutputSize(nullptr, nullptr, h, w, ht);
  }
  static jint native_set_input_video_size(jlong h, jint w, jint ht) {
    return Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetInputVideoSize(nullptr, nullptr, h, w, ht);
  }
  static jint native_uninit(jlong h) { return Java_com_norvik_cloud_hdrkit_HDRKit_nativeUninit(nullptr, nullptr, h); }
};

}  // namespace

namespace hostlimits {
// Must stay inside hostlimits, because the macro looks up the suite's registered state by
// unqualified name.
INSTANTIATE_TYPED_TEST_SUITE_P(Tone, HostLimits, ToneKit);
}
