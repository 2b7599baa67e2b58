// Natives of androidhost.GLThread, the stand-in for an application's GL thread: an offscreen ES 3
// context made current on the Java thread that creates it.
#include <android/log.h>
#include <androidhost/gl_context.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <jni.h>

#include <cstdint>
#include <vector>

namespace {

// Texture names 1..kReservedNames are taken at creation and never handed out, so names generated on
// this context (for example a kit's OES texture made in its nativeInit) do not collide with the low
// names that an unshared context of a kit's render thread generates for itself.
constexpr int kReservedNames = 256;

struct GLThreadContext {
  androidhost::OffscreenContext context;
  std::vector<GLuint> reserved;
  GLThreadContext(int width, int height) : context(width, height) {}
};

GLThreadContext* context_of(jlong handle) { return reinterpret_cast<GLThreadContext*>(static_cast<intptr_t>(handle)); }

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_androidhost_GLThread_nativeCreate(JNIEnv*, jclass, jint width, jint height) {
  auto* c = new GLThreadContext(width, height);
  if (!c->context.ok() || !c->context.make_current()) {
    __android_log_print(ANDROID_LOG_ERROR, "GLThread", "no ES 3 context could be made current (0x%x)\n", eglGetError());
    delete c;
    return 0;
  }
  c->reserved.resize(kReservedNames);
  glGenTextures(kReservedNames, c->reserved.data());
  return static_cast<jlong>(reinterpret_cast<intptr_t>(c));
}

JNIEXPORT void JNICALL Java_androidhost_GLThread_nativeDestroy(JNIEnv*, jclass, jlong handle) {
  GLThreadContext* c = context_of(handle);
  if (!c) return;
  if (c->context.make_current()) {
    glDeleteTextures(static_cast<GLsizei>(c->reserved.size()), c->reserved.data());
    glFinish();
  }
  delete c;  // releases the context from this thread
}

JNIEXPORT jint JNICALL Java_androidhost_GLThread_nativeReservedNames(JNIEnv*, jclass) { return kReservedNames; }

JNIEXPORT jboolean JNICALL Java_androidhost_GLThread_nativeHasCurrentContext(JNIEnv*, jclass) {
  return eglGetCurrentContext() != EGL_NO_CONTEXT ? JNI_TRUE : JNI_FALSE;
}

// rgba: width * height * 4 bytes, first row at t = 0, or null for storage only.
JNIEXPORT jint JNICALL Java_androidhost_GLThread_nativeCreateTexture(JNIEnv* env, jclass, jint width, jint height,
                                                                     jbyteArray rgba) {
  jbyte* bytes = rgba ? env->GetByteArrayElements(rgba, nullptr) : nullptr;
  if (rgba && !bytes) return 0;
  GLint unpack_buffer = 0;
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  unsigned name = androidhost::make_texture_rgba(width, height, reinterpret_cast<const uint8_t*>(bytes));
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer));
  if (bytes) env->ReleaseByteArrayElements(rgba, bytes, JNI_ABORT);
  return static_cast<jint>(name);
}

JNIEXPORT jbyteArray JNICALL Java_androidhost_GLThread_nativeReadTexture(JNIEnv* env, jclass, jint name, jint width,
                                                                         jint height) {
  std::vector<uint8_t> px = androidhost::read_texture_rgba(static_cast<unsigned>(name), width, height);
  jbyteArray out = env->NewByteArray(static_cast<jsize>(px.size()));
  if (!out) return nullptr;
  env->SetByteArrayRegion(out, 0, static_cast<jsize>(px.size()), reinterpret_cast<const jbyte*>(px.data()));
  return out;
}

JNIEXPORT void JNICALL Java_androidhost_GLThread_nativeDeleteTexture(JNIEnv*, jclass, jint name) {
  GLuint n = static_cast<GLuint>(name);
  glDeleteTextures(1, &n);
}

JNIEXPORT void JNICALL Java_androidhost_GLThread_nativeFinish(JNIEnv*, jclass) { glFinish(); }

}  // extern "C"
