package com.norvik.cloud.vlkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import com.norvik.cloud.grf.AbstractKit;
import com.norvik.cloud.grf.KitChecks;

import java.util.Objects;
import java.util.logging.Logger;

/**
 * Chroma key on the GPU: makes the key colour (green by default, or a colour estimated from the
 * video on its first two frames) transparent, removes its cast from the remaining pixels,
 * optionally erodes the matte and writes RGB with straight alpha.
 *
 * <p>Modes, lifecycle, errors and threads are those of every kit ({@link AbstractKit}): in surface
 * mode the render thread keys the frame its {@link SurfaceTexture} holds into the {@link Surface};
 * in texture mode {@link #drawFrame(float[])} keys the input texture into the output texture. The
 * value setters of the lifecycle table are the sizes, the key colour, the flags and the frame
 * matrix. {@link #setInputVideoSize} is not needed before {@code start()} or {@code drawFrame}.
 */
public final class VezorerIrarKit extends AbstractKit<VezorerIrarKit.Listener> {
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

    private VezorerIrarKit(Surface surface, int textureId, int instanceId) {
        super(NAME, Logger.getLogger(VezorerIrarKit.class.getName()), surface, textureId, instanceId,
              "nativeStartRenderToSurface", "nativeDrawFrameFromTexId", false);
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
        return new VezorerIrarKit(Objects.requireNonNull(output, "output"), -1, instanceId);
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
        return new VezorerIrarKit(null, inputTextureId, instanceId);
    }

    /**
     * Switches the automatic key colour on (estimated from the next two frames) or off.
     *
     * <p>Mode: both. Thread: {@code @AnyThread}.
     *
     * @throws IllegalStateException if closed
     */
    public void setAutoKeyColorEnabled(boolean enabled) {
        run("setAutoKeyColorEnabled", h -> nativeSetAutoCalculate(h, enabled));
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
        run("setKeyColor", h -> nativeSetKeyColor(h, rgba));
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
        run("setShrinkEnabled", h -> nativeSetShrink(h, enabled));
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
     * @throws IllegalStateException if closed, or if the native refused
     */
    public void setFineMatteEnabled(boolean enabled) {
        call("setFineMatteEnabled", "nativeSetFineMatte", h -> nativeSetFineMatte(h, enabled));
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
     * @throws IllegalStateException if closed, or if the native refused
     */
    public void setFrameMatrix(float[] transform) {
        float[] m = KitChecks.requireMatrix(NAME, transform);
        call("setFrameMatrix", "nativeSetFrameMatrix", h -> nativeSetFrameMatrix(h, m));
    }

    // Callbacks of the render thread (surface mode), in this order after every presented frame.

    /** Latches the next frame into the OES texture; the render thread's context is current. */
    private void nativeUpdateTexImage() {
        latchFrame();
    }

    private void nativeOnFrameRender() {
        post(l -> l.onFrameRendered(this));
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
