package com.norvik.cloud.srkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

/**
 * Super-resolution kit: draws video through an enhancement engine that upscales every frame, or
 * directly while the engine is not ready or enhancement is switched off.
 *
 * <p>Surface mode ({@link #SRKit(Surface)}): construct on a thread with a GL context current (the
 * kit's OES input texture name is generated there), attach a {@link SurfaceTexture} made on
 * {@link #getInputTextureId()} with {@link #setInputSurfaceTexture}, set the sizes, {@link #start()},
 * and call {@link #frameAvailable()} for every new frame. The kit's render thread draws into the
 * surface and then latches the next frame ({@code updateTexImage}) on its own context.
 *
 * <p>Texture mode ({@link #SRKit(int)}): call {@link #setOutputTexture}, {@link #setInputTexture}
 * and {@link #renderFromTexture} on the application's GL thread; each call draws one frame into
 * the output texture.
 *
 * <p>The engine reads a configuration file named by {@link #setEngineConfig}. Before its working
 * initialisation it measures the device power once, with the probe configuration, unless a figure
 * is known ({@link #setDevicePower}); the measured figure is reported to
 * {@link Listener#onDevicePower} so that the application can store it.
 */
public class SRKit implements AutoCloseable {
    static {
        System.loadLibrary("upscalekit");
    }

    /** Callbacks of the kit. They run on the kit's threads: keep them short, never block. */
    public interface Listener {
        /** The engine finished its working initialisation; later frames are enhanced. Worker thread. */
        default void onEngineReady() {}

        /** One frame of width x height went through the engine in {@code millis}. Worker thread. */
        default void onFrameProcessed(int width, int height, long millis) {}

        /** The device power figure the engine measured. Worker thread. */
        default void onDevicePower(long power) {}

        /** A frame was presented to the surface (surface mode). Render thread. */
        default void onFrameRendered() {}
    }

    /** Value of {@link #getDevicePower()} while no figure is known. */
    public static final long DEVICE_POWER_UNKNOWN = Long.MIN_VALUE;

    private long handle;
    private final boolean surfaceMode;
    private volatile Listener listener;
    private volatile SurfaceTexture surfaceTexture;
    private volatile String configPath;
    private volatile String probeConfigPath;
    private volatile long devicePower = DEVICE_POWER_UNKNOWN;
    private final float[] transform = new float[16];

    /** Surface mode: the kit draws into {@code output}. */
    public SRKit(Surface output) {
        if (output == null) throw new IllegalArgumentException("output surface is null");
        surfaceMode = true;
        handle = nativeInit(output, -1, this);
        if (handle == 0) throw new IllegalStateException("the surface has no window");
    }

    /** Texture mode: the kit reads the application's 2D texture {@code inputTexId} (>= 0). */
    public SRKit(int inputTexId) {
        if (inputTexId < 0) throw new IllegalArgumentException("input texture id " + inputTexId);
        surfaceMode = false;
        handle = nativeInit(null, inputTexId, this);
    }

    public boolean isSurfaceMode() {
        return surfaceMode;
    }

    public void setListener(Listener l) {
        listener = l;
    }

    /**
     * Configuration files of the engine: {@code path} for its working initialisation and
     * {@code probePath} for the one-off device power measurement (null: use {@code path}). A null
     * {@code path} leaves the engine uninitialised, so frames are drawn directly. Takes effect
     * when the engine starts (at {@link #start()}, or the first texture-mode frame).
     */
    public void setEngineConfig(String path, String probePath) {
        configPath = path;
        probeConfigPath = probePath;
    }

    /** A device power figure known from earlier runs: the engine skips its measurement. */
    public void setDevicePower(long power) {
        devicePower = power;
    }

    /** The known or measured device power, or {@link #DEVICE_POWER_UNKNOWN}. */
    public long getDevicePower() {
        return devicePower;
    }

    /** Size of the input video in pixels; set before {@link #start()} or the first frame. */
    public int setInputVideoSize(int width, int height) {
        return nativeSetInputVideoSize(handle, width, height);
    }

    /** Size of the output (surface or output texture) in pixels. */
    public int setOutputSize(int width, int height) {
        return nativeSetOutputSize(handle, width, height);
    }

    /** Enhancement on (default) or off; takes effect at the next frame. */
    public int setEnabled(boolean enabled) {
        return nativeSetEnableSr(handle, enabled);
    }

    /** Surface mode: the GL name of the OES input texture, or -1 when it could not be made. */
    public int getInputTextureId() {
        return nativeGetTexId(handle);
    }

    /** Surface mode: the SurfaceTexture on {@link #getInputTextureId()} that receives the video. */
    public void setInputSurfaceTexture(SurfaceTexture st) {
        surfaceTexture = st;
    }

    /** Surface mode: starts the render thread. */
    public int start() {
        return nativeStartRenderFromSurface(handle);
    }

    /** Surface mode: a new frame is in the SurfaceTexture; its transform is taken from it. */
    public int frameAvailable() {
        SurfaceTexture st = surfaceTexture;
        synchronized (transform) {
            if (st != null) {
                st.getTransformMatrix(transform);
            } else {
                identity(transform);
            }
            return nativeFrameAvailable(handle, transform);
        }
    }

    /** Surface mode: a new frame with an explicit 16-float column-major texture transform. */
    public int frameAvailable(float[] transform16) {
        return nativeFrameAvailable(handle, transform16);
    }

    /** Texture mode, GL thread: the 2D input texture (the kit never deletes it). */
    public int setInputTexture(int texId) {
        return nativeSetInputTexId(handle, texId);
    }

    /** Texture mode, GL thread: the 2D texture the kit draws into (the kit never deletes it). */
    public int setOutputTexture(int texId) {
        return nativeSetOutputTexId(handle, texId);
    }

    /** Texture mode, GL thread: draws one frame; {@code transform16} as from getTransformMatrix. */
    public int renderFromTexture(float[] transform16) {
        return nativeStartRenderFromTexId(handle, transform16);
    }

    /** Stops the kit's threads and releases it; later calls are refused. Idempotent. */
    @Override
    public synchronized void close() {
        Thread self = Thread.currentThread();
        if (self == renderThread || self == workerThread) {
            throw new IllegalStateException("SRKit.close() called from one of its own threads");
        }
        if (handle != 0) {
            nativeUninit(handle);
            handle = 0;
        }
    }

    // The kit's own threads, once they have called back: close() joins them, so it must not run there.
    private volatile Thread renderThread;
    private volatile Thread workerThread;

    private static void identity(float[] m) {
        for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1f : 0f;
    }

    // Called by the kit (render thread): latch the next frame into the OES texture.
    private void nativeUpdateTexImage() {
        renderThread = Thread.currentThread();
        SurfaceTexture st = surfaceTexture;
        if (st != null) st.updateTexImage();
        Listener l = listener;
        if (l != null) l.onFrameRendered();
    }

    // Called by the kit (worker thread): configuration file for the engine; null or empty for none.
    private String nativeConfigureIni(int width, int height, boolean forPower) {
        workerThread = Thread.currentThread();
        String probe = probeConfigPath;
        return forPower && probe != null ? probe : configPath;
    }

    private boolean nativeHasDevicePower() {
        workerThread = Thread.currentThread();
        return devicePower != DEVICE_POWER_UNKNOWN;
    }

    private void nativeCalcDevicePower(long power) {
        workerThread = Thread.currentThread();
        devicePower = power;
        Listener l = listener;
        if (l != null) l.onDevicePower(power);
    }

    private void nativeOnProcessEnd(int width, int height, long millis) {
        workerThread = Thread.currentThread();
        Listener l = listener;
        if (l != null) l.onFrameProcessed(width, height, millis);
    }

    private void nativeOnEngineInited() {
        workerThread = Thread.currentThread();
        Listener l = listener;
        if (l != null) l.onEngineReady();
    }

    private native long nativeInit(Surface surface, int texId, SRKit callback);

    private native int nativeStartRenderFromSurface(long handle);

    private native int nativeSetInputVideoSize(long handle, int width, int height);

    private native int nativeSetOutputSize(long handle, int width, int height);

    private native int nativeFrameAvailable(long handle, float[] matrix);

    private native int nativeStartRenderFromTexId(long handle, float[] matrix);

    private native int nativeUninit(long handle);

    private native int nativeGetTexId(long handle);

    private native int nativeSetInputTexId(long handle, int texId);

    private native int nativeSetOutputTexId(long handle, int texId);

    private native int nativeSetEnableSr(long handle, boolean enable);
}
