package androidhost;

/** A picture presented to a headless {@link android.view.Surface}: RGBA bytes, rows from the top down. */
public final class Frame {
    public final int width;
    public final int height;
    /** 1 for the first frame presented to the surface. */
    public final long index;
    /** width * height * 4 bytes, R G B A per pixel, the first row is the top of the picture. */
    public final byte[] rgba;

    public Frame(int width, int height, long index, byte[] rgba) {
        this.width = width;
        this.height = height;
        this.index = index;
        this.rgba = rgba;
    }

    /** Channel c (0 R, 1 G, 2 B, 3 A) of pixel (x, y), y counted from the top, as 0..255. */
    public int channel(int x, int y, int c) {
        return rgba[(y * width + x) * 4 + c] & 0xff;
    }

    /** Pixel (x, y) packed as 0xAARRGGBB. */
    public int argb(int x, int y) {
        return (channel(x, y, 3) << 24) | (channel(x, y, 0) << 16) | (channel(x, y, 1) << 8) | channel(x, y, 2);
    }
}
