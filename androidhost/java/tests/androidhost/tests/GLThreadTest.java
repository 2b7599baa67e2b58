package androidhost.tests;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import androidhost.GLThread;
import org.junit.jupiter.api.Test;

class GLThreadTest {
    @Test
    void codeRunsOnOneThreadWithTheContextCurrent() {
        try (GLThread gl = new GLThread()) {
            assertFalse(GLThread.hasCurrentContext());
            assertFalse(gl.isCurrentThread());
            Thread first = gl.call(Thread::currentThread);
            assertSame(first, gl.call(Thread::currentThread));
            assertTrue(gl.call(GLThread::hasCurrentContext));
            // Nested calls from the GL thread run in place instead of deadlocking.
            assertTrue(gl.call(() -> gl.call(() -> gl.isCurrentThread() && GLThread.hasCurrentContext())));
        }
    }

    @Test
    void texturesRoundTripInGlRowOrder() {
        try (GLThread gl = new GLThread()) {
            byte[] px = TestNatives.pattern(3, 5, 17);
            int name = gl.createTexture(3, 5, px);
            assertTrue(name > GLThread.reservedTextureNames(), "name " + name + " above the reserved range");
            assertArrayEquals(px, gl.readTexture(name, 3, 5));
            int other = gl.createTexture(3, 5, null);
            assertNotEquals(name, other);
            gl.deleteTexture(name);
            gl.deleteTexture(other);
            assertThrows(IllegalArgumentException.class, () -> gl.createTexture(2, 2, new byte[15]));
            assertThrows(IllegalArgumentException.class, () -> gl.readTexture(1, 0, 2));
        }
    }

    @Test
    void failuresOnTheGlThreadReachTheCaller() {
        try (GLThread gl = new GLThread()) {
            IllegalStateException e = assertThrows(IllegalStateException.class, () -> gl.run(() -> {
                throw new IllegalStateException("boom");
            }));
            assertEquals("boom", e.getMessage());
            assertThrows(AssertionError.class, () -> gl.run(() -> assertEquals(1, 2)));
            assertTrue(gl.call(GLThread::hasCurrentContext), "the thread survives a failed runnable");
        }
    }

    @Test
    void closeIsFinal() {
        GLThread gl = new GLThread();
        Thread t = gl.call(Thread::currentThread);
        gl.close();
        gl.close();
        assertFalse(t.isAlive());
        assertThrows(IllegalStateException.class, () -> gl.run(() -> {}));
    }
}
