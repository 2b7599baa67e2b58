// Size limits of the keying host and its natives (the shared cases of grf/tests/support).
#include "support/host_limits_cases.h"

#include <keyerkit/VezorerIrarAndroid.h>

extern "C" {
// These prototypes are hand-copied and must match the natives exactly. C linkage leaves parameter
// types out of the symbol name, so a wrong type or order here still links and passes bad
// arguments.
jlong Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeInit(JNIEnv*, jclass, jobject, jint, jobject, jint);
jint Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeSetOutputSize(JNIEnv*, jclass, jlong, jint, jint);
jint Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeSetInputVideoSize(JNIEnv*, jclass, jlong, jint, jint);
jint Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeUninit(JNIEnv*, jclass, jlong);
}

namespace {

// Adapter that gives the shared typed cases one set of names. Every wrapper passes null for the
// JNI environment and class, and native_init also for both object arguments.
struct KeyerKit {
  using Host = nk_vlkit::VezorerIrarAndroid;
  static jlong native_init(jint texture_id, jint id) {
    return Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeInit(nullptr, nullptr, nullptr, texture_id, nullptr, id);
  }
  static jint native_set_output_size(jlong h, jint w, jint ht) {
    return Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeSetOutputSize(nullptr, nullptr, h, w, ht);
  }
  static jint native_set_input_video_size(jlong h, jint w, jint ht) {
    return Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeSetInputVideoSize(nullptr, nullptr, h, w, ht);
  }
  static jint native_uninit(jlong h) {
    return Java_com_norvik_cloud_vlkit_VezorerIrarKit_nativeUninit(nullptr, nullptr, h);
  }
};

}  // namespace

namespace hostlimits {
// Googletest requires this in the namespace that registered the suite, hence hostlimits.
INSTANTIATE_TYPED_TEST_SUITE_P(Keyer, HostLimits, KeyerKit);
}
