package com.norvik.cloud.grf;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.time.Duration;
import java.util.List;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;

import org.junit.jupiter.api.Test;

/**
 * The handle rules the kit tests cannot pin down by racing: the moment between close() taking
 * the handle and the last call in flight leaving, the closers that wait for the one that tears
 * down, a refused close() leaving the kit live, and a failed construction freeing once.
 */
class KitHandleTest {
    private static final long HANDLE = 42;
    private static final Duration PROMPT = Duration.ofSeconds(5);

    private static Thread spawn(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    /** Waits until t blocks (in a wait or on a lock); fails after PROMPT. */
    private static void awaitBlocked(Thread t) throws InterruptedException {
        long end = System.nanoTime() + PROMPT.toNanos();
        while (t.getState() != Thread.State.WAITING && t.getState() != Thread.State.BLOCKED) {
            assertTrue(System.nanoTime() < end, t.getName() + " never blocked; it is " + t.getState());
            Thread.sleep(1);
        }
    }

    private static void join(Thread t) throws InterruptedException {
        t.join(PROMPT.toMillis());
        assertFalse(t.isAlive(), t.getName() + " did not finish");
    }

    @Test
    void callsBeginningWhileCloseWaitsAreRefusedAtOnce() throws Exception {
        KitHandle handle = new KitHandle("TestKit", HANDLE, true, -1);
        CountDownLatch inside = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        AtomicInteger leaving = new AtomicInteger();
        Thread caller = spawn("caller", () -> handle.call("setOutputSize", "nativeSetOutputSize", h -> {
            inside.countDown();
            try {
                release.await();
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
            leaving.incrementAndGet();
            return 0;
        }));
        assertTrue(inside.await(5, TimeUnit.SECONDS));

        List<Long> torn = new CopyOnWriteArrayList<>();
        AtomicInteger leftAtTeardown = new AtomicInteger(-1);
        Thread closer = spawn("closer", () -> handle.close(h -> {
            leftAtTeardown.set(leaving.get());
            torn.add(h);
        }));
        awaitBlocked(closer);  // waiting for the caller to leave
        assertTrue(torn.isEmpty(), "teardown ran while a call held the handle");

        // Not queued behind close(): refused (or skipped) at once, with the kit's message.
        AtomicInteger ran = new AtomicInteger();
        IllegalStateException refused = assertTimeoutPreemptively(PROMPT, () -> assertThrows(
            IllegalStateException.class, () -> handle.call("setInputVideoSize", null, h -> ran.incrementAndGet())));
        assertEquals("TestKit.setInputVideoSize: the kit is closed", refused.getMessage());
        assertTimeoutPreemptively(PROMPT, () -> handle.callIfLive("nativeFrameAvailable", h -> ran.incrementAndGet()));
        assertEquals(0, ran.get(), "a call ran once close() had begun");

        release.countDown();
        join(caller);
        join(closer);
        assertEquals(List.of(HANDLE), torn);
        assertEquals(1, leftAtTeardown.get(), "teardown began before the call in flight had left");
    }

    @Test
    void everyCloserReturnsOnlyAfterTheTeardown() throws Exception {
        KitHandle handle = new KitHandle("TestKit", HANDLE, false, 3);
        CountDownLatch tearing = new CountDownLatch(1);
        CountDownLatch finish = new CountDownLatch(1);
        AtomicInteger teardowns = new AtomicInteger();
        Thread first = spawn("first closer", () -> handle.close(h -> {
            teardowns.incrementAndGet();
            tearing.countDown();
            try {
                finish.await();
            } catch (InterruptedException e) {
                throw new AssertionError(e);
            }
        }));
        assertTrue(tearing.await(5, TimeUnit.SECONDS));
        Thread second = spawn("second closer", () -> handle.close(h -> teardowns.incrementAndGet()));
        awaitBlocked(second);
        second.interrupt();  // kept for the caller, not a way out of the wait
        Thread.sleep(20);
        assertTrue(second.isAlive(), "a second close() returned before the teardown had");
        finish.countDown();
        join(first);
        join(second);
        assertEquals(1, teardowns.get());
        handle.close(h -> teardowns.incrementAndGet());
        assertEquals(1, teardowns.get(), "close() after close()");
    }

    @Test
    void closeOnTheKitsOwnThreadIsRefusedAndTheKitStaysLive() throws Exception {
        KitHandle handle = new KitHandle("TestKit", HANDLE, true, -1);
        AtomicReference<Throwable> onOwnThread = new AtomicReference<>();
        AtomicInteger teardowns = new AtomicInteger();
        Thread render = spawn("render", () -> {
            handle.markOwnThread();
            try {
                handle.close(h -> teardowns.incrementAndGet());
            } catch (Throwable t) {
                onOwnThread.set(t);
            }
        });
        join(render);
        assertEquals(IllegalStateException.class, onOwnThread.get().getClass(), String.valueOf(onOwnThread.get()));
        assertEquals(0, teardowns.get());
        assertEquals(7, handle.call("setOutputSize", "nativeSetOutputSize", h -> 7), "the kit is still live");
        handle.close(h -> teardowns.incrementAndGet());
        assertEquals(1, teardowns.get());
    }

    @Test
    void noOesTextureFreesTheHandleOnceAndClosesIt() {
        KitHandle handle = new KitHandle("TestKit", HANDLE, true, -1);
        List<Long> freed = new CopyOnWriteArrayList<>();
        IllegalStateException e = assertThrows(IllegalStateException.class,
                                               () -> handle.oesTexture(h -> 0, h -> freed.add(h) ? 0 : -1));
        assertTrue(e.getMessage().startsWith("TestKit.forSurface: no OES texture"), e.getMessage());
        assertEquals(List.of(HANDLE), freed);
        assertThrows(IllegalStateException.class, () -> handle.requireLive("getSurfaceTexture"));
        handle.close(h -> freed.add(h));
        assertEquals(List.of(HANDLE), freed, "the handle was freed twice");

        assertEquals(5, new KitHandle("TestKit", HANDLE, true, -1).oesTexture(h -> 5, h -> -1));
    }

    @Test
    void startRunsItsNativeOnceAndARefusalNamesTheNative() {
        KitHandle handle = new KitHandle("TestKit", HANDLE, true, -1);
        AtomicInteger starts = new AtomicInteger();
        IllegalStateException refused = assertThrows(IllegalStateException.class,
            () -> handle.start("nativeStartRenderToSurface", h -> {
                starts.incrementAndGet();
                return -1;
            }));
        assertEquals("TestKit: nativeStartRenderToSurface refused the call", refused.getMessage());
        assertThrows(IllegalStateException.class, () -> handle.start("nativeStartRenderToSurface", h -> 0));
        assertEquals(1, starts.get());
        assertThrows(IllegalStateException.class,
                     () -> new KitHandle("TestKit", HANDLE, false, 3).start("nativeStart", h -> 0), "texture mode");
        IllegalStateException init = assertThrows(IllegalStateException.class, () -> new KitHandle("TestKit", 0, false, 3));
        assertEquals("TestKit: nativeInit refused the texture id 3", init.getMessage());
    }
}
