/*
 * Models a native window without a display: a reference-counted object holding a size, a frame
 * counter and the pixels of the latest frame. Producers present a frame, which replaces the
 * previous one, raises the counter and wakes waiters. Consumers wait for a count to be reached and
 * then copy the latest frame out, so frames presented in between are not kept. The window's mutex
 * guards its size and frame data, while the reference count is atomic.
 */
#include <android/native_window.h>
#include <androidhost/headless_window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

struct ANativeWindow {
  std::atomic<int> refs{1};
  std::mutex mu;
  std::condition_variable cv;
  // The set size, changed by window_set_size but not by presenting, so it is kept apart from the
  // latest frame's size.
  int width = 0;
  int height = 0;
  // Doubles as the latest frame's index; 0 means nothing has been presented.
  uint64_t frames = 0;
  // The latest frame as presented, bottom row first: turned upright only when somebody reads it.
  int latest_width = 0;
  int latest_height = 0;
  std::vector<uint8_t> latest_bottom_up;
};

extern "C" void ANativeWindow_acquire(ANativeWindow* w) {
  if (w) w->refs.fetch_add(1);
}

extern "C" void ANativeWindow_release(ANativeWindow* w) {
  // fetch_sub returns the value before the subtraction, so 1 means this call dropped the last
  // reference.
  if (w && w->refs.fetch_sub(1) == 1) delete w;
}

extern "C" int32_t ANativeWindow_getWidth(ANativeWindow* w) {
  if (!w) return -1;
  std::lock_guard<std::mutex> lock(w->mu);
  return w->width;
}

extern "C" int32_t ANativeWindow_getHeight(ANativeWindow* w) {
  if (!w) return -1;
  std::lock_guard<std::mutex> lock(w->mu);
  return w->height;
}

extern "C" int32_t ANativeWindow_getFormat(ANativeWindow* w) { return w ? WINDOW_FORMAT_RGBA_8888 : -1; }

namespace androidhost {

ANativeWindow* window_create(int width, int height) {
  ANativeWindow* w = new ANativeWindow;
  w->width = width;
  w->height = height;
  return w;
}

void window_set_size(ANativeWindow* w, int width, int height) {
  if (!w) return;
  std::lock_guard<std::mutex> lock(w->mu);
  w->width = width;
  w->height = height;
}

int window_ref_count(ANativeWindow* w) { return w ? w->refs.load() : 0; }

uint64_t window_frame_count(ANativeWindow* w) {
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(w->mu);
  return w->frames;
}

bool window_wait_frame(ANativeWindow* w, uint64_t n, int timeout_ms) {
  if (!w) return false;
  std::unique_lock<std::mutex> lock(w->mu);
  // The condition is tested before sleeping and after each wakeup, so a frame presented earlier
  // counts and a spurious wakeup does not end the wait.
  return w->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return w->frames >= n; });
}

bool window_latest_frame(ANativeWindow* w, Frame* out) {
  if (!w || !out) return false;
  std::lock_guard<std::mutex> lock(w->mu);
  if (w->frames == 0) return false;
  out->width = w->latest_width;
  out->height = w->latest_height;
  out->index = w->frames;
  const size_t row = static_cast<size_t>(w->latest_width) * 4;
  out->rgba.resize(row * static_cast<size_t>(w->latest_height));
  // Reverses the row order: with height 3, output rows 0, 1, 2 come from stored rows 2, 1, 0.
  for (int y = 0; y < w->latest_height; ++y)
    std::memcpy(&out->rgba[static_cast<size_t>(y) * row],
                &w->latest_bottom_up[static_cast<size_t>(w->latest_height - 1 - y) * row], row);
  return true;
}

void window_present_swap(ANativeWindow* w, std::vector<uint8_t>* rgba_bottom_up, int width, int height) {
  if (!w || !rgba_bottom_up || width <= 0 || height <= 0) return;
  // A rejected buffer stays with the caller untouched, and the frame count does not move. A larger
  // one is accepted, since readers use only the first width * height * 4 bytes.
  if (rgba_bottom_up->size() < static_cast<size_t>(width) * height * 4) return;
  {
    std::lock_guard<std::mutex> lock(w->mu);
    // Swapping avoids copying pixels under the lock. The caller gets the previous frame's buffer
    // back, old contents and size included, and can reuse its storage.
    w->latest_bottom_up.swap(*rgba_bottom_up);
    w->latest_width = width;
    w->latest_height = height;
    ++w->frames;
  }
  w->cv.notify_all();
}

void window_present(ANativeWindow* w, const uint8_t* rgba_bottom_up, int width, int height) {
  if (!w || !rgba_bottom_up || width <= 0 || height <= 0) return;
  // The caller keeps its pixels, so a copy is handed to the swap. The buffer must hold width *
  // height * 4 bytes, as a bare pointer carries no size to check.
  std::vector<uint8_t> copy(rgba_bottom_up, rgba_bottom_up + static_cast<size_t>(width) * height * 4);
  window_present_swap(w, &copy, width, height);
}

}  // namespace androidhost
