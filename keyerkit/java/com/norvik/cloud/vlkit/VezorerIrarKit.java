package com.norvik.cloud.vlkit;

import android.view.Surface;

import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * Chroma key on the GPU: makes the key colour (green by default, or a colour estimated from the
 * video on its first two frames) transparent, removes its cast from the remaining pixels and
 * writes RGB with straight alpha.
 *
 * <p>Surface mode ({@link #forSurface}): the kit keys into the given {@link Surface} on a render
 * thread of its own. Feed it through a {@code SurfaceTexture} built on {@link #getOesTextureId()}:
 * report each frame with {@link #frameAvailable(float[])}; on the render thread the kit calls
 * {@link FrameListener#onUpdateTexImage()}, where the listener latches the next frame
 * ({@code surfaceTexture.updateTexImage()}), then {@link FrameListener#onFrameRendered()}.
 * The OES texture name is generated on the thread that calls {@link #forSurface}, which should
 * have the application's EGL context current; without one the kit logs an error and generates
 * the name on its render thread at {@link #start()} instead ({@link #getOesTextureId()} is -1
 * until then).
 *
 * <p>Texture mode ({@link #forTexture}): call {@link #drawFrame(float[])} for every frame on the
 * application's GL thread (its context current); the kit keys the input texture into the texture
 * set with {@link #setOutputTexture(int)}. Close a texture-mode kit on that thread too.
 *
 * <p>Setters may be called from any thread and take effect at the next frame. After
 * {@link #close()} every call does nothing.
 */
public final class VezorerIrarKit implements AutoCloseable {
    static {
        System.loadLibrary("keyerkit");
    }

    /** Callbacks made on the kit's render thread (surface mode), in this order per frame. */
    public interface FrameListener {
        /** Bring the next frame into the OES texture; the render thread's context is current. */
        void onUpdateTexImage();

        /** A keyed frame was presented to the surface. */
        void onFrameRendered();
    }

    private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
    private long handle;  // guarded by lock; 0 once closed
    private volatile FrameListener listener;
    private volatile Thread renderThread;

    private VezorerIrarKit(Surface surface, int textureId, int instanceId) {
        handle = nativeInit(surface, textureId, this, instanceId);
        if (handle == 0) {
            throw new IllegalArgumentException("VezorerIrarKit: no surface and no valid texture id");
        }
    }

    /** A kit that keys into {@code output}; call {@link #start()} to begin. */
    public static VezorerIrarKit forSurface(Surface output, int instanceId) {
        if (output == null) {
            throw new IllegalArgumentException("VezorerIrarKit: null surface");
        }
        return new VezorerIrarKit(output, -1, instanceId);
    }

    /** A kit that keys the application's 2D texture {@code inputTextureId} (texture mode). */
    public static VezorerIrarKit forTexture(int inputTextureId, int instanceId) {
        if (inputTextureId < 0) {
            throw new IllegalArgumentException("VezorerIrarKit: negative texture id");
        }
        return new VezorerIrarKit(null, inputTextureId, instanceId);
    }

    public void setFrameListener(FrameListener l) {
        listener = l;
    }

    /** Starts the render thread (surface mode). */
    public void start() {
        withHandle(h -> nativeStartRenderToSurface(h));
    }

    /** The external texture to build the SurfaceTexture on, or -1. */
    public int getOesTextureId() {
        return withHandle(h -> nativeGetOesTexId(h));
    }

    public void setInputVideoSize(int width, int height) {
        withHandle(h -> nativeSetInputVideoSize(h, width, height));
    }

    public void setOutputSize(int width, int height) {
        withHandle(h -> nativeSetOutputSize(h, width, height));
    }

    /** Switches the automatic key colour on (estimated on the next two frames) or off. */
    public void setAutoKeyColor(boolean on) {
        withHandle(h -> {
            nativeSetAutoCalculate(h, on);
            return 0;
        });
    }

    /** Sets the key colour (each component 0..255) and switches the automatic key colour off. */
    public void setKeyColor(float r, float g, float b, float a) {
        float[] rgba = {r, g, b, a};
        withHandle(h -> {
            nativeSetKeyColor(h, rgba);
            return 0;
        });
    }

    /** Erodes the matte (decided when the first frame is keyed). */
    public void setShrink(boolean on) {
        withHandle(h -> {
            nativeSetShrink(h, on);
            return 0;
        });
    }

    /** Announces a frame with its 16-float column-major texture transform (surface mode). */
    public void frameAvailable(float[] transform) {
        withHandle(h -> nativeFrameAvailable(h, transform));
    }

    public void setFrameMatrix(float[] transform) {
        withHandle(h -> nativeSetFrameMatrix(h, transform));
    }

    /** Keys one frame into the output texture (texture mode, application's GL thread). */
    public void drawFrame(float[] transform) {
        withHandle(h -> nativeDrawFrameFromTexId(h, transform));
    }

    public void setInputTexture(int textureId) {
        withHandle(h -> nativeSetInputTexId(h, textureId));
    }

    /** The texture that texture mode keys into; a negative id is refused (logged). */
    public void setOutputTexture(int textureId) {
        withHandle(h -> nativeSetOutputTexId(h, textureId));
    }

    /**
     * Stops the render thread and frees the kit; safe to call more than once, from any thread but
     * the render thread (a listener cannot close the kit that calls it).
     */
    @Override
    public void close() {
        if (Thread.currentThread() == renderThread) {
            throw new IllegalStateException("VezorerIrarKit.close() called from its own render thread");
        }
        long h;
        lock.writeLock().lock();
        try {
            h = handle;
            handle = 0;
        } finally {
            lock.writeLock().unlock();
        }
        // Outside the lock: the render thread's last callbacks may still call into this object.
        if (h != 0) {
            nativeUninit(h);
        }
    }

    private interface HandleCall {
        int apply(long handle);
    }

    private int withHandle(HandleCall call) {
        lock.readLock().lock();
        try {
            return handle == 0 ? -1 : call.apply(handle);
        } finally {
            lock.readLock().unlock();
        }
    }

    // Called by the native render thread.
    private void nativeUpdateTexImage() {
        renderThread = Thread.currentThread();
        FrameListener l = listener;
        if (l != null) {
            l.onUpdateTexImage();
        }
    }

    private void nativeOnFrameRender() {
        FrameListener l = listener;
        if (l != null) {
            l.onFrameRendered();
        }
    }

    static native long nativeInit(Surface surface, int textureId, VezorerIrarKit kit, int instanceId);

    static native int nativeStartRenderToSurface(long handle);

    static native int nativeSetInputVideoSize(long handle, int width, int height);

    static native int nativeSetOutputSize(long handle, int width, int height);

    static native void nativeSetAutoCalculate(long handle, boolean on);

    static native void nativeSetKeyColor(long handle, float[] rgba);

    static native void nativeSetShrink(long handle, boolean on);

    static native int nativeSetFrameMatrix(long handle, float[] matrix);

    static native int nativeFrameAvailable(long handle, float[] matrix);

    static native int nativeDrawFrameFromTexId(long handle, float[] matrix);

    static native int nativeUninit(long handle);

    static native int nativeGetOesTexId(long handle);

    static native int nativeSetInputTexId(long handle, int textureId);

    static native int nativeSetOutputTexId(long handle, int textureId);
}
