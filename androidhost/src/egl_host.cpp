/*
 * Runs EGL without a screen by giving each window surface a pbuffer tied to a headless window.
 * Creating such a surface acquires the window and records the pair in a map; a swap looks the
 * window up and hands it the pixels of framebuffer 0; destroying the surface drops the record and
 * the reference. One mutex guards that map and the count of initializations per display. Tests can
 * set a fault value, which the display, surface type and context functions read at each call.
 */
#include <androidhost/egl_host.h>
#include <androidhost/headless_window.h>

#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

std::atomic<int> g_fault{AHOST_EGL_FAULT_NONE};

struct HostState {
  std::mutex mu;
  std::map<EGLDisplay, int> init_counts;
  std::map<EGLSurface, ANativeWindow*> windows;  // window surfaces and the window each presents to
};

HostState& state() {
  static HostState* s = new HostState;  // lives until exit; surfaces may be destroyed late
  return *s;
}

// Mesa unloads its DRI driver at the last eglTerminate; the driver's lifetime allocations then
// show up as leaks of an unknown module. Keep every loaded *_dri.so for the life of the process.
void pin_dri_drivers() {
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        // RTLD_NOLOAD loads nothing new: it finds the driver already in memory, and RTLD_NODELETE
        // then keeps it there.
        if (name && std::strstr(name, "_dri.so")) dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace

extern "C" void ahost_egl_set_fault(int fault) { g_fault.store(fault); }

extern "C" EGLDisplay ahost_egl_get_display(void) {
  switch (g_fault.load()) {
    case AHOST_EGL_FAULT_NO_DISPLAY:
      return EGL_NO_DISPLAY;
    case AHOST_EGL_FAULT_BAD_DISPLAY: {
      // Only its address is used, as a pointer that EGL never handed out.
      static int not_a_display;
      return static_cast<EGLDisplay>(&not_a_display);
    }
    default:
      break;
  }
  const char* platform = std::getenv("ANDROIDHOST_EGL_PLATFORM");
  if (platform && std::strcmp(platform, "default") == 0) return eglGetDisplay(EGL_DEFAULT_DISPLAY);
  return eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}

extern "C" EGLBoolean ahost_egl_initialize(EGLDisplay dpy) {
  HostState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!eglInitialize(dpy, nullptr, nullptr)) return EGL_FALSE;
  // The driver has to be loaded before it can be pinned, so this follows eglInitialize. It runs
  // again when a display comes back after its last terminate.
  if (++s.init_counts[dpy] == 1) pin_dri_drivers();
  return EGL_TRUE;
}

// After two initializes the first terminate lowers the count to 1 and reports success without
// calling EGL; the second removes the entry and really terminates. A display without an entry goes
// straight to EGL, which gives its own answer.
extern "C" EGLBoolean ahost_egl_terminate(EGLDisplay dpy) {
  HostState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.init_counts.find(dpy);
  if (it == s.init_counts.end()) return eglTerminate(dpy);
  if (--it->second > 0) return EGL_TRUE;
  s.init_counts.erase(it);
  return eglTerminate(dpy);
}

extern "C" EGLint ahost_egl_surface_type(void) {
  // Surfaceless Mesa has no window-capable config; window surfaces are pbuffers here.
  return g_fault.load() == AHOST_EGL_FAULT_NO_CONFIG ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT;
}

extern "C" EGLContext ahost_egl_create_context(EGLDisplay dpy, EGLConfig config, EGLContext share,
                                               const EGLint* attribs) {
  if (g_fault.load() == AHOST_EGL_FAULT_NO_CONTEXT) {
    const EGLint impossible[] = {EGL_CONTEXT_CLIENT_VERSION, 99, EGL_NONE};
    return eglCreateContext(dpy, config, share, impossible);  // fails with EGL's own error code
  }
  return eglCreateContext(dpy, config, share, attribs);
}

extern "C" EGLSurface ahost_egl_create_window_surface(EGLDisplay dpy, EGLConfig config, void* native_window) {
  ANativeWindow* w = static_cast<ANativeWindow*>(native_window);
  if (!w) return EGL_NO_SURFACE;
  // The size is read once, here; the pbuffer keeps it if the window's size changes later.
  const EGLint attribs[] = {EGL_WIDTH, ANativeWindow_getWidth(w), EGL_HEIGHT, ANativeWindow_getHeight(w), EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(dpy, config, attribs);
  if (surface == EGL_NO_SURFACE) return surface;
  // Acquired only after the pbuffer exists, so the failure return above has nothing to give back.
  ANativeWindow_acquire(w);
  HostState& s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  s.windows[surface] = w;
  return surface;
}

extern "C" EGLBoolean ahost_egl_destroy_surface(EGLDisplay dpy, EGLSurface surface) {
  ANativeWindow* w = nullptr;
  {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.windows.find(surface);
    // The entry goes before eglDestroySurface, because EGL may reuse the handle for a surface
    // another thread creates, whose new entry would then be erased. Surfaces without an entry are
    // simply destroyed.
    if (it != s.windows.end()) {
      w = it->second;
      s.windows.erase(it);
    }
  }
  EGLBoolean r = eglDestroySurface(dpy, surface);
  if (w) ANativeWindow_release(w);
  return r;
}

extern "C" EGLBoolean ahost_egl_swap_buffers(EGLDisplay dpy, EGLSurface surface) {
  ANativeWindow* w = nullptr;
  {
    HostState& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.windows.find(surface);
    if (it != s.windows.end()) w = it->second;
  }
  // glReadPixels reads from the current context, so a surface that is not current presents no
  // frame and only reaches eglSwapBuffers.
  if (w && eglGetCurrentSurface(EGL_DRAW) == surface) {
    EGLint width = 0, height = 0;
    eglQuerySurface(dpy, surface, EGL_WIDTH, &width);
    eglQuerySurface(dpy, surface, EGL_HEIGHT, &height);
    if (width > 0 && height > 0) {
      // Both settings are put back after the read, so the caller's GL state survives the swap.
      GLint read_fbo = 0, pack = 4;
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
      glGetIntegerv(GL_PACK_ALIGNMENT, &pack);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      // Filled here and swapped with the window's previous frame: no allocation or copy per frame.
      thread_local std::vector<uint8_t> px;
      // Needed at each swap, since the buffer handed back may have another frame's size; 16 x 16
      // pixels take 1024 bytes.
      px.resize(static_cast<size_t>(width) * height * 4);
      glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
      glPixelStorei(GL_PACK_ALIGNMENT, pack);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
      androidhost::window_present_swap(w, &px, width, height);
    }
  }
  // EGL defines this as having no effect on a pbuffer, so the frame reaches the window only
  // through the code above; the call supplies the result and error code.
  return eglSwapBuffers(dpy, surface);
}
