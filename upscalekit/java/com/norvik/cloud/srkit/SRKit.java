package com.norvik.cloud.srkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import java.util.Objects;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Executor;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.Consumer;
import java.util.logging.Level;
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

    private static final Logger LOG = Logger.getLogger(SRKit.class.getName());
    private static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    private static final class Delivery {
        final Executor executor;
        final Listener listener;

        Delivery(Executor executor, Listener listener) {
            this.executor = executor;
            this.listener = listener;
        }
    }

    private interface HandleCall {
        int apply(long handle);
    }

    private final boolean surfaceMode;
    private final SurfaceTexture surfaceTexture;  // surface mode; released by close()
    private final int oesTextureId;               // surface mode, else -1

    private static final class HandleLock {
        private long handle;  // 0 once close() has begun
        private int inside;   // calls holding the handle
        private boolean started;

        HandleLock(long handle) {
            this.handle = handle;
        }

        /** The handle for one call, to be given back with {@link #leave()}; 0 once closing. */
        synchronized long enter() {
            if (handle == 0) {
                return 0;
            }
            ++inside;
            return handle;
        }

        synchronized void leave() {
            if (--inside == 0 && handle == 0) {
                notifyAll();
            }
        }

        /** Takes the handle away and waits until no call holds it; 0 when it was taken before. */
        synchronized long take() {
            long h = handle;
            handle = 0;
            boolean interrupted = false;
            while (inside > 0) {
                try {
                    wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
            return h;
        }

        /** True for the first call only. */
        synchronized boolean markStarted() {
            boolean first = !started;
            started = true;
            return first;
        }
    }

    private final HandleLock handleLock;

    private final AtomicBoolean closing = new AtomicBoolean();
    private final CountDownLatch closed = new CountDownLatch(1);

    // Preconditions of start() and drawFrame().
    private volatile boolean videoSizeSet;
    private volatile boolean outputTextureSet;
    private volatile boolean outputSizeSet;

    // The engine's questions are answered from these (worker thread).
    private volatile String configPath;
    private volatile String probeConfigPath;
    private volatile long devicePower = DEVICE_POWER_UNKNOWN;

    // Written on the render thread when it latches a frame; read by frameAvailable().
    private final float[] latchedTransform = SurfaceTexture.DEFAULT_TRANSFORM.clone();
    private volatile Thread renderThread;
    private volatile Thread workerThread;

    // Posting happens under listenerLock, so nothing is posted once clearListener() has returned.
    private final Object listenerLock = new Object();
    private volatile Delivery delivery;  // written under listenerLock

    /**
     * Creates the native side. The kit object goes to nativeInit as the target of the callbacks;
     * they start only with the first frame or {@link #start()}, after construction. A failed
     * construction frees what it made before it throws.
     */
    private SRKit(Surface surface, int textureId) {
        this.surfaceMode = surface != null;
        long h = nativeInit(surface, textureId, this);
        if (h == 0) {
            throw new IllegalStateException("SRKit: nativeInit refused the "
                                            + (surfaceMode ? "surface" : "texture id " + textureId));
        }
        if (surfaceMode) {
            int oes = nativeGetTexId(h);
            if (oes <= 0) {
                nativeUninit(h);
                throw new IllegalStateException(
                    "SRKit.forSurface: no OES texture; call it with an EGL context current");
            }
            oesTextureId = oes;
            surfaceTexture = new SurfaceTexture(oes);
        } else {
            oesTextureId = -1;
            surfaceTexture = null;
        }
        handleLock = new HandleLock(h);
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
        Objects.requireNonNull(output, "output");
        if (!output.isValid()) {
            throw new IllegalArgumentException("SRKit.forSurface: the surface is not valid");
        }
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
        requireTextureId(inputTextureId);
        return new SRKit(null, inputTextureId);
    }

    /** Whether the kit draws into a surface (true) or into an application texture (false). Any thread. */
    public boolean isSurfaceMode() {
        return surfaceMode;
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
        Objects.requireNonNull(executor, "executor");
        Objects.requireNonNull(listener, "listener");
        synchronized (listenerLock) {
            withHandle("setListener", null, h -> {
                delivery = new Delivery(executor, listener);
                return 0;
            });
        }
    }

    /**
     * Removes the listener. Once this returns nothing new is posted, and a call running on a
     * kit thread through a {@code Runnable::run} executor has returned.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}. A no-op on a closed kit.
     */
    public void clearListener() {
        synchronized (listenerLock) {
            delivery = null;
        }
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
        withHandle("setEngineConfig", null, h -> {
            configPath = path;
            probeConfigPath = probePath;
            return 0;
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
        withHandle("setDevicePower", null, h -> {
            devicePower = power;
            return 0;
        });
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
        requireSize(width, height);
        withHandle("setInputVideoSize", "nativeSetInputVideoSize", h -> nativeSetInputVideoSize(h, width, height));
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
        requireSize(width, height);
        withHandle("setOutputSize", "nativeSetOutputSize", h -> nativeSetOutputSize(h, width, height));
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
        withHandle("setEnhancementEnabled", "nativeSetEnableSr", h -> nativeSetEnableSr(h, enabled));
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
        requireSurfaceMode("start");
        withHandle("start", "nativeStartRenderFromSurface", h -> {
            if (!videoSizeSet) {
                throw new IllegalStateException("SRKit.start: set the input video size first");
            }
            if (!handleLock.markStarted()) {
                throw new IllegalStateException("SRKit.start: already started");
            }
            return nativeStartRenderFromSurface(h);
        });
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
        requireSurfaceMode("getSurfaceTexture");
        requireLive("getSurfaceTexture");
        return surfaceTexture;
    }

    /**
     * GL name of the kit's OES texture (the name {@link #getSurfaceTexture()} is attached to).
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode or if closed
     */
    public int getOesTextureId() {
        requireSurfaceMode("getOesTextureId");
        requireLive("getOesTextureId");
        return oesTextureId;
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
        requireSurfaceMode("frameAvailable");
        long h = handleLock.enter();
        if (h == 0) {
            return;
        }
        try {
            float[] m;
            synchronized (latchedTransform) {
                m = latchedTransform.clone();
            }
            check(nativeFrameAvailable(h, m), "nativeFrameAvailable");
        } finally {
            handleLock.leave();
        }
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
        float[] m = requireMatrix(transform);
        requireTextureMode("drawFrame");
        withHandle("drawFrame", "nativeStartRenderFromTexId", h -> {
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
        drawFrame(IDENTITY);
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
        requireTextureId(textureId);
        requireTextureMode("setInputTexture");
        withHandle("setInputTexture", "nativeSetInputTexId", h -> nativeSetInputTexId(h, textureId));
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
        requireTextureId(textureId);
        requireTextureMode("setOutputTexture");
        withHandle("setOutputTexture", "nativeSetOutputTexId", h -> nativeSetOutputTexId(h, textureId));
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
        Thread self = Thread.currentThread();
        if (self == renderThread || self == workerThread) {
            throw new IllegalStateException("SRKit.close() called on one of the kit's own threads");
        }
        if (!closing.compareAndSet(false, true)) {
            awaitUninterruptibly(closed);
            return;
        }
        try {
            long h = handleLock.take();  // calls in flight have returned; later ones are refused
            clearListener();
            nativeUninit(h);  // joins the worker and the render thread: their last callbacks have returned
            if (surfaceTexture != null) {
                surfaceTexture.release();
            }
        } finally {
            closed.countDown();
        }
    }

    @Override
    public String toString() {
        return "SRKit[" + (surfaceMode ? "surface" : "texture") + "]";
    }

    /** Runs call with the handle held; ISE when closed, or when the native returns -1. */
    private int withHandle(String method, String nativeName, HandleCall call) {
        long h = handleLock.enter();
        if (h == 0) {
            throw new IllegalStateException("SRKit." + method + ": the kit is closed");
        }
        try {
            int r = call.apply(h);
            if (nativeName != null) {
                check(r, nativeName);
            }
            return r;
        } finally {
            handleLock.leave();
        }
    }

    private void requireLive(String method) {
        withHandle(method, null, h -> 0);
    }

    private void requireSurfaceMode(String method) {
        if (!surfaceMode) {
            throw new IllegalStateException("SRKit." + method + ": surface mode only");
        }
    }

    private void requireTextureMode(String method) {
        if (surfaceMode) {
            throw new IllegalStateException("SRKit." + method + ": texture mode only");
        }
    }

    private static void check(int result, String nativeName) {
        if (result == -1) {
            throw new IllegalStateException("SRKit: " + nativeName + " refused the call");
        }
    }

    private static void requireTextureId(int id) {
        if (id < 0) {
            throw new IllegalArgumentException("SRKit: negative texture id " + id);
        }
    }

    /** Largest side the kit takes, whatever the GPU; the GPU's own limits are checked natively. */
    private static final int MAX_SIDE = 32768;

    private static void requireSize(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("SRKit: sizes must be positive, got " + width + "x" + height);
        }
        if (width > MAX_SIDE || height > MAX_SIDE || (long) width * height * 4 > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("SRKit: size " + width + "x" + height
                + " is above " + MAX_SIDE + " pixels a side or 2^31 - 1 bytes of RGBA");
        }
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

    private static float[] requireMatrix(float[] m) {
        Objects.requireNonNull(m, "transform");
        if (m.length != 16) {
            throw new IllegalArgumentException("SRKit: a transform has 16 floats, got " + m.length);
        }
        return m.clone();
    }

    private static void awaitUninterruptibly(CountDownLatch latch) {
        boolean interrupted = false;
        while (true) {
            try {
                latch.await();
                break;
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    private void post(Consumer<Listener> event) {
        synchronized (listenerLock) {
            Delivery d = delivery;
            if (d == null) {
                return;
            }
            try {
                d.executor.execute(() -> deliver(d, event));
            } catch (RuntimeException e) {
                LOG.log(Level.WARNING, this + ": the listener's executor refused an event", e);
            }
        }
    }

    private void deliver(Delivery d, Consumer<Listener> event) {
        if (delivery != d) {
            return;  // cleared or replaced since the event was posted
        }
        try {
            event.accept(d.listener);
        } catch (VirtualMachineError e) {
            throw e;
        } catch (Throwable t) {
            LOG.log(Level.WARNING, this + ": the listener threw", t);
        }
    }

    // Callbacks of the kit's threads.

    /** Render thread, after every presented frame: latches the next frame (its context is current). */
    void nativeUpdateTexImage() {
        renderThread = Thread.currentThread();
        if (surfaceTexture == null) {
            return;
        }
        try {
            surfaceTexture.updateTexImage();
            synchronized (latchedTransform) {
                surfaceTexture.getTransformMatrix(latchedTransform);
            }
        } catch (RuntimeException e) {
            LOG.log(Level.WARNING, this + ": latching the next frame failed", e);
        }
        post(l -> l.onFrameRendered(this));
    }

    /** Worker thread: the engine's configuration file; null for none. */
    String nativeConfigureIni(int width, int height, boolean forPower) {
        workerThread = Thread.currentThread();
        String probe = probeConfigPath;
        return forPower && probe != null ? probe : configPath;
    }

    /** Worker thread: whether the device power is known (then the engine skips its probe). */
    boolean nativeHasDevicePower() {
        workerThread = Thread.currentThread();
        return devicePower != DEVICE_POWER_UNKNOWN;
    }

    /** Worker thread: the engine measured the device power. */
    void nativeCalcDevicePower(long power) {
        workerThread = Thread.currentThread();
        devicePower = power;
        post(l -> l.onDevicePowerMeasured(this, power));
    }

    /** Worker thread: one frame went through the engine. */
    void nativeOnProcessEnd(int width, int height, long millis) {
        workerThread = Thread.currentThread();
        post(l -> l.onFrameProcessed(this, width, height, millis));
    }

    /** Worker thread: the engine is ready. */
    void nativeOnEngineInited() {
        workerThread = Thread.currentThread();
        post(l -> l.onEngineReady(this));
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
