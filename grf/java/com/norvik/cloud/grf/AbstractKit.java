package com.norvik.cloud.grf;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import java.util.concurrent.Executor;
import java.util.function.Consumer;
import java.util.function.LongConsumer;
import java.util.function.LongToIntFunction;
import java.util.logging.Logger;

/**
 * The public API the three kit classes share: modes, lifecycle, sizes, textures, frame
 * announcements, listeners and {@code close()}. Each kit class is a {@code final} subclass that
 * adds its own settings and binds the calls below to its natives.
 *
 * <p><b>Surface mode</b> (the kit's {@code forSurface}): the kit draws into the given
 * {@link Surface} on a render thread of its own. It owns a {@link SurfaceTexture} on its external
 * (OES) texture ({@link #getSurfaceTexture()}): give it to the decoder or camera, call
 * {@link #start()} once and {@link #frameAvailable()} for every new frame. The render thread draws
 * the frame it holds, presents it, latches the next one and reports the kit listener's
 * {@code onFrameRendered}; a frame latched there is drawn at the next {@code frameAvailable()},
 * so the first pass after {@code start()} shows the still empty texture.
 *
 * <p><b>Texture mode</b> (the kit's {@code forTexture}): everything on the application's GL
 * thread, its context current: {@link #setOutputTexture}, {@link #setOutputSize} (and
 * {@link #setInputVideoSize} where the kit needs it), then {@link #drawFrame} per frame; close the
 * kit on that thread too. The application keeps owning both textures.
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
 * <tr><td>value setters (sizes and the kit's own settings)</td><td>stored</td>
 *     <td>next frame</td><td>next frame</td><td>ISE</td></tr>
 * <tr><td>{@code setInputTexture}, {@code setOutputTexture}</td><td>ISE</td><td>ISE</td><td>stored</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code getSurfaceTexture}, {@code getOesTextureId}</td><td>value</td><td>value</td><td>ISE</td>
 *     <td>ISE</td></tr>
 * <tr><td>{@code setListener}, {@code clearListener}</td><td>yes</td><td>yes</td><td>yes</td>
 *     <td>set: ISE; clear: no-op</td></tr>
 * <tr><td>{@code close()}</td><td>to Closed</td><td>stops, joins the kit's threads, to Closed</td>
 *     <td>to Closed</td><td>no-op</td></tr>
 * </table>
 * {@code frameAvailable()} after close is ignored on purpose: a producer's frame callback races
 * with teardown. {@link #isSurfaceMode()} answers in every state. Caller bugs fail loudly: null
 * arguments throw {@link NullPointerException}, values out of their documented range
 * {@link IllegalArgumentException}. A native refusing a call that passed these checks (returning
 * -1) throws ISE naming the native. No method returns a status code.
 *
 * <p><b>Threads.</b> Settings may be given from any thread in any live state; they take effect at
 * the next frame. {@code close()} may run on any thread but the kit's own (render, listener, and
 * worker where the kit has one); it stops them, waits for calls in flight, and returns once nothing
 * of the kit runs any more, within its bound (see {@link #close()}). Listener events go through the {@link Executor} given to
 * {@link #setListener}.
 *
 * <p><b>Binding.</b> A subclass implements the {@code protected abstract} methods, each one call of
 * its native of that role, and answers its native callbacks with {@link #latchFrame()},
 * {@link #markOwnThread()} and {@link #post}; its own settings go through {@link #call} and
 * {@link #run}, which hold the handle and check the native's result.
 *
 * @param <L> the kit's {@code Listener} interface
 */
public abstract class AbstractKit<L> implements AutoCloseable {
    private final String name;
    private final Integer instanceId;  // null: the kit has none
    private final String startNative;
    private final String drawNative;
    private final boolean videoSizeRequired;

    private final KitHandle handle;
    private final KitSurfaceTexture frames;  // surface mode, else null; released by close()
    private final KitListeners<L> listeners;

    // Preconditions of start() and drawFrame().
    private volatile boolean videoSizeSet;
    private volatile boolean outputTextureSet;
    private volatile boolean outputSizeSet;

    /**
     * Checks the target, creates the native side ({@link #initNative}, with this kit as the
     * target of the callbacks; they begin only after construction) and, in surface mode, the
     * kit's SurfaceTexture. A failed construction frees what it made before it throws.
     *
     * @param name the kit's class name, for messages
     * @param log the kit's logger (named after the kit class)
     * @param surface the surface of a surface-mode kit; null for texture mode
     * @param textureId the input texture of a texture-mode kit; -1 in surface mode
     * @param instanceId the number that tags the kit's log lines, or null when the kit has none
     * @param startNative the name of the native {@link #startNative} calls, for messages
     * @param drawNative the name of the native {@link #drawFrameNative} calls, for messages
     * @param videoSizeRequired whether {@code start()} and {@code drawFrame} need
     *     {@link #setInputVideoSize} first
     * @throws IllegalArgumentException if {@code surface} is not valid, or (texture mode)
     *     {@code textureId} is negative
     * @throws IllegalStateException if nativeInit refused, or a surface-mode kit got no OES texture
     */
    protected AbstractKit(String name, Logger log, Surface surface, int textureId, Integer instanceId,
                          String startNative, String drawNative, boolean videoSizeRequired) {
        if (surface != null) {
            KitChecks.requireValidSurface(name, surface);
        } else {
            KitChecks.requireTextureId(name, textureId);
        }
        this.name = name;
        this.instanceId = instanceId;
        this.startNative = startNative;
        this.drawNative = drawNative;
        this.videoSizeRequired = videoSizeRequired;
        handle = new KitHandle(name, initNative(surface, textureId, instanceId == null ? 0 : instanceId),
                               surface != null, textureId);
        frames = surface == null ? null
            : new KitSurfaceTexture(handle.oesTexture(this::oesTextureNative, this::uninitNative), log, this);
        listeners = new KitListeners<>(handle, log, this);
    }

    /**
     * Whether the kit draws into a surface (true) or into an application texture (false).
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; also after close.
     */
    public final boolean isSurfaceMode() {
        return handle.isSurfaceMode();
    }

    /**
     * Sets the listener and the executor its events are delivered through, replacing any
     * previous pair. Events still queued for the previous pair are dropped.
     *
     * <p>Mode: both (texture mode has only the events of a worker thread, where the kit has one).
     * Thread: {@code @AnyThread}.
     *
     * @param executor runs the listener; {@code Runnable::run} runs it on the kit's listener
     *     thread (one of the kit's own, where {@code close()} is refused). The kit hands events to
     *     it on that thread: an {@code execute()} that blocks delays the events, never the frames
     * @param listener the kit's listener
     * @throws NullPointerException if an argument is null
     * @throws IllegalStateException if the kit is closed
     */
    public final void setListener(Executor executor, L listener) {
        listeners.set(executor, listener);
    }

    /**
     * Removes the listener. Once this returns nothing new is posted, and a call running on one of
     * the kit's threads through a {@code Runnable::run} executor has returned (it waits for that
     * at most 1 s, {@link KitListeners#CLOSE_WAIT_MS}).
     *
     * <p>Mode: both. Thread: {@code @AnyThread}. A no-op on a closed kit.
     */
    public final void clearListener() {
        listeners.clear();
    }

    /**
     * Starts the render thread (and the kit's worker, where it has one).
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode, if already started, if closed, if the native
     *     refused, or (kits that need it) before {@link #setInputVideoSize}
     */
    public final void start() {
        handle.requireSurfaceMode("start");
        handle.requireLive("start");
        if (videoSizeRequired && !videoSizeSet) {
            throw new IllegalStateException(name + ".start: set the input video size first");
        }
        handle.start(startNative, this::startNative);
    }

    /**
     * The SurfaceTexture on the kit's OES texture, to hand to the decoder or camera. The kit
     * latches it on its render thread and releases it in {@link #close()}: never call
     * {@code updateTexImage()} or {@code release()} on it.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode or if closed
     */
    public final SurfaceTexture getSurfaceTexture() {
        requireLiveSurface("getSurfaceTexture");
        return frames.surfaceTexture();
    }

    /**
     * GL name of the kit's OES texture (the name {@link #getSurfaceTexture()} is attached to).
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException in texture mode or if closed
     */
    public final int getOesTextureId() {
        requireLiveSurface("getOesTextureId");
        return frames.textureId();
    }

    /**
     * Size of the input video in pixels. The kit's class documentation says how the picture is
     * placed in the output, and whether {@code start()} and {@code drawFrame} need it.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @param width width in pixels, 1 to 32768
     * @param height height in pixels, 1 to 32768
     * @throws IllegalArgumentException if a size is &lt;= 0, above 32768 pixels a side, or more than
     *     2^31 - 1 bytes of RGBA
     * @throws IllegalStateException if closed, or if the native refused
     */
    public final void setInputVideoSize(int width, int height) {
        KitChecks.requireSize(name, width, height);
        call("setInputVideoSize", "nativeSetInputVideoSize", h -> setInputVideoSizeNative(h, width, height));
        videoSizeSet = true;
    }

    /**
     * Size of the output in pixels: the surface's size, or the output texture's in texture mode.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @param width width in pixels, 1 to 32768
     * @param height height in pixels, 1 to 32768
     * @throws IllegalArgumentException if a size is &lt;= 0, above 32768 pixels a side, or more than
     *     2^31 - 1 bytes of RGBA
     * @throws IllegalStateException if closed, or if the native refused
     */
    public final void setOutputSize(int width, int height) {
        KitChecks.requireSize(name, width, height);
        call("setOutputSize", "nativeSetOutputSize", h -> setOutputSizeNative(h, width, height));
        outputSizeSet = true;
    }

    /**
     * Announces a new frame in the {@link SurfaceTexture}: the render thread draws the frame it
     * holds, with the transform of the latched frame. Several calls before the render thread looks
     * give one pass. Before {@link #start()} the announcement is kept and drawn after it.
     *
     * <p>Mode: surface. Thread: {@code @AnyThread}. Ignored once the kit is closed.
     *
     * @throws IllegalStateException in texture mode, or if the native refused
     */
    public final void frameAvailable() {
        handle.requireSurfaceMode("frameAvailable");
        handle.callIfLive("nativeFrameAvailable", h -> frameAvailableNative(h, frames.transform()));
    }

    /**
     * Draws one frame of the input texture into the output texture, through the kit's processing.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @param transform 16 floats, column-major texture transform of the input
     * @throws NullPointerException if {@code transform} is null
     * @throws IllegalArgumentException if its length is not 16
     * @throws IllegalStateException in surface mode, if closed, if the native refused, or before
     *     {@link #setOutputTexture} and {@link #setOutputSize} (and {@link #setInputVideoSize} in
     *     kits that need it)
     */
    public final void drawFrame(float[] transform) {
        float[] m = KitChecks.requireMatrix(name, transform);
        handle.requireTextureMode("drawFrame");
        call("drawFrame", drawNative, h -> {
            if (!outputTextureSet || !outputSizeSet || (videoSizeRequired && !videoSizeSet)) {
                throw new IllegalStateException(name + ".drawFrame: set the output texture"
                                                + (videoSizeRequired ? ", the output size and the input video size"
                                                                     : " and size")
                                                + " first");
            }
            return drawFrameNative(h, m);
        });
    }

    /**
     * {@link #drawFrame(float[])} with the identity transform.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @throws IllegalStateException as {@link #drawFrame(float[])}
     */
    public final void drawFrame() {
        drawFrame(KitChecks.identity());
    }

    /**
     * Replaces the input texture (the kit never deletes it).
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @param textureId GL name of a 2D texture, &gt;= 0
     * @throws IllegalArgumentException if {@code textureId} is negative
     * @throws IllegalStateException in surface mode, if closed, or if the native refused
     */
    public final void setInputTexture(int textureId) {
        KitChecks.requireTextureId(name, textureId);
        handle.requireTextureMode("setInputTexture");
        call("setInputTexture", "nativeSetInputTexId", h -> setInputTextureNative(h, textureId));
    }

    /**
     * The 2D texture that texture mode draws into (the kit never deletes it).
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread.
     *
     * @param textureId GL name of a 2D texture, &gt;= 0
     * @throws IllegalArgumentException if {@code textureId} is negative
     * @throws IllegalStateException in surface mode, if closed, or if the native refused
     */
    public final void setOutputTexture(int textureId) {
        KitChecks.requireTextureId(name, textureId);
        handle.requireTextureMode("setOutputTexture");
        call("setOutputTexture", "nativeSetOutputTexId", h -> setOutputTextureNative(h, textureId));
        outputTextureSet = true;
    }

    /**
     * Stops the kit and frees its native side; idempotent. Calls already in flight finish first;
     * later calls throw {@link IllegalStateException} ({@code frameAvailable()} is ignored). When
     * it returns (also from a concurrent second call) the kit's threads have ended, the
     * SurfaceTexture is released and no listener event is posted any more.
     *
     * <p>What it waits for, each with its own bound: the calls in flight (each bounded itself; a
     * texture-mode draw waits at most 500 ms for an engine); an event being handed to the
     * listener's executor, at most 1 s ({@link KitListeners#CLOSE_WAIT_MS}: an {@code execute()}
     * that blocks longer is left to return on the kit's listener thread, which then hands nothing
     * more); the render thread, which ends within its current frame; and, where the kit has an
     * engine, the engine's worker at most 1 s: a worker whose engine call does not return by then
     * is left running, releases the engine when the call returns, and calls nothing of the kit
     * any more. So {@code close()} returns within about 2 s plus a frame, whatever the engine, the
     * executor or the listener do.
     *
     * <p>Mode: both. Thread: surface mode {@code @AnyThread} except the kit's own threads;
     * texture mode the application's GL thread (the kit frees GL objects of its context).
     *
     * @throws IllegalStateException on one of the kit's own threads (it would wait for itself), or
     *     if nativeUninit refused (the kit is closed all the same)
     */
    @Override
    public final void close() {
        handle.close(h -> {
            listeners.close();
            int result = uninitNative(h);  // joins the kit's threads: their last callbacks have returned
            if (frames != null) {
                frames.release();
            }
            handle.check(result, "nativeUninit");
        });
    }

    /** The class name, the instance id where the kit has one, and the mode: {@code "HDRKit[3, surface]"}. */
    @Override
    public String toString() {
        return name + "[" + (instanceId == null ? "" : instanceId + ", ")
            + (handle.isSurfaceMode() ? "surface" : "texture") + "]";
    }

    // For the subclass's own settings and callbacks.

    /**
     * Runs {@code call} (one of the kit's int natives) with the handle held, and checks its result.
     *
     * @param method the public method, for the message when the kit is closed
     * @param nativeName the native {@code call} returns the result of
     * @throws IllegalStateException if the kit is closed, or the native returned -1
     */
    protected final int call(String method, String nativeName, LongToIntFunction call) {
        return handle.call(method, nativeName, call);
    }

    /**
     * Runs {@code call} (a void native, or a store of settings the kit answers natives from) with
     * the handle held.
     *
     * @throws IllegalStateException if the kit is closed
     */
    protected final void run(String method, LongConsumer call) {
        handle.run(method, call);
    }

    /**
     * Records the calling thread as one of the kit's own, where {@code close()} is refused. Every
     * native callback calls it (or {@link #latchFrame()}).
     */
    protected final void markOwnThread() {
        handle.markOwnThread();
    }

    /**
     * The {@code nativeUpdateTexImage} callback's work on the render thread: latches the next frame
     * into the OES texture and keeps its transform for the next {@code frameAvailable()}.
     *
     * @return false in texture mode (nothing to latch)
     */
    protected final boolean latchFrame() {
        markOwnThread();
        if (frames == null) {
            return false;
        }
        frames.latch();
        return true;
    }

    /** Posts {@code event} to the listener through its executor; nothing without a listener. */
    protected final void post(Consumer<L> event) {
        listeners.post(event);
    }

    private void requireLiveSurface(String method) {
        handle.requireSurfaceMode(method);
        handle.requireLive(method);
    }

    // The binding: each method is one call of the kit's native of that role, returning its result.

    /**
     * The kit's {@code nativeInit}, with this kit as the callback target. Called from the
     * constructor: it may use its arguments only.
     *
     * @param instanceId the kit's instance id (0 where the kit has none)
     * @return the handle; 0 when refused
     */
    protected abstract long initNative(Surface surface, int textureId, int instanceId);

    /** The kit's native that starts its render thread. */
    protected abstract int startNative(long handle);

    /** The kit's {@code nativeSetInputVideoSize}. */
    protected abstract int setInputVideoSizeNative(long handle, int width, int height);

    /** The kit's {@code nativeSetOutputSize}. */
    protected abstract int setOutputSizeNative(long handle, int width, int height);

    /** The kit's {@code nativeFrameAvailable}. */
    protected abstract int frameAvailableNative(long handle, float[] matrix);

    /** The kit's native that draws one texture-mode frame. */
    protected abstract int drawFrameNative(long handle, float[] matrix);

    /** The kit's native returning its OES texture name. */
    protected abstract int oesTextureNative(long handle);

    /** The kit's {@code nativeSetInputTexId}. */
    protected abstract int setInputTextureNative(long handle, int textureId);

    /** The kit's {@code nativeSetOutputTexId}. */
    protected abstract int setOutputTextureNative(long handle, int textureId);

    /** The kit's {@code nativeUninit}: stops and joins the kit's threads, frees the handle. */
    protected abstract int uninitNative(long handle);
}
