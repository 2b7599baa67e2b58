// The JNI bridge toolkit of the kits: the handle table that stands between Java's long handles and
// the hosts, and the argument conversions every bridge needs.
//
// Handles are issued by the table, never reused, and are not addresses: an unknown, stale or forged
// handle is refused (-1 and one log line naming the native) and never dereferenced. A native holds
// a strong reference (GRFHandleRef) to its host for the whole call; remove() takes the handle out
// first, so that no new call can reach the host, then waits until the calls already in flight have
// returned, and hands the host to the caller, which stops and destroys it on its own thread (the
// Java thread of nativeUninit, whose GL context texture mode needs).
#ifndef GRF_GRFJNIBRIDGE_H
#define GRF_GRFJNIBRIDGE_H

#include <grf/GRFMatrix.h>

#include <jni.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace GRF {

// The texture id the bridges pass to a host in surface mode: no 2D input texture.
constexpr int kNoInputTexture = -12345;

// Type-erased core of GRFHandleTable; any thread.
class GRFHandleTableCore {
 public:
  struct Entry {
    void* host = nullptr;
    int calls = 0;  // references held by calls in flight
  };

  GRFHandleTableCore() = default;
  GRFHandleTableCore(const GRFHandleTableCore&) = delete;
  GRFHandleTableCore& operator=(const GRFHandleTableCore&) = delete;

  jlong add(void* host);
  // The entry with one more call counted, or null (logged as "<native>: invalid handle <h>").
  Entry* acquire(jlong handle, const char* native);
  void release(Entry* entry);
  // Takes the handle out, waits for the calls in flight, returns the host (null and logged when
  // the handle is not in the table).
  void* remove(jlong handle, const char* native);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_map<jlong, std::shared_ptr<Entry>> entries_;
  uint64_t next_ = 0;
};

// Logs that `native` was refused on one of the host's own threads.
void grf_log_own_thread_refused(const char* native);

// A strong reference to a live host for the duration of one native call.
template <class Host>
class GRFHandleRef {
 public:
  GRFHandleRef() = default;
  GRFHandleRef(GRFHandleTableCore* table, GRFHandleTableCore::Entry* entry) : table_(table), entry_(entry) {}
  GRFHandleRef(GRFHandleRef&& o) noexcept : table_(o.table_), entry_(o.entry_) { o.entry_ = nullptr; }
  GRFHandleRef& operator=(GRFHandleRef&& o) noexcept {
    std::swap(table_, o.table_);
    std::swap(entry_, o.entry_);
    return *this;
  }
  GRFHandleRef(const GRFHandleRef&) = delete;
  GRFHandleRef& operator=(const GRFHandleRef&) = delete;
  ~GRFHandleRef() {
    if (entry_) table_->release(entry_);
  }

  explicit operator bool() const { return entry_ != nullptr; }
  Host* get() const { return entry_ ? static_cast<Host*>(entry_->host) : nullptr; }
  Host* operator->() const { return get(); }

 private:
  GRFHandleTableCore* table_ = nullptr;
  GRFHandleTableCore::Entry* entry_ = nullptr;
};

// The handles of one kit library.
template <class Host>
class GRFHandleTable {
 public:
  // Takes ownership of host; returns its new handle (never 0).
  jlong add(std::unique_ptr<Host> host) { return core_.add(host.release()); }
  GRFHandleRef<Host> acquire(jlong handle, const char* native) {
    return GRFHandleRef<Host>(&core_, core_.acquire(handle, native));
  }
  std::unique_ptr<Host> remove(jlong handle, const char* native) {
    return std::unique_ptr<Host>(static_cast<Host*>(core_.remove(handle, native)));
  }
  size_t size() const { return core_.size(); }

  // nativeUninit: refuses a call from one of the host's own threads (it cannot join itself; the
  // handle stays valid), otherwise removes the handle, waits for the calls in flight, stops the
  // host's threads and destroys it on the calling thread. 0, or -1 when refused.
  jint uninit(jlong handle, const char* native) {
    {
      GRFHandleRef<Host> ref = acquire(handle, native);
      if (!ref) return -1;
      if (ref->is_own_thread()) {
        grf_log_own_thread_refused(native);
        return -1;
      }
    }
    std::unique_ptr<Host> host = remove(handle, native);
    if (!host) return -1;  // removed by a concurrent nativeUninit
    host->stop_render();
    host.reset();
    return 0;
  }

 private:
  GRFHandleTableCore core_;
};

// nativeInit arguments: with a surface, its window (an acquired reference, for the host to own)
// and kNoInputTexture; without one, the texture id when it is >= 0. The callback object becomes a
// global reference. False (nothing kept, logged when the surface has no window) when no host can
// be made.
struct GRFHostArgs {
  void* window = nullptr;
  int input_texid = kNoInputTexture;
  jobject callback = nullptr;
};
bool jni_host_args(JNIEnv* env, jobject surface, jint texture_id, jobject callback, int id, GRFHostArgs* out);

// A float[] texture transform as a 4x4 matrix (row by row, identity where the array is short);
// false and one log line "<native>: null matrix" for a null or unreadable array.
bool jni_matrix_arg(JNIEnv* env, jfloatArray array, const char* native, Matrix4x4<float>* out);

// A byte[] for the duration of a native call; a null array gives null data and size 0.
class GRFJNIByteArray {
 public:
  GRFJNIByteArray(JNIEnv* env, jbyteArray array);
  ~GRFJNIByteArray();
  GRFJNIByteArray(const GRFJNIByteArray&) = delete;
  GRFJNIByteArray& operator=(const GRFJNIByteArray&) = delete;
  unsigned char* data() const { return reinterpret_cast<unsigned char*>(data_); }
  size_t size() const { return data_ ? static_cast<size_t>(length_) : 0; }

 private:
  JNIEnv* env_;
  jbyteArray array_;
  jbyte* data_ = nullptr;
  jsize length_ = 0;
};

// A float[] of at least `min_length` elements for the duration of a call; null (and one log line
// naming the native) when the array is null, shorter or unreadable.
class GRFJNIFloatArray {
 public:
  GRFJNIFloatArray(JNIEnv* env, jfloatArray array, jsize min_length, const char* native);
  ~GRFJNIFloatArray();
  GRFJNIFloatArray(const GRFJNIFloatArray&) = delete;
  GRFJNIFloatArray& operator=(const GRFJNIFloatArray&) = delete;
  const float* data() const { return data_; }

 private:
  JNIEnv* env_;
  jfloatArray array_;
  jfloat* data_ = nullptr;
};

}  // namespace GRF

#endif
