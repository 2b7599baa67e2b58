package com.norvik.cloud.srkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import com.norvik.cloud.grf.KitChecks;
import com.norvik.cloud.grf.KitHandle;
import com.norvik.cloud.grf.KitListeners;
import com.norvik.cloud.grf.KitSurfaceTexture;

import java.util.concurrent.Executor;
import java.util.logging.Logger;

/**
 * Super-resolution kit: draws video through an enhancement engine that upscales every frame on a
 * worker thread, or directly while the engine is not ready or enhancement is switched off.
 *
 * <p><b>Surface mode</b> ({@link #forSurface}): the kit draws into the given {@link Surface} on a
 * render thread of its own. It owns a {@link SurfaceTexture} on its external (OES) texture
 * ({@link #getSurfaceTexture()}): give it to the decoder, set the input video size, call
 * {@link #start()} once and {@link #frameAvailable()} for every new frame. The render thread draws
 * the frame it holds, presents it, latches the next one and reports
 * {@link Listener#onFrameRendered}; a frame latched there is drawn at the next
 * {@code frameAvailable()}, so the first pass after {@code start()} shows the still empty texture.
 *
 * <p><b>Texture mode</b> ({@link #forTexture}): everything on the application's GL thread, its
 * context current: {@link #setOutputTexture}, {@link #setOutputSize},
 * {@link #setInputVideoSize}, then {@link #drawFrame} per frame (it waits for the engine's
 * result); close the kit on that thread too. The application keeps owning both textures.
 *
 * <p><b>Engine.</b> The engine reads a configuration file named by {@link #setEngineConfig}.
 * Before its working initialisation it measures the device power once, with the probe
 * configuration, unless a figure is known ({@link #setDevicePower}); the measured figure is
 * reported to {@link Listener#onDevicePowerMeasured} so that the application can store it. The
 * engine's questions are answered from the values set here, never by application code.
 *
 * <p><b>Lifecycle.</b> Surface mode: Created, {@code start()}, Started, {@code close()}, Closed.
 * Texture mode: Ready, {@code close()}, Closed. ISE is {@link IllegalStateException}.
 * <table>
 * <caption>Calls per state</caption>
 * <tr><th>Call</th><th>Created</th><th>Started</th><th>Ready (texture)</th><th>Closed</th></tr>
 * <tr><td>{@code start()}</td><td>to Started (needs the input video size)</td><td>ISE</td><td>ISE</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code frameAvailable()}</td><td>kept, drawn after start</td><td>one pass</td><td>ISE</td>
 *     <td>ignored</td></tr>
 * <tr><td>{@code drawFrame(...)}</td><td>ISE</td><td>ISE</td><td>one frame</td><td>ISE</td></tr>
 * <tr><td>value setters (sizes, enhancement switch, engine configuration, device power)</td>
 *     <td>stored</td><td>next frame</td><td>next frame</td><td>ISE</td></tr>
 * <tr><td>{@code setInputTexture}, {@code setOutputTexture}</td><td>ISE</td><td>ISE</td><td>stored</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code getSurfaceTexture}, {@code getOesTextureId}</td><td>value</td><td>value</td><td>ISE</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code setListener}, {@code clearListener}</td><td>yes</td><td>yes</td><td>yes</td>
 *     <td>set: ISE; clear: no-op</td></tr>
 * <tr><td>{@code close()}</td><td>to Closed</td><td>stops, joins the render and worker threads, to
 *     Closed</td><td>stops the worker, to Closed</td><td>no-op</td></tr>
 * </table>
 * {@code frameAvailable()} after close is ignored on purpose: a producer's frame callback races
 * with teardown. {@link #isSurfaceMode()} and {@link #getDevicePower()} answer in every state.
 * Caller bugs fail loudly: null arguments throw {@link NullPointerException}, values out of their
 * documented range {@link IllegalArgumentException}. A native refusing a call that passed these
 * checks throws ISE naming the native. No method returns a status code.
 *
 * <p><b>Threads.</b> Settings may be given from any thread in any live state; they take effect at
 * the next frame. {@code close()} may run on any thread but the kit's render and worker threads;
 * it stops them, waits for calls in flight, and returns once nothing of the kit runs any more.
 * Listener events go through the {@link Executor} given to {@link #setListener}.
 */
public final class SRKit implements AutoCloseable {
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

    private static final String NAME = "SRKit";
    private static final Logger LOG = Logger.getLogger(SRKit.class.getName());

    private final KitHandle handle;
    private final KitSurfaceTexture frames;  // surface mode, else null; released by close()
    private final KitListeners<Listener> listeners;

    // Preconditions of start() and drawFrame().
    private volatile boolean videoSizeSet;
    private volatile boolean outputTextureSet;
    private volatile boolean outputSizeSet;

    // The engine's questions are answered from these (worker thread).
    private volatile String configPath;
    private volatile String probeConfigPath;
    private volatile long devicePower = DEVICE_POWER_UNKNOWN;

    /**
     * Creates the native side. The kit object goes to nativeInit as the target of the callbacks;
     * they start only with the first frame or {@link #start()}, after construction. A failed
     * construction frees what it made before it throws.
     */
    private SRKit(Surface surface, int textureId) {
        handle = new KitHandle(NAME, nativeInit(surface, textureId, this), surface != null, textureId);
        frames = surface == null ? null
            : new KitSurfaceTexture(handle.oesTexture(this::nativeGetTexId, this::nativeUninit), LOG, this);
        listeners = new KitListeners<>(handle, LOG, this);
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
     * @throws NullPointerException if {@code output} is null
     * @throws IllegalArgumentException if {@code output} is not valid (released)
     * @throws IllegalStateException if no EGL context is current (no OES texture name could be
     *     made; nothing is kept) or the native side refused the surface
     */
    public static SRKit forSurface(Surface output) {
        KitChecks.requireValidSurface(NAME, output);
        return new SRKit(output, -1);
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
        KitChecks.requireTextureId(NAME, inputTextureId);
        return new SRKit(null, inputTextureId);
    }

    /** Whether the kit draws into a surface (true) or into an application texture (false). Any thread. */
    public boolean isSurfaceMode() {
        return handle.isSurfaceMode();
    }

    /**
     * Sets the listener and the executor its events are delivered through, replacing any
     * previous pair. Events still queued for the previous pair are dropped.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @param executor runs the listener; {@code Runnable::run} runs it on the kit's own threads
     * @throws NullPointerException if an argument is null
     * @throws IllegalStateException if the kit is closed
     */
    public void setListener(Executor executor, Listener listener) {
        listeners.set(executor, listener);
    }

    /**
     * Removes the listener. Once this returns nothing new is posted, and a call running on a
     * kit thread through a {@code Runnable::run} executor has returned.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}. A no-op on a closed kit.
     */
    public void clearListener() {
        listeners.clear();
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
        handle.run("setEngineConfig", h -> {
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
        handle.run("setDevicePower", h -> devicePower = power);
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
     * Size of the input video in pixels; needed before {@link #start()} and the first
     * {@link #drawFrame}.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalArgumentException if a size is &lt;= 0, above 32768 pixels a side, or more than
     *     2^31 - 1 bytes of RGBA
     * @throws IllegalStateException if closed
     */
    public void setInputVideoSize(int width, int height) {
        KitChecks.requireSize(NAME, width, height);
        handle.call("setInputVideoSize", "nativeSetInputVideoSize", h -> nativeSetInputVideoSize(h, width, height));
        videoSizeSet = true;
    }

    /**
     * Size of the output in pixels: the surface's size, or the output texture's in texture mode.
     * The picture is stretched over it.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalArgumentException if a size is &lt;= 0, above 32768 pixels a side, or more than
     *     2^31 - 1 bytes of RGBA
     * @throws IllegalStateException if closed
     */
    public void setOutputSize(int width, int height) {
        KitChecks.requireSize(NAME, width, height);
        handle.call("setOutputSize", "nativeSetOutputSize", h -> nativeSetOutputSize(h, width, height));
        outputSizeSet = true;
    }

    /**
     * Enhancement on (the default) or off: off draws every frame directly, the engine idles.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalStateException if closed
     */
    public void setEnhancementEnabled(boolean enabled) {
        handle.call("setEnhancementEnabled", "nativeSetEnableSr", h -> nativeSetEnableSr(h, enabled));
    }

    /**
     * Starts the render thread, and with it the engine's worker.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode, if already started, if closed, or before
     *     {@link #setInputVideoSize}
     */
    public void start() {
        handle.requireSurfaceMode("start");
        handle.requireLive("start");
        if (!videoSizeSet) {
            throw new IllegalStateException("SRKit.start: set the input video size first");
        }
        handle.start("nativeStartRenderFromSurface", this::nativeStartRenderFromSurface);
    }

    /**
     * The SurfaceTexture on the kit's OES texture, to hand to the decoder. The kit latches it on
     * its render thread and releases it in {@link #close()}: never call {@code updateTexImage()}
     * or {@code release()} on it.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode or if closed
     */
    public SurfaceTexture getSurfaceTexture() {
        handle.requireSurfaceMode("getSurfaceTexture");
        handle.requireLive("getSurfaceTexture");
        return frames.surfaceTexture();
    }

    /**
     * GL name of the kit's OES texture (the name {@link #getSurfaceTexture()} is attached to).
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode or if closed
     */
    public int getOesTextureId() {
        handle.requireSurfaceMode("getOesTextureId");
        handle.requireLive("getOesTextureId");
        return frames.textureId();
    }

    /**
     * Announces a new frame in the {@link SurfaceTexture}: the render thread draws the frame it
     * holds, with the transform of the latched frame. Several calls before the render thread looks
     * give one pass. Before {@link #start()} the announcement is kept and drawn after it.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}. Ignored once the kit is closed.
     *
     * @throws IllegalStateException in texture mode
     */
    public void frameAvailable() {
        handle.requireSurfaceMode("frameAvailable");
        handle.callIfLive("nativeFrameAvailable", h -> nativeFrameAvailable(h, frames.transform()));
    }

    /**
     * Draws one frame of the input texture into the output texture: through the engine once it is
     * ready and enhancement is on, else directly. The call waits for the engine's result at most
     * 500 ms; a frame the engine has not finished by then, or a size the engine refuses, is drawn
     * directly. The first call starts the engine's worker.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @param transform 16 floats, column-major texture transform of the input
     * @throws NullPointerException if {@code transform} is null
     * @throws IllegalArgumentException if its length is not 16
     * @throws IllegalStateException in surface mode, if closed, or before {@link #setOutputTexture},
     *     {@link #setOutputSize} and {@link #setInputVideoSize}
     */
    public void drawFrame(float[] transform) {
        float[] m = KitChecks.requireMatrix(NAME, transform);
        handle.requireTextureMode("drawFrame");
        handle.call("drawFrame", "nativeStartRenderFromTexId", h -> {
            if (!outputTextureSet || !outputSizeSet || !videoSizeSet) {
                throw new IllegalStateException(
                    "SRKit.drawFrame: set the output texture, the output size and the input video size first");
            }
            return nativeStartRenderFromTexId(h, m);
        });
    }

    /**
     * {@link #drawFrame(float[])} with the identity transform.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @throws IllegalStateException as {@link #drawFrame(float[])}
     */
    public void drawFrame() {
        drawFrame(KitChecks.identity());
    }

    /**
     * Replaces the input texture (the kit never deletes it).
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @throws IllegalArgumentException if {@code textureId} is negative
     * @throws IllegalStateException in surface mode or if closed
     */
    public void setInputTexture(int textureId) {
        KitChecks.requireTextureId(NAME, textureId);
        handle.requireTextureMode("setInputTexture");
        handle.call("setInputTexture", "nativeSetInputTexId", h -> nativeSetInputTexId(h, textureId));
    }

    /**
     * The 2D texture that texture mode draws into (the kit never deletes it).
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @throws IllegalArgumentException if {@code textureId} is negative
     * @throws IllegalStateException in surface mode or if closed
     */
    public void setOutputTexture(int textureId) {
        KitChecks.requireTextureId(NAME, textureId);
        handle.requireTextureMode("setOutputTexture");
        handle.call("setOutputTexture", "nativeSetOutputTexId", h -> nativeSetOutputTexId(h, textureId));
        outputTextureSet = true;
    }

    /**
     * Stops the kit and frees its native side; idempotent. Calls already in flight finish first;
     * later calls throw {@link IllegalStateException} ({@code frameAvailable()} is ignored). When
     * it returns (also from a concurrent second call) the render and worker threads have ended,
     * the SurfaceTexture is released and no listener event is posted any more.
     *
     * <p>Mode: both. Thread: surface mode {@code @AnyThread} except the kit's render and worker
     * threads; texture mode the application's GL thread (the kit frees GL objects of its context).
     *
     * @throws IllegalStateException on one of the kit's threads (it would wait for itself)
     */
    @Override
    public void close() {
        handle.close(h -> {
            listeners.clear();
            nativeUninit(h);  // joins the worker and the render thread: their last callbacks have returned
            if (frames != null) {
                frames.release();
            }
        });
    }

    @Override
    public String toString() {
        return "SRKit[" + (handle.isSurfaceMode() ? "surface" : "texture") + "]";
    }

    private static void requireConfigFile(String path) {
        if (path == null) {
            return;
        }
        java.nio.file.Path p = java.nio.file.Paths.get(path);
        if (!java.nio.file.Files.isRegularFile(p) || !java.nio.file.Files.isReadable(p)) {
            throw new IllegalArgumentException("SRKit: engine configuration " + path + " is not a regular readable file");
        }
    }

    // Callbacks of the kit's threads.

    /** Render thread, after every presented frame: latches the next frame (its context is current). */
    void nativeUpdateTexImage() {
        handle.markOwnThread();
        if (frames == null) {
            return;
        }
        frames.latch();
        listeners.post(l -> l.onFrameRendered(this));
    }

    /** Worker thread: the engine's configuration file; null for none. */
    String nativeConfigureIni(int width, int height, boolean forPower) {
        handle.markOwnThread();
        String probe = probeConfigPath;
        return forPower && probe != null ? probe : configPath;
    }

    /** Worker thread: whether the device power is known (then the engine skips its probe). */
    boolean nativeHasDevicePower() {
        handle.markOwnThread();
        return devicePower != DEVICE_POWER_UNKNOWN;
    }

    /** Worker thread: the engine measured the device power. */
    void nativeCalcDevicePower(long power) {
        handle.markOwnThread();
        devicePower = power;
        listeners.post(l -> l.onDevicePowerMeasured(this, power));
    }

    /** Worker thread: one frame went through the engine. */
    void nativeOnProcessEnd(int width, int height, long millis) {
        handle.markOwnThread();
        listeners.post(l -> l.onFrameProcessed(this, width, height, millis));
    }

    /** Worker thread: the engine is ready. */
    void nativeOnEngineInited() {
        handle.markOwnThread();
        listeners.post(l -> l.onEngineReady(this));
    }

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
