#line 2 "tone_jni"
// JNI bridge of com.norvik.cloud.hdrkit.HDRKit. The handle is the host's
// address; handles that are 0 or not (or no longer) live are refused with a
// log line, and null arrays never reach the pipeline as data.
#include <android/native_window.h>
#include <android/native_window_jni.h>
#include <grf/GRFJNIEnv.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>
#include <jni.h>

#include <mutex>
#include <unordered_map>

#include "HdrRenderAndroid.h"

using nk_hdrkit::HdrRenderAndroid;

namespace {

struct Live {
  ANativeWindow* window;  // acquired by ANativeWindow_fromSurface, released with the host
};

std::mutex g_hosts_lock;
std::unordered_map<HdrRenderAndroid*, Live> g_hosts;

HdrRenderAndroid* host_of(jlong handle, const char* native) {
  auto* host = reinterpret_cast<HdrRenderAndroid*>(handle);
  std::lock_guard<std::mutex> lock(g_hosts_lock);
  if (handle == 0 || g_hosts.find(host) == g_hosts.end()) {
    GRF_LOG("Error: %s with invalid handle %lld\n", native, static_cast<long long>(handle));
    return nullptr;
  }
  return host;
}

// Byte array elements for the duration of a call; null array or no elements give null data and length 0.
class ByteArray {
 public:
  ByteArray(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
    if (array_) {
      len_ = env_->GetArrayLength(array_);
      data_ = env_->GetByteArrayElements(array_, nullptr);
    }
  }
  ~ByteArray() {
    if (data_) env_->ReleaseByteArrayElements(array_, data_, 0);
  }
  unsigned char* data() const { return reinterpret_cast<unsigned char*>(data_); }
  size_t size() const { return data_ ? static_cast<size_t>(len_) : 0; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* data_ = nullptr;
  jsize len_ = 0;
};

// Matrix from a Java float[] (row by row, identity where the array is short); a null array is refused.
bool read_matrix(JNIEnv* env, jfloatArray array, GRF::Matrix4x4<float>* m, const char* native) {
  if (!GRF::jni_read_matrix(env, array, m)) {
    GRF_LOG("Error: %s with a null matrix\n", native);
    return false;
  }
  return true;
}

}  // namespace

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

JNIEXPORT jlong JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeInit(JNIEnv* env, jobject, jobject surface,
                                                                         jint tex_id, jobject callback, jint id) {
  ANativeWindow* window = nullptr;
  int input_texid;
  if (surface) {
    window = ANativeWindow_fromSurface(env, surface);
    if (!window) {
      GRF_LOG("[%d] Error: surface has no native window\n", id);
      return 0;
    }
    input_texid = -12345;
  } else if (tex_id >= 0) {
    input_texid = tex_id;
  } else {
    return 0;
  }
  jobject ref = callback ? env->NewGlobalRef(callback) : nullptr;
  auto* host = new HdrRenderAndroid(window, input_texid, ref, id);
  std::lock_guard<std::mutex> lock(g_hosts_lock);
  g_hosts[host] = Live{window};
  return reinterpret_cast<jlong>(host);
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeStartRenderToSurface(JNIEnv*, jobject,
                                                                                       jlong handle) {
  HdrRenderAndroid* host = host_of(handle, "nativeStartRenderToSurface");
  if (!host) return -1;
  host->start();
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetInputVideoSize(JNIEnv*, jobject, jlong handle,
                                                                                    jint width, jint height) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetInputVideoSize");
  if (!host) return -1;
  host->set_video_size(width, height);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetInputVideoContentType(JNIEnv*, jobject,
                                                                                           jlong handle, jint type) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetInputVideoContentType");
  if (!host) return -1;
  host->set_content_type(static_cast<nk_hdrkit::ContentType>(type));
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetOutputSize(JNIEnv*, jobject, jlong handle,
                                                                                jint width, jint height) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetOutputSize");
  if (!host) return -1;
  host->set_output_size(width, height);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetHdrStaticMetadata(JNIEnv* env, jobject,
                                                                                       jlong handle, jint type,
                                                                                       jbyteArray data) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetHdrStaticMetadata");
  if (!host) return -1;
  ByteArray bytes(env, data);
  host->set_hdr_static_metadata(type, bytes.data(), bytes.size());
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetVividMetadata(JNIEnv* env, jobject,
                                                                                   jlong handle, jbyteArray data,
                                                                                   jboolean sdr_display) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetVividMetadata");
  if (!host) return -1;
  ByteArray bytes(env, data);
  host->set_vivid_metadata(bytes.data(), bytes.size(), sdr_display == JNI_TRUE);
  return 0;
}

JNIEXPORT void JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetMaxDisplayLum(JNIEnv*, jobject, jlong handle,
                                                                                   jint nits) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetMaxDisplayLum");
  if (!host) return;
  GRF_LOG("set max display to %d\n", nits);
  host->set_max_display_luminance(static_cast<unsigned long>(static_cast<int64_t>(nits)));
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeFrameAvailable(JNIEnv* env, jobject, jlong handle,
                                                                                 jfloatArray matrix) {
  HdrRenderAndroid* host = host_of(handle, "nativeFrameAvailable");
  if (!host) return -1;
  GRF::Matrix4x4<float> m;
  if (!read_matrix(env, matrix, &m, "nativeFrameAvailable")) return -1;
  host->frame_available(m);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeDrawFrameFromTexId(JNIEnv* env, jobject,
                                                                                     jlong handle,
                                                                                     jfloatArray matrix) {
  HdrRenderAndroid* host = host_of(handle, "nativeDrawFrameFromTexId");
  if (!host) return -1;
  GRF::Matrix4x4<float> m;
  if (!read_matrix(env, matrix, &m, "nativeDrawFrameFromTexId")) return -1;
  return host->draw_frame_from_texid(m) == 0 ? 0 : -1;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeGetOesTexId(JNIEnv*, jobject, jlong handle) {
  HdrRenderAndroid* host = host_of(handle, "nativeGetOesTexId");
  if (!host) return -1;
  return host->get_oes_texture_id();
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetInputTexId(JNIEnv*, jobject, jlong handle,
                                                                                jint tex_id) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetInputTexId");
  if (!host) return -1;
  host->set_input_texid(tex_id);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeSetOutputTexId(JNIEnv*, jobject, jlong handle,
                                                                                 jint tex_id) {
  HdrRenderAndroid* host = host_of(handle, "nativeSetOutputTexId");
  if (!host) return -1;
  host->set_output_texid(tex_id);
  return 0;
}

JNIEXPORT jint JNICALL Java_com_norvik_cloud_hdrkit_HDRKit_nativeUninit(JNIEnv* env, jobject, jlong handle) {
  HdrRenderAndroid* host = host_of(handle, "nativeUninit");
  if (!host) return -1;
  Live live;
  {
    std::lock_guard<std::mutex> lock(g_hosts_lock);
    auto it = g_hosts.find(host);
    if (it == g_hosts.end()) return -1;  // released by a concurrent call
    live = it->second;
    g_hosts.erase(it);
  }
  host->stop();
  jobject ref = host->get_callback();
  delete host;
  if (ref) env->DeleteGlobalRef(ref);
  if (live.window) ANativeWindow_release(live.window);
  return 0;
}

}  // extern "C"
