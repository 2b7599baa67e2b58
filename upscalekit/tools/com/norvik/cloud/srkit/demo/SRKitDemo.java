package com.norvik.cloud.srkit.demo;

import androidhost.GLThread;
import com.norvik.cloud.srkit.SRKit;
import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Font;
import java.awt.Graphics2D;
import java.awt.RenderingHints;
import java.awt.image.BufferedImage;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.imageio.ImageIO;

/**
 * Upscales a synthetic 480x270 frame with fine text and edges x2 and x4 through SRKit (texture
 * mode, the stand-in engine) and writes, for each factor, the enhanced picture and a plain
 * bilinear stretch of the same size (the kit's direct path) as PNGs.
 *
 * <p>Usage: SRKitDemo [output directory]
 */
public final class SRKitDemo {
    static final int W = 480, H = 270;
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    public static void main(String[] args) throws Exception {
        Path out = Path.of(args.length > 0 ? args[0] : "demo_upscalekit");
        Files.createDirectories(out);
        BufferedImage frame = syntheticFrame();
        ImageIO.write(frame, "png", out.resolve("input_480x270.png").toFile());
        byte[] rgba = toRgba(frame);

        try (GLThread gl = new GLThread()) {
            int inTex = gl.createTexture(W, H, rgba);
            for (int scale : new int[] {2, 4}) {
                Path config = out.resolve("sharpen_x" + scale + ".ini");
                Files.writeString(config,
                        "; stand-in engine configuration written by the demo\n[superresolution]\n"
                                + "scale = " + scale + "\nfilter = bilinear\nsharpen = 0.8\n");
                int ow = W * scale, oh = H * scale;
                int outTex = gl.createTexture(ow, oh, null);
                CountDownLatch ready = new CountDownLatch(1);
                long[] millis = {-1};
                SRKit kit = gl.call(() -> SRKit.forTexture(inTex));
                try {
                    // Runnable::run: the events arrive on the engine's worker thread.
                    kit.setListener(Runnable::run, new SRKit.Listener() {
                        @Override
                        public void onEngineReady(SRKit k) {
                            ready.countDown();
                        }

                        @Override
                        public void onFrameProcessed(SRKit k, int w, int h, long ms) {
                            millis[0] = ms;
                        }
                    });
                    kit.setEngineConfig(config.toString(), null);
                    kit.setDevicePower(1);  // skip the power probe
                    kit.setInputVideoSize(W, H);
                    kit.setOutputSize(ow, oh);
                    gl.run(() -> kit.setOutputTexture(outTex));
                    gl.run(() -> kit.drawFrame(IDENTITY));  // starts the engine
                    if (!ready.await(30, TimeUnit.SECONDS)) throw new IllegalStateException("engine not ready");
                    gl.run(() -> kit.drawFrame(IDENTITY));
                    write(gl.readTexture(outTex, ow, oh), ow, oh, out.resolve("sr_x" + scale + ".png"));
                    kit.setEnhancementEnabled(false);
                    gl.run(() -> kit.drawFrame(IDENTITY));
                    write(gl.readTexture(outTex, ow, oh), ow, oh, out.resolve("bilinear_x" + scale + ".png"));
                    System.out.printf("x%d: %dx%d, engine %d ms%n", scale, ow, oh, millis[0]);
                } finally {
                    gl.run(kit::close);
                    gl.deleteTexture(outTex);
                }
            }
            gl.deleteTexture(inTex);
        }
        System.out.println("wrote " + out.toAbsolutePath());
    }

    /** Gradient background, text from 6 to 14 pixels, hairlines, a zone plate and hard edges. */
    static BufferedImage syntheticFrame() {
        BufferedImage im = new BufferedImage(W, H, BufferedImage.TYPE_INT_ARGB);
        Graphics2D g = im.createGraphics();
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int r = 30 + x * 60 / W, gr = 40 + y * 50 / H, b = 70;
                im.setRGB(x, y, 0xff000000 | (r << 16) | (gr << 8) | b);
            }
        }
        g.setRenderingHint(RenderingHints.KEY_TEXT_ANTIALIASING, RenderingHints.VALUE_TEXT_ANTIALIAS_ON);
        g.setColor(Color.WHITE);
        int y = 14;
        for (int size = 6; size <= 14; size += 2) {
            g.setFont(new Font(Font.SANS_SERIF, Font.PLAIN, size));
            g.drawString(size + "px  The quick brown fox jumps over the lazy dog 0123456789", 6, y);
            y += size + 6;
        }
        g.setFont(new Font(Font.MONOSPACED, Font.BOLD, 9));
        g.setColor(new Color(255, 220, 120));
        g.drawString("NORVIK SR KIT  480x270  fine text, edges, hairlines", 6, y + 4);
        // Hairlines: one-pixel lines at growing spacing.
        g.setColor(Color.BLACK);
        for (int i = 0, x = 8; i < 24; ++i, x += 2 + i / 4) g.drawLine(x, 130, x, 200);
        g.setColor(Color.WHITE);
        for (int i = 0, yy = 130; i < 16; ++i, yy += 2 + i / 4) g.drawLine(120, yy, 200, yy);
        // Zone plate.
        for (int yy = 0; yy < 90; ++yy) {
            for (int xx = 0; xx < 90; ++xx) {
                double dx = xx - 45, dy = yy - 45;
                int v = (int) (127.5 + 127.5 * Math.cos((dx * dx + dy * dy) * 0.035));
                im.setRGB(220 + xx, 125 + yy, 0xff000000 | (v << 16) | (v << 8) | v);
            }
        }
        // Hard edges: a slanted bar, a circle and a checkerboard.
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
        return im;
    }

    /** Rows top-down, R G B A. */
    static byte[] toRgba(BufferedImage im) {
        byte[] p = new byte[W * H * 4];
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int argb = im.getRGB(x, y), i = (y * W + x) * 4;
                p[i] = (byte) (argb >> 16);
                p[i + 1] = (byte) (argb >> 8);
                p[i + 2] = (byte) argb;
                p[i + 3] = (byte) (argb >>> 24);
            }
        }
        return p;
    }

    /** The kit kept the input's row order, so the read-back rows are top-down too. */
    static void write(byte[] rgba, int w, int h, Path file) throws IOException {
        BufferedImage im = new BufferedImage(w, h, BufferedImage.TYPE_INT_RGB);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int i = (y * w + x) * 4;
                im.setRGB(x, y, ((rgba[i] & 255) << 16) | ((rgba[i + 1] & 255) << 8) | (rgba[i + 2] & 255));
            }
        }
        ImageIO.write(im, "png", file.toFile());
    }

    private SRKitDemo() {}
}
