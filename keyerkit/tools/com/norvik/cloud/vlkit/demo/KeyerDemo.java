package com.norvik.cloud.vlkit.demo;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import androidhost.Frame;
import androidhost.GLThread;

import com.norvik.cloud.vlkit.VezorerIrarKit;

import java.util.Random;

/**
 * Generates a short green-screen clip (a moving soft-edged figure with hair-like strands and green
 * spill over a slightly uneven backdrop) and keys it through VezorerIrarKit in surface mode with
 * the automatic key colour, as an application would.
 */
public final class KeyerDemo {
    private KeyerDemo() {}

    static double clamp(double v) {
        return Math.min(Math.max(v, 0), 1);
    }

    /** Frame t of the clip, RGBA rows from the top down. */
    static byte[] clipFrame(int w, int h, int t, long seed) {
        Random noise = new Random(seed);
        byte[] rgba = new byte[w * h * 4];
        double cx = w * (0.35 + 0.03 * t), cy = h * 0.58, r = h * 0.26;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Uneven backdrop: a gentle gradient, a darker corner and grain.
                double shade = 0.92 - 0.12 * ((double) x / w) - 0.1 * ((double) y / h) + 0.02 * noise.nextGaussian();
                double br = 0.12 * shade, bg = 0.78 * shade, bb = 0.22 * shade;
                // Figure: a disc on a body, soft edges over 3 pixels.
                double d = Math.hypot(x - cx, y - cy) - r;
                double body = Math.max(Math.abs(x - cx) - r * 0.8, (h - 1 - y) < h * 0.2 ? -1 : (cy + r * 0.6 - y));
                double inside = clamp(0.5 - Math.min(d, body) / 3.0);
                // Hair: fine strands above the head, a few pixels wide, fading out at their tips.
                double hair = 0;
                double dy = cy - r - y;
                if (dy > -4 && dy < r * 0.7) {
                    for (int s = -6; s <= 6; ++s) {
                        double sx = cx + s * r * 0.11 + Math.sin(dy * 0.15 + s + t * 0.4) * 3.0;
                        double dist = Math.abs(x - sx);
                        hair = Math.max(hair, clamp(2.0 - dist) * clamp(1.2 - dy / (r * 0.7)));
                    }
                }
                double fr = 0.85, fg = 0.62, fb = 0.5;  // skin-ish
                if (hair > 0) {
                    fr = 0.25; fg = 0.16; fb = 0.1;
                }
                double a = Math.max(inside, hair * 0.9);
                // Green spill near the edge of the figure.
                double spill = clamp(1 - Math.abs(d) / 6.0) * 0.35 * inside;
                fg = fg + spill * (0.8 - fg);
                double or = fr * a + br * (1 - a), og = fg * a + bg * (1 - a), ob = fb * a + bb * (1 - a);
                int i = (y * w + x) * 4;
                rgba[i] = (byte) Math.round(clamp(or) * 255);
                rgba[i + 1] = (byte) Math.round(clamp(og) * 255);
                rgba[i + 2] = (byte) Math.round(clamp(ob) * 255);
                rgba[i + 3] = (byte) 255;
            }
        }
        return rgba;
    }

    /**
     * Keys `frames` frames of a w x h clip and returns {input, keyed} of the last one, RGBA rows
     * from the top down (the keyed picture as the window shows it).
     */
    public static byte[][] run(int w, int h, int frames) throws InterruptedException {
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(w, h);
            VezorerIrarKit kit = gl.call(() -> VezorerIrarKit.forSurface(window, 1));
            SurfaceTexture st = kit.getSurfaceTexture();  // the kit latches it on its render thread
            kit.setInputVideoSize(w, h);
            kit.setOutputSize(w, h);
            kit.start();
            byte[] last = null;
            // The first pass draws the empty external texture and latches frame 0, so frame t is
            // shown by pass t + 1.
            for (int t = 0; t <= frames; ++t) {
                if (t < frames) {
                    last = clipFrame(w, h, t, 1234 + t);
                    st.queueFrame(last, w, h);
                }
                kit.frameAvailable();
                if (!window.waitForFrame(t + 1, 10000)) {
                    throw new IllegalStateException("no frame " + (t + 1));
                }
            }
            Frame f = window.getLatestFrame();
            kit.close();
            window.release();
            return new byte[][] {last, f.rgba};
        }
    }
}
