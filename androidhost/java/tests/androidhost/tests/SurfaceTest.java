package androidhost.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;
import androidhost.Frame;
import org.junit.jupiter.api.Test;

class SurfaceTest {
    @Test
    void framesPresentedNativelyComeBackTopDown() {
        Surface s = new Surface(5, 3);
        try {
            assertEquals(5, s.getWidth());
            assertEquals(3, s.getHeight());
            assertEquals(0, s.getFrameCount());
            assertNull(s.getLatestFrame());
            assertFalse(s.waitForFrame(1, 20));

            byte[] first = TestNatives.pattern(5, 3, 1);
            byte[] second = TestNatives.pattern(5, 3, 7);
            assertTrue(TestNatives.present(s, first, 5, 3));
            assertTrue(TestNatives.present(s, second, 5, 3));
            assertTrue(s.waitForFrame(2, 1000));
            assertEquals(2, s.getFrameCount());
            Frame f = s.getLatestFrame();
            assertEquals(5, f.width);
            assertEquals(3, f.height);
            assertEquals(2, f.index);
            assertArrayEquals(second, f.rgba);
            assertEquals(0xffa7793c, f.argb(4, 2));  // R 7 + 160, G 21 + 100, B 200 - 80 - 60
        } finally {
            s.release();
        }
    }

    @Test
    void eglSwapOfAWindowSurfaceIsCapturedUpright() {
        Surface s = new Surface(4, 6);
        try {
            assertTrue(TestNatives.swapSplit(s));
            assertTrue(s.waitForFrame(1, 1000));
            Frame f = s.getLatestFrame();
            for (int x = 0; x < 4; x++) {
                assertEquals(0xff00ff00, f.argb(x, 0), "top row is the top half");
                assertEquals(0xff00ff00, f.argb(x, 2));
                assertEquals(0xffff0000, f.argb(x, 3), "bottom half");
                assertEquals(0xffff0000, f.argb(x, 5));
            }
        } finally {
            s.release();
        }
    }

    @Test
    void releaseDropsOnlyTheJavaReference() {
        Surface s = new Surface(2, 2);
        assertEquals(1, TestNatives.windowRefCount(s));
        long window = TestNatives.holdWindow(s);
        assertNotEquals(0, window);
        assertEquals(2, TestNatives.heldRefCount(window));

        s.release();
        s.release();
        assertFalse(s.isValid());
        assertEquals(0, TestNatives.holdWindow(s), "no window behind a released surface");
        assertFalse(TestNatives.present(s, TestNatives.pattern(2, 2, 0), 2, 2));
        assertEquals(0, s.getFrameCount());
        assertFalse(s.waitForFrame(1, 1));
        assertNull(s.getLatestFrame());
        assertEquals(0, s.getWidth());

        // The native holder's window lives on.
        assertEquals(1, TestNatives.heldRefCount(window));
        assertTrue(TestNatives.presentToHeld(window, TestNatives.pattern(2, 2, 3), 2, 2));
        assertEquals(1, TestNatives.heldFrameCount(window));
        TestNatives.releaseHeld(window);
    }

    @Test
    void waitForFrameWakesWhenAFrameArrivesAndSurvivesAConcurrentRelease() throws Exception {
        Surface s = new Surface(2, 2);
        Thread producer = new Thread(() -> {
            try {
                Thread.sleep(30);
            } catch (InterruptedException e) {
                return;
            }
            TestNatives.present(s, TestNatives.pattern(2, 2, 9), 2, 2);
        });
        producer.start();
        assertTrue(s.waitForFrame(1, 5000));
        producer.join();

        Thread releaser = new Thread(s::release);
        releaser.start();
        assertFalse(s.waitForFrame(5, 100));  // the waiter's own reference keeps the window valid
        releaser.join();
        assertFalse(s.isValid());
    }

    @Test
    void refusesANonPositiveSize() {
        assertThrows(IllegalArgumentException.class, () -> new Surface(0, 4));
        assertThrows(IllegalArgumentException.class, () -> new Surface(4, -1));
    }
}
