// Linux stand-in for <android/native_window.h>: a headless window with a size
// and a reference count. Frames presented to it are kept for tests and tools
// (see <androidhost/headless_window.h>).
#ifndef ANDROIDHOST_ANDROID_NATIVE_WINDOW_H
#define ANDROIDHOST_ANDROID_NATIVE_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ANativeWindow ANativeWindow;

enum { WINDOW_FORMAT_RGBA_8888 = 1 };

__attribute__((visibility("default"))) void ANativeWindow_acquire(ANativeWindow* window);
__attribute__((visibility("default"))) void ANativeWindow_release(ANativeWindow* window);
__attribute__((visibility("default"))) int32_t ANativeWindow_getWidth(ANativeWindow* window);
__attribute__((visibility("default"))) int32_t ANativeWindow_getHeight(ANativeWindow* window);
__attribute__((visibility("default"))) int32_t ANativeWindow_getFormat(ANativeWindow* window);

#ifdef __cplusplus
}
#endif

#endif
