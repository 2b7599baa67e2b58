// JNI helpers of the androidhost stand-in tests (library androidhost_testhelper): present frames to
// a Surface's window as native code would, and sample an external texture back into RGBA bytes.
#include <android/native_window_jni.h>
#include <androidhost/egl_host.h>
#include <androidhost/gl_context.h>
#include <androidhost/headless_window.h>

#include <EGL/egl.h>
#include <GLES3/gl3.h>
#include <GLES2/gl2ext.h>
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Turns a handle from holdWindow back into the pointer. The step through intptr_t keeps the cast
// well defined where pointers are narrower than jlong; 0 gives null.
ANativeWindow* held(jlong h) { return reinterpret_cast<ANativeWindow*>(static_cast<intptr_t>(h)); }

// Copies the Java array out, turns the rows over and presents them, since window_present wants the
// bottom row first. Callers may pass a null window or array and get false.
bool present_top_down(ANativeWindow* w, JNIEnv* env, jbyteArray rgba, jint width, jint height) {
  if (!w || !rgba || width <= 0 || height <= 0) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  // A longer array is accepted and its tail ignored. For 2 x 3 pixels a row is 8 bytes and at
  // least 24 are needed.
  if (static_cast<size_t>(env->GetArrayLength(rgba)) < row * static_cast<size_t>(height)) return false;
  std::vector<uint8_t> top_down(row * static_cast<size_t>(height));
  env->GetByteArrayRegion(rgba, 0, static_cast<jsize>(top_down.size()), reinterpret_cast<jbyte*>(top_down.data()));
  std::vector<uint8_t> bottom_up(top_down.size());
  // With height 3, row 0 goes to row 2, row 1 stays and row 2 goes to row 0.
  for (jint y = 0; y < height; ++y)
    std::memcpy(&bottom_up[static_cast<size_t>(height - 1 - y) * row], &top_down[static_cast<size_t>(y) * row], row);
  androidhost::window_present(w, bottom_up.data(), width, height);
  return true;
}

// Needs a current context. Returns 0 when the source does not compile, with the shader object
// already deleted.
GLuint compile(GLenum type, const char* src) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The text starts right after the opening parenthesis because #version has to be on the first line
// of a shader. Positions from -1 to 1 become uv from 0 to 1.
const char kVertex[] = R"(#version 300 es
layout(location = 0) in vec2 pos;
out vec2 uv;
void main() {
  uv = pos * 0.5 + 0.5;  // t = 0 at the bottom of the output
  gl_Position = vec4(pos, 0.0, 1.0);
}
)";

// An external texture needs its own sampler type, which ESSL 3.00 offers only through this
// extension. The matrix is applied per fragment, to (s, t, 0, 1).
const char kFragment[] = R"(#version 300 es
#extension GL_OES_EGL_image_external_essl3 : require
precision highp float;
uniform samplerExternalOES tex;
uniform mat4 texMat;
in vec2 uv;
out vec4 color;
void main() { color = texture(tex, (texMat * vec4(uv, 0.0, 1.0)).xy); }
)";

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_androidhost_tests_TestNatives_present(JNIEnv* env, jclass, jobject surface,
                                                                      jbyteArray rgba, jint width, jint height) {
  ANativeWindow* w = ANativeWindow_fromSurface(env, surface);
  const bool ok = present_top_down(w, env, rgba, width, height);
  // Gives back the reference taken by ANativeWindow_fromSurface, also when presenting failed.
  if (w) ANativeWindow_release(w);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// References on the window behind surface, not counting the one this call takes; 0 without a window.
JNIEXPORT jint JNICALL Java_androidhost_tests_TestNatives_windowRefCount(JNIEnv* env, jclass, jobject surface) {
  ANativeWindow* w = ANativeWindow_fromSurface(env, surface);
  if (!w) return 0;
  // Read while this call's own reference still counts: with two other holders the window reports 3
  // and the result is 2.
  const int refs = androidhost::window_ref_count(w) - 1;
  ANativeWindow_release(w);
  return refs;
}

// The acquired reference travels to Java as a number, 0 when there is no window. It keeps the
// window alive until releaseHeld is called with the same handle.
JNIEXPORT jlong JNICALL Java_androidhost_tests_TestNatives_holdWindow(JNIEnv* env, jclass, jobject surface) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(ANativeWindow_fromSurface(env, surface)));
}

// Takes no reference of its own; the one behind the handle must still be held. A handle of 0 gives
// false.
JNIEXPORT jboolean JNICALL Java_androidhost_tests_TestNatives_presentToHeld(JNIEnv* env, jclass, jlong h,
                                                                            jbyteArray rgba, jint width, jint height) {
  return present_top_down(held(h), env, rgba, width, height) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_androidhost_tests_TestNatives_heldFrameCount(JNIEnv*, jclass, jlong h) {
  return static_cast<jlong>(androidhost::window_frame_count(held(h)));
}

// Unlike windowRefCount, this includes the reference that the handle itself stands for.
JNIEXPORT jint JNICALL Java_androidhost_tests_TestNatives_heldRefCount(JNIEnv*, jclass, jlong h) {
  return androidhost::window_ref_count(held(h));
}

// Ends the handle's claim on the window; the number must not be passed to the other calls
// afterwards.
JNIEXPORT void JNICALL Java_androidhost_tests_TestNatives_releaseHeld(JNIEnv*, jclass, jlong h) {
  ANativeWindow_release(held(h));
}

// Through EGL as a kit does: a window surface of the Surface's window, the bottom half cleared to
// red and the top half to green, one swap. Runs on the calling thread with a context of its own.
JNIEXPORT jboolean JNICALL Java_androidhost_tests_TestNatives_swapSplit(JNIEnv* env, jclass, jobject surface) {
  ANativeWindow* w = ANativeWindow_fromSurface(env, surface);
  if (!w) return JNI_FALSE;
  bool ok = false;
  {
    // Lives in a scope of its own, so context and display reference are gone before the window is
    // released below.
    androidhost::OffscreenContext ctx;
    EGLSurface s = ctx.ok() ? ahost_egl_create_window_surface(ctx.display(), ctx.config(), w) : EGL_NO_SURFACE;
    if (s != EGL_NO_SURFACE && eglMakeCurrent(ctx.display(), s, s, ctx.context())) {
      const int width = ANativeWindow_getWidth(w), height = ANativeWindow_getHeight(w);
      glEnable(GL_SCISSOR_TEST);
      // The scissor limits each clear to its half. With an odd height the top gets the extra row:
      // for 5, rows 0 and 1 turn red and rows 2 to 4 green.
      glScissor(0, 0, width, height / 2);
      glClearColor(1, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glScissor(0, height / 2, width, height - height / 2);
      glClearColor(0, 1, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      glDisable(GL_SCISSOR_TEST);
      ok = ahost_egl_swap_buffers(ctx.display(), s) == EGL_TRUE;
      // EGL puts off destroying a surface that is still current, so it is released first and
      // really goes in the next step.
      ctx.release_current();
    }
    // Also reached when eglMakeCurrent failed, as the surface exists by then.
    if (s != EGL_NO_SURFACE) ahost_egl_destroy_surface(ctx.display(), s);
  }
  ANativeWindow_release(w);
  return ok ? JNI_TRUE : JNI_FALSE;
}

// {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_EXTERNAL_OES, GL_UNPACK_ALIGNMENT} of the current context.
JNIEXPORT jintArray JNICALL Java_androidhost_tests_TestNatives_glState(JNIEnv* env, jclass) {
  GLint v[3] = {0, 0, 0};
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &v[0]);
  glGetIntegerv(GL_TEXTURE_BINDING_EXTERNAL_OES, &v[1]);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &v[2]);
  jintArray out = env->NewIntArray(3);
  // If the array could not be allocated, null is returned with the Java exception pending.
  if (out) env->SetIntArrayRegion(out, 0, 3, v);
  return out;
}

// Both bindings apply to the texture unit that is active at the time. GL accepts only 1, 2, 4 or 8
// as the alignment.
JNIEXPORT void JNICALL Java_androidhost_tests_TestNatives_setGlState(JNIEnv*, jclass, jint tex2d, jint external,
                                                                     jint alignment) {
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex2d));
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(external));
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

// Only reserves a name. The texture gets its type at the first bind, so the name can still become
// an external texture.
JNIEXPORT jint JNICALL Java_androidhost_tests_TestNatives_genTexture(JNIEnv*, jclass) {
  GLuint name = 0;
  glGenTextures(1, &name);
  return static_cast<jint>(name);
}

// Draws the external texture tex_name into a width x height target, sampling at
// texMat * (s, t, 0, 1) with t = 0 at the bottom; returns the target's rows top-down, or null.
JNIEXPORT jbyteArray JNICALL Java_androidhost_tests_TestNatives_sampleExternal(JNIEnv* env, jclass, jint tex_name,
                                                                               jint width, jint height,
                                                                               jfloatArray transform) {
  if (width <= 0 || height <= 0 || !transform || env->GetArrayLength(transform) < 16) return nullptr;
  float m[16];
  env->GetFloatArrayRegion(transform, 0, 16, m);
  GLuint vs = compile(GL_VERTEX_SHADER, kVertex), fs = compile(GL_FRAGMENT_SHADER, kFragment);
  if (!vs || !fs) return nullptr;
  GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // Deleting only marks the shaders while they are attached; they go together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);

  // Passing null allocates the storage without filling it; the clear below gives it defined
  // contents.
  GLuint target = androidhost::make_texture_rgba(width, height, nullptr);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  // Four corners in strip order, bottom left, bottom right, top left, top right: two triangles
  // that cover the whole target.
  const float quad[] = {-1, -1, 1, -1, -1, 1, 1, 1};
  GLuint vbo = 0;
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_EXTERNAL_OES, static_cast<GLuint>(tex_name));
  // The 0 is the texture unit made active above, not the texture's name.
  glUniform1i(glGetUniformLocation(prog, "tex"), 0);
  // GL_FALSE takes the 16 floats column by column, so a translation sits in m[12] and m[13].
  glUniformMatrix4fv(glGetUniformLocation(prog, "texMat"), 1, GL_FALSE, m);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  const size_t row = static_cast<size_t>(width) * 4;
  std::vector<uint8_t> bottom_up(row * static_cast<size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());

  // Bindings go back to 0, not to what the caller had, and tex_name stays bound as the external
  // texture.
  glDisableVertexAttribArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glDeleteBuffers(1, &vbo);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteTextures(1, &target);
  glUseProgram(0);
  glDeleteProgram(prog);

  jbyteArray out = env->NewByteArray(static_cast<jsize>(bottom_up.size()));
  if (!out) return nullptr;
  // Output row y comes from GL row height - 1 - y, so the top of the picture is first in the
  // array.
  for (jint y = 0; y < height; ++y)
    env->SetByteArrayRegion(out, static_cast<jsize>(static_cast<size_t>(y) * row), static_cast<jsize>(row),
                            reinterpret_cast<const jbyte*>(&bottom_up[static_cast<size_t>(height - 1 - y) * row]));
  return out;
}

}  // extern "C"
