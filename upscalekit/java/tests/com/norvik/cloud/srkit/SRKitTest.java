package com.norvik.cloud.srkit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.assertFalse;

import android.graphics.SurfaceTexture;
import android.view.Surface;
import androidhost.Frame;
import androidhost.GLThread;
import androidhost.LogCapture;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * End to end through libupscalekit and the stand-in engine: texture and surface mode, the
 * callbacks and their thread, refusals. The engine is configured for point sampling x2 without
 * sharpening, so its output is known exactly: every input pixel becomes a 2 x 2 block.
 */
class SRKitTest {
    static final int W = 16, H = 12;
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static Path dir;
    static String config;
    static String probeConfig;

    @BeforeAll
    static void writeConfig() throws IOException {
        dir = Files.createTempDirectory("srkit");
        config = dir.resolve("work.ini").toString();
        probeConfig = dir.resolve("probe.ini").toString();
        Files.writeString(Path.of(config), "[superresolution]\nscale = 2\nfilter = none\n");
        Files.writeString(Path.of(probeConfig), "; device power probe\n[superresolution]\nscale = 2\nfilter = bilinear\n");
    }

    @AfterAll
    static void cleanup() throws IOException {
        Files.deleteIfExists(Path.of(config));
        Files.deleteIfExists(Path.of(probeConfig));
        Files.deleteIfExists(dir);
    }

    /** A pattern whose every pixel differs from its neighbours. Row order as given. */
    static byte[] pattern(int w, int h) {
        byte[] p = new byte[w * h * 4];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int i = (y * w + x) * 4;
                p[i] = (byte) (x * 255 / (w - 1));
                p[i + 1] = (byte) (y * 255 / (h - 1));
                p[i + 2] = (byte) (((x + y) & 1) == 1 ? 230 : 20);
                p[i + 3] = (byte) 255;
            }
        }
        return p;
    }

    /** Every pixel of src as a 2 x 2 block, alpha 255 (same row order as src). */
    static byte[] doubled(byte[] src, int w, int h) {
        byte[] out = new byte[4 * w * h * 4];
        for (int y = 0; y < 2 * h; ++y) {
            for (int x = 0; x < 2 * w; ++x) {
                int s = ((y / 2) * w + x / 2) * 4, d = (y * 2 * w + x) * 4;
                out[d] = src[s];
                out[d + 1] = src[s + 1];
                out[d + 2] = src[s + 2];
                out[d + 3] = (byte) 255;
            }
        }
        return out;
    }

    static int maxDiff(byte[] a, byte[] b) {
        assertEquals(a.length, b.length);
        int worst = 0;
        for (int i = 0; i < a.length; ++i) worst = Math.max(worst, Math.abs((a[i] & 255) - (b[i] & 255)));
        return worst;
    }

    /** Records the callbacks with the thread they arrive on. */
    static final class Recorder implements SRKit.Listener {
        final List<String> events = new ArrayList<>();
        final List<Thread> threads = new ArrayList<>();
        final CountDownLatch ready = new CountDownLatch(1);
        volatile long lastMillis = -1;

        synchronized void add(String e) {
            events.add(e);
            threads.add(Thread.currentThread());
        }

        synchronized List<String> snapshot() {
            return new ArrayList<>(events);
        }

        synchronized List<Thread> threadSnapshot() {
            return new ArrayList<>(threads);
        }

        @Override
        public void onEngineReady() {
            add("ready");
            ready.countDown();
        }

        @Override
        public void onFrameProcessed(int width, int height, long millis) {
            lastMillis = millis;
            add("processed " + width + "x" + height);
        }

        @Override
        public void onDevicePower(long power) {
            add(power > 0 ? "power" : "power " + power);
        }

        @Override
        public void onFrameRendered() {}
    }

    @Test
    void textureModeEnhancesThroughTheEngine() throws Exception {
        try (GLThread gl = new GLThread()) {
            byte[] in = pattern(W, H);
            int inTex = gl.createTexture(W, H, in);
            int outTex = gl.createTexture(2 * W, 2 * H, null);
            Recorder rec = new Recorder();
            SRKit kit = gl.call(() -> new SRKit(inTex));
            try {
                kit.setListener(rec);
                kit.setEngineConfig(config, probeConfig);
                assertEquals(0, kit.setInputVideoSize(W, H));
                assertEquals(0, kit.setOutputSize(2 * W, 2 * H));
                assertEquals(0, gl.call(() -> kit.setOutputTexture(outTex)));
                // The first frame starts the worker; frames are direct until the engine is ready.
                assertEquals(0, gl.call(() -> kit.renderFromTexture(IDENTITY)));
                assertTrue(rec.ready.await(10, TimeUnit.SECONDS), "engine ready");
                assertTrue(kit.getDevicePower() > 0, "measured device power is stored");

                assertEquals(0, gl.call(() -> kit.renderFromTexture(IDENTITY)));
                byte[] out = gl.readTexture(outTex, 2 * W, 2 * H);
                assertTrue(maxDiff(doubled(in, W, H), out) <= 1, "enhanced output is the engine's 2x2 blocks");

                kit.setEnabled(false);
                assertEquals(0, gl.call(() -> kit.renderFromTexture(IDENTITY)));
                byte[] direct = gl.readTexture(outTex, 2 * W, 2 * H);
                assertTrue(maxDiff(doubled(in, W, H), direct) > 20, "disabled: plain bilinear stretch");

                // Callbacks in the order the worker makes them, all on the worker thread.
                List<String> ev = rec.snapshot();
                assertEquals(List.of("power", "ready", "processed 16x12"), ev);
                List<Thread> threads = rec.threadSnapshot();
                for (Thread t : threads) {
                    assertEquals(threads.get(0), t);
                    assertNotEquals(Thread.currentThread(), t);
                }
                assertTrue(rec.lastMillis >= 0);
            } finally {
                gl.run(kit::close);
                gl.deleteTexture(inTex);
                gl.deleteTexture(outTex);
            }
        }
    }

    @Test
    void surfaceModeDrawsEnhancedFramesUpright() throws Exception {
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(2 * W, 2 * H);
            Recorder rec = new Recorder();
            SRKit kit = gl.call(() -> new SRKit(window));
            SurfaceTexture st = new SurfaceTexture(kit.getInputTextureId());
            try {
                assertTrue(kit.getInputTextureId() > 0);
                kit.setInputSurfaceTexture(st);
                kit.setListener(rec);
                kit.setEngineConfig(config, null);
                kit.setDevicePower(1234);  // known: no probe
                kit.setInputVideoSize(W, H);
                kit.setOutputSize(2 * W, 2 * H);
                assertEquals(0, kit.start());
                assertTrue(rec.ready.await(10, TimeUnit.SECONDS), "engine ready");

                byte[] in = pattern(W, H);  // rows top-down
                st.queueFrame(in, W, H);
                // The render thread draws what the OES texture holds, then latches the next frame.
                assertEquals(0, kit.frameAvailable());
                assertTrue(window.waitForFrame(1, 10000));
                assertEquals(0, kit.frameAvailable());
                assertTrue(window.waitForFrame(2, 10000));
                Frame f = window.getLatestFrame();
                assertEquals(2 * W, f.width);
                assertEquals(2 * H, f.height);
                assertTrue(maxDiff(doubled(in, W, H), f.rgba) <= 1, "upright 2x2 blocks of the input");
                assertEquals(List.of("ready", "processed 16x12", "processed 16x12"), rec.snapshot());
                assertEquals(1234, kit.getDevicePower());
                kit.close();
                assertEquals(2, window.getFrameCount(), "one presented frame per announced frame");
            } finally {
                kit.close();
                st.release();
                window.release();
            }
        }
    }

    @Test
    void withoutConfigurationFramesStayDirect() throws Exception {
        try (GLThread gl = new GLThread()) {
            byte[] in = pattern(W, H);
            int inTex = gl.createTexture(W, H, in);
            int outTex = gl.createTexture(W, H, null);
            Recorder rec = new Recorder();
            SRKit kit = gl.call(() -> new SRKit(inTex));
            try {
                kit.setListener(rec);
                kit.setEngineConfig(null, null);
                kit.setInputVideoSize(W, H);
                kit.setOutputSize(W, H);
                gl.run(() -> kit.setOutputTexture(outTex));
                for (int i = 0; i < 5; ++i) assertEquals(0, gl.call(() -> kit.renderFromTexture(IDENTITY)));
                assertTrue(maxDiff(in, gl.readTexture(outTex, W, H)) <= 1, "direct copy at the same size");
                assertFalse(rec.ready.await(200, TimeUnit.MILLISECONDS));
                // The probe ran (power unknown) but found no configuration: nothing was reported.
                assertEquals(List.of(), rec.snapshot());

                // Replacing the input texture: the same id keeps it, a new id is drawn from.
                byte[] other = doubled(pattern(W / 2, H / 2), W / 2, H / 2);
                int otherTex = gl.createTexture(W, H, other);
                assertEquals(0, gl.call(() -> kit.setInputTexture(inTex)));
                assertEquals(0, gl.call(() -> kit.setInputTexture(otherTex)));
                assertEquals(-1, gl.call(() -> kit.setInputTexture(-3)));
                assertEquals(0, gl.call(() -> kit.renderFromTexture(IDENTITY)));
                assertTrue(maxDiff(other, gl.readTexture(outTex, W, H)) <= 1, "drawn from the new input");
                gl.deleteTexture(otherTex);
            } finally {
                gl.run(kit::close);
                gl.deleteTexture(inTex);
                gl.deleteTexture(outTex);
            }
        }
    }

    @Test
    void refusedCallsAreLoggedNotFatal() throws Exception {
        try (GLThread gl = new GLThread(); LogCapture log = new LogCapture()) {
            Surface window = new Surface(8, 8);
            SRKit kit = gl.call(() -> new SRKit(window));
            try {
                assertEquals(-1, kit.setInputTexture(5));
                assertEquals(1, log.count("Input texture not inited!", "NKSRKit_jni"));
                assertEquals(-1, kit.frameAvailable(null));
                assertEquals(1, log.count("nativeFrameAvailable: matrix array is null", "NKSRKit_jni"));
                assertEquals(0, kit.frameAvailable(new float[9]));  // short arrays keep the identity rule
            } finally {
                kit.close();
                window.release();
            }
            // After close every call is refused (handle 0) with a log line.
            kit.close();
            assertEquals(-1, kit.setEnabled(true));
            assertEquals(-1, kit.getInputTextureId());
            assertEquals(-1, kit.frameAvailable(IDENTITY));
            assertEquals(-1, kit.start());
            assertEquals(1, log.count("nativeSetEnableSr: invalid handle 0", "NKSRKit_jni"));
            assertEquals(1, log.count("nativeStartRenderFromSurface: invalid handle 0", "NKSRKit_jni"));

            // A kit made where no GL context is current has no OES texture and says so.
            Surface other = new Surface(8, 8);
            try (SRKit noContext = new SRKit(other)) {
                assertEquals(-1, noContext.getInputTextureId());
                assertEquals(1, log.count("SrRender no GL context current, OES input texture not created\n", "GRF"));
            }
            other.release();
        }
    }
}
