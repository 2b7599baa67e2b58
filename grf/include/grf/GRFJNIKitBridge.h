// The natives every kit bridge has, written once: the load hook, nativeInit, and start, set input
// video size, set output size, frame available, the texture-mode draw, uninit, get OES texture id,
// set input texture id, set output texture id, over a kit host derived from GRF::GRFRenderHost.
//
// Every one of them answers Java the same way: the host's result, and -1 for a refused call (a
// handle the table did not issue, a bad argument, or a call the host refuses: a negative texture
// id, a texture-mode call on a surface-mode host, a draw the host skips). Handles and their rules
// are GRFJNIBridge.h's.
//
// A bridge keeps one GRFKitBridge<Host> and writes the load hook, nativeInit and the common natives
// with one macro, under the exported names its KIT_METHOD spells:
//   #define KIT_METHOD(name) JNIEXPORT JNICALL Java_com_example_Kit_##name
//   GRF::GRFKitBridge<MyHost> g_bridge;
//   GRF_JNI_KIT(KIT_METHOD, g_bridge, "com/example/Kit", GRF_JNI_INIT_WITH_ID, nativeStart, nativeDraw,
//               nativeGetOesTexId)
// The kit's own natives take their host from g_bridge.acquire(handle, "nativeName").
#ifndef GRF_GRFJNIKITBRIDGE_H
#define GRF_GRFJNIKITBRIDGE_H

#include <grf/GRFJNIBridge.h>
#include <grf/GRFLog.h>
#include <grf/GRFMatrix.h>

#include <jni.h>

#include <memory>

namespace GRF {

// JNI_OnLoad of a kit library: a JNI 1.6 environment from the VM ("JavaVM GetEnv Fail\n" and -1
// without one), then "JavaVM GetEnv Success\n", GRFJNIEnvManager::Init with the kit's class path
// and JNI_VERSION_1_6. `source`: the log source name of the lines (the bridge's file).
jint jni_on_load(JavaVM* vm, const char* java_class, const char* source);

// Logs a refused nativeSetInputTexId (a surface-mode host, or a negative id).
void jni_log_input_texid_refused(const char* native, bool has_input, int texture_id);

template <class Host>
class GRFKitBridge {
 public:
  // on_input_texid_refused: the kit's own log of a refused set input texture id (null: the
  // framework's line).
  using InputRefusalLog = void (*)(const char* native, bool has_input, int texture_id);
  explicit GRFKitBridge(InputRefusalLog on_input_texid_refused = jni_log_input_texid_refused)
      : on_input_texid_refused_(on_input_texid_refused ? on_input_texid_refused : jni_log_input_texid_refused) {}

  GRFHandleRef<Host> acquire(jlong handle, const char* native) { return hosts_.acquire(handle, native); }
  GRFHandleTable<Host>& hosts() { return hosts_; }
  // A kit's own int native: set(host) on the live host behind `handle`: 0, or -1 for a refused handle.
  template <class Set>
  jint apply(jlong handle, const char* native, Set&& set) {
    auto host = acquire(handle, native);
    if (!host) return -1;
    set(*host.get());
    return 0;
  }

  // nativeInit: a host in surface mode (surface given) or texture mode (texture_id >= 0), 0 when
  // neither (nothing kept).
  jlong init(JNIEnv* env, jobject surface, jint texture_id, jobject callback, jint id) {
    GRFHostArgs a;
    if (!jni_host_args(env, surface, texture_id, callback, id, &a)) return 0;
    return hosts_.add(std::make_unique<Host>(a.window, a.input_texid, a.callback, id));
  }
  jint start(jlong handle, const char* native) {
    auto host = acquire(handle, native);
    return host ? host->start() : -1;
  }
  jint set_input_video_size(jlong handle, jint width, jint height, const char* native) {
    auto host = acquire(handle, native);
    return host ? host->set_video_size(width, height, native) : -1;
  }
  jint set_output_size(jlong handle, jint width, jint height, const char* native) {
    auto host = acquire(handle, native);
    return host ? host->set_output_size(width, height, native) : -1;
  }
  jint frame_available(JNIEnv* env, jlong handle, jfloatArray matrix, const char* native) {
    return with_matrix(env, handle, matrix, native, [](Host& host, Matrix4x4<float>& m) {
      host.frame_available(m);
      return 0;
    });
  }
  jint set_frame_matrix(JNIEnv* env, jlong handle, jfloatArray matrix, const char* native) {
    return with_matrix(env, handle, matrix, native, [](Host& host, Matrix4x4<float>& m) {
      host.set_frame_matrix(m);
      return 0;
    });
  }
  jint draw_frame_from_texid(JNIEnv* env, jlong handle, jfloatArray matrix, const char* native) {
    return with_matrix(env, handle, matrix, native,
                       [](Host& host, Matrix4x4<float>& m) { return host.draw_frame_from_texid(m) == 0 ? 0 : -1; });
  }
  jint uninit(jlong handle, const char* native) { return hosts_.uninit(handle, native); }
  jint get_oes_texture_id(jlong handle, const char* native) {
    auto host = acquire(handle, native);
    return host ? host->get_oes_texture_id() : -1;
  }
  jint set_input_texid(jlong handle, jint texture_id, const char* native) {
    auto host = acquire(handle, native);
    if (!host) return -1;
    if (host->set_input_texid(texture_id) == 0) return 0;
    on_input_texid_refused_(native, host->has_input_texture2D(), texture_id);
    return -1;
  }
  jint set_output_texid(jlong handle, jint texture_id, const char* native) {
    auto host = acquire(handle, native);
    return host ? host->set_output_texid(texture_id) : -1;
  }

 private:
  // call(host, matrix) with the live host and the matrix built from `matrix`; -1 for a refused
  // handle or a null array.
  template <class Call>
  jint with_matrix(JNIEnv* env, jlong handle, jfloatArray matrix, const char* native, Call call) {
    auto host = acquire(handle, native);
    Matrix4x4<float> m;
    if (!host || !jni_matrix_arg(env, matrix, native, &m)) return -1;
    return call(*host.get(), m);
  }

  GRFHandleTable<Host> hosts_;
  InputRefusalLog on_input_texid_refused_;
};

}  // namespace GRF

// The load hook of a kit library whose Java class is `java_class` (slash form).
#define GRF_JNI_ON_LOAD(java_class)                                 \
  extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) { \
    return GRF::jni_on_load(vm, java_class, GRF_FILE_BASE);         \
  }

// nativeInit, for GRF_JNI_KIT's INIT: with the instance id Java passes, or without one (the host gets 0).
#define GRF_JNI_INIT_WITH_ID(METHOD, bridge)                                                                     \
  jlong METHOD(nativeInit)(JNIEnv * env, jobject, jobject surface, jint texture_id, jobject callback, jint id) { \
    return (bridge).init(env, surface, texture_id, callback, id);                                                \
  }
#define GRF_JNI_INIT_WITHOUT_ID(METHOD, bridge)                                                         \
  jlong METHOD(nativeInit)(JNIEnv * env, jobject, jobject surface, jint texture_id, jobject callback) { \
    return (bridge).init(env, surface, texture_id, callback, 0);                                        \
  }

// A kit library's load hook, nativeInit and the nine common natives: METHOD(name) spells an exported
// name, bridge is the kit's GRFKitBridge, java_class its Java class (slash form), INIT one of the two
// nativeInit macros above, and START, DRAW and GET_OES are the kit's names of those three natives.
#define GRF_JNI_KIT(METHOD, bridge, java_class, INIT, START, DRAW, GET_OES) \
  GRF_JNI_ON_LOAD(java_class)                                               \
  extern "C" {                                                              \
  INIT(METHOD, bridge)                                                      \
  }                                                                         \
  GRF_JNI_KIT_NATIVES(METHOD, bridge, START, DRAW, GET_OES)

// The nine common natives of a kit: METHOD(name) spells an exported name, bridge is the kit's
// GRFKitBridge, and START, DRAW and GET_OES are the kit's names of those three natives.
#define GRF_JNI_KIT_NATIVES(METHOD, bridge, START, DRAW, GET_OES)                                                \
  extern "C" {                                                                                                   \
  jint METHOD(START)(JNIEnv*, jobject, jlong handle) { return (bridge).start(handle, #START); }                  \
  jint METHOD(nativeSetInputVideoSize)(JNIEnv*, jobject, jlong handle, jint width, jint height) {                \
    return (bridge).set_input_video_size(handle, width, height, "nativeSetInputVideoSize");                      \
  }                                                                                                              \
  jint METHOD(nativeSetOutputSize)(JNIEnv*, jobject, jlong handle, jint width, jint height) {                    \
    return (bridge).set_output_size(handle, width, height, "nativeSetOutputSize");                               \
  }                                                                                                              \
  jint METHOD(nativeFrameAvailable)(JNIEnv * env, jobject, jlong handle, jfloatArray matrix) {                   \
    return (bridge).frame_available(env, handle, matrix, "nativeFrameAvailable");                                \
  }                                                                                                              \
  jint METHOD(DRAW)(JNIEnv * env, jobject, jlong handle, jfloatArray matrix) {                                   \
    return (bridge).draw_frame_from_texid(env, handle, matrix, #DRAW);                                           \
  }                                                                                                              \
  jint METHOD(nativeUninit)(JNIEnv*, jobject, jlong handle) { return (bridge).uninit(handle, "nativeUninit"); }  \
  jint METHOD(GET_OES)(JNIEnv*, jobject, jlong handle) { return (bridge).get_oes_texture_id(handle, #GET_OES); } \
  jint METHOD(nativeSetInputTexId)(JNIEnv*, jobject, jlong handle, jint texture_id) {                            \
    return (bridge).set_input_texid(handle, texture_id, "nativeSetInputTexId");                                  \
  }                                                                                                              \
  jint METHOD(nativeSetOutputTexId)(JNIEnv*, jobject, jlong handle, jint texture_id) {                           \
    return (bridge).set_output_texid(handle, texture_id, "nativeSetOutputTexId");                                \
  }                                                                                                              \
  }

#endif
