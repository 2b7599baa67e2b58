package com.norvik.cloud.vlkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import com.norvik.cloud.grf.KitChecks;
import com.norvik.cloud.grf.KitHandle;
import com.norvik.cloud.grf.KitListeners;
import com.norvik.cloud.grf.KitSurfaceTexture;

import java.util.concurrent.Executor;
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

    private static final String NAME = "VezorerIrarKit";
    private static final Logger LOG = Logger.getLogger(VezorerIrarKit.class.getName());

    private final int instanceId;
    private final KitHandle handle;
    private final KitSurfaceTexture frames;  // surface mode, else null; released by close()
    private final KitListeners<Listener> listeners;

    // Texture mode: drawFrame's preconditions.
    private volatile boolean outputTextureSet;
    private volatile boolean outputSizeSet;

    /**
     * Creates the native side. The kit object goes to nativeInit as the target of the callbacks;
     * they start only with {@link #start()}, after construction. A failed construction frees what
     * it made before it throws.
     */
    private VezorerIrarKit(Surface surface, int textureId, int instanceId) {
        this.instanceId = instanceId;
        handle = new KitHandle(NAME, nativeInit(surface, textureId, this, instanceId), surface != null, textureId);
        frames = surface == null ? null
            : new KitSurfaceTexture(handle.oesTexture(VezorerIrarKit::nativeGetOesTexId, VezorerIrarKit::nativeUninit),
                                    LOG, this);
        listeners = new KitListeners<>(handle, LOG, this);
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
        KitChecks.requireValidSurface(NAME, output);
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
        KitChecks.requireTextureId(NAME, inputTextureId);
        return new VezorerIrarKit(null, inputTextureId, instanceId);
    }

    /** Whether the kit draws into a surface (true) or into an application texture (false). Any thread. */
    public boolean isSurfaceMode() {
        return handle.isSurfaceMode();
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
        listeners.set(executor, listener);
    }

    /**
     * Removes the listener. Once this returns nothing new is posted, and a call running on the
     * kit's render thread through a {@code Runnable::run} executor has returned.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}. A no-op on a closed kit.
     */
    public void clearListener() {
        listeners.clear();
    }

    /**
     * Starts the render thread.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode, if already started, or if closed
     */
    public void start() {
        handle.start("nativeStartRenderToSurface", VezorerIrarKit::nativeStartRenderToSurface);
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
     * Size of the input video in pixels.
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
        KitChecks.requireSize(NAME, width, height);
        handle.call("setOutputSize", "nativeSetOutputSize", h -> nativeSetOutputSize(h, width, height));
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
        handle.run("setAutoKeyColorEnabled", h -> nativeSetAutoCalculate(h, enabled));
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
        handle.run("setKeyColor", h -> nativeSetKeyColor(h, rgba));
    }

    /**
     * Erodes the matte (on, the default) or leaves it (off). The choice is fixed when the first
     * frame is keyed.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException if closed
     */
    public void setShrinkEnabled(boolean enabled) {
        handle.run("setShrinkEnabled", h -> nativeSetShrink(h, enabled));
    }

    /**
     * Switches the fine-matte mode on or off (off, the default, is the kit's classic keyer). The
     * mode keys hair, veils and motion blur without tuning: it estimates the backdrop from many
     * samples across the frame (refreshed every 8 frames), keeps fractional alpha instead of
     * eroding it, cleans only isolated noise in solid areas, and removes the key colour from the
     * colour of semi-transparent pixels. Green and blue screens alike; a colour given with
     * {@link #setKeyColor} is the hue it looks near. Shrink has no effect in this mode. Takes
     * effect at the next frame.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException if closed
     */
    public void setFineMatteEnabled(boolean enabled) {
        handle.call("setFineMatteEnabled", "nativeSetFineMatte", h -> nativeSetFineMatte(h, enabled));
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
        handle.requireSurfaceMode("frameAvailable");
        handle.callIfLive("nativeFrameAvailable", h -> nativeFrameAvailable(h, frames.transform()));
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
        float[] m = KitChecks.requireMatrix(NAME, transform);
        handle.call("setFrameMatrix", "nativeSetFrameMatrix", h -> nativeSetFrameMatrix(h, m));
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
        float[] m = KitChecks.requireMatrix(NAME, transform);
        handle.requireTextureMode("drawFrame");
        handle.call("drawFrame", "nativeDrawFrameFromTexId", h -> {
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
     * The 2D texture that texture mode keys into (the kit never deletes it).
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
        handle.close(h -> {
            listeners.clear();
            nativeUninit(h);  // joins the render thread: its last callbacks have returned
            if (frames != null) {
                frames.release();
            }
        });
    }

    @Override
    public String toString() {
        return "VezorerIrarKit[" + instanceId + (handle.isSurfaceMode() ? ", surface" : ", texture") + "]";
    }

    // Callbacks of the render thread (surface mode), in this order after every presented frame.

    /** Latches the next frame into the OES texture; the render thread's context is current. */
    private void nativeUpdateTexImage() {
        handle.markOwnThread();
        if (frames != null) {
            frames.latch();
        }
    }

    private void nativeOnFrameRender() {
        listeners.post(l -> l.onFrameRendered(this));
    }

    static native long nativeInit(Surface surface, int textureId, VezorerIrarKit kit, int instanceId);

    static native int nativeStartRenderToSurface(long handle);

    static native int nativeSetInputVideoSize(long handle, int width, int height);

    static native int nativeSetOutputSize(long handle, int width, int height);

    static native void nativeSetAutoCalculate(long handle, boolean on);

    static native void nativeSetKeyColor(long handle, float[] rgba);

    static native void nativeSetShrink(long handle, boolean on);

    static native int nativeSetFineMatte(long handle, boolean on);

    static native int nativeSetFrameMatrix(long handle, float[] matrix);

    static native int nativeFrameAvailable(long handle, float[] matrix);

    static native int nativeDrawFrameFromTexId(long handle, float[] matrix);

    static native int nativeUninit(long handle);

    static native int nativeGetOesTexId(long handle);

    static native int nativeSetInputTexId(long handle, int textureId);

    static native int nativeSetOutputTexId(long handle, int textureId);
}
