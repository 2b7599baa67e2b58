package com.norvik.cloud.srkit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;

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
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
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
        public void onEngineReady(SRKit kit) {
            add("ready");
            ready.countDown();
        }

        @Override
        public void onFrameProcessed(SRKit kit, int width, int height, long millis) {
            lastMillis = millis;
            add("processed " + width + "x" + height);
        }

        @Override
        public void onDevicePowerMeasured(SRKit kit, long power) {
            add(power > 0 ? "power" : "power " + power);
        }
    }

    @Test
    void textureModeEnhancesThroughTheEngine() throws Exception {
        try (GLThread gl = new GLThread()) {
            byte[] in = pattern(W, H);
            int inTex = gl.createTexture(W, H, in);
            int outTex = gl.createTexture(2 * W, 2 * H, null);
            Recorder rec = new Recorder();
            SRKit kit = gl.call(() -> SRKit.forTexture(inTex));
            try {
                assertFalse(kit.isSurfaceMode());
                kit.setListener(Runnable::run, rec);
                kit.setEngineConfig(config, probeConfig);
                kit.setInputVideoSize(W, H);
                kit.setOutputSize(2 * W, 2 * H);
                gl.run(() -> kit.setOutputTexture(outTex));
                // The first frame starts the worker. It is drawn directly whatever the engine's
                // pace: on a slow machine the engine can be ready before that frame is drawn.
                kit.setEnhancementEnabled(false);
                gl.run(() -> kit.drawFrame(IDENTITY));
                assertTrue(rec.ready.await(10, TimeUnit.SECONDS), "engine ready");
                kit.setEnhancementEnabled(true);
                assertTrue(kit.getDevicePower() > 0, "measured device power is stored");

                gl.run(() -> kit.drawFrame(IDENTITY));
                byte[] out = gl.readTexture(outTex, 2 * W, 2 * H);
                assertTrue(maxDiff(doubled(in, W, H), out) <= 1, "enhanced output is the engine's 2x2 blocks");

                kit.setEnhancementEnabled(false);
                gl.run(() -> kit.drawFrame());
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
            SRKit kit = gl.call(() -> SRKit.forSurface(window));
            SurfaceTexture st = kit.getSurfaceTexture();
            try {
                assertTrue(kit.isSurfaceMode());
                assertTrue(kit.getOesTextureId() > 0);
                assertEquals(kit.getOesTextureId(), st.getTextureName());
                kit.setListener(Runnable::run, rec);
                kit.setEngineConfig(config, null);
                kit.setDevicePower(1234);  // known: no probe
                assertThrows(IllegalStateException.class, kit::start, "start() needs the input video size");
                kit.setInputVideoSize(W, H);
                kit.setOutputSize(2 * W, 2 * H);
                kit.start();
                assertTrue(rec.ready.await(10, TimeUnit.SECONDS), "engine ready");

                byte[] in = pattern(W, H);  // rows top-down
                st.queueFrame(in, W, H);
                // The render thread draws what the OES texture holds, then latches the next frame
                // and its transform, which the next frame is drawn with (upright).
                kit.frameAvailable();
                assertTrue(window.waitForFrame(1, 10000));
                kit.frameAvailable();
                assertTrue(window.waitForFrame(2, 10000));
                Frame f = window.getLatestFrame();
                assertEquals(2 * W, f.width);
                assertEquals(2 * H, f.height);
                assertTrue(maxDiff(doubled(in, W, H), f.rgba) <= 1, "upright 2x2 blocks of the input");
                assertEquals(List.of("ready", "processed 16x12", "processed 16x12"), rec.snapshot());
                assertEquals(1234, kit.getDevicePower());
                kit.close();
                assertEquals(2, window.getFrameCount(), "one presented frame per announced frame");
                assertTrue(st.isReleased(), "close() releases the kit's SurfaceTexture");
                assertEquals(1234, kit.getDevicePower(), "the figure stays readable after close");
            } finally {
                kit.close();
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
            SRKit kit = gl.call(() -> SRKit.forTexture(inTex));
            try {
                kit.setListener(Runnable::run, rec);
                kit.setEngineConfig(null, null);
                kit.setInputVideoSize(W, H);
                kit.setOutputSize(W, H);
                gl.run(() -> kit.setOutputTexture(outTex));
                for (int i = 0; i < 5; ++i) gl.run(() -> kit.drawFrame(IDENTITY));
                assertTrue(maxDiff(in, gl.readTexture(outTex, W, H)) <= 1, "direct copy at the same size");
                assertFalse(rec.ready.await(200, TimeUnit.MILLISECONDS));
                // The probe ran (power unknown) but found no configuration: nothing was reported.
                assertEquals(List.of(), rec.snapshot());

                // Replacing the input texture: the same id keeps it, a new id is drawn from.
                byte[] other = doubled(pattern(W / 2, H / 2), W / 2, H / 2);
                int otherTex = gl.createTexture(W, H, other);
                gl.run(() -> kit.setInputTexture(inTex));
                gl.run(() -> kit.setInputTexture(otherTex));
                assertThrows(IllegalArgumentException.class, () -> gl.run(() -> kit.setInputTexture(-3)));
                assertThrows(IllegalArgumentException.class, () -> kit.setInputVideoSize(46341, 46341));
                assertThrows(IllegalArgumentException.class, () -> kit.setOutputSize(2147483647, 1));
                Path folder = Files.createTempDirectory("srkit-config");
                assertThrows(IllegalArgumentException.class, () -> kit.setEngineConfig(folder.toString(), null));
                assertThrows(IllegalArgumentException.class, () -> kit.setEngineConfig(null, folder + "/missing.ini"));
                Files.delete(folder);
                gl.run(() -> kit.drawFrame(IDENTITY));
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
            SRKit kit = gl.call(() -> SRKit.forSurface(window));
            try {
                // Texture-mode calls on a surface-mode kit are refused in Java; the native refusal
                // stays for a raw surface-mode handle.
                assertThrows(IllegalStateException.class, () -> gl.run(() -> kit.setInputTexture(5)));
                assertThrows(IllegalStateException.class, () -> gl.run(() -> kit.drawFrame()));
                assertEquals(0, log.count("Input texture not inited!", "NKSRKit_jni"));
                Surface other = new Surface(8, 8);
                long raw = gl.call(() -> kit.nativeInit(other, -1, kit));
                assertEquals(-1, kit.nativeSetInputTexId(raw, 5));
                assertEquals(1, log.count("Input texture not inited!", "NKSRKit_jni"));
                assertEquals(-1, kit.nativeFrameAvailable(raw, null));
                assertEquals(1, log.count("nativeFrameAvailable: null matrix\n", "GRF"));
                assertEquals(0, kit.nativeFrameAvailable(raw, new float[9]));  // short arrays keep the identity rule
                assertEquals(0, (int) gl.call(() -> kit.nativeUninit(raw)));
                other.release();
            } finally {
                kit.close();
                window.release();
            }
            // After close every call is refused in Java before any native; frameAvailable is ignored.
            kit.close();
            log.clear();
            assertThrows(IllegalStateException.class, () -> kit.setEnhancementEnabled(true));
            assertThrows(IllegalStateException.class, kit::getOesTextureId);
            assertThrows(IllegalStateException.class, kit::start);
            assertThrows(IllegalStateException.class, () -> kit.setEngineConfig(config, null));
            kit.frameAvailable();
            assertEquals(0, log.count("invalid handle", null), "no native was reached");
            // The natives themselves refuse handle 0 with one line each.
            assertEquals(-1, kit.nativeSetEnableSr(0, true));
            assertEquals(-1, kit.nativeStartRenderFromSurface(0));
            assertEquals(1, log.count("nativeSetEnableSr: invalid handle 0\n", "GRF"));
            assertEquals(1, log.count("nativeStartRenderFromSurface: invalid handle 0\n", "GRF"));

            // Where no GL context is current there is no OES texture: no surface-mode kit.
            Surface noContext = new Surface(8, 8);
            assertThrows(IllegalStateException.class, () -> SRKit.forSurface(noContext));
            assertEquals(1, log.count("no EGL context current on the creating thread: no OES input texture\n", "GRF"));
            noContext.release();
        }
    }

    @Test
    void workerThreadMayNotCloseAndListenerFaultsAreContained() throws Exception {
        try (GLThread gl = new GLThread()) {
            int inTex = gl.createTexture(W, H, pattern(W, H));
            int outTex = gl.createTexture(2 * W, 2 * H, null);
            SRKit kit = gl.call(() -> SRKit.forTexture(inTex));
            AtomicReference<Throwable> closeOnWorker = new AtomicReference<>();
            AtomicInteger processed = new AtomicInteger();
            CountDownLatch ready = new CountDownLatch(1);
            Logger logger = Logger.getLogger(SRKit.class.getName());
            List<LogRecord> records = new CopyOnWriteArrayList<>();
            Handler capture = new Handler() {
                @Override
                public void publish(LogRecord r) {
                    records.add(r);
                }

                @Override
                public void flush() {}

                @Override
                public void close() {}
            };
            logger.addHandler(capture);
            logger.setUseParentHandlers(false);
            try {
                kit.setListener(Runnable::run, new SRKit.Listener() {
                    @Override
                    public void onEngineReady(SRKit k) {
                        try {
                            k.close();
                            closeOnWorker.set(new AssertionError("close() on the worker thread returned"));
                        } catch (Throwable t) {
                            closeOnWorker.set(t);
                        }
                        ready.countDown();
                    }

                    @Override
                    public void onFrameProcessed(SRKit k, int width, int height, long millis) {
                        processed.incrementAndGet();
                        throw new IllegalStateException("listener fault");
                    }
                });
                kit.setEngineConfig(config, null);
                kit.setDevicePower(1);
                kit.setInputVideoSize(W, H);
                kit.setOutputSize(2 * W, 2 * H);
                gl.run(() -> kit.setOutputTexture(outTex));
                kit.setEnhancementEnabled(false);  // the first frame direct, whatever the engine's pace
                gl.run(() -> kit.drawFrame());
                assertTrue(ready.await(10, TimeUnit.SECONDS), "engine ready");
                kit.setEnhancementEnabled(true);
                assertEquals(IllegalStateException.class, closeOnWorker.get().getClass());
                // A throwing listener does not stop the engine: every frame is still enhanced.
                for (int i = 0; i < 2; ++i) gl.run(() -> kit.drawFrame());
                assertEquals(2, processed.get());
                assertTrue(maxDiff(doubled(pattern(W, H), W, H), gl.readTexture(outTex, 2 * W, 2 * H)) <= 1);
                assertEquals(2, records.stream().filter(r -> r.getThrown() != null
                                                             && "listener fault".equals(r.getThrown().getMessage())).count(),
                             "each listener fault is logged");
            } finally {
                logger.removeHandler(capture);
                logger.setUseParentHandlers(true);
                gl.run(kit::close);
                gl.deleteTexture(inTex);
                gl.deleteTexture(outTex);
            }
        }
    }
}
