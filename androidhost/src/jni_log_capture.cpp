// Natives of androidhost.LogCapture: Java access to the host log capture.
#include <androidhost/log_capture.h>

#include <jni.h>

#include <cstdint>
#include <string>

namespace {

// The handle is the address that nativeStart returned, valid until nativeStop deletes the capture
// behind it.
androidhost::LogCapture* capture_of(jlong handle) {
  return reinterpret_cast<androidhost::LogCapture*>(static_cast<intptr_t>(handle));
}

// Copies the characters into a std::string so the JNI buffer is released before returning. A null
// string and a failed GetStringUTFChars both give an empty result.
std::string utf(JNIEnv* env, jstring s) {
  if (!s) return std::string();
  const char* chars = env->GetStringUTFChars(s, nullptr);
  if (!chars) return std::string();
  std::string r(chars);
  env->ReleaseStringUTFChars(s, chars);
  return r;
}

}  // namespace

extern "C" {

// Recording begins here, because the constructor registers the capture. The Java side owns the
// result and must pass it to nativeStop once.
JNIEXPORT jlong JNICALL Java_androidhost_LogCapture_nativeStart(JNIEnv*, jclass) {
  return static_cast<jlong>(reinterpret_cast<intptr_t>(new androidhost::LogCapture));
}

JNIEXPORT void JNICALL Java_androidhost_LogCapture_nativeStop(JNIEnv*, jclass, jlong handle) {
  delete capture_of(handle);
}

// Lines as a flat array: priority, tag, text for each line in call order.
JNIEXPORT jobjectArray JNICALL Java_androidhost_LogCapture_nativeLines(JNIEnv* env, jclass, jlong handle) {
  // A snapshot: lines logged while the array is being built cannot change its size.
  const std::vector<androidhost::LogLine> lines = capture_of(handle)->lines();
  jclass string_class = env->FindClass("java/lang/String");
  if (!string_class) return nullptr;
  // Line k occupies elements 3k to 3k + 2, so two lines make six elements.
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(lines.size() * 3), string_class, nullptr);
  env->DeleteLocalRef(string_class);
  if (!out) return nullptr;
  jsize i = 0;
  for (const androidhost::LogLine& l : lines) {
    const std::string prio = std::to_string(l.priority);
    const char* fields[3] = {prio.c_str(), l.tag.c_str(), l.text.c_str()};
    for (const char* f : fields) {
      jstring s = env->NewStringUTF(f);
      if (!s) return nullptr;
      env->SetObjectArrayElement(out, i++, s);
      // Dropped on each pass, otherwise a long capture would pile up local references until the
      // native method returns.
      env->DeleteLocalRef(s);
    }
  }
  return out;
}

JNIEXPORT jint JNICALL Java_androidhost_LogCapture_nativeCount(JNIEnv* env, jclass, jlong handle, jstring needle,
                                                               jstring tag) {
  const std::string n = utf(env, needle);
  // Null means any tag. It is tested before the conversion because utf would turn it into an empty
  // string, which matches only lines whose tag is empty.
  if (!tag) return capture_of(handle)->count(n);
  const std::string t = utf(env, tag);
  return capture_of(handle)->count(n, t.c_str());
}

JNIEXPORT void JNICALL Java_androidhost_LogCapture_nativeClear(JNIEnv*, jclass, jlong handle) {
  capture_of(handle)->clear();
}

// The echo switch is shared by the whole process, so it takes no handle.
JNIEXPORT void JNICALL Java_androidhost_LogCapture_nativeSetEcho(JNIEnv*, jclass, jboolean on) {
  androidhost::set_log_echo(on != JNI_FALSE);
}

}  // extern "C"
