package com.norvik.cloud.srkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import com.norvik.cloud.grf.AbstractKit;

import java.util.Objects;
import java.util.logging.Logger;

/**
 * Super-resolution kit: draws video through an enhancement engine that upscales every frame on a
 * worker thread, or directly while the engine is not ready or enhancement is switched off.
 *
 * <p>Modes, lifecycle, errors and threads are those of every kit ({@link AbstractKit}), with a
 * worker thread beside the render thread: {@code close()} stops and joins both (texture mode: the
 * worker). {@link #setInputVideoSize} is needed before {@link #start()} and the first
 * {@link #drawFrame(float[])}; the picture is stretched over the output. In texture mode
 * {@code drawFrame} draws through the engine once it is ready and enhancement is on, else
 * directly; it waits for the engine's result at most 500 ms, and a frame the engine has not
 * finished by then, or a size the engine refuses, is drawn directly. The first call starts the
 * engine's worker. The value setters of the lifecycle table are the sizes, the enhancement switch,
 * the engine configuration and the device power. {@link #getDevicePower()} answers in every state.
 *
 * <p><b>Engine.</b> The engine reads a configuration file named by {@link #setEngineConfig}.
 * Before its working initialisation it measures the device power once, with the probe
 * configuration, unless a figure is known ({@link #setDevicePower}); the measured figure is
 * reported to {@link Listener#onDevicePowerMeasured} so that the application can store it. The
 * engine's questions are answered from the values set here, never by application code.
 */
public final class SRKit extends AbstractKit<SRKit.Listener> {
    static {
        System.loadLibrary("upscalekit");
    }

    /**
     * Events of the kit, delivered through the executor given to {@link #setListener}. With
     * {@code Runnable::run} they run on the kit's own threads (named per event): keep them short,
     * never block and never close the kit there.
     */
    public interface Listener {
        /** The engine finished its working initialisation; later frames are enhanced. Worker thread. */
        default void onEngineReady(SRKit kit) {}

        /** One frame of width x height pixels went through the engine in {@code millis}. Worker thread. */
        default void onFrameProcessed(SRKit kit, int width, int height, long millis) {}

        /** The device power figure the engine measured (see {@link #setDevicePower}). Worker thread. */
        default void onDevicePowerMeasured(SRKit kit, long power) {}

        /** A frame was presented to the surface and the next frame latched (surface mode). Render thread. */
        default void onFrameRendered(SRKit kit) {}
    }

    /** Value of {@link #getDevicePower()} while no figure is known. */
    public static final long DEVICE_POWER_UNKNOWN = Long.MIN_VALUE;

    // The engine's questions are answered from these (worker thread).
    private volatile String configPath;
    private volatile String probeConfigPath;
    private volatile long devicePower = DEVICE_POWER_UNKNOWN;

    private SRKit(Surface surface, int textureId) {
        super("SRKit", Logger.getLogger(SRKit.class.getName()), surface, textureId, null,
              "nativeStartRenderFromSurface", "nativeStartRenderFromTexId", true);
    }

    /**
     * A surface-mode kit that draws into {@code output}; set the input video size, then call
     * {@link #start()} to begin.
     *
     * <p>The kit's OES texture name is generated on the calling thread, which must have an EGL
     * context current; the kit creates its {@link SurfaceTexture} on that name.
     *
     * <p>Mode: surface. Thread: {@code @WorkerThread} with an EGL context current.
     *
     * @param output the window surface to draw into
     * @throws NullPointerException if {@code output} is null
     * @throws IllegalArgumentException if {@code output} is not valid (released)
     * @throws IllegalStateException if no EGL context is current (no OES texture name could be
     *     made; nothing is kept) or the native side refused the surface
     */
    public static SRKit forSurface(Surface output) {
        return new SRKit(Objects.requireNonNull(output, "output"), -1);
    }

    /**
     * A texture-mode kit that reads the application's 2D texture {@code inputTextureId}.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread, its context
     * current.
     *
     * @param inputTextureId GL name of the input texture, &gt;= 0 (the kit never deletes it)
     * @throws IllegalArgumentException if {@code inputTextureId} is negative
     * @throws IllegalStateException if the native side refused to create the kit
     */
    public static SRKit forTexture(int inputTextureId) {
        return new SRKit(null, inputTextureId);
    }

    /**
     * Configuration files of the engine: {@code path} for its working initialisation and
     * {@code probePath} for the one-off device power measurement (null: {@code path} too). A null
     * {@code path} leaves the engine uninitialised, so frames are drawn directly. Takes effect
     * when the engine starts (at {@link #start()}, or the first texture-mode frame).
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @throws IllegalArgumentException if a path is given that is not a regular readable file
     * @throws IllegalStateException if closed
     */
    public void setEngineConfig(String path, String probePath) {
        requireConfigFile(path);
        requireConfigFile(probePath);
        run("setEngineConfig", h -> {
            configPath = path;
            probeConfigPath = probePath;
        });
    }

    /**
     * A device power figure known from earlier runs (as reported by
     * {@link Listener#onDevicePowerMeasured}): the engine skips its measurement.
     * {@link #DEVICE_POWER_UNKNOWN} makes it measure again.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; read when the engine starts.
     *
     * @throws IllegalStateException if closed
     */
    public void setDevicePower(long power) {
        run("setDevicePower", h -> devicePower = power);
    }

    /**
     * The known or measured device power, or {@link #DEVICE_POWER_UNKNOWN}; also after close, so
     * that the application can store the figure.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     */
    public long getDevicePower() {
        return devicePower;
    }

    /**
     * Enhancement on (the default) or off: off draws every frame directly, the engine idles.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalStateException if closed, or if the native refused
     */
    public void setEnhancementEnabled(boolean enabled) {
        call("setEnhancementEnabled", "nativeSetEnableSr", h -> nativeSetEnableSr(h, enabled));
    }

    private static void requireConfigFile(String path) {
        if (path == null) {
            return;
        }
        java.nio.file.Path p = java.nio.file.Paths.get(path);
        if (!java.nio.file.Files.isRegularFile(p) || !java.nio.file.Files.isReadable(p)) {
            throw new IllegalArgumentException("SRKit: engine configuration " + path
                                               + " is not a regular readable file");
        }
    }

    // Callbacks of the kit's threads.

    /** Render thread, after every presented frame: latches the next frame (its context is current). */
    void nativeUpdateTexImage() {
        if (latchFrame()) {
            post(l -> l.onFrameRendered(this));
        }
    }

    /** Worker thread: the engine's configuration file; null for none. */
    String nativeConfigureIni(int width, int height, boolean forPower) {
        markOwnThread();
        String probe = probeConfigPath;
        return forPower && probe != null ? probe : configPath;
    }

    /** Worker thread: whether the device power is known (then the engine skips its probe). */
    boolean nativeHasDevicePower() {
        markOwnThread();
        return devicePower != DEVICE_POWER_UNKNOWN;
    }

    /** Worker thread: the engine measured the device power. */
    void nativeCalcDevicePower(long power) {
        markOwnThread();
        devicePower = power;
        post(l -> l.onDevicePowerMeasured(this, power));
    }

    /** Worker thread: one frame went through the engine. */
    void nativeOnProcessEnd(int width, int height, long millis) {
        markOwnThread();
        post(l -> l.onFrameProcessed(this, width, height, millis));
    }

    /** Worker thread: the engine is ready. */
    void nativeOnEngineInited() {
        markOwnThread();
        post(l -> l.onEngineReady(this));
    }

    // The common calls, bound to this kit's natives.
    @Override protected long initNative(Surface s, int t, int id) { return nativeInit(s, t, this); }
    @Override protected int startNative(long h) { return nativeStartRenderFromSurface(h); }
    @Override protected int setInputVideoSizeNative(long h, int w, int ht) { return nativeSetInputVideoSize(h, w, ht); }
    @Override protected int setOutputSizeNative(long h, int w, int ht) { return nativeSetOutputSize(h, w, ht); }
    @Override protected int frameAvailableNative(long h, float[] m) { return nativeFrameAvailable(h, m); }
    @Override protected int drawFrameNative(long h, float[] m) { return nativeStartRenderFromTexId(h, m); }
    @Override protected int oesTextureNative(long h) { return nativeGetTexId(h); }
    @Override protected int setInputTextureNative(long h, int id) { return nativeSetInputTexId(h, id); }
    @Override protected int setOutputTextureNative(long h, int id) { return nativeSetOutputTexId(h, id); }
    @Override protected int uninitNative(long h) { return nativeUninit(h); }

    native long nativeInit(Surface surface, int texId, SRKit callback);

    native int nativeStartRenderFromSurface(long handle);

    native int nativeSetInputVideoSize(long handle, int width, int height);

    native int nativeSetOutputSize(long handle, int width, int height);

    native int nativeFrameAvailable(long handle, float[] matrix);

    native int nativeStartRenderFromTexId(long handle, float[] matrix);

    native int nativeUninit(long handle);

    native int nativeGetTexId(long handle);

    native int nativeSetInputTexId(long handle, int texId);

    native int nativeSetOutputTexId(long handle, int texId);

    native int nativeSetEnableSr(long handle, boolean enable);
}
