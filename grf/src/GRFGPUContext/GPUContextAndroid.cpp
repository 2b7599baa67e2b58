/*
 * Sets up and tears down an EGL display, config and ES 3 context, and makes, binds, swaps and
 * destroys the surfaces that go with them. The three EGL handles live in the EGLRecord behind
 * gpu_ctx(), which every method but the flush and finish calls reads; the platform_ functions hide
 * whether Android's EGL or the host's is behind them. init_gpu_context comes first, then surface
 * creation and make_current. Surfaces have to be destroyed before uninit_gpu_context, which clears
 * the display they need. Return values differ: init gives 0 or -1, while make_current and
 * swap_buffer pass on an EGL boolean, where 0 means failure.
 */
#include <grf/GPUContextAndroid.h>
#include <grf/GRFLog.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>

#include <cstdlib>
#include <cstring>

#include "GPUContextPrivate.h"

#ifndef __ANDROID__
#include <androidhost/egl_host.h>
#endif

namespace GRF {
namespace {

// The only differences between Android and the Linux host (headless Mesa): display, counted
// initialise/terminate, the config's surface bits, window surfaces and swap.
#ifdef __ANDROID__
EGLDisplay platform_display() { return eglGetDisplay(EGL_DEFAULT_DISPLAY); }
EGLBoolean platform_initialize(EGLDisplay d) { return eglInitialize(d, nullptr, nullptr); }
EGLBoolean platform_terminate(EGLDisplay d) { return eglTerminate(d); }
EGLint platform_surface_bits() { return EGL_WINDOW_BIT | EGL_PBUFFER_BIT; }
// EGL_NO_CONTEXT as the share argument: textures and programs are not shared with another context.
EGLContext platform_context(EGLDisplay d, EGLConfig c, const EGLint* attribs) {
  return eglCreateContext(d, c, EGL_NO_CONTEXT, attribs);
}
EGLSurface platform_window_surface(EGLDisplay d, EGLConfig c, void* w) {
  return eglCreateWindowSurface(d, c, static_cast<EGLNativeWindowType>(w), nullptr);
}
EGLBoolean platform_destroy_surface(EGLDisplay d, EGLSurface s) { return eglDestroySurface(d, s); }
EGLBoolean platform_swap(EGLDisplay d, EGLSurface s) { return eglSwapBuffers(d, s); }
#else
EGLDisplay platform_display() { return ahost_egl_get_display(); }
EGLBoolean platform_initialize(EGLDisplay d) { return ahost_egl_initialize(d); }
EGLBoolean platform_terminate(EGLDisplay d) { return ahost_egl_terminate(d); }
EGLint platform_surface_bits() { return ahost_egl_surface_type(); }
EGLContext platform_context(EGLDisplay d, EGLConfig c, const EGLint* attribs) {
  return ahost_egl_create_context(d, c, EGL_NO_CONTEXT, attribs);
}
EGLSurface platform_window_surface(EGLDisplay d, EGLConfig c, void* w) {
  return ahost_egl_create_window_surface(d, c, w);
}
EGLBoolean platform_destroy_surface(EGLDisplay d, EGLSurface s) { return ahost_egl_destroy_surface(d, s); }
EGLBoolean platform_swap(EGLDisplay d, EGLSurface s) { return ahost_egl_swap_buffers(d, s); }
#endif

EGLRecord* record_of(GPUCtx* ctx) { return static_cast<EGLRecord*>(ctx->record()); }

}  // namespace

// Zeroed memory matters: null handles equal EGL_NO_DISPLAY and EGL_NO_CONTEXT, so the other
// methods can tell that init has not run yet.
GPUCtx::GPUCtx() : record_(std::calloc(1, sizeof(EGLRecord))) {}
// Frees the record's memory only; EGL objects it still names are not destroyed by this.
GPUCtx::~GPUCtx() { std::free(record_); }

GPUContextAndroid::GPUContextAndroid() = default;
GPUContextAndroid::~GPUContextAndroid() = default;

namespace {
// EGL_OPENGL_ES3_BIT_KHR (EGL_KHR_create_context); EGL 1.4 headers do not define it.
constexpr EGLint kEglOpenGlEs3BitKhr = 0x40;
}  // namespace

// Each handle is recorded as soon as it is valid, so after a failure halfway uninit_gpu_context
// can still undo what was done. A display that failed to initialise is not recorded and so is not
// terminated. The context is not made current here.
int GPUContextAndroid::init_gpu_context() {
  EGLRecord* r = record_of(gpu_ctx());
  EGLDisplay display = platform_display();
  if (display == EGL_NO_DISPLAY) {
    GRF_LOG("eglGetDisplay error\n");
    GRF_LOG("GRF GLContextThread End\n");
    return -1;
  }
  if (!platform_initialize(display)) {
    GRF_LOG("eglInitialize() returned error %d\n", eglGetError());
    GRF_LOG("GRF GLContextThread End\n");
    return -1;
  }
  r->display = display;
  // The sizes are minimums, not exact values. On Android the surface bits ask for window and
  // pbuffer support together, so one config serves both create_surface and
  // create_offscreen_surface.
  const EGLint attribs[] = {EGL_RENDERABLE_TYPE,
                            kEglOpenGlEs3BitKhr,
                            EGL_SURFACE_TYPE,
                            platform_surface_bits(),
                            EGL_DEPTH_SIZE,
                            8,
                            EGL_BLUE_SIZE,
                            8,
                            EGL_GREEN_SIZE,
                            8,
                            EGL_RED_SIZE,
                            8,
                            EGL_ALPHA_SIZE,
                            8,
                            EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // A successful call that matched nothing leaves no usable config: a failure too.
  if (!eglChooseConfig(display, attribs, &config, 1, &count) || count < 1) {
    GRF_LOG("eglChooseConfig error\n");
    GRF_LOG("GRF GLContextThread End\n");
    return -1;
  }
  r->config = config;
  const EGLint ctx_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
  EGLContext context = platform_context(display, config, ctx_attribs);
  if (context == EGL_NO_CONTEXT) {
    GRF_LOG("eglCreateContext error %d\n", eglGetError());
    GRF_LOG("GRF GLContextThread End\n");
    return -1;
  }
  r->context = context;
  return 0;
}

// Clearing the record at the end makes a second call do nothing and allows a new init. Call it on
// the thread that used the context: eglReleaseThread drops the EGL state of the calling thread
// only.
int GPUContextAndroid::uninit_gpu_context() {
  EGLRecord* r = record_of(gpu_ctx());
  if (r->display != EGL_NO_DISPLAY) {
    // With nothing current, eglGetCurrentContext returns EGL_NO_CONTEXT, which would match an
    // empty record; the second test rules that out.
    if (eglGetCurrentContext() == r->context && r->context != EGL_NO_CONTEXT)
      eglMakeCurrent(r->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (r->context != EGL_NO_CONTEXT) eglDestroyContext(r->display, r->context);
    platform_terminate(r->display);
    eglReleaseThread();
  }
  r->context = EGL_NO_CONTEXT;
  r->config = nullptr;
  r->display = EGL_NO_DISPLAY;
  return 0;
}

void* GPUContextAndroid::get_gpu_context() { return record_of(gpu_ctx())->context; }

// Returns an object even when no EGL surface could be made; it then holds EGL_NO_SURFACE, and
// make_current on it returns 0. The caller hands the object back to destroy_surface.
GPUSurface* GPUContextAndroid::create_surface(void* native_window) {
  EGLRecord* r = record_of(gpu_ctx());
  GPUSurface* s = new GPUSurface;
  if (r->display != EGL_NO_DISPLAY && r->config && native_window)
    s->d()->surface = platform_window_surface(r->display, r->config, native_window);
  return s;
}

GPUSurface* GPUContextAndroid::create_offscreen_surface(int width, int height) {
  EGLRecord* r = record_of(gpu_ctx());
  GPUSurface* s = new GPUSurface;
  if (r->display != EGL_NO_DISPLAY && r->config) {
    const EGLint attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    s->d()->surface = eglCreatePbufferSurface(r->display, r->config, attribs);
  }
  return s;
}

// Null is accepted. The object is deleted here, so the pointer must not be used afterwards.
int GPUContextAndroid::destroy_surface(GPUSurface* surface) {
  if (!surface) return 0;
  EGLRecord* r = record_of(gpu_ctx());
  if (surface->d()->surface != EGL_NO_SURFACE) {
    // Looking at EGL_DRAW is enough, since make_current binds one surface for both drawing and
    // reading. The context is kept current without a surface, where EGL supports that.
    if (eglGetCurrentSurface(EGL_DRAW) == surface->d()->surface)
      eglMakeCurrent(r->display, EGL_NO_SURFACE, EGL_NO_SURFACE, r->context);
    platform_destroy_surface(r->display, surface->d()->surface);
  }
  delete surface;
  return 0;
}

int GPUContextAndroid::make_current(GPUSurface* surface) {
  // A surface whose creation failed must not turn into a surfaceless make-current.
  if (!surface || surface->d()->surface == EGL_NO_SURFACE) return 0;
  EGLRecord* r = record_of(gpu_ctx());
  return eglMakeCurrent(r->display, surface->d()->surface, surface->d()->surface, r->context);
}

int GPUContextAndroid::swap_buffer(GPUSurface* surface) {
  if (!surface || surface->d()->surface == EGL_NO_SURFACE) return 0;
  return platform_swap(record_of(gpu_ctx())->display, surface->d()->surface);
}

int GPUContextAndroid::gl_flush() {
  glFlush();
  return 0;
}

// Waits until the GPU has finished, whereas gl_flush only submits the queued commands.
int GPUContextAndroid::gl_finish() {
  glFinish();
  return 0;
}

}  // namespace GRF
