package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertTrue;

/** Test pictures, HDR Vivid payloads and comparisons shared by the end-to-end tests. */
final class TestImages {
    private TestImages() {}

    /** RGBA codes: black and white corners, a grey ramp, and a spread of colours. */
    static byte[] pattern(int w, int h) {
        byte[] px = new byte[w * h * 4];
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                int i = (y * w + x) * 4;
                px[i] = (byte) (x * 255 / (w - 1));
                px[i + 1] = (byte) (y * 255 / (h - 1));
                px[i + 2] = (byte) ((x * 37 + y * 11) & 255);
                px[i + 3] = (byte) 255;
            }
        }
        setPixel(px, w, 0, 0, 0, 0, 0);
        setPixel(px, w, w - 1, 0, 255, 255, 255);
        return px;
    }

    static void setPixel(byte[] px, int w, int x, int y, int r, int g, int b) {
        int i = (y * w + x) * 4;
        px[i] = (byte) r;
        px[i + 1] = (byte) g;
        px[i + 2] = (byte) b;
    }

    static int at(byte[] px, int w, int x, int y, int c) {
        return px[(y * w + x) * 4 + c] & 255;
    }

    /** Largest per-channel difference of the colour channels. */
    static int maxDiff(byte[] a, byte[] b) {
        assertTrue(a.length == b.length, "sizes differ");
        int worst = 0;
        for (int i = 0; i < a.length; i++) {
            if (i % 4 == 3) continue;
            worst = Math.max(worst, Math.abs((a[i] & 255) - (b[i] & 255)));
        }
        return worst;
    }

    /** HDR Vivid payload: statistics, one parameter set (base curve, dark and high segments), gains. */
    static byte[] vividPayload() {
        Bits b = new Bits();
        b.put(0x26, 8).put(0x0004, 16).put(0x0005, 16).put(1, 8);
        b.put(0, 12).put(2400, 12).put(600, 12).put(3800, 12);
        b.put(1, 1).put(0, 1);                      // tone mapping, one set
        b.put(2900, 12).put(1, 1);                  // target, base curve present
        b.put(8600, 14).put(24, 6).put(1000, 10).put(0, 10).put(10, 6);
        b.put(1, 2).put(1, 2).put(1, 4).put(0, 3).put(30, 7);
        b.put(1, 1).put(1, 1);                      // splines, two segments
        b.put(0, 2).put(0xF8, 8).put(300, 12).put(300, 10).put(300, 10).put(150, 8);
        b.put(1, 2).put(2000, 12).put(200, 10).put(200, 10).put(110, 8);
        b.put(1, 1).put(2, 3).put(150, 8).put(0x81, 8);  // saturation gains
        return b.bytes();
    }

    /** Most-significant-bit-first bit writer. */
    static final class Bits {
        private final java.io.ByteArrayOutputStream out = new java.io.ByteArrayOutputStream();
        private int cur;
        private int n;

        Bits put(int value, int bits) {
            for (int i = bits - 1; i >= 0; i--) {
                cur = (cur << 1) | ((value >> i) & 1);
                if (++n == 8) {
                    out.write(cur);
                    cur = 0;
                    n = 0;
                }
            }
            return this;
        }

        byte[] bytes() {
            if (n > 0) {
                out.write(cur << (8 - n));
                cur = 0;
                n = 0;
            }
            return out.toByteArray();
        }
    }
}
