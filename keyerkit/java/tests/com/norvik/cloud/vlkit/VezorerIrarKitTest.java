package com.norvik.cloud.vlkit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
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
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;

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

    /** A surface-mode kit whose listener latches queued frames on the render thread. */
    static final class SurfaceRig implements AutoCloseable {
        final GLThread gl = new GLThread();
        final Surface window = new Surface(W, H);
        final VezorerIrarKit kit;
        final SurfaceTexture st;
        final List<String> events = Collections.synchronizedList(new ArrayList<>());
        final AtomicInteger renders = new AtomicInteger();
        final java.util.concurrent.atomic.AtomicReference<Thread> renderThread =
            new java.util.concurrent.atomic.AtomicReference<>();

        SurfaceRig(int id) {
            kit = gl.call(() -> VezorerIrarKit.forSurface(window, id));
            st = new SurfaceTexture(kit.getOesTextureId());
            kit.setFrameListener(new VezorerIrarKit.FrameListener() {
                @Override
                public void onUpdateTexImage() {
                    renderThread.set(Thread.currentThread());
                    events.add("update " + Thread.currentThread().getName());
                    st.updateTexImage();
                }

                @Override
                public void onFrameRendered() {
                    events.add("render " + Thread.currentThread().getName());
                    renders.incrementAndGet();
                }
            });
        }

        @Override
        public void close() {
            kit.close();
            st.release();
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
            float[] m = new float[16];
            // Pass 1 draws the still empty OES texture (black sample: the estimate retries) and
            // latches the frame; passes 2 and 3 estimate the key colour from it.
            for (int pass = 1; pass <= 3; ++pass) {
                rig.st.getTransformMatrix(m);
                rig.kit.frameAvailable(m);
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
    void callbacksComeInPairsOnTheRenderThreadOnePassPerRaisedFlag() throws Exception {
        try (SurfaceRig rig = new SurfaceRig(2)) {
            rig.kit.setKeyColor(0, 255, 0, 255);
            rig.kit.start();
            // No output size yet: three announcements collapse into one pass.
            for (int i = 0; i < 3; ++i) rig.kit.frameAvailable(IDENTITY);
            rig.kit.setOutputSize(W, H);
            assertTrue(rig.window.waitForFrame(1, 10000));
            Thread.sleep(150);
            assertEquals(1, rig.window.getFrameCount());
            rig.kit.frameAvailable(IDENTITY);
            assertTrue(rig.window.waitForFrame(2, 10000));
            Thread.sleep(150);
            assertEquals(2, rig.renders.get());
            List<String> ev = new ArrayList<>(rig.events);
            assertEquals(4, ev.size(), ev.toString());
            String thread = ev.get(0).substring("update ".length());
            assertNotEquals(Thread.currentThread().getName(), thread);
            assertEquals(List.of("update " + thread, "render " + thread, "update " + thread, "render " + thread), ev);
            // A listener cannot close the kit from its own render thread.
            AtomicBoolean refused = new AtomicBoolean();
            rig.kit.setFrameListener(new VezorerIrarKit.FrameListener() {
                @Override
                public void onUpdateTexImage() {
                    try {
                        rig.kit.close();
                    } catch (IllegalStateException e) {
                        refused.set(true);
                    }
                }

                @Override
                public void onFrameRendered() {}
            });
            rig.kit.frameAvailable(IDENTITY);
            assertTrue(rig.window.waitForFrame(3, 10000));
            Thread.sleep(50);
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
            VezorerIrarKit kit = VezorerIrarKit.forTexture(in, 3);
            kit.setKeyColor(BACKDROP[0], BACKDROP[1], BACKDROP[2], 255);
            kit.setOutputSize(W, H);
            kit.setInputVideoSize(W, H);
            gl.run(() -> kit.drawFrame(IDENTITY));
            assertEquals(1, log.count("[3] VezorerIrarAndroid no output texture set: frame not drawn\n", "GRF"));
            kit.setOutputTexture(-1);
            assertEquals(1, log.count("Invalid output texid!\n", "GRF"));
            kit.setOutputTexture(out);
            gl.run(() -> kit.drawFrame(IDENTITY));
            byte[] px = gl.readTexture(out, W, H);
            assertKeyed(W, H, (x, y, c) -> px[(y * W + x) * 4 + c] & 0xff, unit(BACKDROP), 0, 1);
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
            byte[] f = frame();
            Thread producer = new Thread(() -> {
                float[] m = new float[16];
                while (streaming.get()) {
                    rig.st.queueFrame(f, W, H);
                    rig.st.getTransformMatrix(m);
                    rig.kit.frameAvailable(m);
                    rig.kit.setKeyColor(0, 255, 0, 255);
                    Thread.onSpinWait();
                    if (rig.st.getQueuedFrameCount() > 4) Thread.yield();
                }
            });
            producer.start();
            assertTrue(rig.window.waitForFrame(3, 10000), "cycle " + cycle);
            rig.kit.close();  // while the producer keeps announcing frames
            long frames = rig.window.getFrameCount();
            Thread.sleep(50);
            streaming.set(false);
            producer.join();
            assertEquals(frames, rig.window.getFrameCount());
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
            assertThrows(IllegalArgumentException.class, () -> VezorerIrarKit.forTexture(-1, 0));

            int in = gl.createTexture(4, 4, null);
            long h = VezorerIrarKit.nativeInit(null, in, null, 5);
            assertNotEquals(0, h);
            assertEquals(-1, VezorerIrarKit.nativeFrameAvailable(h, null));
            assertEquals(-1, VezorerIrarKit.nativeDrawFrameFromTexId(h, null));
            assertEquals(-1, VezorerIrarKit.nativeSetFrameMatrix(h, null));
            assertEquals(3, log.count("null matrix array refused", "GRF"));
            VezorerIrarKit.nativeSetKeyColor(h, new float[] {0, 255});
            VezorerIrarKit.nativeSetKeyColor(h, null);
            assertEquals(2, log.count("nativeSetKeyColor: needs an array of 4 elements (R, G, B, A)\n", "GRF"));
            assertEquals(0, VezorerIrarKit.nativeSetFrameMatrix(h, new float[9]));
            assertEquals(0, VezorerIrarKit.nativeSetFrameMatrix(h, new float[20]));
            assertEquals(0, VezorerIrarKit.nativeSetOutputTexId(h, -1));
            assertEquals(0, VezorerIrarKit.nativeSetInputTexId(h, in));
            assertEquals(0, (int) gl.call(() -> VezorerIrarKit.nativeUninit(h)));
            // A surface together with a texture id gives a surface-mode host: the id is ignored.
            Surface window = new Surface(8, 8);
            long s = gl.call(() -> VezorerIrarKit.nativeInit(window, in, null, 7));
            assertNotEquals(0, s);
            assertTrue(VezorerIrarKit.nativeGetOesTexId(s) > 0);
            assertEquals(0, VezorerIrarKit.nativeSetInputTexId(s, in + 1));
            assertEquals(0, VezorerIrarKit.nativeUninit(s));
            window.release();
            // Every call on a closed kit does nothing.
            VezorerIrarKit kit = VezorerIrarKit.forTexture(in, 6);
            gl.run(kit::close);
            kit.frameAvailable(IDENTITY);
            kit.setKeyColor(1, 2, 3, 4);
            assertEquals(-1, kit.getOesTextureId());
        }
    }
}
