package com.norvik.cloud.vlkit;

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
 * Chroma key on the GPU: makes the key colour (green by default, or a colour estimated from the
 * video on its first two frames) transparent, removes its cast from the remaining pixels,
 * optionally erodes the matte and writes RGB with straight alpha.
 *
 * <p><b>Surface mode</b> ({@link #forSurface}): the kit keys into the given {@link Surface} on a
 * render thread of its own. It owns a {@link SurfaceTexture} on its external (OES) texture
 * ({@link #getSurfaceTexture()}): give it to the decoder or camera, call {@link #start()} once and
 * {@link #frameAvailable()} for every new frame. The render thread keys the frame it holds,
 * presents it, latches the next one and reports {@link Listener#onFrameRendered}; a frame latched
 * there is keyed at the next {@code frameAvailable()}, so the first pass after {@code start()}
 * shows the still empty texture.
 *
 * <p><b>Texture mode</b> ({@link #forTexture}): everything on the application's GL thread, its
 * context current: {@link #setOutputTexture}, {@link #setOutputSize}, then {@link #drawFrame}
 * per frame; close the kit on that thread too. The application keeps owning both textures.
 *
 * <p><b>Lifecycle.</b> Surface mode: Created, {@code start()}, Started, {@code close()}, Closed.
 * Texture mode: Ready, {@code close()}, Closed. ISE is {@link IllegalStateException}.
 * <table>
 * <caption>Calls per state</caption>
 * <tr><th>Call</th><th>Created</th><th>Started</th><th>Ready (texture)</th><th>Closed</th></tr>
 * <tr><td>{@code start()}</td><td>to Started</td><td>ISE</td><td>ISE</td><td>ISE</td></tr>
 * <tr><td>{@code frameAvailable()}</td><td>kept, drawn after start</td><td>one pass</td><td>ISE</td>
 *     <td>ignored</td></tr>
 * <tr><td>{@code drawFrame(...)}</td><td>ISE</td><td>ISE</td><td>one frame</td><td>ISE</td></tr>
 * <tr><td>value setters (sizes, key colour, flags, frame matrix)</td><td>stored</td>
 *     <td>next frame</td><td>next frame</td><td>ISE</td></tr>
 * <tr><td>{@code setInputTexture}, {@code setOutputTexture}</td><td>ISE</td><td>ISE</td><td>stored</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code getSurfaceTexture}, {@code getOesTextureId}</td><td>value</td><td>value</td><td>ISE</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code setListener}, {@code clearListener}</td><td>yes</td><td>yes</td><td>yes</td>
 *     <td>set: ISE; clear: no-op</td></tr>
 * <tr><td>{@code close()}</td><td>to Closed</td><td>stops, joins the render thread, to Closed</td>
 *     <td>to Closed</td><td>no-op</td></tr>
 * </table>
 * {@code frameAvailable()} after close is ignored on purpose: a producer's frame callback races
 * with teardown. Caller bugs fail loudly: null arguments throw {@link NullPointerException},
 * values out of their documented range {@link IllegalArgumentException}. A native refusing a call
 * that passed these checks throws ISE naming the native. No method returns a status code.
 *
 * <p><b>Threads.</b> Settings may be given from any thread in any live state; they take effect at
 * the next frame. {@code close()} may run on any thread but the kit's render thread (surface
 * mode); it stops the render thread, waits for calls in flight, and returns once nothing of the
 * kit runs any more. Listener events go through the {@link Executor} given to
 * {@link #setListener}.
 */
public final class VezorerIrarKit implements AutoCloseable {
    static {
        System.loadLibrary("keyerkit");
    }

    /** Events of a surface-mode kit, delivered through the executor given to {@link #setListener}. */
    public interface Listener {
        /**
         * A keyed frame was presented to the surface and the next frame latched.
         *
         * <p>Thread: the listener's executor ({@code Runnable::run}: the kit's render thread; then
         * keep it short, never block and never close the kit there).
         */
        void onFrameRendered(VezorerIrarKit kit);
    }

    private static final Logger LOG = Logger.getLogger(VezorerIrarKit.class.getName());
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

    private final int instanceId;
    private final boolean surfaceMode;
    private final SurfaceTexture surfaceTexture;  // surface mode; released by close()
    private final int oesTextureId;               // surface mode, else -1

    /**
     * A read-write lock around the handle: every call holds it shared for its native, close()
     * takes it exclusively to take the handle away and waits until the calls inside have left.
     * Writer first and refusing: a call that begins once close() has begun fails at once instead
     * of queueing behind it, so a listener on a kit thread never waits for a close() that waits
     * for that thread, and a stream of calls cannot hold close() off.
     */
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

    // Texture mode: drawFrame's preconditions.
    private volatile boolean outputTextureSet;
    private volatile boolean outputSizeSet;

    // Written on the render thread when it latches a frame; read by frameAvailable().
    private final float[] latchedTransform = SurfaceTexture.DEFAULT_TRANSFORM.clone();
    private volatile Thread renderThread;

    // Posting happens under listenerLock, so nothing is posted once clearListener() has returned.
    private final Object listenerLock = new Object();
    private volatile Delivery delivery;  // written under listenerLock

    /**
     * Creates the native side. The kit object goes to nativeInit as the target of the callbacks;
     * they start only with {@link #start()}, after construction. A failed construction frees what
     * it made before it throws.
     */
    private VezorerIrarKit(Surface surface, int textureId, int instanceId) {
        this.instanceId = instanceId;
        this.surfaceMode = surface != null;
        long h = nativeInit(surface, textureId, this, instanceId);
        if (h == 0) {
            throw new IllegalStateException("VezorerIrarKit: nativeInit refused the "
                                            + (surfaceMode ? "surface" : "texture id " + textureId));
        }
        if (surfaceMode) {
            int oes = nativeGetOesTexId(h);
            if (oes <= 0) {
                nativeUninit(h);
                throw new IllegalStateException(
                    "VezorerIrarKit.forSurface: no OES texture; call it with an EGL context current");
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
     * A surface-mode kit that keys into {@code output}; call {@link #start()} to begin.
     *
     * <p>The kit's OES texture name is generated on the calling thread, which must have an EGL
     * context current; the kit creates its {@link SurfaceTexture} on that name.
     *
     * <p>Mode: surface. Thread: {@code @WorkerThread} with an EGL context current.
     *
     * @param output the window surface to draw into
     * @param instanceId a number that tags the kit's log lines ("[id]")
     * @throws NullPointerException if {@code output} is null
     * @throws IllegalArgumentException if {@code output} is not valid (released)
     * @throws IllegalStateException if no EGL context is current (no OES texture name could be
     *     made; nothing is kept) or the native side refused the surface
     */
    public static VezorerIrarKit forSurface(Surface output, int instanceId) {
        Objects.requireNonNull(output, "output");
        if (!output.isValid()) {
            throw new IllegalArgumentException("VezorerIrarKit.forSurface: the surface is not valid");
        }
        return new VezorerIrarKit(output, -1, instanceId);
    }

    /**
     * A texture-mode kit that keys the application's 2D texture {@code inputTextureId}.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread, its context
     * current.
     *
     * @param inputTextureId GL name of the input texture, &gt;= 0 (the kit never deletes it)
     * @param instanceId a number that tags the kit's log lines ("[id]")
     * @throws IllegalArgumentException if {@code inputTextureId} is negative
     * @throws IllegalStateException if the native side refused to create the kit
     */
    public static VezorerIrarKit forTexture(int inputTextureId, int instanceId) {
        requireTextureId(inputTextureId);
        return new VezorerIrarKit(null, inputTextureId, instanceId);
    }

    /** Whether the kit draws into a surface (true) or into an application texture (false). Any thread. */
    public boolean isSurfaceMode() {
        return surfaceMode;
    }

    /**
     * Sets the listener and the executor its events are delivered through, replacing any
     * previous pair. Events still queued for the previous pair are dropped.
     *
     * <p>Mode: both (texture mode has no events). Thread: {@code @AnyThread}.
     *
     * @param executor runs the listener; {@code Runnable::run} runs it on the kit's render thread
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
     * Removes the listener. Once this returns nothing new is posted, and a call running on the
     * kit's render thread through a {@code Runnable::run} executor has returned.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}. A no-op on a closed kit.
     */
    public void clearListener() {
        synchronized (listenerLock) {
            delivery = null;
        }
    }

    /**
     * Starts the render thread.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode, if already started, or if closed
     */
    public void start() {
        requireSurfaceMode("start");
        withHandle("start", "nativeStartRenderToSurface", h -> {
            if (!handleLock.markStarted()) {
                throw new IllegalStateException("VezorerIrarKit.start: already started");
            }
            return nativeStartRenderToSurface(h);
        });
    }

    /**
     * The SurfaceTexture on the kit's OES texture, to hand to the video source. The kit latches it
     * on its render thread and releases it in {@link #close()}: never call
     * {@code updateTexImage()} or {@code release()} on it.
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
     * Size of the input video in pixels.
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
    }

    /**
     * Size of the output in pixels: the surface's size, or the output texture's in texture mode.
     * Surface mode draws nothing until it is set.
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
     * Switches the automatic key colour on (estimated from the next two frames) or off.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException if closed
     */
    public void setAutoKeyColorEnabled(boolean enabled) {
        withHandle("setAutoKeyColorEnabled", null, h -> {
            nativeSetAutoCalculate(h, enabled);
            return 0;
        });
    }

    /**
     * Sets the key colour and switches the automatic key colour off.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @param r red, 0 to 255
     * @param g green, 0 to 255
     * @param b blue, 0 to 255
     * @param a alpha, 0 to 255
     * @throws IllegalArgumentException if a component is outside 0 to 255 (or NaN)
     * @throws IllegalStateException if closed
     */
    public void setKeyColor(float r, float g, float b, float a) {
        float[] rgba = {r, g, b, a};
        for (float c : rgba) {
            if (!(c >= 0 && c <= 255)) {
                throw new IllegalArgumentException("VezorerIrarKit.setKeyColor: components are 0 to 255, got " + c);
            }
        }
        withHandle("setKeyColor", null, h -> {
            nativeSetKeyColor(h, rgba);
            return 0;
        });
    }

    /**
     * Erodes the matte (on) or leaves it (off, the default). The choice is fixed when the first
     * frame is keyed.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException if closed
     */
    public void setShrinkEnabled(boolean enabled) {
        withHandle("setShrinkEnabled", null, h -> {
            nativeSetShrink(h, enabled);
            return 0;
        });
    }

    /**
     * Announces a new frame in the {@link SurfaceTexture}: the render thread keys the frame it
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
     * Replaces the texture transform of the frame about to be keyed, without announcing a frame.
     * The next {@link #frameAvailable()} or {@link #drawFrame(float[])} replaces it again.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @param transform 16 floats, column-major, as {@code SurfaceTexture.getTransformMatrix} gives
     * @throws NullPointerException if {@code transform} is null
     * @throws IllegalArgumentException if its length is not 16
     * @throws IllegalStateException if closed
     */
    public void setFrameMatrix(float[] transform) {
        float[] m = requireMatrix(transform);
        withHandle("setFrameMatrix", "nativeSetFrameMatrix", h -> nativeSetFrameMatrix(h, m));
    }

    /**
     * Keys one frame of the input texture into the output texture.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @param transform 16 floats, column-major texture transform of the input
     * @throws NullPointerException if {@code transform} is null
     * @throws IllegalArgumentException if its length is not 16
     * @throws IllegalStateException in surface mode, if closed, or before {@link #setOutputTexture}
     *     and {@link #setOutputSize}
     */
    public void drawFrame(float[] transform) {
        float[] m = requireMatrix(transform);
        requireTextureMode("drawFrame");
        withHandle("drawFrame", "nativeDrawFrameFromTexId", h -> {
            if (!outputTextureSet || !outputSizeSet) {
                throw new IllegalStateException("VezorerIrarKit.drawFrame: set the output texture and size first");
            }
            return nativeDrawFrameFromTexId(h, m);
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
     * The 2D texture that texture mode keys into (the kit never deletes it).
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
     * it returns (also from a concurrent second call) the render thread has ended and no listener
     * event is posted any more.
     *
     * <p>Mode: both. Thread: surface mode {@code @AnyThread} except the kit's render thread;
     * texture mode the application's GL thread (the kit frees GL objects of its context).
     *
     * @throws IllegalStateException on the kit's render thread (it would wait for itself)
     */
    @Override
    public void close() {
        if (Thread.currentThread() == renderThread) {
            throw new IllegalStateException("VezorerIrarKit.close() called on the kit's render thread");
        }
        if (!closing.compareAndSet(false, true)) {
            awaitUninterruptibly(closed);
            return;
        }
        try {
            long h = handleLock.take();  // calls in flight have returned; later ones are refused
            clearListener();
            nativeUninit(h);  // joins the render thread: its last callbacks have returned
            if (surfaceTexture != null) {
                surfaceTexture.release();
            }
        } finally {
            closed.countDown();
        }
    }

    @Override
    public String toString() {
        return "VezorerIrarKit[" + instanceId + (surfaceMode ? ", surface" : ", texture") + "]";
    }

    /** Runs call with the handle held; ISE when closed, or when the native returns -1. */
    private int withHandle(String method, String nativeName, HandleCall call) {
        long h = handleLock.enter();
        if (h == 0) {
            throw new IllegalStateException("VezorerIrarKit." + method + ": the kit is closed");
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
            throw new IllegalStateException("VezorerIrarKit." + method + ": surface mode only");
        }
    }

    private void requireTextureMode(String method) {
        if (surfaceMode) {
            throw new IllegalStateException("VezorerIrarKit." + method + ": texture mode only");
        }
    }

    private static void check(int result, String nativeName) {
        if (result == -1) {
            throw new IllegalStateException("VezorerIrarKit: " + nativeName + " refused the call");
        }
    }

    private static void requireTextureId(int id) {
        if (id < 0) {
            throw new IllegalArgumentException("VezorerIrarKit: negative texture id " + id);
        }
    }

    /** Largest side the kit takes, whatever the GPU; the GPU's own limits are checked natively. */
    private static final int MAX_SIDE = 32768;

    private static void requireSize(int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("VezorerIrarKit: sizes must be positive, got " + width + "x" + height);
        }
        if (width > MAX_SIDE || height > MAX_SIDE || (long) width * height * 4 > Integer.MAX_VALUE) {
            throw new IllegalArgumentException("VezorerIrarKit: size " + width + "x" + height
                + " is above " + MAX_SIDE + " pixels a side or 2^31 - 1 bytes of RGBA");
        }
    }

    private static float[] requireMatrix(float[] m) {
        Objects.requireNonNull(m, "transform");
        if (m.length != 16) {
            throw new IllegalArgumentException("VezorerIrarKit: a transform has 16 floats, got " + m.length);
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

    // Callbacks of the render thread (surface mode), in this order after every presented frame.

    /** Latches the next frame into the OES texture; the render thread's context is current. */
    private void nativeUpdateTexImage() {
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
    }

    private void nativeOnFrameRender() {
        post(l -> l.onFrameRendered(this));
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
