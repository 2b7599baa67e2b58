// Natives of the android.view.Surface stand-in: a headless window whose address the Java object
// keeps in "mNativeObject" (one reference held by the Java object).
#include <android/native_window.h>
#include <androidhost/headless_window.h>

#include <jni.h>

#include <cstdint>

namespace {

// Undoes the cast in nativeCreate; the handle carries an address and no reference of its own.
ANativeWindow* window_of(jlong handle) { return reinterpret_cast<ANativeWindow*>(static_cast<intptr_t>(handle)); }

}  // namespace

extern "C" {

// The new window starts with one reference, which passes to the caller and is given back through
// nativeRelease.
JNIEXPORT jlong JNICALL Java_android_view_Surface_nativeCreate(JNIEnv*, jclass, jint width, jint height) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(androidhost::window_create(width, height)));
}

// Each acquire needs its own matching nativeRelease, besides the one that balances nativeCreate.
JNIEXPORT void JNICALL Java_android_view_Surface_nativeAcquire(JNIEnv*, jclass, jlong handle) {
  ANativeWindow_acquire(window_of(handle));
}

JNIEXPORT void JNICALL Java_android_view_Surface_nativeRelease(JNIEnv*, jclass, jlong handle) {
  ANativeWindow_release(window_of(handle));
}

JNIEXPORT jint JNICALL Java_android_view_Surface_nativeGetWidth(JNIEnv*, jclass, jlong handle) {
  return ANativeWindow_getWidth(window_of(handle));
}

JNIEXPORT jint JNICALL Java_android_view_Surface_nativeGetHeight(JNIEnv*, jclass, jlong handle) {
  return ANativeWindow_getHeight(window_of(handle));
}

JNIEXPORT jlong JNICALL Java_android_view_Surface_nativeGetFrameCount(JNIEnv*, jclass, jlong handle) {
  return static_cast<jlong>(androidhost::window_frame_count(window_of(handle)));
}

JNIEXPORT jboolean JNICALL Java_android_view_Surface_nativeWaitForFrame(JNIEnv*, jclass, jlong handle, jlong n,
                                                                        jint timeout_ms) {
  // Zero or fewer frames have already been reached. Without this test, -1 would become
  // 18446744073709551615 in the unsigned cast below, a count that no window reaches.
  if (n <= 0) return JNI_TRUE;
  // A negative timeout is treated as zero.
  return androidhost::window_wait_frame(window_of(handle), static_cast<uint64_t>(n), timeout_ms < 0 ? 0 : timeout_ms)
             ? JNI_TRUE
             : JNI_FALSE;
}

// Latest frame's RGBA bytes (rows top-down), with {width, height, index} written into meta; null if none.
JNIEXPORT jbyteArray JNICALL Java_android_view_Surface_nativeGetLatestFrame(JNIEnv* env, jclass, jlong handle,
                                                                            jlongArray meta) {
  androidhost::Frame frame;
  // With no frame presented yet, meta is left untouched.
  if (!androidhost::window_latest_frame(window_of(handle), &frame)) return nullptr;
  const jsize size = static_cast<jsize>(frame.rgba.size());
  jbyteArray out = env->NewByteArray(size);
  if (!out) return nullptr;  // OutOfMemoryError pending
  // Java bytes are signed, so a channel value of 255 arrives as -1 and needs masking with 0xff.
  env->SetByteArrayRegion(out, 0, size, reinterpret_cast<const jbyte*>(frame.rgba.data()));
  const jlong values[3] = {frame.width, frame.height, static_cast<jlong>(frame.index)};
  // meta must hold at least three elements, or an ArrayIndexOutOfBoundsException is left pending.
  // A 2 x 2 frame gives 16 bytes, with 2, 2 and its index here.
  env->SetLongArrayRegion(meta, 0, 3, values);
  return out;
}

}  // extern "C"
