package androidhost.tests;

import android.view.Surface;

/** Natives of the test-only library androidhost_testhelper. */
final class TestNatives {
    static {
        System.loadLibrary("androidhost");
        System.loadLibrary("androidhost_testhelper");
    }

    private TestNatives() {}

    /** Presents rgba (rows top-down) to the surface's window as native code would; false without a window. */
    static native boolean present(Surface surface, byte[] rgba, int width, int height);

    /** References on the surface's window other than the one the call takes; 0 without a window. */
    static native int windowRefCount(Surface surface);

    /** ANativeWindow_fromSurface: the window, acquired, or 0. */
    static native long holdWindow(Surface surface);

    static native boolean presentToHeld(long window, byte[] rgba, int width, int height);

    static native long heldFrameCount(long window);

    static native int heldRefCount(long window);

    static native void releaseHeld(long window);

    /** One swap of an EGL window surface made from the surface: bottom half red, top half green. */
    static native boolean swapSplit(Surface surface);

    /** {GL_TEXTURE_BINDING_2D, GL_TEXTURE_BINDING_EXTERNAL_OES, GL_UNPACK_ALIGNMENT} of the current context. */
    static native int[] glState();

    static native void setGlState(int texture2d, int external, int unpackAlignment);

    /** glGenTextures in the current context. */
    static native int genTexture();

    /** The external texture drawn through transform into a width x height target, rows top-down. */
    static native byte[] sampleExternal(int texName, int width, int height, float[] transform);

    /** A width x height RGBA pattern whose every pixel differs from its neighbours. */
    static byte[] pattern(int width, int height, int seed) {
        byte[] px = new byte[width * height * 4];
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                int i = (y * width + x) * 4;
                px[i] = (byte) (seed + 40 * x);
                px[i + 1] = (byte) (seed * 3 + 50 * y);
                px[i + 2] = (byte) (200 - 20 * x - 30 * y);
                px[i + 3] = (byte) 255;
            }
        }
        return px;
    }

    /** Rows in reverse order. */
    static byte[] flipRows(byte[] px, int width, int height) {
        byte[] out = new byte[px.length];
        int row = width * 4;
        for (int y = 0; y < height; y++) {
            System.arraycopy(px, y * row, out, (height - 1 - y) * row, row);
        }
        return out;
    }

    /** Largest per-channel difference. */
    static int maxDiff(byte[] a, byte[] b) {
        if (a.length != b.length) {
            return 256;
        }
        int m = 0;
        for (int i = 0; i < a.length; i++) {
            m = Math.max(m, Math.abs((a[i] & 0xff) - (b[i] & 0xff)));
        }
        return m;
    }
}
