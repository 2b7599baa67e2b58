package com.norvik.cloud.hdrkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import com.norvik.cloud.grf.KitChecks;
import com.norvik.cloud.grf.KitHandle;
import com.norvik.cloud.grf.KitListeners;
import com.norvik.cloud.grf.KitSurfaceTexture;

import java.util.Objects;
import java.util.concurrent.Executor;
import java.util.logging.Logger;

/**
 * HDR (PQ, HLG, HDR Vivid) to SDR tone mapping on the GPU: decodes to linear light, compresses
 * the range (a filmic operator, or the HDR Vivid tone curve of the stream's dynamic metadata),
 * converts BT.2020 primaries to BT.709 and applies a 2.2 display gamma.
 *
 * <p><b>Surface mode</b> ({@link #forSurface}): the kit tone-maps into the given {@link Surface}
 * on a render thread of its own. It owns a {@link SurfaceTexture} on its external (OES) texture
 * ({@link #getSurfaceTexture()}): give it to the decoder, call {@link #start()} once and
 * {@link #frameAvailable()} for every new frame. The render thread draws the frame it holds,
 * presents it, latches the next one and reports {@link Listener#onFrameRendered}; a frame latched
 * there is drawn at the next {@code frameAvailable()}, so the first pass after {@code start()}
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
 * <tr><td>value setters (sizes, content type, metadata, luminance)</td><td>stored</td>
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
 * that passed these checks throws ISE naming the native. Malformed stream data (a static SEI or
 * HDR Vivid payload that does not parse, an unknown SEI payload type) throws nothing: it is
 * logged natively and the last good metadata is kept. No method returns a status code.
 *
 * <p><b>Threads.</b> Settings and metadata may be given from any thread in any live state; they
 * take effect at the next frame. {@code close()} may run on any thread but the kit's render
 * thread (surface mode); it stops the render thread, waits for calls in flight, and returns once
 * nothing of the kit runs any more. Listener events go through the {@link Executor} given to
 * {@link #setListener}.
 */
public final class HDRKit implements AutoCloseable {
    static {
        System.loadLibrary("tonekit");
    }

    /** PQ (SMPTE ST 2084) content, for {@link #setContentType(int)}. */
    public static final int CONTENT_PQ = 0;
    /** HLG (ARIB STD-B67, BT.2100) content. */
    public static final int CONTENT_HLG = 1;
    /** HDR Vivid content: PQ with the tone curve of its dynamic metadata ({@link #setVividMetadata}). */
    public static final int CONTENT_HDR_VIVID = 2;
    /** SDR content: passed through. */
    public static final int CONTENT_SDR = 3;

    /** SEI payload type of a mastering display colour volume message, for {@link #setStaticMetadata}. */
    public static final int SEI_MASTERING_DISPLAY_COLOUR_VOLUME = 137;
    /** SEI payload type of a content light level message, for {@link #setStaticMetadata}. */
    public static final int SEI_CONTENT_LIGHT_LEVEL = 144;

    /** Events of a surface-mode kit, delivered through the executor given to {@link #setListener}. */
    public interface Listener {
        /**
         * A tone-mapped frame was presented to the surface and the next frame latched.
         *
         * <p>Thread: the listener's executor ({@code Runnable::run}: the kit's render thread; then
         * keep it short, never block and never close the kit there).
         */
        void onFrameRendered(HDRKit kit);
    }

    private static final String NAME = "HDRKit";
    private static final Logger LOG = Logger.getLogger(HDRKit.class.getName());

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
    private HDRKit(Surface surface, int textureId, int instanceId) {
        this.instanceId = instanceId;
        handle = new KitHandle(NAME, nativeInit(surface, textureId, this, instanceId), surface != null, textureId);
        frames = surface == null ? null
            : new KitSurfaceTexture(handle.oesTexture(this::nativeGetOesTexId, this::nativeUninit), LOG, this);
        listeners = new KitListeners<>(handle, LOG, this);
    }

    /**
     * A surface-mode kit that tone-maps into {@code output}; call {@link #start()} to begin.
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
    public static HDRKit forSurface(Surface output, int instanceId) {
        KitChecks.requireValidSurface(NAME, output);
        return new HDRKit(output, -1, instanceId);
    }

    /**
     * A texture-mode kit that tone-maps the application's 2D texture {@code inputTextureId}.
     *
     * <p>Mode: texture. Thread: {@code @WorkerThread}, the application's GL thread, its context
     * current.
     *
     * @param inputTextureId GL name of the input texture, &gt;= 0 (the kit never deletes it)
     * @param instanceId a number that tags the kit's log lines ("[id]")
     * @throws IllegalArgumentException if {@code inputTextureId} is negative
     * @throws IllegalStateException if the native side refused to create the kit
     */
    public static HDRKit forTexture(int inputTextureId, int instanceId) {
        KitChecks.requireTextureId(NAME, inputTextureId);
        return new HDRKit(null, inputTextureId, instanceId);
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
        handle.start("nativeStartRenderToSurface", this::nativeStartRenderToSurface);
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
     * Size of the decoded video in pixels; the picture is fitted into the output keeping its
     * aspect ratio (before it is set, the video counts as output-sized).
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
     * The content type of the video: one of {@link #CONTENT_PQ}, {@link #CONTENT_HLG},
     * {@link #CONTENT_HDR_VIVID}, {@link #CONTENT_SDR}. An HDR Vivid payload
     * ({@link #setVividMetadata}) switches to {@code CONTENT_HDR_VIVID} itself.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalArgumentException if {@code type} is not a {@code CONTENT_} constant
     * @throws IllegalStateException if closed
     */
    public void setContentType(int type) {
        if (type < CONTENT_PQ || type > CONTENT_SDR) {
            throw new IllegalArgumentException("HDRKit.setContentType: not a CONTENT_ constant: " + type);
        }
        handle.call("setContentType", "nativeSetInputVideoContentType", h -> nativeSetInputVideoContentType(h, type));
    }

    /**
     * The raw SEI payload of a static HDR metadata message: mastering display colour volume
     * ({@link #SEI_MASTERING_DISPLAY_COLOUR_VOLUME}, 24 bytes) or content light level
     * ({@link #SEI_CONTENT_LIGHT_LEVEL}, 4 bytes). A payload that does not parse, or another
     * payload type, is logged and ignored; the last good metadata stays.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws NullPointerException if {@code payload} is null
     * @throws IllegalStateException if closed
     */
    public void setStaticMetadata(int payloadType, byte[] payload) {
        Objects.requireNonNull(payload, "payload");
        handle.call("setStaticMetadata", "nativeSetHdrStaticMetadata",
                   h -> nativeSetHdrStaticMetadata(h, payloadType, payload));
    }

    /**
     * The ITU-T T.35 payload of an HDR Vivid SEI message; switches the content type to
     * {@link #CONTENT_HDR_VIVID}. A payload that does not parse is logged and ignored; the last
     * good metadata stays.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @param sdrDisplay true for an SDR display, false for an HDR one
     * @throws NullPointerException if {@code payload} is null
     * @throws IllegalStateException if closed
     */
    public void setVividMetadata(byte[] payload, boolean sdrDisplay) {
        Objects.requireNonNull(payload, "payload");
        handle.call("setVividMetadata", "nativeSetVividMetadata", h -> nativeSetVividMetadata(h, payload, sdrDisplay));
    }

    /**
     * Peak luminance of the display in cd/m2; 0 (the default) means 100 for an SDR display and
     * 500 for an HDR one.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalArgumentException if {@code nits} is negative
     * @throws IllegalStateException if closed
     */
    public void setMaxDisplayLuminance(int nits) {
        if (nits < 0) {
            throw new IllegalArgumentException("HDRKit.setMaxDisplayLuminance: negative luminance " + nits);
        }
        handle.run("setMaxDisplayLuminance", h -> nativeSetMaxDisplayLum(h, nits));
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
     * Tone-maps one frame of the input texture into the output texture.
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
                throw new IllegalStateException("HDRKit.drawFrame: set the output texture and size first");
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
     * it returns (also from a concurrent second call) the render thread has ended, the
     * SurfaceTexture is released and no listener event is posted any more.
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
        return "HDRKit[" + instanceId + (handle.isSurfaceMode() ? ", surface" : ", texture") + "]";
    }

    // Callback of the render thread (surface mode) after every presented frame.

    /** Latches the next frame into the OES texture (the render thread's context is current). */
    void nativeUpdateTexImage() {
        handle.markOwnThread();
        if (frames == null) {
            return;
        }
        frames.latch();
        listeners.post(l -> l.onFrameRendered(this));
    }

    native long nativeInit(Surface surface, int texId, Object callback, int id);

    native int nativeStartRenderToSurface(long handle);

    native int nativeSetInputVideoSize(long handle, int width, int height);

    native int nativeSetInputVideoContentType(long handle, int type);

    native int nativeSetOutputSize(long handle, int width, int height);

    native int nativeSetHdrStaticMetadata(long handle, int type, byte[] data);

    native int nativeSetVividMetadata(long handle, byte[] data, boolean sdrDisplay);

    native void nativeSetMaxDisplayLum(long handle, int nits);

    native int nativeFrameAvailable(long handle, float[] matrix);

    native int nativeDrawFrameFromTexId(long handle, float[] matrix);

    native int nativeGetOesTexId(long handle);

    native int nativeSetInputTexId(long handle, int texId);

    native int nativeSetOutputTexId(long handle, int texId);

    native int nativeUninit(long handle);
}
