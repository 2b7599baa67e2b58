// Native API of the headless ANativeWindow: create windows for native tests and
// tools, and read the frames presented to them. A frame is presented by the
// EGL host at every swap of a window surface (see egl_host.h).
#ifndef ANDROIDHOST_HEADLESS_WINDOW_H
#define ANDROIDHOST_HEADLESS_WINDOW_H

#include <android/native_window.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace androidhost {

struct Frame {
  int width = 0;
  int height = 0;
  uint64_t index = 0;         // 1 for the first presented frame
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows from the TOP of the picture down
  const uint8_t* pixel(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// New window with one reference held by the caller (release with ANativeWindow_release).
__attribute__((visibility("default"))) ANativeWindow* window_create(int width, int height);
// New size; takes effect for surfaces created afterwards.
__attribute__((visibility("default"))) void window_set_size(ANativeWindow* w, int width, int height);
__attribute__((visibility("default"))) int window_ref_count(ANativeWindow* w);
// Number of frames presented so far.
__attribute__((visibility("default"))) uint64_t window_frame_count(ANativeWindow* w);
// The one bound tests give a render thread for a frame (the first included): generous, so that a
// loaded or emulated machine (qemu, sanitizers) passes; a fault shows as a frame that never comes.
constexpr int kFrameWaitMs = 30000;
// Waits until at least n frames were presented; false on timeout.
__attribute__((visibility("default"))) bool window_wait_frame(ANativeWindow* w, uint64_t n, int timeout_ms);
// Copy of the latest frame; false when none was presented yet.
__attribute__((visibility("default"))) bool window_latest_frame(ANativeWindow* w, Frame* out);
// Presents a picture given bottom row first (as glReadPixels delivers it).
__attribute__((visibility("default"))) void window_present(ANativeWindow* w, const uint8_t* rgba_bottom_up, int width,
                                                           int height);
// The same without a copy: the window takes *rgba_bottom_up (width * height * 4 bytes) and hands
// back the buffer of the frame it replaces, for the caller to fill next time.
__attribute__((visibility("default"))) void window_present_swap(ANativeWindow* w, std::vector<uint8_t>* rgba_bottom_up,
                                                                int width, int height);

}  // namespace androidhost

#endif
