package android.view;

import androidhost.Frame;

/**
 * Stand-in for Android's Surface on the Linux host: a headless window of a fixed size. Native code
 * gets the window with ANativeWindow_fromSurface (acquired); every swap of an EGL window surface
 * made from it presents the picture, which tests read back with {@link #getLatestFrame()}.
 * All methods are thread-safe.
 */
public class Surface {
    static {
        System.loadLibrary("androidhost");
    }

    /** ANativeWindow* holding one reference owned by this object; 0 once released. Read by native code. */
    private long mNativeObject;

    public Surface(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("Surface size must be positive: " + width + "x" + height);
        }
        mNativeObject = nativeCreate(width, height);
    }

    /** Drops this object's window reference; native holders keep theirs. Safe to call more than once. */
    public void release() {
        long handle;
        synchronized (this) {
            handle = mNativeObject;
            mNativeObject = 0;
        }
        if (handle != 0) {
            nativeRelease(handle);
        }
    }

    public synchronized boolean isValid() {
        return mNativeObject != 0;
    }

    public int getWidth() {
        return withWindow(h -> (long) nativeGetWidth(h), 0L).intValue();
    }

    public int getHeight() {
        return withWindow(h -> (long) nativeGetHeight(h), 0L).intValue();
    }

    /** Number of frames presented so far; 0 after release. */
    public long getFrameCount() {
        return withWindow(Surface::nativeGetFrameCount, 0L);
    }

    /** Waits until at least n frames were presented; false on timeout or after release. */
    public boolean waitForFrame(long n, int timeoutMs) {
        return withWindow(h -> nativeWaitForFrame(h, n, timeoutMs) ? 1L : 0L, 0L) != 0;
    }

    /** Copy of the latest presented frame (rows top-down), or null when none was presented or after release. */
    public Frame getLatestFrame() {
        long[] meta = new long[3];
        byte[][] bytes = new byte[1][];
        withWindow(h -> {
            bytes[0] = nativeGetLatestFrame(h, meta);
            return 0L;
        }, 0L);
        if (bytes[0] == null) {
            return null;
        }
        return new Frame((int) meta[0], (int) meta[1], meta[2], bytes[0]);
    }

    @Override
    public String toString() {
        return "Surface(" + getWidth() + "x" + getHeight() + (isValid() ? ")" : ", released)");
    }

    private interface WindowCall {
        long apply(long handle);
    }

    // Runs call with a reference of its own on the window, so that release() may run meanwhile.
    private Long withWindow(WindowCall call, long ifReleased) {
        long handle;
        synchronized (this) {
            handle = mNativeObject;
            if (handle == 0) {
                return ifReleased;
            }
            nativeAcquire(handle);
        }
        try {
            return call.apply(handle);
        } finally {
            nativeRelease(handle);
        }
    }

    private static native long nativeCreate(int width, int height);
    private static native void nativeAcquire(long handle);
    private static native void nativeRelease(long handle);
    private static native int nativeGetWidth(long handle);
    private static native int nativeGetHeight(long handle);
    private static native long nativeGetFrameCount(long handle);
    private static native boolean nativeWaitForFrame(long handle, long n, int timeoutMs);
    private static native byte[] nativeGetLatestFrame(long handle, long[] meta);
}
