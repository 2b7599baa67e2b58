// An EGL ES 3 context with a small pbuffer, for native tests, tools and the
// stand-in of an application's GL thread. Use it on one thread at a time.
#ifndef ANDROIDHOST_GL_CONTEXT_H
#define ANDROIDHOST_GL_CONTEXT_H

#include <EGL/egl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace androidhost {

class __attribute__((visibility("default"))) OffscreenContext {
 public:
  // Creates display, config, context and a width x height pbuffer; nothing is made current.
  explicit OffscreenContext(int width = 16, int height = 16);
  ~OffscreenContext();  // releases everything; must run on the thread that has it current, or none
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  bool ok() const { return context_ != EGL_NO_CONTEXT && surface_ != EGL_NO_SURFACE; }
  bool make_current();
  void release_current();
  EGLDisplay display() const { return display_; }
  EGLConfig config() const { return config_; }
  EGLContext context() const { return context_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLConfig config_ = nullptr;
  EGLContext context_ = EGL_NO_CONTEXT;
  EGLSurface surface_ = EGL_NO_SURFACE;
  bool initialized_ = false;
};

// 2D RGBA8 texture with linear filtering and edge clamping; rgba may be null. Rows as GL takes them
// (the first row is t = 0). Needs a current context. Returns the GL name.
__attribute__((visibility("default"))) unsigned make_texture_rgba(int width, int height, const uint8_t* rgba);
// Reads a 2D texture's level 0 back through a temporary framebuffer (first row is t = 0).
__attribute__((visibility("default"))) std::vector<uint8_t> read_texture_rgba(unsigned texture, int width, int height);

}  // namespace androidhost

#endif
