package com.norvik.cloud.hdrkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import com.norvik.cloud.grf.AbstractKit;

import java.util.Objects;
import java.util.logging.Logger;

/**
 * HDR (PQ, HLG, HDR Vivid) to SDR tone mapping on the GPU: decodes to linear light, compresses
 * the range (a filmic operator, or the HDR Vivid tone curve of the stream's dynamic metadata),
 * converts BT.2020 primaries to BT.709 and applies a 2.2 display gamma.
 *
 * <p>Modes, lifecycle, errors and threads are those of every kit ({@link AbstractKit}): in surface
 * mode the render thread tone-maps the frame its {@link SurfaceTexture} holds into the
 * {@link Surface}; in texture mode {@link #drawFrame(float[])} tone-maps the input texture into
 * the output texture. The picture is fitted into the output keeping its aspect ratio (before
 * {@link #setInputVideoSize} the video counts as output-sized); the video size is not needed
 * before {@code start()} or {@code drawFrame}. The value setters of the lifecycle table are the
 * sizes, the content type, the metadata and the display luminance.
 *
 * <p>Malformed stream data (a static SEI or HDR Vivid payload that does not parse, an unknown SEI
 * payload type) throws nothing: it is logged natively and the last good metadata is kept.
 */
public final class HDRKit extends AbstractKit<HDRKit.Listener> {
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

    /**
     * The Hable operator with light normalised to 10000 cd/m2, for {@link #setToneMapping(int)}: the
     * default.
     */
    public static final int TONE_MAPPING_HABLE = 0;
    /**
     * The ITU-R BT.2390 EETF from the stream's peak (content light level, else the mastering
     * display's maximum, else 1000 cd/m2) to the display ({@link #setMaxDisplayLuminance}), HLG
     * through the BT.2100 OOTF first, for {@link #setToneMapping(int)}.
     */
    public static final int TONE_MAPPING_BT2390 = 1;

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
        return new HDRKit(Objects.requireNonNull(output, "output"), -1, instanceId);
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
        return new HDRKit(null, inputTextureId, instanceId);
    }

    private HDRKit(Surface surface, int textureId, int instanceId) {
        super("HDRKit", Logger.getLogger(HDRKit.class.getName()), surface, textureId, instanceId,
              "nativeStartRenderToSurface", "nativeDrawFrameFromTexId", false);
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
        call("setContentType", "nativeSetInputVideoContentType", h -> nativeSetInputVideoContentType(h, type));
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
        call("setStaticMetadata", "nativeSetHdrStaticMetadata",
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
        call("setVividMetadata", "nativeSetVividMetadata", h -> nativeSetVividMetadata(h, payload, sdrDisplay));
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
        run("setMaxDisplayLuminance", h -> nativeSetMaxDisplayLum(h, nits));
    }

    /**
     * How PQ and HLG video (and HDR Vivid video before its first curve) is tone-mapped:
     * {@link #TONE_MAPPING_HABLE} (the default) or {@link #TONE_MAPPING_BT2390}. HDR Vivid video
     * with a curve always follows its curve.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}; takes effect at the next frame.
     *
     * @throws IllegalArgumentException if {@code mode} is not a {@code TONE_MAPPING_} constant
     * @throws IllegalStateException if closed
     */
    public void setToneMapping(int mode) {
        if (mode != TONE_MAPPING_HABLE && mode != TONE_MAPPING_BT2390) {
            throw new IllegalArgumentException("HDRKit.setToneMapping: not a TONE_MAPPING_ constant: " + mode);
        }
        call("setToneMapping", "nativeSetToneMapping", h -> nativeSetToneMapping(h, mode));
    }

    // Callback of the render thread (surface mode) after every presented frame.

    /** Latches the next frame into the OES texture (the render thread's context is current). */
    void nativeUpdateTexImage() {
        if (latchFrame()) {
            post(l -> l.onFrameRendered(this));
        }
    }

    // The common calls, bound to this kit's natives.
    @Override protected long initNative(Surface s, int t, int id) { return nativeInit(s, t, this, id); }
    @Override protected int startNative(long h) { return nativeStartRenderToSurface(h); }
    @Override protected int setInputVideoSizeNative(long h, int w, int ht) { return nativeSetInputVideoSize(h, w, ht); }
    @Override protected int setOutputSizeNative(long h, int w, int ht) { return nativeSetOutputSize(h, w, ht); }
    @Override protected int frameAvailableNative(long h, float[] m) { return nativeFrameAvailable(h, m); }
    @Override protected int drawFrameNative(long h, float[] m) { return nativeDrawFrameFromTexId(h, m); }
    @Override protected int oesTextureNative(long h) { return nativeGetOesTexId(h); }
    @Override protected int setInputTextureNative(long h, int id) { return nativeSetInputTexId(h, id); }
    @Override protected int setOutputTextureNative(long h, int id) { return nativeSetOutputTexId(h, id); }
    @Override protected int uninitNative(long h) { return nativeUninit(h); }

    native long nativeInit(Surface surface, int texId, Object callback, int id);

    native int nativeStartRenderToSurface(long handle);

    native int nativeSetInputVideoSize(long handle, int width, int height);

    native int nativeSetInputVideoContentType(long handle, int type);

    native int nativeSetOutputSize(long handle, int width, int height);

    native int nativeSetHdrStaticMetadata(long handle, int type, byte[] data);

    native int nativeSetVividMetadata(long handle, byte[] data, boolean sdrDisplay);

    native void nativeSetMaxDisplayLum(long handle, int nits);

    native int nativeSetToneMapping(long handle, int mode);

    native int nativeFrameAvailable(long handle, float[] matrix);

    native int nativeDrawFrameFromTexId(long handle, float[] matrix);

    native int nativeGetOesTexId(long handle);

    native int nativeSetInputTexId(long handle, int texId);

    native int nativeSetOutputTexId(long handle, int texId);

    native int nativeUninit(long handle);
}
