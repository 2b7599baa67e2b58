package com.norvik.testing;

/** Loaded by a class loader of its own in the grf_jni_env test; its native is registered by the test. */
public final class JniProbe {
    private JniProbe() {}

    /** Calls the registered native, so that native code runs with this class on the Java stack. */
    public static int init(String classPath) {
        return nativeInit(classPath);
    }

    private static native int nativeInit(String classPath);
}
