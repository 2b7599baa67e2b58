// Linux stand-in for <android/native_window_jni.h>.
#ifndef ANDROIDHOST_ANDROID_NATIVE_WINDOW_JNI_H
#define ANDROIDHOST_ANDROID_NATIVE_WINDOW_JNI_H

#include <android/native_window.h>
#include <jni.h>

#ifdef __cplusplus
extern "C" {
#endif

// The window behind an android.view.Surface stand-in, acquired (the caller
// releases it); null when the surface is null or has been released.
__attribute__((visibility("default"))) ANativeWindow* ANativeWindow_fromSurface(JNIEnv* env, jobject surface);

#ifdef __cplusplus
}
#endif

#endif
