package com.norvik.cloud.hdrkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

/**
 * HDR (PQ, HLG, HDR Vivid) to SDR tone mapping on the GPU.
 *
 * <p>Surface mode: {@link #HDRKit(Surface, int)} must run on a thread with a GL context current (the
 * kit's external OES texture is generated there); feed decoder frames into {@link #getSurfaceTexture()},
 * call {@link #start()} once and {@link #frameAvailable()} for every new frame. The kit's render thread
 * tone-maps each frame into the surface, then latches the next frame and calls the {@link FrameListener}.
 *
 * <p>Texture mode: {@link #HDRKit(int, int)} with an application 2D texture; on the application's GL
 * thread set the output texture and call {@link #drawFrame(float[])} per frame.
 *
 * <p>Settings and metadata may be given from any thread at any time; they take effect from the next
 * frame. {@link #close()} stops the kit and frees its native side; the object is unusable afterwards.
 */
public final class HDRKit implements AutoCloseable {
    static {
        System.loadLibrary("tonekit");
    }

    /** Content types for {@link #setContentType(int)}. */
    public static final int CONTENT_PQ = 0;
    public static final int CONTENT_HLG = 1;
    public static final int CONTENT_HDR_VIVID = 2;
    public static final int CONTENT_SDR = 3;

    /** SEI payload types for {@link #setStaticMetadata(int, byte[])}. */
    public static final int SEI_MASTERING_DISPLAY_COLOUR_VOLUME = 137;
    public static final int SEI_CONTENT_LIGHT_LEVEL = 144;

    /** Called on the kit's render thread after every frame drawn in surface mode. */
    public interface FrameListener {
        void onFrameRendered(HDRKit kit);
    }

    private static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    private final Object lock = new Object();
    private long handle;
    private final SurfaceTexture surfaceTexture;
    private final float[] transform = SurfaceTexture.DEFAULT_TRANSFORM.clone();
    private volatile FrameListener listener;

    /** Surface mode; call with a GL context current (the OES texture is made in it). */
    public HDRKit(Surface surface, int id) {
        if (surface == null) throw new IllegalArgumentException("surface is null");
        handle = nativeInit(surface, -1, this, id);
        if (handle == 0) throw new IllegalStateException("HDRKit native init failed");
        int oes = nativeGetOesTexId(handle);
        if (oes <= 0) {
            nativeUninit(handle);
            handle = 0;
            throw new IllegalStateException("no OES texture: construct the kit with a GL context current");
        }
        surfaceTexture = new SurfaceTexture(oes);
    }

    /** Texture mode with the application's 2D input texture. */
    public HDRKit(int inputTexId, int id) {
        if (inputTexId < 0) throw new IllegalArgumentException("negative texture id");
        handle = nativeInit(null, inputTexId, this, id);
        if (handle == 0) throw new IllegalStateException("HDRKit native init failed");
        surfaceTexture = null;
    }

    /** The SurfaceTexture attached to the kit's OES texture (surface mode), else null. */
    public SurfaceTexture getSurfaceTexture() {
        return surfaceTexture;
    }

    public int getOesTextureId() {
        return nativeGetOesTexId(live());
    }

    public void setFrameListener(FrameListener l) {
        listener = l;
    }

    /** Starts the render thread (surface mode). */
    public void start() {
        nativeStartRenderToSurface(live());
    }

    /** A new frame is ready in the SurfaceTexture: draw it (surface mode). */
    public void frameAvailable() {
        float[] m;
        synchronized (transform) {
            m = transform.clone();
        }
        nativeFrameAvailable(live(), m);
    }

    /** Output size in pixels (surface: the window's size; texture mode: the output texture's). */
    public void setOutputSize(int width, int height) {
        nativeSetOutputSize(live(), width, height);
    }

    /** Decoded video size; the picture is fitted into the output keeping its aspect ratio. */
    public void setVideoSize(int width, int height) {
        nativeSetInputVideoSize(live(), width, height);
    }

    /** One of the CONTENT_ constants; an HDR Vivid payload switches to CONTENT_HDR_VIVID itself. */
    public void setContentType(int type) {
        nativeSetInputVideoContentType(live(), type);
    }

    /** Raw SEI payload of a mastering display colour volume (137) or content light level (144) message. */
    public void setStaticMetadata(int payloadType, byte[] payload) {
        nativeSetHdrStaticMetadata(live(), payloadType, payload);
    }

    /** ITU-T T.35 payload of an HDR Vivid SEI message, for an SDR or an HDR display. */
    public void setVividMetadata(byte[] payload, boolean sdrDisplay) {
        nativeSetVividMetadata(live(), payload, sdrDisplay);
    }

    /** Peak luminance of the display in cd/m2 (0: 100 for SDR, 500 for HDR displays). */
    public void setMaxDisplayLuminance(int nits) {
        nativeSetMaxDisplayLum(live(), nits);
    }

    /** Texture mode: replaces the input texture. */
    public void setInputTexture(int texId) {
        nativeSetInputTexId(live(), texId);
    }

    /** Texture mode: the 2D texture drawn into (its storage is set to the output size). */
    public boolean setOutputTexture(int texId) {
        if (texId < 0) return false;
        nativeSetOutputTexId(live(), texId);
        return true;
    }

    /** Texture mode, on the GL thread: one frame with the given 4x4 texture transform (column-major). */
    public boolean drawFrame(float[] transform16) {
        return nativeDrawFrameFromTexId(live(), transform16 != null ? transform16 : IDENTITY) == 0;
    }

    public boolean drawFrame() {
        return drawFrame(IDENTITY);
    }

    @Override
    public void close() {
        if (Thread.currentThread() == renderThread) {
            throw new IllegalStateException("HDRKit.close() called from its own render thread");
        }
        long h;
        synchronized (lock) {
            h = handle;
            handle = 0;
        }
        if (h != 0) nativeUninit(h);
        if (surfaceTexture != null) surfaceTexture.release();
    }

    /** The kit's render thread, once it has called back: close() must not run there (it joins it). */
    private volatile Thread renderThread;

    private long live() {
        synchronized (lock) {
            if (handle == 0) throw new IllegalStateException("HDRKit is closed");
            return handle;
        }
    }

    /** Callback of the render thread after each surface-mode frame: latch the next frame. */
    void nativeUpdateTexImage() {
        renderThread = Thread.currentThread();
        if (surfaceTexture != null) {
            surfaceTexture.updateTexImage();
            synchronized (transform) {
                surfaceTexture.getTransformMatrix(transform);
            }
        }
        FrameListener l = listener;
        if (l != null) l.onFrameRendered(this);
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
