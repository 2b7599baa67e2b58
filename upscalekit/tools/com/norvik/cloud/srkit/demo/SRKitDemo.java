package com.norvik.cloud.srkit.demo;

import androidhost.GLThread;

import com.norvik.cloud.srkit.SRKit;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.awt.image.DataBufferInt;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Locale;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * Upscales a synthetic frame with fine text and edges through SRKit (texture mode on a GLThread,
 * the stand-in engine) once per scale, and returns for each scale the enhanced picture, the kit's
 * plain bilinear stretch of the same size (enhancement switched off: its direct path) and a
 * reference: the same scene drawn at that size. The input itself is the scene drawn at the
 * largest scale and averaged down, so every reference shows what its upscale should approach.
 *
 * <p>Called by the demo_upscalekit program through JNI ({@link #run}); it draws the sheet.
 */
public final class SRKitDemo {
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    /** Pictures of one run; every picture is RGBA, rows from the top down. */
    public static final class Result {
        /** Input size; the pictures of scale {@code scales[i]} are {@code scales[i]} times larger. */
        public final int width, height;
        public final int[] scales;
        public final byte[] input;
        /** Per scale: the scene drawn at the output size. */
        public final byte[][] reference;
        /** Per scale: the kit's output through the engine. */
        public final byte[][] enhanced;
        /** Per scale: the kit's output with enhancement switched off. */
        public final byte[][] bilinear;
        /** Per scale: the engine's processing time of the shown frame as reported to the listener; -1: none. */
        public final long[] engineMillis;
        /** Per scale: draws it took until the engine's result reached the output (1 when the first did). */
        public final int[] attempts;

        Result(int width, int height, int[] scales, byte[] input) {
            this.width = width;
            this.height = height;
            this.scales = scales.clone();
            this.input = input;
            int n = scales.length;
            reference = new byte[n][];
            enhanced = new byte[n][];
            bilinear = new byte[n][];
            engineMillis = new long[n];
            attempts = new int[n];
            Arrays.fill(engineMillis, -1);
        }
    }

    /** Draws through the engine this many times at most before giving up on its result. */
    static final int MAX_ATTEMPTS = 20;

    /**
     * Runs the kit on a width x height frame for each scale (1..4) with the engine configuration
     * {@code [superresolution] scale = s, filter = filter, sharpen = sharpen}.
     *
     * @throws IllegalArgumentException on a size or scale out of range, or a filter or sharpen
     *     amount the engine does not take
     * @throws IllegalStateException when the engine does not become ready, or its result never
     *     reaches the output
     */
    public static Result run(int width, int height, int[] scales, String filter, double sharpen)
            throws IOException, InterruptedException {
        if (width < 16 || height < 16 || width > 1024 || height > 1024) {
            throw new IllegalArgumentException("SRKitDemo: frame size " + width + "x" + height + " is not in 16..1024");
        }
        if (scales.length == 0) {
            throw new IllegalArgumentException("SRKitDemo: no scale");
        }
        int top = 1;
        for (int s : scales) {
            if (s < 1 || s > 4) {
                throw new IllegalArgumentException("SRKitDemo: scale " + s + " is not in 1..4");
            }
            top = lcm(top, s);
        }
        if (!Arrays.asList("none", "linear", "bilinear", "box", "lanczos", "learned").contains(filter)) {
            throw new IllegalArgumentException(
                    "SRKitDemo: filter " + filter + " is not none, linear, bilinear, box, lanczos or learned");
        }
        if (!(sharpen >= 0 && sharpen <= 2)) {
            throw new IllegalArgumentException("SRKitDemo: sharpen " + sharpen + " is not in 0..2");
        }
        int[] scene = scene(width, height, top);
        Result res = new Result(width, height, scales,
                toRgba(boxDown(scene, width * top, height * top, top), width, height));
        for (int i = 0; i < scales.length; ++i) {
            int s = scales[i];
            res.reference[i] = toRgba(boxDown(scene, width * top, height * top, top / s), width * s, height * s);
        }

        Path dir = Files.createTempDirectory("srkit_demo");
        try (GLThread gl = new GLThread()) {
            int inTex = gl.createTexture(width, height, res.input);
            try {
                for (int i = 0; i < scales.length; ++i) {
                    Path config = dir.resolve("sharpen_x" + scales[i] + ".ini");
                    Files.writeString(config, String.format(Locale.ROOT, "; engine configuration of the demo\n"
                            + "[superresolution]\nscale = %d\nfilter = %s\nsharpen = %s\n",
                            scales[i], filter, Double.toString(sharpen)));
                    upscale(gl, inTex, config, res, i);
                }
            } finally {
                gl.deleteTexture(inTex);
            }
        } finally {
            try (var files = Files.list(dir)) {
                for (Path p : (Iterable<Path>) files::iterator) {
                    Files.deleteIfExists(p);
                }
            }
            Files.deleteIfExists(dir);
        }
        return res;
    }

    /** One scale: the enhanced frame, then the same kit with enhancement off. */
    static void upscale(GLThread gl, int inTex, Path config, Result res, int i) throws InterruptedException {
        int w = res.width, h = res.height, ow = w * res.scales[i], oh = h * res.scales[i];
        int outTex = gl.createTexture(ow, oh, null);
        CountDownLatch ready = new CountDownLatch(1);
        long[] millis = {-1};
        SRKit kit = gl.call(() -> SRKit.forTexture(inTex));
        try {
            // Runnable::run: the events arrive on the engine's worker thread, before its result is
            // handed to the drawing thread.
            kit.setListener(Runnable::run, new SRKit.Listener() {
                @Override
                public void onEngineReady(SRKit k) {
                    ready.countDown();
                }

                @Override
                public void onFrameProcessed(SRKit k, int fw, int fh, long ms) {
                    synchronized (millis) {
                        millis[0] = ms;
                    }
                }
            });
            kit.setEngineConfig(config.toString(), null);
            kit.setDevicePower(1);  // skip the power probe
            kit.setInputVideoSize(w, h);
            kit.setOutputSize(ow, oh);
            gl.run(() -> kit.setOutputTexture(outTex));
            gl.run(() -> kit.drawFrame(IDENTITY));  // starts the engine; drawn directly meanwhile
            if (!ready.await(30, TimeUnit.SECONDS)) {
                throw new IllegalStateException("SRKitDemo: the engine did not become ready within 30 s");
            }
            kit.setEnhancementEnabled(false);
            gl.run(() -> kit.drawFrame(IDENTITY));
            res.bilinear[i] = gl.readTexture(outTex, ow, oh);
            kit.setEnhancementEnabled(true);
            // A result later than the kit waits for is drawn directly: draw again.
            for (int a = 1; a <= MAX_ATTEMPTS; ++a) {
                synchronized (millis) {
                    millis[0] = -1;
                }
                gl.run(() -> kit.drawFrame(IDENTITY));
                byte[] frame = gl.readTexture(outTex, ow, oh);
                if (!Arrays.equals(frame, res.bilinear[i])) {
                    res.enhanced[i] = frame;
                    res.attempts[i] = a;
                    synchronized (millis) {
                        res.engineMillis[i] = millis[0];
                    }
                    break;
                }
            }
            if (res.enhanced[i] == null) {
                throw new IllegalStateException("SRKitDemo: x" + res.scales[i] + ": the engine's result did not reach"
                        + " the output in " + MAX_ATTEMPTS + " draws");
            }
        } finally {
            gl.run(kit::close);
            gl.deleteTexture(outTex);
        }
    }

    static int lcm(int a, int b) {
        int x = a, y = b;
        while (y != 0) {
            int t = x % y;
            x = y;
            y = t;
        }
        return a / x * b;
    }

    /**
     * The scene, ARGB, drawn at k times the w x h frame: a gradient background, text from 6 to 14
     * pixels, one-pixel hairlines at growing spacing, a zone plate and hard edges (coordinates in
     * frame pixels).
     */
    static int[] scene(int w, int h, int k) {
        int sw = w * k, sh = h * k;
        BufferedImage im = new BufferedImage(sw, sh, BufferedImage.TYPE_INT_ARGB);
        int[] px = ((DataBufferInt) im.getRaster().getDataBuffer()).getData();
        for (int y = 0; y < sh; ++y) {
            double fy = (y + 0.5) / k;
            for (int x = 0; x < sw; ++x) {
                double fx = (x + 0.5) / k;
                int r = (int) Math.round(30 + fx * 60 / w), g = (int) Math.round(40 + fy * 50 / h), b = 70;
                px[y * sw + x] = 0xff000000 | (r << 16) | (g << 8) | b;
            }
        }
        // Zone plate of 90 frame pixels, evaluated at every pixel of the scene.
        int zx = 220, zy = 125, zs = 90;
        for (int y = zy * k; y < Math.min((zy + zs) * k, sh); ++y) {
            for (int x = zx * k; x < Math.min((zx + zs) * k, sw); ++x) {
                double dx = (x + 0.5) / k - zx - zs / 2.0, dy = (y + 0.5) / k - zy - zs / 2.0;
                int v = (int) Math.round(127.5 + 127.5 * Math.cos((dx * dx + dy * dy) * 0.035));
                px[y * sw + x] = 0xff000000 | (v << 16) | (v << 8) | v;
            }
        }
        Graphics2D g = im.createGraphics();
        g.scale(k, k);
        g.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setRenderingHint(RenderingHints.KEY_FRACTIONALMETRICS, RenderingHints.VALUE_FRACTIONALMETRICS_ON);
        g.setRenderingHint(RenderingHints.KEY_STROKE_CONTROL, RenderingHints.VALUE_STROKE_PURE);
        g.setColor(Color.WHITE);
        int y = 14;
        for (int size = 6; size <= 14; size += 2) {
            g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, size));
            g.drawString(size + "px  The quick brown fox jumps over the lazy dog 0123456789", 6, y);
            y += size + 6;
        }
        g.setFont(new Font(Font.MONOSPACED, Font.BOLD, 9));
        g.setColor(new Color(255, 220, 120));
        g.drawString("NORVIK SR KIT  " + w + "x" + h + "  fine text, edges, hairlines", 6, y + 4);
        // Hairlines one frame pixel wide, on whole frame pixels.
        g.setColor(Color.BLACK);
        for (int i = 0, x = 8; i < 24; ++i, x += 2 + i / 4) {
            g.fillRect(x, 130, 1, 71);
        }
        g.setColor(Color.WHITE);
        for (int i = 0, yy = 130; i < 16; ++i, yy += 2 + i / 4) {
            g.fillRect(120, yy, 81, 1);
        }
        // Hard edges: a slanted bar, a disc and a checkerboard.
        g.setColor(new Color(230, 60, 40));
        g.setStroke(new BasicStroke(3));
        g.drawLine(330, 250, 400, 130);
        g.setColor(new Color(40, 200, 90));
        g.fillOval(400, 140, 60, 60);
        for (int yy = 0; yy < 8; ++yy) {
            for (int xx = 0; xx < 16; ++xx) {
                g.setColor(((xx + yy) & 1) == 0 ? Color.BLACK : Color.WHITE);
                g.fillRect(8 + xx * 6, 220 + yy * 5, 6, 5);
            }
        }
        g.dispose();
        return px;
    }

    /** Averages f x f blocks of a w x h ARGB picture (opaque) into a (w / f) x (h / f) one. */
    static int[] boxDown(int[] px, int w, int h, int f) {
        int ow = w / f, oh = h / f, n = f * f;
        int[] out = new int[ow * oh];
        for (int y = 0; y < oh; ++y) {
            for (int x = 0; x < ow; ++x) {
                int r = 0, g = 0, b = 0;
                for (int j = 0; j < f; ++j) {
                    for (int i = 0; i < f; ++i) {
                        int p = px[(y * f + j) * w + x * f + i];
                        r += (p >> 16) & 255;
                        g += (p >> 8) & 255;
                        b += p & 255;
                    }
                }
                out[y * ow + x] = 0xff000000 | ((r + n / 2) / n << 16) | ((g + n / 2) / n << 8) | (b + n / 2) / n;
            }
        }
        return out;
    }

    /** ARGB ints to R G B A bytes, rows top-down as given. */
    static byte[] toRgba(int[] px, int w, int h) {
        byte[] p = new byte[w * h * 4];
        for (int i = 0; i < w * h; ++i) {
            int argb = px[i];
            p[4 * i] = (byte) (argb >> 16);
            p[4 * i + 1] = (byte) (argb >> 8);
            p[4 * i + 2] = (byte) argb;
            p[4 * i + 3] = (byte) (argb >>> 24);
        }
        return p;
    }

    private SRKitDemo() {}
}
