// SrEngineAndroid: the enhancement worker whose application side is the Java SRKit object. Every
// operation calls one SRKit method on the worker thread (attached to the VM on first use), never
// once the worker was left running by its host (SrEngineCommon::stop_or_leave).
#ifndef NK_SRKIT_SRENGINEANDROID_H
#define NK_SRKIT_SRENGINEANDROID_H

#include <grf/GRFJNIEnv.h>

#include <jni.h>

#include <mutex>

#include <upscalekit/SrEngineCommon.h>

namespace nk_srkit {

// Class path of the Java side of the kit.
extern const char* const kSrKitClassPath;

class SrEngineAndroid : public SrEngineCommon {
 public:
  // callback: global reference to the Java SRKit object; not owned.
  SrEngineAndroid(jobject callback, int width, int height, std::condition_variable& cv, std::mutex& mutex);
  ~SrEngineAndroid() override;

  GRF::GRFString get_resource_path(int width, int height, bool for_power) override;
  bool has_device_power() override;
  void calc_device_power(long power) override;
  void notify_process_end(int width, int height, long elapsed_ms) override;
  void notify_engine_inited() override;

 private:
  // Attaches the thread if needed, finds the SRKit class and the method; false (and nothing to
  // release) when the call cannot be made. On true the caller calls end_call().
  bool begin_call(const char* name, const char* sig, jclass* clazz, jmethodID* method);
  void end_call(jclass clazz);
  void call_void(const char* name, const char* sig, ...);

  GRF::GRFJNIEnv* env_ = nullptr;  // worker thread only, between begin_call and end_call
  // Worker thread, between begin_call and end_call: host_access(), so that a worker left running
  // by stop_or_leave never calls into the closed kit's Java object.
  std::unique_lock<std::mutex> call_gate_;
  jobject callback_;
};

}  // namespace nk_srkit

#endif
