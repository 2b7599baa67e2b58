package com.norvik.cloud.grf;

import android.view.Surface;

import java.util.Objects;

/**
 * The argument checks of the kit classes, the same for all three: each throws before anything
 * reaches the native side. {@code kit} is the class name that begins the message.
 */
public final class KitChecks {
    /** Largest side a kit takes, whatever the GPU; the GPU's own limits are checked natively. */
    public static final int MAX_SIDE = 32768;

    private static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    private KitChecks() {}

    /**
     * The surface a kit's {@code forSurface} draws into.
     *
     * @throws NullPointerException if {@code output} is null
     * @throws IllegalArgumentException if it is not valid (released)
     */
    public static void requireValidSurface(String kit, Surface output) {
        Objects.requireNonNull(output, "output");
        if (!output.isValid()) {
            throw new IllegalArgumentException(kit + ".forSurface: the surface is not valid");
        }
    }

    /**
     * A size in pixels: both sides in 1 to {@link #MAX_SIDE}, and at most 2^31 - 1 bytes of RGBA.
     *
     * @throws IllegalArgumentException otherwise
     */
    public static void requireSize(String kit, int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException(kit + ": sizes must be positive, got " + width + "x" + height);
        }
        if (width > MAX_SIDE || height > MAX_SIDE || (long) width * height * 4 > Integer.MAX_VALUE) {
            throw new IllegalArgumentException(kit + ": size " + width + "x" + height
                + " is above " + MAX_SIDE + " pixels a side or 2^31 - 1 bytes of RGBA");
        }
    }

    /**
     * A GL texture name, which is never negative.
     *
     * @throws IllegalArgumentException if {@code id} is negative
     */
    public static void requireTextureId(String kit, int id) {
        if (id < 0) {
            throw new IllegalArgumentException(kit + ": negative texture id " + id);
        }
    }

    /**
     * A copy of a 4x4 texture transform (16 floats, column-major), taken before the call goes on,
     * so that the caller may reuse its array.
     *
     * @throws NullPointerException if {@code transform} is null
     * @throws IllegalArgumentException if its length is not 16
     */
    public static float[] requireMatrix(String kit, float[] transform) {
        Objects.requireNonNull(transform, "transform");
        if (transform.length != 16) {
            throw new IllegalArgumentException(kit + ": a transform has 16 floats, got " + transform.length);
        }
        return transform.clone();
    }

    /** A new identity transform, for a kit's {@code drawFrame()}. */
    public static float[] identity() {
        return IDENTITY.clone();
    }
}
