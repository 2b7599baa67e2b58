package androidhost.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.SurfaceTexture;
import androidhost.GLThread;
import androidhost.LogCapture;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class SurfaceTextureTest {
    private static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    private static final String TAG = "SurfaceTexture";

    private GLThread gl;

    @BeforeEach
    void start() {
        gl = new GLThread();
    }

    @AfterEach
    void stop() {
        gl.close();
    }

    /** What a kit's draw of the external texture through the frame's own transform shows, rows top-down. */
    private byte[] sampled(SurfaceTexture st, int width, int height) {
        float[] m = new float[16];
        st.getTransformMatrix(m);
        return gl.call(() -> TestNatives.sampleExternal(st.getTextureName(), width, height, m));
    }

    @Test
    void framesAreLatchedInQueueOrderAndShowUprightThroughTheDefaultTransform() {
        int name = gl.call(TestNatives::genTexture);
        SurfaceTexture st = new SurfaceTexture(name);
        byte[] a = TestNatives.pattern(4, 3, 10);
        byte[] b = TestNatives.pattern(4, 3, 90);
        byte[] c = TestNatives.pattern(2, 5, 33);  // the size may change between frames
        st.queueFrame(a, 4, 3, SurfaceTexture.DEFAULT_TRANSFORM, 111);
        st.queueFrame(b, 4, 3, SurfaceTexture.DEFAULT_TRANSFORM, 222);
        st.queueFrame(c, 2, 5, SurfaceTexture.DEFAULT_TRANSFORM, 333);
        assertEquals(3, st.getQueuedFrameCount());

        byte[][] expected = {a, b, c};
        int[][] sizes = {{4, 3}, {4, 3}, {2, 5}};
        long[] stamps = {111, 222, 333};
        for (int i = 0; i < 3; i++) {
            gl.run(st::updateTexImage);
            assertEquals(stamps[i], st.getTimestamp());
            assertArrayEquals(sizes[i], st.getLatchedSize());
            byte[] got = sampled(st, sizes[i][0], sizes[i][1]);
            assertTrue(TestNatives.maxDiff(expected[i], got) <= 1, "frame " + i + " upright");
        }
        // Nothing queued: the last frame stays.
        gl.run(st::updateTexImage);
        assertEquals(333, st.getTimestamp());
        assertTrue(TestNatives.maxDiff(c, sampled(st, 2, 5)) <= 1);
        gl.run(st::release);
    }

    @Test
    void theFramesTransformIsReportedAndUsed() {
        int name = gl.call(TestNatives::genTexture);
        SurfaceTexture st = new SurfaceTexture(name);
        float[] m = new float[16];
        st.getTransformMatrix(m);
        assertArrayEquals(SurfaceTexture.DEFAULT_TRANSFORM, m, "default before the first frame");

        byte[] a = TestNatives.pattern(3, 4, 5);
        st.queueFrame(a, 3, 4, IDENTITY);
        st.getTransformMatrix(m);
        assertArrayEquals(SurfaceTexture.DEFAULT_TRANSFORM, m, "a queued frame's transform counts once latched");
        gl.run(st::updateTexImage);
        st.getTransformMatrix(m);
        assertArrayEquals(IDENTITY, m);
        // Identity samples the first uploaded row at the bottom: the picture comes out upside down.
        assertTrue(TestNatives.maxDiff(TestNatives.flipRows(a, 3, 4), sampled(st, 3, 4)) <= 1);
        assertThrows(IllegalArgumentException.class, () -> st.getTransformMatrix(new float[15]));
        st.release();
    }

    @Test
    void withoutACurrentContextItLogsAndKeepsTheFrameQueued() {
        int name = gl.call(TestNatives::genTexture);
        SurfaceTexture st = new SurfaceTexture(name);
        byte[] a = TestNatives.pattern(2, 2, 60);
        st.queueFrame(a, 2, 2);
        assertFalse(GLThread.hasCurrentContext());
        try (LogCapture log = new LogCapture()) {
            st.updateTexImage();
            assertEquals(1, log.count("updateTexImage: no EGL context is current on this thread", TAG), log.lines()
                    .toString());
        }
        assertEquals(1, st.getQueuedFrameCount());
        assertEquals(0, st.getTimestamp());

        gl.run(st::updateTexImage);
        assertEquals(0, st.getQueuedFrameCount());
        assertTrue(TestNatives.maxDiff(a, sampled(st, 2, 2)) <= 1);
        st.release();  // no context needed
        st.release();
        try (LogCapture log = new LogCapture()) {
            gl.run(st::updateTexImage);
            assertEquals(1, log.count("updateTexImage: SurfaceTexture was released", TAG));
        }
    }

    @Test
    void theCallersBindingsAndUnpackStateAreKept() {
        int name = gl.call(TestNatives::genTexture);
        int twoD = gl.createTexture(2, 2, null);
        int otherExternal = gl.call(TestNatives::genTexture);
        SurfaceTexture st = new SurfaceTexture(name);
        st.queueFrame(TestNatives.pattern(3, 3, 8), 3, 3);  // odd row length: needs unpack alignment 1
        int[] state = gl.call(() -> {
            TestNatives.setGlState(twoD, otherExternal, 8);
            st.updateTexImage();
            return TestNatives.glState();
        });
        assertArrayEquals(new int[] {twoD, otherExternal, 8}, state);
        assertEquals(0, st.getQueuedFrameCount());
        assertTrue(TestNatives.maxDiff(TestNatives.pattern(3, 3, 8), sampled(st, 3, 3)) <= 1);
        st.release();
    }

    @Test
    void aLatchedFrameCanBeBoundInAnotherContext() {
        // A kit's render thread may be stopped and started again with a new context.
        int name = gl.call(TestNatives::genTexture);
        SurfaceTexture st = new SurfaceTexture(name);
        byte[] a = TestNatives.pattern(4, 4, 21);
        byte[] b = TestNatives.pattern(4, 4, 77);
        st.queueFrame(a, 4, 4);
        gl.run(st::updateTexImage);
        try (GLThread other = new GLThread()) {
            other.run(st::updateTexImage);  // no new frame: binds the latched one here
            float[] m = new float[16];
            st.getTransformMatrix(m);
            byte[] got = other.call(() -> TestNatives.sampleExternal(name, 4, 4, m));
            assertTrue(TestNatives.maxDiff(a, got) <= 1);
            st.queueFrame(b, 4, 4);
            other.run(st::updateTexImage);
            got = other.call(() -> TestNatives.sampleExternal(name, 4, 4, m));
            assertTrue(TestNatives.maxDiff(b, got) <= 1);
        }
        // The first context still shows the frame it latched.
        assertTrue(TestNatives.maxDiff(a, sampled(st, 4, 4)) <= 1);
        st.release();
    }

    @Test
    void namesThatCannotBeBoundAreRefusedWithALogLine() {
        int twoD = gl.createTexture(2, 2, null);
        String[][] cases = {
            {String.valueOf(twoD), "is not an external texture in the current context"},
            {"0", "0 is not a texture name"},
        };
        for (String[] c : cases) {
            SurfaceTexture st = new SurfaceTexture(Integer.parseInt(c[0]));
            st.queueFrame(TestNatives.pattern(2, 2, 1), 2, 2);
            try (LogCapture log = new LogCapture()) {
                gl.run(st::updateTexImage);
                assertEquals(1, log.count(c[1], TAG), log.lines().toString());
            }
            assertEquals(1, st.getQueuedFrameCount(), "frame kept for name " + c[0]);
            st.release();
        }
        // The 2D texture itself is untouched.
        assertEquals(16, gl.readTexture(twoD, 2, 2).length);
    }

    @Test
    void queueFrameRefusesBadFrames() {
        SurfaceTexture st = new SurfaceTexture(1);
        assertThrows(IllegalArgumentException.class, () -> st.queueFrame(null, 2, 2));
        assertThrows(IllegalArgumentException.class, () -> st.queueFrame(new byte[15], 2, 2));
        assertThrows(IllegalArgumentException.class, () -> st.queueFrame(new byte[16], 0, 2));
        assertThrows(IllegalArgumentException.class, () -> st.queueFrame(new byte[16], 2, 2, new float[9]));
        // The queued copy is independent of the caller's array.
        byte[] a = TestNatives.pattern(2, 2, 4);
        byte[] copy = a.clone();
        st.queueFrame(a, 2, 2);
        a[0] = 99;
        int name = gl.call(TestNatives::genTexture);
        SurfaceTexture bound = new SurfaceTexture(name);
        bound.queueFrame(copy, 2, 2);
        gl.run(bound::updateTexImage);
        assertTrue(TestNatives.maxDiff(copy, sampled(bound, 2, 2)) <= 1);
        bound.release();
        st.release();
    }
}
