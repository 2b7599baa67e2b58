/*
 * Builds a GL ES 3 context that needs no visible window, and moves RGBA pixels into and out of 2D
 * textures. The constructor goes from display to config to context and pbuffer, leaving the
 * handles it did not reach at their empty values, which ok() then reports. The destructor takes
 * the same steps back. The texture helpers use no OffscreenContext: they act on whichever context
 * is current, so make_current has to succeed first.
 */
#include <androidhost/egl_host.h>
#include <androidhost/gl_context.h>

#include <GLES3/gl3.h>

namespace androidhost {

OffscreenContext::OffscreenContext(int width, int height) {
  display_ = ahost_egl_get_display();
  if (display_ == EGL_NO_DISPLAY || !ahost_egl_initialize(display_)) return;
  // Remembered so that the destructor gives back a counted display reference only if one was
  // taken.
  initialized_ = true;
  const EGLint attribs[] = {EGL_RENDERABLE_TYPE,
                            0x40 /* EGL_OPENGL_ES3_BIT_KHR */,
                            EGL_SURFACE_TYPE,
                            EGL_PBUFFER_BIT,
                            EGL_RED_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            8,
                            EGL_NONE};
  EGLint n = 0;
  // eglChooseConfig also succeeds when nothing matches and then reports 0 configs, hence the
  // second test.
  if (!eglChooseConfig(display_, attribs, &config_, 1, &n) || n < 1) return;
  const EGLint ctx_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  context_ = eglCreateContext(display_, config_, EGL_NO_CONTEXT, ctx_attribs);
  const EGLint pb[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display_, config_, pb);
}

OffscreenContext::~OffscreenContext() {
  // Unbinds first, because EGL would keep a current context and surface alive past their destroy
  // calls.
  if (eglGetCurrentContext() == context_ && context_ != EGL_NO_CONTEXT)
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  if (initialized_) ahost_egl_terminate(display_);
}

bool OffscreenContext::make_current() { return ok() && eglMakeCurrent(display_, surface_, surface_, context_); }

void OffscreenContext::release_current() { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

unsigned make_texture_rgba(int width, int height, const uint8_t* rgba) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are tightly packed. This setting stays changed after the call, and the 2D binding ends at
  // 0.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glBindTexture(GL_TEXTURE_2D, 0);
  return tex;
}

std::vector<uint8_t> read_texture_rgba(unsigned texture, int width, int height) {
  // The cast comes first so that the product is computed in size_t and does not overflow int.
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  GLint prev_fbo = 0;
  // The caller's framebuffer is noted here and bound again after the read.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &prev_fbo);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));
  glDeleteFramebuffers(1, &fbo);
  return px;
}

}  // namespace androidhost
