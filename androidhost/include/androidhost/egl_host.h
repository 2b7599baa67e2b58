// The few places where EGL differs between Android and the Linux host: the
// display (Mesa's surfaceless platform, headless), the surface bits asked of a
// config (pbuffer only), window surfaces (a pbuffer of the window's size) and
// swap (copies the presented picture into the headless window).
#ifndef ANDROIDHOST_EGL_HOST_H
#define ANDROIDHOST_EGL_HOST_H

#include <EGL/egl.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AHOST_EXPORT __attribute__((visibility("default")))

// The process's display. ANDROIDHOST_EGL_PLATFORM=default uses eglGetDisplay(EGL_DEFAULT_DISPLAY) instead.
AHOST_EXPORT EGLDisplay ahost_egl_get_display(void);
// eglInitialize / eglTerminate counted per display, so that one host's terminate does not pull the
// display from under another host's context (Android counts display references itself).
AHOST_EXPORT EGLBoolean ahost_egl_initialize(EGLDisplay dpy);
AHOST_EXPORT EGLBoolean ahost_egl_terminate(EGLDisplay dpy);
// EGL_SURFACE_TYPE bits to ask for on this host.
AHOST_EXPORT EGLint ahost_egl_surface_type(void);
// eglCreateContext, through the fault hook above.
AHOST_EXPORT EGLContext ahost_egl_create_context(EGLDisplay dpy, EGLConfig config, EGLContext share,
                                                 const EGLint* attribs);
// A window surface for a headless ANativeWindow: a pbuffer of the window's size.
AHOST_EXPORT EGLSurface ahost_egl_create_window_surface(EGLDisplay dpy, EGLConfig config, void* native_window);
AHOST_EXPORT EGLBoolean ahost_egl_destroy_surface(EGLDisplay dpy, EGLSurface surface);
// For a window surface: presents framebuffer 0 to the window, then eglSwapBuffers.
AHOST_EXPORT EGLBoolean ahost_egl_swap_buffers(EGLDisplay dpy, EGLSurface surface);

// Test hooks: make the host refuse EGL the way a broken device would.
enum {
  AHOST_EGL_FAULT_NONE = 0,
  AHOST_EGL_FAULT_NO_DISPLAY = 1,   // ahost_egl_get_display returns EGL_NO_DISPLAY
  AHOST_EGL_FAULT_BAD_DISPLAY = 2,  // returns a display that eglInitialize refuses
  AHOST_EGL_FAULT_NO_CONFIG = 3,    // config bits that no config has (choose succeeds with 0 configs)
  AHOST_EGL_FAULT_NO_CONTEXT = 4,   // ahost_egl_create_context asks for a client version that does not exist
};
AHOST_EXPORT void ahost_egl_set_fault(int fault);

#ifdef __cplusplus
}
#endif

#endif
