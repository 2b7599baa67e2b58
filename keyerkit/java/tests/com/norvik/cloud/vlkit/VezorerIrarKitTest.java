package com.norvik.cloud.vlkit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import androidhost.Frame;
import androidhost.GLThread;
import androidhost.LogCapture;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** The kit end to end through System.loadLibrary("keyerkit"), the SurfaceTexture and Surface stand-ins. */
class VezorerIrarKitTest {
    static final int W = 64, H = 48;
    static final int[] BACKDROP = {40, 180, 70};
    static final int[] FOREGROUND = {200, 80, 60};
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    static List<LogCapture.Line> loadLines;

    @BeforeAll
    static void loadTheLibrary() throws Exception {
        LogCapture.setEcho(false);
        // First use of the class in this JVM: its static initialiser loads libkeyerkit.
        try (LogCapture log = new LogCapture()) {
            Class.forName("com.norvik.cloud.vlkit.VezorerIrarKit");
            loadLines = log.lines();
        }
    }

    @Test
    void loadingTheLibraryRunsJniOnLoad() {
        assertTrue(loadLines.stream().anyMatch(
                       l -> l.tag.equals("GRF") && l.text.matches("\\[keyer_jni\\(\\d+\\)\\] JavaVM GetEnv Success\n")),
                   loadLines.toString());
    }

    /** Backdrop with a foreground block whose edges sit on multiples of 8 (clean quarter-size copy). */
    static boolean inBlock(int x, int y) {
        return x >= 24 && x < 48 && y >= 16 && y < 40;
    }

    /** RGBA, rows from the top down. */
    static byte[] frame() {
        byte[] rgba = new byte[W * H * 4];
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                int[] c = inBlock(x, y) ? FOREGROUND : BACKDROP;
                int i = (y * W + x) * 4;
                rgba[i] = (byte) c[0];
                rgba[i + 1] = (byte) c[1];
                rgba[i + 2] = (byte) c[2];
                rgba[i + 3] = (byte) 255;
            }
        }
        return rgba;
    }

    static double[] unit(int[] c) {
        return new double[] {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
    }

    /** Checks every pixel more than 3 texels from the block edge against the reference keyer. */
    static void assertKeyed(int width, int height, Channel px, double[] key, double lift, double gain) {
        int checked = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                boolean nearEdge = false;
                for (int d = -3; d <= 3 && !nearEdge; ++d) {
                    nearEdge = inBlock(x + d, y) != inBlock(x, y) || inBlock(x, y + d) != inBlock(x, y);
                }
                if (nearEdge) continue;
                double[] want = KeyerReference.step1(unit(inBlock(x, y) ? FOREGROUND : BACKDROP), key, lift, gain);
                for (int c = 0; c < 4; ++c) {
                    int w = (int) Math.round(want[c] * 255);
                    int got = px.get(x, y, c);
                    assertTrue(Math.abs(got - w) <= 3,
                               "pixel " + x + "," + y + " channel " + c + ": " + got + " want " + w);
                }
                ++checked;
            }
        }
        assertTrue(checked > width * height / 2);
    }

    interface Channel {
        int get(int x, int y, int c);
    }

    /** A surface-mode kit whose listener records its events on the render thread (Runnable::run). */
    static final class SurfaceRig implements AutoCloseable {
        final GLThread gl = new GLThread();
        final Surface window = new Surface(W, H);
        final VezorerIrarKit kit;
        final SurfaceTexture st;
        final List<String> events = Collections.synchronizedList(new ArrayList<>());
        final AtomicInteger renders = new AtomicInteger();
        final AtomicReference<Thread> renderThread = new AtomicReference<>();

        SurfaceRig(int id) {
            kit = gl.call(() -> VezorerIrarKit.forSurface(window, id));
            st = kit.getSurfaceTexture();
            kit.setListener(Runnable::run, k -> {
                assertSame(kit, k);
                renderThread.set(Thread.currentThread());
                events.add("rendered " + Thread.currentThread().getName());
                renders.incrementAndGet();
            });
        }

        @Override
        public void close() {
            kit.close();
            window.release();
            gl.close();
        }
    }

    @Test
    void surfaceModeKeysQueuedFramesWithTheAutomaticKeyColour() {
        try (LogCapture log = new LogCapture(); SurfaceRig rig = new SurfaceRig(1)) {
            assertTrue(rig.kit.getOesTextureId() > 0);
            rig.kit.setOutputSize(W, H);
            rig.kit.setInputVideoSize(W, H);
            rig.kit.start();
            rig.st.queueFrame(frame(), W, H);
            // Pass 1 draws the still empty OES texture (black sample: the estimate retries) and
            // latches the frame; passes 2 and 3 estimate the key colour from it, drawn with the
            // latched frame's transform (upright).
            for (int pass = 1; pass <= 3; ++pass) {
                rig.kit.frameAvailable();
                assertTrue(rig.window.waitForFrame(pass, 10000), "pass " + pass);
            }
            assertEquals(2, log.count("VezorerIrarCommon auto calculate 1\n", "GRF"));
            assertEquals(1, log.count("VezorerIrarCommon auto calculate 2\n", "GRF"));
            assertEquals(2, log.count("VezorerIrarCommon calculate_key_color_param _key_color[0.156863,0.705882,0.274510]\n", "GRF"));

            // Reference: key = backdrop; histogram of the pre-keying copy gives lift and gain.
            double[] key = unit(BACKDROP);
            int[] bins = new int[100];
            for (int y = 0; y < H / 4; ++y) {
                for (int x = 0; x < W / 4; ++x) {
                    bins[KeyerReference.bin(KeyerReference.preKeying(unit(inBlock(4 * x, 4 * y) ? FOREGROUND : BACKDROP), key))]++;
                }
            }
            double[] lg = KeyerReference.liftGain(bins);
            Frame f = rig.window.getLatestFrame();
            assertNotNull(f);
            assertEquals(3, f.index);
            assertKeyed(W, H, (x, y, c) -> f.channel(x, y, c), key, lg[0], lg[1]);
            assertEquals(0, f.channel(2, 2, 3), "backdrop is transparent");
            assertEquals(255, f.channel(W / 2, H / 2, 3), "foreground is opaque");
        }
    }

    @Test
    void oneRenderedEventPerPassOnTheRenderThreadOnePassPerRaisedFlag() throws Exception {
        try (SurfaceRig rig = new SurfaceRig(2)) {
            rig.kit.setKeyColor(0, 255, 0, 255);
            rig.kit.start();
            // No output size yet: three announcements collapse into one pass.
            for (int i = 0; i < 3; ++i) rig.kit.frameAvailable();
            rig.kit.setOutputSize(W, H);
            assertTrue(rig.window.waitForFrame(1, 10000));
            Thread.sleep(150);
            assertEquals(1, rig.window.getFrameCount());
            rig.kit.frameAvailable();
            assertTrue(rig.window.waitForFrame(2, 10000));
            Thread.sleep(150);
            assertEquals(2, rig.renders.get());
            List<String> ev = new ArrayList<>(rig.events);
            assertEquals(2, ev.size(), ev.toString());
            String thread = ev.get(0).substring("rendered ".length());
            assertNotEquals(Thread.currentThread().getName(), thread);
            assertEquals(List.of("rendered " + thread, "rendered " + thread), ev);
            // A listener cannot close the kit from its own render thread.
            AtomicBoolean refused = new AtomicBoolean();
            CountDownLatch tried = new CountDownLatch(1);
            rig.kit.setListener(Runnable::run, k -> {
                try {
                    k.close();
                } catch (IllegalStateException e) {
                    refused.set(true);
                }
                tried.countDown();
            });
            rig.kit.frameAvailable();
            assertTrue(tried.await(10, TimeUnit.SECONDS));
            assertTrue(refused.get());
            // The render thread attached itself to the VM; it is detached when it ends.
            Thread render = rig.renderThread.get();
            assertNotNull(render);
            assertTrue(render.isAlive());
            rig.kit.close();
            render.join(5000);
            assertTrue(!render.isAlive(), "render thread still attached after close");
        }
    }

    @Test
    void textureModeKeysIntoTheOutputTexture() {
        try (GLThread gl = new GLThread(); LogCapture log = new LogCapture()) {
            // GL row order: first row is t = 0; identity transform keeps it.
            int in = gl.createTexture(W, H, frame());
            int out = gl.createTexture(W, H, null);
            VezorerIrarKit kit = gl.call(() -> VezorerIrarKit.forTexture(in, 3));
            assertFalse(kit.isSurfaceMode());
            kit.setKeyColor(BACKDROP[0], BACKDROP[1], BACKDROP[2], 255);
            kit.setOutputSize(W, H);
            kit.setInputVideoSize(W, H);
            // No output texture yet: the kit refuses before the host would draw nothing.
            assertThrows(IllegalStateException.class, () -> gl.run(() -> kit.drawFrame(IDENTITY)));
            assertThrows(IllegalArgumentException.class, () -> gl.run(() -> kit.setOutputTexture(-1)));
            assertEquals(0, log.count("no output texture set", "GRF"), "refused in Java, before the host");
            assertEquals(0, log.count("Invalid output texid!", "GRF"));
            gl.run(() -> kit.setOutputTexture(out));
            gl.run(() -> kit.drawFrame(IDENTITY));
            byte[] px = gl.readTexture(out, W, H);
            assertKeyed(W, H, (x, y, c) -> px[(y * W + x) * 4 + c] & 0xff, unit(BACKDROP), 0, 1);
            // The fine-matte mode keys the same frame too (backdrop clear, subject opaque), and
            // switching it off again gives the classic keyer's bytes.
            kit.setFineMatteEnabled(true);
            gl.run(() -> kit.drawFrame(IDENTITY));
            byte[] fine = gl.readTexture(out, W, H);
            assertTrue((fine[3] & 0xff) < 16, "backdrop corner keyed out: " + (fine[3] & 0xff));
            int centre = ((H / 2) * W + W / 2) * 4 + 3;
            assertTrue((fine[centre] & 0xff) > 240, "subject kept: " + (fine[centre] & 0xff));
            kit.setFineMatteEnabled(false);
            gl.run(() -> kit.drawFrame(IDENTITY));
            assertArrayEquals(px, gl.readTexture(out, W, H));
            gl.run(kit::close);
            kit.close();  // second close does nothing
        }
    }

    @Test
    void startStopCyclesAndUninitWhileFramesStream() throws Exception {
        for (int cycle = 0; cycle < 3; ++cycle) {
            SurfaceRig rig = new SurfaceRig(10 + cycle);
            rig.kit.setOutputSize(W, H);
            rig.kit.start();
            AtomicBoolean streaming = new AtomicBoolean(true);
            AtomicBoolean refusedBeforeClose = new AtomicBoolean();
            AtomicBoolean closing = new AtomicBoolean();
            byte[] f = frame();
            Thread producer = new Thread(() -> {
                while (streaming.get()) {
                    rig.st.queueFrame(f, W, H);
                    rig.kit.frameAvailable();  // ignored once closed
                    try {
                        rig.kit.setKeyColor(0, 255, 0, 255);
                    } catch (IllegalStateException e) {
                        if (!closing.get()) refusedBeforeClose.set(true);
                    }
                    Thread.onSpinWait();
                    if (rig.st.getQueuedFrameCount() > 4) Thread.yield();
                }
            });
            producer.start();
            assertTrue(rig.window.waitForFrame(3, 10000), "cycle " + cycle);
            closing.set(true);
            rig.kit.close();  // while the producer keeps announcing frames
            assertTrue(rig.st.isReleased(), "close() releases the kit's SurfaceTexture");
            long frames = rig.window.getFrameCount();
            Thread.sleep(50);
            streaming.set(false);
            producer.join();
            assertEquals(frames, rig.window.getFrameCount());
            assertFalse(refusedBeforeClose.get());
            rig.close();
        }
    }

    @Test
    void nativesRefuseHandleZeroNullAndShortArrays() {
        try (LogCapture log = new LogCapture(); GLThread gl = new GLThread()) {
            assertEquals(-1, VezorerIrarKit.nativeStartRenderToSurface(0));
            assertEquals(-1, VezorerIrarKit.nativeSetOutputSize(0, 1, 1));
            assertEquals(-1, VezorerIrarKit.nativeFrameAvailable(0, IDENTITY));
            assertEquals(-1, VezorerIrarKit.nativeGetOesTexId(0));
            assertEquals(-1, VezorerIrarKit.nativeUninit(0));
            VezorerIrarKit.nativeSetKeyColor(0, null);
            VezorerIrarKit.nativeSetAutoCalculate(0, true);
            VezorerIrarKit.nativeSetShrink(0, true);
            assertEquals(0, VezorerIrarKit.nativeInit(null, -1, null, 0));

            int in = gl.createTexture(4, 4, null);
            long h = VezorerIrarKit.nativeInit(null, in, null, 5);
            assertNotEquals(0, h);
            assertEquals(-1, VezorerIrarKit.nativeFrameAvailable(h, null));
            assertEquals(-1, VezorerIrarKit.nativeDrawFrameFromTexId(h, null));
            assertEquals(-1, VezorerIrarKit.nativeSetFrameMatrix(h, null));
            for (String n : new String[] {"nativeFrameAvailable", "nativeDrawFrameFromTexId", "nativeSetFrameMatrix"}) {
                assertEquals(1, log.count(n + ": null matrix\n", "GRF"), n);
            }
            VezorerIrarKit.nativeSetKeyColor(h, new float[] {0, 255});
            VezorerIrarKit.nativeSetKeyColor(h, null);
            assertEquals(2, log.count("nativeSetKeyColor: needs a float array of 4 elements\n", "GRF"));
            assertEquals(0, VezorerIrarKit.nativeSetFrameMatrix(h, new float[9]));
            assertEquals(0, VezorerIrarKit.nativeSetFrameMatrix(h, new float[20]));
            assertEquals(-1, VezorerIrarKit.nativeSetOutputTexId(h, -1));  // refused by the host
            assertEquals(0, VezorerIrarKit.nativeSetInputTexId(h, in));
            assertEquals(0, (int) gl.call(() -> VezorerIrarKit.nativeUninit(h)));
            // A surface together with a texture id gives a surface-mode host: the id is ignored.
            Surface window = new Surface(8, 8);
            long s = gl.call(() -> VezorerIrarKit.nativeInit(window, in, null, 7));
            assertNotEquals(0, s);
            assertTrue(VezorerIrarKit.nativeGetOesTexId(s) > 0);
            assertEquals(-1, VezorerIrarKit.nativeSetInputTexId(s, in + 1));  // no 2D input in surface mode
            assertEquals(0, VezorerIrarKit.nativeUninit(s));
            window.release();
            // Texture mode without an output texture: the host logs, draws nothing and says so.
            long t = gl.call(() -> VezorerIrarKit.nativeInit(null, in, null, 3));
            assertEquals(0, VezorerIrarKit.nativeSetOutputSize(t, 4, 4));
            assertEquals(-1, (int) gl.call(() -> VezorerIrarKit.nativeDrawFrameFromTexId(t, IDENTITY)));
            assertEquals(1, log.count("[3] VezorerIrarAndroid no output texture set: frame not drawn\n", "GRF"));
            assertEquals(0, (int) gl.call(() -> VezorerIrarKit.nativeUninit(t)));
        }
    }

    @Test
    void javaArgumentsAreCheckedBeforeTheNativeSide() {
        try (GLThread gl = new GLThread()) {
            int in = gl.createTexture(4, 4, null);
            VezorerIrarKit kit = gl.call(() -> VezorerIrarKit.forTexture(in, 8));
            try {
                assertThrows(IllegalArgumentException.class, () -> kit.setKeyColor(0, 256, 0, 255));
                assertThrows(IllegalArgumentException.class, () -> kit.setKeyColor(-1, 0, 0, 255));
                assertThrows(IllegalArgumentException.class, () -> kit.setKeyColor(Float.NaN, 0, 0, 255));
                assertThrows(IllegalArgumentException.class, () -> kit.setFrameMatrix(new float[9]));
                assertThrows(NullPointerException.class, () -> kit.setFrameMatrix(null));
                assertThrows(IllegalArgumentException.class, () -> gl.run(() -> kit.drawFrame(new float[20])));
                assertThrows(IllegalArgumentException.class, () -> kit.setOutputSize(0, 4));
                assertThrows(IllegalArgumentException.class, () -> kit.setInputVideoSize(4, -1));
                assertThrows(IllegalArgumentException.class, () -> kit.setOutputSize(2147483647, 48));
                assertThrows(IllegalArgumentException.class, () -> kit.setInputVideoSize(46341, 46341));
                // A size past the Java checks that the native refuses (above the GL limit, 16384 on llvmpipe).
                IllegalStateException refused = assertThrows(IllegalStateException.class, () -> kit.setOutputSize(32768, 4));
                assertTrue(refused.getMessage().contains("nativeSetOutputSize"), refused.getMessage());
                kit.setKeyColor(0, 255, 0, 255);
                kit.setFrameMatrix(IDENTITY);
            } finally {
                gl.run(kit::close);
            }
            assertThrows(IllegalArgumentException.class, () -> VezorerIrarKit.forTexture(-1, 0));
        }
    }
}
