// SrEngineAndroid's Java calls against an in-process JVM and a recording stand-in of SRKit, with
// the scripted engine double underneath.
#include <androidhost/log_capture.h>
#include <grf/GRFJNIEnv.h>
#include <gtest/gtest.h>
#include <jni.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "SrEngineAndroid.h"
#include "scripted_engine/scripted_engine.h"
#include "test_config_file.h"

namespace {

JavaVM* g_vm = nullptr;
// A JNIEnv belongs to one thread. This one is for the thread that created the VM, which also runs
// the test bodies; the worker thread must attach and use its own.
JNIEnv* g_env = nullptr;
jclass g_class = nullptr;

class SrEngineAndroidTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A process can create only one JVM, so a repeated suite setup keeps the first one along with
    // its class reference.
    if (g_vm) return;
    std::string cp = std::string("-Djava.class.path=") + SRKIT_STANDIN_JAR;
    JavaVMOption options[] = {{const_cast<char*>(cp.c_str()), nullptr}, {const_cast<char*>("-Xcheck:jni"), nullptr}};
    JavaVMInitArgs args{JNI_VERSION_1_6, 2, options, JNI_FALSE};
    ASSERT_EQ(JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&g_env), &args), JNI_OK);
    GRF::GRFJNIEnvManager::Init(g_vm, g_env, GRF::GRFString(nk_srkit::kSrKitClassPath));
    jclass local = g_env->FindClass(nk_srkit::kSrKitClassPath);
    ASSERT_NE(local, nullptr);
    // FindClass returns a local reference; the global one keeps the class usable across all the
    // tests.
    g_class = static_cast<jclass>(g_env->NewGlobalRef(local));
  }

  void SetUp() override {
    // The script and the Java call list outlive a single test, the latter because it is a static
    // field. Both are cleared here, and a new kit object brings its fields back to their defaults.
    scripted_engine::reset({});
    jobject local = g_env->NewObject(g_class, g_env->GetMethodID(g_class, "<init>", "()V"));
    kit = g_env->NewGlobalRef(local);
    g_env->DeleteLocalRef(local);
    set_calls("");
  }
  void TearDown() override { g_env->DeleteGlobalRef(kit); }

  std::string calls() {
    jfieldID f = g_env->GetStaticFieldID(g_class, "calls", "Ljava/lang/StringBuffer;");
    jobject sb = g_env->GetStaticObjectField(g_class, f);
    jclass sbc = g_env->GetObjectClass(sb);
    auto s =
        static_cast<jstring>(g_env->CallObjectMethod(sb, g_env->GetMethodID(sbc, "toString", "()Ljava/lang/String;")));
    EXPECT_FALSE(g_env->ExceptionCheck());
    const char* c = g_env->GetStringUTFChars(s, nullptr);
    std::string out(c);
    g_env->ReleaseStringUTFChars(s, c);
    return out;
  }
  void set_calls(const char* text) {
    jfieldID f = g_env->GetStaticFieldID(g_class, "calls", "Ljava/lang/StringBuffer;");
    jobject sb = g_env->GetStaticObjectField(g_class, f);
    jclass sbc = g_env->GetObjectClass(sb);
    // Empties the existing buffer instead of replacing the object, so the static field goes on
    // pointing at the same list.
    g_env->CallVoidMethod(sb, g_env->GetMethodID(sbc, "setLength", "(I)V"), 0);
    EXPECT_FALSE(g_env->ExceptionCheck());
    if (*text) {
      g_env->CallObjectMethod(sb, g_env->GetMethodID(sbc, "append", "(Ljava/lang/String;)Ljava/lang/StringBuffer;"),
                              g_env->NewStringUTF(text));
      EXPECT_FALSE(g_env->ExceptionCheck());
    }
  }
  void set_ini(const char* path) {
    jfieldID f = g_env->GetFieldID(g_class, "ini", "Ljava/lang/String;");
    // A null path stores a Java null, which is how a test plays an application without a
    // configuration.
    g_env->SetObjectField(kit, f, path ? g_env->NewStringUTF(path) : nullptr);
  }
  void set_known(bool known) {
    g_env->SetBooleanField(kit, g_env->GetFieldID(g_class, "known", "Z"), known ? JNI_TRUE : JNI_FALSE);
  }
  // Polls the call list for up to five seconds. The needle may match anywhere in the list, so give
  // it with its closing semicolon to wait for a complete entry.
  bool wait_calls(const std::string& needle) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  jobject kit = nullptr;
  // Workers get the mutex and the condition variable by reference. As fixture members they outlive
  // the worker, which is a local of the test body.
  std::mutex mutex;
  std::condition_variable cv;
};

// The worker's calls reach Java on the worker thread with their arguments intact.
TEST_F(SrEngineAndroidTest, ProbeAndWorkingInitialisationCallJava) {
  scripted_engine::Script script;
  script.prepare_result = -7;  // a negative figure arrives sign-extended
  scripted_engine::reset(script);
  set_ini(srtest::config_file("sr_engine_android.ini").c_str());
  nk_srkit::SrEngineAndroid w(kit, 640, 360, cv, mutex);
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_calls("inited;"));
  // The kit does not report the power as known, so a probe pass (true) comes first, its prepare
  // figure goes to Java, and a second pass fetches the working configuration.
  EXPECT_EQ(calls(), "has;ini(640,360,true);power(-7);ini(640,360,false);inited;");
  EXPECT_TRUE(w.is_engine_inited());
  ASSERT_EQ(w.stop(), 0);
}

TEST_F(SrEngineAndroidTest, ValuesKeepTheirWidth) {
  nk_srkit::SrEngineAndroid w(kit, 640, 360, cv, mutex);
  // Called here, on a thread Java already knows; the worker thread attaches the same way.
  w.notify_process_end(1920, 1080, 41);
  w.calc_device_power(-5);
  // Needs more than 32 bits: cut to an int it would arrive as 705032704.
  w.calc_device_power(5000000000L);
  set_known(true);
  EXPECT_TRUE(w.has_device_power());
  set_ini("/data/sr/engine.ini");
  EXPECT_EQ(w.get_resource_path(3, 4, false), GRF::GRFString("/data/sr/engine.ini"));
  EXPECT_EQ(calls(), "end(1920,1080,41);power(-5);power(5000000000);has;ini(3,4,false);");
}

TEST_F(SrEngineAndroidTest, StopBeforeTheProbeCallsNoJava) {
  nk_srkit::SrEngineAndroid w(kit, 640, 360, cv, mutex);
  // With the flag raised before any call, each method must return its neutral value (false, an
  // empty path, or nothing) without entering Java, so the list stays empty.
  w.set_stop_flag();
  EXPECT_FALSE(w.has_device_power());
  EXPECT_TRUE(w.get_resource_path(640, 360, true).empty());
  w.calc_device_power(3);
  w.notify_process_end(1, 1, 1);
  w.notify_engine_inited();
  EXPECT_EQ(calls(), "");
}

TEST_F(SrEngineAndroidTest, NullConfigurationLeavesTheWorkerUninitialised) {
  set_ini(nullptr);
  set_known(true);
  nk_srkit::SrEngineAndroid w(kit, 64, 48, cv, mutex);
  // Java's null must turn into an empty path. This direct call is itself noted in the list, so the
  // list is cleared before the worker starts.
  EXPECT_TRUE(w.get_resource_path(64, 48, false).empty());
  set_calls("");
  // An empty path is no start failure: the thread starts and stops normally, but the engine's init
  // is not called and the ready flag stays down.
  ASSERT_EQ(w.start(), 0);
  ASSERT_TRUE(wait_calls("ini(64,48,false);"));
  ASSERT_TRUE(scripted_engine::wait_for("create", 1, 5000));
  ASSERT_EQ(w.stop(), 0);
  EXPECT_EQ(calls(), "has;ini(64,48,false);");
  EXPECT_FALSE(w.is_engine_inited());
  EXPECT_EQ(scripted_engine::count("init("), 0);
}

TEST_F(SrEngineAndroidTest, NoCallbackObjectIsRefusedWithALogLine) {
  androidhost::LogCapture cap;
  nk_srkit::SrEngineAndroid w(nullptr, 64, 48, cv, mutex);
  EXPECT_FALSE(w.has_device_power());
  EXPECT_TRUE(w.get_resource_path(64, 48, true).empty());
  // The log line names the Java method that was skipped, so the refused get_resource_path call
  // does not add to this count.
  EXPECT_EQ(cap.count("SrEngine no Java callback object, skip nativeHasDevicePower\n", "GRF"), 1);
  EXPECT_EQ(calls(), "");
}

}  // namespace
