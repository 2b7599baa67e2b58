package android.graphics;

import java.util.ArrayDeque;

/**
 * Stand-in for Android's SurfaceTexture on the Linux host. A producer (test or application thread)
 * queues RGBA frames with {@link #queueFrame}; {@link #updateTexImage()}, called on a thread whose
 * EGL context is current, takes the next frame in queue order and binds it to the texture name
 * given at construction as a GL_TEXTURE_EXTERNAL_OES image in that context.
 *
 * <p>Frames are given with rows from the top of the picture down (as decoders and cameras deliver
 * them); the default transform {@link #DEFAULT_TRANSFORM} flips t, so that sampling with
 * texMat * (s, t, 0, 1) and t = 0 at the bottom of the output shows the picture upright, as with
 * Android's usual transform. All methods are thread-safe.
 */
public class SurfaceTexture {
    static {
        System.loadLibrary("androidhost");
    }

    /** Column-major vertical flip: (s, t) -> (s, 1 - t). */
    public static final float[] DEFAULT_TRANSFORM = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};

    private static final class QueuedFrame {
        final byte[] rgba;
        final int width;
        final int height;
        final float[] transform;
        final long timestampNs;

        QueuedFrame(byte[] rgba, int width, int height, float[] transform, long timestampNs) {
            this.rgba = rgba;
            this.width = width;
            this.height = height;
            this.transform = transform;
            this.timestampNs = timestampNs;
        }
    }

    private final int texName;
    private final ArrayDeque<QueuedFrame> queue = new ArrayDeque<>();
    private long nativeState;  // guarded by this
    private float[] transform = DEFAULT_TRANSFORM.clone();  // of the latched frame
    private long timestampNs;
    private int latchedWidth;
    private int latchedHeight;

    public SurfaceTexture(int texName) {
        this.texName = texName;
        this.nativeState = nativeCreate();
    }

    public int getTextureName() {
        return texName;
    }

    /** Queues a copy of a frame (rows top-down, width * height * 4 bytes) with the default transform. */
    public void queueFrame(byte[] rgba, int width, int height) {
        queueFrame(rgba, width, height, DEFAULT_TRANSFORM, System.nanoTime());
    }

    /** Queues a copy of a frame with its own column-major 4x4 texture transform. */
    public void queueFrame(byte[] rgba, int width, int height, float[] transform16) {
        queueFrame(rgba, width, height, transform16, System.nanoTime());
    }

    public void queueFrame(byte[] rgba, int width, int height, float[] transform16, long timestampNs) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("frame size must be positive: " + width + "x" + height);
        }
        if (rgba == null || rgba.length < (long) width * height * 4) {
            throw new IllegalArgumentException("frame needs " + (long) width * height * 4 + " bytes");
        }
        if (transform16 == null || transform16.length < 16) {
            throw new IllegalArgumentException("transform needs 16 floats");
        }
        QueuedFrame f = new QueuedFrame(rgba.clone(), width, height, java.util.Arrays.copyOf(transform16, 16),
                timestampNs);
        synchronized (this) {
            queue.addLast(f);
        }
    }

    /** Frames queued and not yet latched. */
    public synchronized int getQueuedFrameCount() {
        return queue.size();
    }

    /**
     * Latches the next queued frame (or keeps the present one when none is queued) and binds it to the
     * texture name in the current EGL context. Without a current context, after release, or when the
     * name cannot be bound, it logs the reason under the tag "SurfaceTexture" and changes nothing;
     * it never throws, so it is safe inside a native render thread's callback.
     */
    public synchronized void updateTexImage() {
        if (nativeState == 0) {
            nativeLogError("updateTexImage: SurfaceTexture was released\n");
            return;
        }
        QueuedFrame next = queue.peekFirst();
        int r = next == null
                ? nativeUpdateTexImage(nativeState, texName, null, 0, 0)
                : nativeUpdateTexImage(nativeState, texName, next.rgba, next.width, next.height);
        if (r == 0 && next != null) {
            queue.removeFirst();
            transform = next.transform;
            timestampNs = next.timestampNs;
            latchedWidth = next.width;
            latchedHeight = next.height;
        }
    }

    /** The latched frame's column-major 4x4 transform (the default before the first frame). */
    public synchronized void getTransformMatrix(float[] mtx) {
        if (mtx == null || mtx.length < 16) {
            throw new IllegalArgumentException("getTransformMatrix needs a float[16]");
        }
        System.arraycopy(transform, 0, mtx, 0, 16);
    }

    /** Timestamp in nanoseconds of the latched frame (0 before the first). */
    public synchronized long getTimestamp() {
        return timestampNs;
    }

    /** Size of the latched frame ({0, 0} before the first). */
    public synchronized int[] getLatchedSize() {
        return new int[] {latchedWidth, latchedHeight};
    }

    /** Frees the latched image and drops queued frames; any thread, more than once. */
    public synchronized void release() {
        if (nativeState != 0) {
            nativeRelease(nativeState);
            nativeState = 0;
        }
        queue.clear();
    }

    public synchronized boolean isReleased() {
        return nativeState == 0;
    }

    private static native long nativeCreate();
    private static native int nativeUpdateTexImage(long state, int texName, byte[] rgba, int width, int height);
    private static native void nativeRelease(long state);
    private static native void nativeLogError(String text);
}
