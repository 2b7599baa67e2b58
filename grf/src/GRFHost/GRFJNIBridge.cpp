/*
 * Maps the jlong handles given to Java to native host objects, and converts JNI arguments for the
 * native methods. A native call brackets its use of a host with acquire and release; remove takes
 * the handle out and waits until the running calls are done. The array wrappers hold a Java
 * array's elements for the length of a scope.
 */
#include <grf/GRFJNIBridge.h>
#include <grf/GRFJNIUtil.h>
#include <grf/GRFLog.h>

#include <android/native_window_jni.h>

#include <chrono>
#include <random>

namespace GRF {

namespace {

// Handles start at a random point of a large range, so that a handle of one library or process
// is not a handle of another, and count up from there; they are never reused.
uint64_t first_handle() {
  std::random_device rd;
  const uint64_t r = (static_cast<uint64_t>(rd()) << 20) ^
                     static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Clears the low 12 bits and the top byte, then sets bit 56, so handles are positive as a jlong
  // and never start at 0, which add() reads as not yet chosen.
  return (r & 0x00FFFFFFFFFFF000ull) | 0x0100000000000000ull;
}

}  // namespace

jlong GRFHandleTableCore::add(void* host) {
  auto entry = std::make_shared<Entry>();
  entry->host = host;
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ == 0) next_ = first_handle();
  const jlong handle = static_cast<jlong>(next_++);
  entries_.emplace(handle, std::move(entry));
  return handle;
}

// The raw pointer stays valid until release(), because remove() keeps the entry alive while calls
// is above 0. Each non-null result needs exactly one release().
GRFHandleTableCore::Entry* GRFHandleTableCore::acquire(jlong handle, const char* native) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(handle);
    if (it != entries_.end()) {
      ++it->second->calls;
      return it->second.get();
    }
  }
  GRF_LOG("%s: invalid handle %lld\n", native, static_cast<long long>(handle));
  return nullptr;
}

void GRFHandleTableCore::release(Entry* entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One condition variable serves all entries, so every waiting remove() is woken to check its own
  // count.
  if (--entry->calls == 0) idle_.notify_all();
}

void* GRFHandleTableCore::remove(jlong handle, const char* native) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto it = entries_.find(handle);
  if (it == entries_.end()) {
    lock.unlock();
    GRF_LOG("%s: invalid handle %lld\n", native, static_cast<long long>(handle));
    return nullptr;
  }
  std::shared_ptr<Entry> entry = std::move(it->second);
  // Erased before the wait, so that no new call can acquire the host. The wait gives up the mutex,
  // which release() needs. Calling remove() between acquire and release of the same handle would
  // wait forever.
  entries_.erase(it);
  idle_.wait(lock, [&] { return entry->calls == 0; });
  return entry->host;
}

size_t GRFHandleTableCore::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

void grf_log_own_thread_refused(const char* native) {
  GRF_LOG("%s: refused on the kit's own thread (it cannot stop itself)\n", native);
}

// A surface wins over texture_id; without one, a negative id fails. On success the caller has to
// release the window reference and the global reference in out.
bool jni_host_args(JNIEnv* env, jobject surface, jint texture_id, jobject callback, int id, GRFHostArgs* out) {
  *out = GRFHostArgs();
  if (surface) {
    ANativeWindow* window = ANativeWindow_fromSurface(env, surface);
    if (!window) {
      GRF_LOG("[%d] nativeInit: the surface has no native window\n", id);
      return false;
    }
    out->window = window;
    out->input_texid = kNoInputTexture;
  } else if (texture_id >= 0) {
    out->input_texid = texture_id;
  } else {
    return false;
  }
  out->callback = callback ? env->NewGlobalRef(callback) : nullptr;
  return true;
}

bool jni_matrix_arg(JNIEnv* env, jfloatArray array, const char* native, Matrix4x4<float>* out) {
  if (!jni_read_matrix(env, array, out)) {
    GRF_LOG("%s: null matrix\n", native);
    return false;
  }
  return true;
}

GRFJNIByteArray::GRFJNIByteArray(JNIEnv* env, jbyteArray array) : env_(env), array_(array) {
  if (array_) {
    length_ = env_->GetArrayLength(array_);
    data_ = env_->GetByteArrayElements(array_, nullptr);
  }
}

GRFJNIByteArray::~GRFJNIByteArray() {
  // Mode 0 copies changes back to the Java array and frees the buffer.
  if (data_) env_->ReleaseByteArrayElements(array_, data_, 0);
}

GRFJNIFloatArray::GRFJNIFloatArray(JNIEnv* env, jfloatArray array, jsize min_length, const char* native)
    : env_(env), array_(array) {
  // A null or too short array leaves data_ null, so callers have to test for that.
  if (array_ && env_->GetArrayLength(array_) >= min_length) data_ = env_->GetFloatArrayElements(array_, nullptr);
  if (!data_) GRF_LOG("%s: needs a float array of %d elements\n", native, static_cast<int>(min_length));
}

GRFJNIFloatArray::~GRFJNIFloatArray() {
  if (data_) env_->ReleaseFloatArrayElements(array_, data_, 0);
}

}  // namespace GRF
