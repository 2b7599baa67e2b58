package com.norvik.cloud.grf;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.Executor;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.function.IntConsumer;
import java.util.logging.Handler;
import java.util.logging.Level;
import java.util.logging.LogRecord;
import java.util.logging.Logger;

import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Delivery rules the kit tests do not reach: an event still queued on the executor when the
 * pair is replaced or cleared is dropped, and an executor that refuses an event, like a listener
 * that throws, is logged without reaching the kit thread that posted.
 */
class KitListenersTest {
    /** An executor that queues, run by the test: shows what was posted but not yet delivered. */
    static final class QueueExecutor implements Executor {
        final List<Runnable> queued = new ArrayList<>();

        @Override
        public void execute(Runnable r) {
            queued.add(r);
        }

        void runAll() {
            List<Runnable> now = new ArrayList<>(queued);
            queued.clear();
            now.forEach(Runnable::run);
        }
    }

    private final Logger log = Logger.getLogger("com.norvik.cloud.grf.TestKit");
    private final List<LogRecord> records = new ArrayList<>();
    private final Handler capture = new Handler() {
        @Override
        public synchronized void publish(LogRecord r) {
            records.add(r);
        }

        @Override
        public void flush() {}

        @Override
        public void close() {}
    };

    private final KitListeners<IntConsumer> listeners =
        new KitListeners<>(new KitHandle("TestKit", 1, true, -1), log, "TestKit[1, surface]");

    @BeforeEach
    void captureLog() {
        log.addHandler(capture);
        log.setUseParentHandlers(false);
    }

    @AfterEach
    void restoreLog() {
        log.removeHandler(capture);
        log.setUseParentHandlers(true);
    }

    @Test
    void eventsQueuedForAReplacedOrClearedListenerAreDropped() {
        QueueExecutor executor = new QueueExecutor();
        List<String> seen = new ArrayList<>();
        listeners.set(executor, n -> seen.add("old " + n));
        listeners.post(l -> l.accept(1));
        listeners.set(executor, n -> seen.add("new " + n));
        listeners.post(l -> l.accept(2));
        executor.runAll();
        assertEquals(List.of("new 2"), seen);

        listeners.post(l -> l.accept(3));
        listeners.clear();
        listeners.post(l -> l.accept(4));
        assertEquals(1, executor.queued.size(), "posted after clear()");
        executor.runAll();
        assertEquals(List.of("new 2"), seen, "delivered after clear()");
    }

    @Test
    void aRefusingExecutorAndAThrowingListenerAreLoggedNotThrown() {
        listeners.set(r -> {
            throw new RejectedExecutionException("shut down");
        }, n -> {});
        listeners.post(l -> l.accept(1));  // returns normally

        List<Integer> seen = new ArrayList<>();
        listeners.set(Runnable::run, n -> {
            seen.add(n);
            throw new AssertionError("listener fault " + n);
        });
        listeners.post(l -> l.accept(2));
        listeners.post(l -> l.accept(3));
        assertEquals(List.of(2, 3), seen, "a throwing listener still gets the next event");

        synchronized (capture) {
            assertEquals(3, records.size(), String.valueOf(records));
            assertTrue(records.stream().allMatch(r -> r.getLevel() == Level.WARNING
                                                      && r.getMessage().startsWith("TestKit[1, surface]: ")));
            assertEquals("shut down", records.get(0).getThrown().getMessage());
            assertEquals("listener fault 3", records.get(2).getThrown().getMessage());
        }
    }

    @Test
    void aBlockingExecutorHoldsUpNeitherThePosterNorClose() throws Exception {
        CountDownLatch release = new CountDownLatch(1);
        AtomicInteger entered = new AtomicInteger();
        List<Integer> seen = Collections.synchronizedList(new ArrayList<>());
        listeners.set(r -> {
            entered.incrementAndGet();
            try {
                release.await(5, TimeUnit.MINUTES);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            r.run();
        }, seen::add);
        try {
            Thread poster = new Thread(() -> {
                for (int i = 0; i < 100; ++i) {
                    int n = i;
                    listeners.post(l -> l.accept(n));
                }
            });
            poster.start();
            poster.join(20_000);
            assertFalse(poster.isAlive(), "post() waits for a blocked hand-over once, then not at all");
            assertEquals(1, entered.get(), "one hand-over at a time");

            Thread closer = new Thread(listeners::close);
            closer.start();
            closer.join(20_000);
            assertFalse(closer.isAlive(), "close() returns with execute() still blocked");
            assertEquals(1, release.getCount());
        } finally {
            release.countDown();
        }
        listeners.post(l -> l.accept(-1));
        Thread.sleep(50);
        assertEquals(1, entered.get(), "nothing is handed over after close()");
        assertEquals(List.of(), seen, "the event handed over before close() is dropped");
    }
}
