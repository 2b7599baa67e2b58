package androidhost.testsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertSame;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import androidhost.GLThread;
import androidhost.LogCapture;
import androidhost.testsupport.KitDriver.NativeCall;
import androidhost.testsupport.KitDriver.Setter;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Random;
import java.util.concurrent.ConcurrentLinkedQueue;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.Executor;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import java.util.concurrent.locks.LockSupport;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;

/**
 * The lifecycle rules every kit class keeps, as a table of cases run against a {@link KitDriver}:
 * close() racing setters, frame announcements and a streaming feeder, close() on the GL thread in
 * texture mode, natives given handles the kit never issued (or already freed), natives racing
 * nativeUninit on a raw handle, close() twice and from several threads, the calls refused after
 * close and in the wrong mode or state, and the listener rules.
 *
 * <p>Each kit runs the table from one parameterized JUnit test:
 *
 * <pre>
 * static List&lt;LifecycleCases.Case&gt; cases() { return LifecycleCases.all(new MyKitDriver()); }
 * &#64;ParameterizedTest(name = "{0}") &#64;MethodSource("cases")
 * void lifecycle(LifecycleCases.Case c) throws Exception { c.run(); }
 * </pre>
 *
 * <p>Sizes are tiny and the cycle counts short, so the table also fits a sanitizer build on two
 * cores.
 */
public final class LifecycleCases {
    public static final int W = 16;
    public static final int H = 16;
    /**
     * Cycles of the close races: surface mode with four threads calling, surface mode with a
     * feeder (every cycle builds the pipeline and draws, so it costs most), texture mode.
     */
    public static final int SURFACE_CYCLES = 200;
    public static final int FEEDER_CYCLES = 120;
    public static final int TEXTURE_CYCLES = 100;
    /** Cycles of the race of raw natives against nativeUninit. */
    public static final int RAW_CYCLES = 100;
    /** Cycles of the thread count case: start/close, and create/stream/close. */
    public static final int START_CLOSE_CYCLES = 500;
    public static final int STREAM_CYCLES = 300;
    /** How long a case waits for a frame (the first included): generous for loaded or emulated machines. */
    static final int FRAME_WAIT_MS = 30_000;
    /** How long a close() (or a join) may take before the case fails with a thread dump. */
    static final long HANG_MS = 20_000;

    private LifecycleCases() {}

    /** One row of the table. */
    public static final class Case {
        public final String name;
        private final Body body;

        Case(String name, Body body) {
            this.name = name;
            this.body = body;
        }

        public void run() throws Exception {
            body.run();
        }

        @Override
        public String toString() {
            return name;
        }
    }

    interface Body {
        void run() throws Exception;
    }

    public static <K extends AutoCloseable> List<Case> all(KitDriver<K> d) {
        return List.of(
            new Case("close() races four threads calling setters and frameAvailable", () -> closeRace(d)),
            new Case("close() while a feeder streams frames", () -> feederRace(d)),
            new Case("texture mode: close() on the GL thread while setters run", () -> textureModeClose(d)),
            new Case("natives refuse random, freed and zero handles", () -> foreignHandles(d)),
            new Case("natives race nativeUninit on a started raw handle", () -> nativesRaceUninit(d)),
            new Case("close() twice and from several threads at once", () -> concurrentClose(d)),
            new Case("calls after close() throw, frameAvailable is ignored", () -> callsAfterClose(d)),
            new Case("calls in the wrong mode or state throw, a frame announced before start() is kept",
                     () -> wrongModeOrState(d)),
            new Case("close() on the render thread inside a listener is refused", () -> closeInListener(d)),
            new Case("listener exceptions are logged, nothing is posted after clearListener", () -> listenerRules(d)),
            new Case("an executor whose execute() blocks delays events, never frames or close()",
                     () -> blockingExecutor(d)),
            new Case("start/close and create/stream/close cycles leave the thread count as it was",
                     () -> threadsEndWithClose(d)));
    }

    // ---------------------------------------------------------------------------------------
    // Shared pieces

    /** Faults seen on any thread of a case; the case fails with the first and the count. */
    static final class Faults {
        private final ConcurrentLinkedQueue<Throwable> seen = new ConcurrentLinkedQueue<>();

        void add(String what) {
            seen.add(new AssertionError(what));
        }

        void add(String what, Throwable t) {
            seen.add(new AssertionError(what + ": " + t, t));
        }

        void check() {
            Throwable first = seen.peek();
            if (first != null) {
                throw new AssertionError(seen.size() + " fault(s); first: " + first.getMessage(), first);
            }
        }
    }

    /** The moments of one close() as the racing threads see them. */
    static final class CloseState {
        volatile boolean begun;
        volatile boolean returned;
    }

    static byte[] pattern() {
        byte[] px = new byte[W * H * 4];
        for (int i = 0; i < W * H; ++i) {
            px[4 * i] = (byte) (i * 7);
            px[4 * i + 1] = (byte) (i * 13);
            px[4 * i + 2] = (byte) (255 - i);
            px[4 * i + 3] = (byte) 255;
        }
        return px;
    }

    static Thread spawn(String name, Runnable r) {
        Thread t = new Thread(r, name);
        t.setDaemon(true);
        t.start();
        return t;
    }

    /** Joins t or fails with the stacks of every thread (a hang shows where it waits). */
    static void join(Thread t, String what) throws InterruptedException {
        t.join(HANG_MS);
        if (t.isAlive()) {
            StringBuilder dump = new StringBuilder(what + " did not finish in " + HANG_MS + " ms\n");
            for (Map.Entry<Thread, StackTraceElement[]> e : Thread.getAllStackTraces().entrySet()) {
                dump.append(e.getKey()).append('\n');
                for (StackTraceElement s : e.getValue()) {
                    dump.append("    at ").append(s).append('\n');
                }
            }
            fail(dump.toString());
        }
    }

    /** Runs close() on a thread of its own, marking its moments; fails on a hang. */
    static void closeOn(String threadName, AutoCloseable kit, CloseState state, Faults faults)
        throws InterruptedException {
        Thread closer = spawn(threadName, () -> {
            state.begun = true;
            try {
                kit.close();
            } catch (Throwable t) {
                faults.add("close() threw", t);
            }
            state.returned = true;
        });
        join(closer, "close()");
    }

    /** AutoCloseable.close() for a Runnable: the kits' close() throws no checked exception. */
    static void close(AutoCloseable kit) {
        try {
            kit.close();
        } catch (RuntimeException e) {
            throw e;
        } catch (Exception e) {
            throw new AssertionError("close() threw a checked exception", e);
        }
    }

    static void pause(Random rnd, int maxMicros) {
        LockSupport.parkNanos(rnd.nextInt(maxMicros + 1) * 1000L);
    }

    /**
     * Calls setters and frameAvailable in a loop until stopped. A setter may be refused (ISE)
     * only once close() has begun and must be refused once it has returned; frameAvailable never
     * throws in surface mode.
     */
    static <K extends AutoCloseable> Runnable hammer(KitDriver<K> d, K kit, boolean withFrames, CloseState close,
                                                     AtomicBoolean stop, Faults faults, AtomicLong refused, long seed) {
        List<Setter<K>> setters = d.setters();
        return () -> {
            Random rnd = new Random(seed);
            for (int n = 1; !stop.get(); ++n) {
                // Leave the kit's own threads some CPU on a small machine: they have to reach
                // close() mid-pass for the race to mean anything.
                if (n % 8 == 0) {
                    LockSupport.parkNanos(50_000);
                } else {
                    Thread.yield();
                }
                int op = rnd.nextInt(setters.size() + (withFrames ? 2 : 0));
                if (op >= setters.size()) {
                    try {
                        d.frameAvailable(kit);
                    } catch (Throwable t) {
                        faults.add("frameAvailable threw", t);
                    }
                    continue;
                }
                Setter<K> s = setters.get(op);
                boolean afterClose = close.returned;
                try {
                    s.call.accept(kit);
                    if (afterClose) {
                        faults.add(s + " succeeded after close() returned");
                    }
                } catch (IllegalStateException e) {
                    if (!close.begun) {
                        faults.add(s + " refused before close()", e);
                    }
                    refused.incrementAndGet();
                } catch (Throwable t) {
                    faults.add(s + " threw", t);
                }
            }
        };
    }

    // ---------------------------------------------------------------------------------------
    // The cases

    /**
     * Surface mode, many cycles: create, start, four threads hammering setters and
     * frameAvailable, close() from a fifth thread at a varying moment (at once, a little later,
     * after the first frame). Nothing is drawn or posted after close() returns.
     */
    static <K extends AutoCloseable> void closeRace(KitDriver<K> d) throws Exception {
        Faults faults = new Faults();
        AtomicLong refused = new AtomicLong();
        AtomicLong events = new AtomicLong();
        Random rnd = new Random(11);
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                for (int cycle = 0; cycle < SURFACE_CYCLES; ++cycle) {
                    K kit = gl.call(() -> d.forSurface(window, W, H));
                    CloseState close = new CloseState();
                    d.setFrameListener(kit, Runnable::run, k -> {
                        if (close.returned) {
                            faults.add("frame event after close() returned");
                        }
                        events.incrementAndGet();
                    });
                    long base = window.getFrameCount();
                    long eventsBefore = events.get();
                    d.start(kit);
                    AtomicBoolean stop = new AtomicBoolean();
                    List<Thread> hammers = new ArrayList<>();
                    for (int i = 0; i < 4; ++i) {
                        hammers.add(spawn("hammer-" + i,
                                          hammer(d, kit, true, close, stop, faults, refused, cycle * 4L + i)));
                    }
                    switch (cycle % 3) {
                        case 0:
                            break;
                        case 1:
                            pause(rnd, 2000);
                            break;
                        default:
                            // After the first frame and its event (posted once the frame is
                            // shown; a close() before that drops it).
                            if (window.waitForFrame(base + 1, FRAME_WAIT_MS)) {
                                long deadline = System.nanoTime() + FRAME_WAIT_MS * 1_000_000L;
                                while (events.get() == eventsBefore && System.nanoTime() < deadline) {
                                    Thread.sleep(1);
                                }
                            }
                    }
                    closeOn("closer", kit, close, faults);
                    long drawn = window.getFrameCount();
                    LockSupport.parkNanos(300_000);  // the hammers go on after close()
                    stop.set(true);
                    for (Thread t : hammers) {
                        join(t, t.getName());
                    }
                    if (window.getFrameCount() != drawn) {
                        faults.add("cycle " + cycle + ": a frame was drawn after close() returned");
                    }
                }
            } finally {
                window.release();
            }
        }
        faults.check();
        assertTrue(refused.get() > 0, "no call was refused: the race never reached close()");
        assertTrue(events.get() > 0, "no frame was rendered in " + SURFACE_CYCLES + " cycles");
    }

    /**
     * Surface mode, many cycles: a feeder queues frames into the kit's SurfaceTexture and
     * announces them while close() runs; close() returns with the SurfaceTexture released and
     * nothing drawn after it.
     */
    static <K extends AutoCloseable> void feederRace(KitDriver<K> d) throws Exception {
        Faults faults = new Faults();
        byte[] px = pattern();
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                for (int cycle = 0; cycle < FEEDER_CYCLES; ++cycle) {
                    K kit = gl.call(() -> d.forSurface(window, W, H));
                    SurfaceTexture st = d.getSurfaceTexture(kit);
                    CloseState close = new CloseState();
                    d.setFrameListener(kit, Runnable::run, k -> {
                        if (close.returned) {
                            faults.add("frame event after close() returned");
                        }
                    });
                    long base = window.getFrameCount();
                    d.start(kit);
                    AtomicBoolean stop = new AtomicBoolean();
                    Thread feeder = spawn("feeder", () -> {
                        while (!stop.get()) {
                            if (st.getQueuedFrameCount() < 3) {
                                st.queueFrame(px, W, H);
                            }
                            try {
                                d.frameAvailable(kit);
                            } catch (Throwable t) {
                                faults.add("frameAvailable threw", t);
                            }
                            LockSupport.parkNanos(100_000);  // a fast decoder, not a busy loop
                        }
                    });
                    // Closing once the first frame is out finds the next one in progress; now and
                    // then a later moment.
                    if (!window.waitForFrame(base + (cycle % 4 == 3 ? 2 : 1), FRAME_WAIT_MS)) {
                        faults.add("cycle " + cycle + ": no frame streamed");
                    }
                    closeOn("closer", kit, close, faults);
                    long drawn = window.getFrameCount();
                    if (!st.isReleased()) {
                        faults.add("cycle " + cycle + ": close() returned with the SurfaceTexture not released");
                    }
                    LockSupport.parkNanos(300_000);
                    stop.set(true);
                    join(feeder, "feeder");
                    if (window.getFrameCount() != drawn) {
                        faults.add("cycle " + cycle + ": a frame was drawn after close() returned");
                    }
                }
            } finally {
                window.release();
            }
        }
        faults.check();
    }

    /**
     * Texture mode, many cycles: frames drawn on the GL thread while three threads hammer the
     * setters, then close() on the GL thread while they go on; drawFrame afterwards is refused.
     */
    static <K extends AutoCloseable> void textureModeClose(KitDriver<K> d) throws Exception {
        Faults faults = new Faults();
        AtomicLong refused = new AtomicLong();
        Random rnd = new Random(23);
        try (GLThread gl = new GLThread()) {
            int in = gl.createTexture(W, H, pattern());
            int out = gl.createTexture(W, H, null);
            for (int cycle = 0; cycle < TEXTURE_CYCLES; ++cycle) {
                K kit = gl.call(() -> d.forTexture(in, out, W, H));
                CloseState close = new CloseState();
                AtomicBoolean stop = new AtomicBoolean();
                List<Thread> hammers = new ArrayList<>();
                for (int i = 0; i < 3; ++i) {
                    hammers.add(spawn("hammer-" + i, hammer(d, kit, false, close, stop, faults, refused, cycle * 3L + i)));
                }
                int frames = cycle % 3;
                gl.run(() -> {
                    for (int f = 0; f < frames; ++f) {
                        d.drawFrame(kit);
                    }
                });
                pause(rnd, 1000);
                gl.run(() -> {
                    close.begun = true;
                    try {
                        kit.close();
                    } catch (Throwable t) {
                        faults.add("close() threw", t);
                    }
                    close.returned = true;
                });
                try {
                    gl.run(() -> d.drawFrame(kit));
                    faults.add("cycle " + cycle + ": drawFrame after close() was not refused");
                } catch (IllegalStateException expected) {
                    // refused
                }
                LockSupport.parkNanos(200_000);
                stop.set(true);
                for (Thread t : hammers) {
                    join(t, t.getName());
                }
            }
            gl.deleteTexture(in);
            gl.deleteTexture(out);
        }
        faults.check();
        assertTrue(refused.get() > 0, "no setter was refused: the race never reached close()");
    }

    /**
     * Every handle native, called with handles the kit never issued (0, random values, the next
     * one to be issued) or has freed: int natives return -1, void natives do nothing, each logs
     * the one line "&lt;native&gt;: invalid handle &lt;value&gt;", and a live handle keeps working.
     */
    static <K extends AutoCloseable> void foreignHandles(KitDriver<K> d) throws Exception {
        try (GLThread gl = new GLThread(); LogCapture log = new LogCapture()) {
            int in = gl.createTexture(W, H, null);
            int out = gl.createTexture(W, H, null);
            K receiver = gl.call(() -> d.forTexture(in, out, W, H));
            try {
                long live = gl.call(() -> d.nativeInitTexture(receiver, in));
                long freed = gl.call(() -> d.nativeInitTexture(receiver, in));
                assertTrue(live != 0 && freed != 0, "nativeInit in texture mode");
                assertEquals(0, (int) gl.call(() -> d.nativeUninit(receiver, freed)));
                Random rnd = new Random(0x5eed);
                // Handles count up from a random start in the bridges' table: freed + 1 is the next
                // to be issued; as an address it would point into the freed host.
                long[] handles = {0, freed, rnd.nextLong(), rnd.nextLong(), rnd.nextLong(), freed + 1};
                String[] kinds = {"zero", "freed", "random", "random", "random", "not yet issued"};
                for (int i = 0; i < handles.length; ++i) {
                    long h = handles[i];
                    for (NativeCall n : d.natives(receiver)) {
                        String what = n + " with a " + kinds[i] + " handle " + h;
                        log.clear();
                        int r = gl.call(() -> n.invoke(h));
                        if (n.returnsInt) {
                            assertEquals(-1, r, what);
                        }
                        String line = n.name + ": invalid handle " + h + "\n";
                        long lines = log.lines().stream()
                                         .filter(l -> l.tag.equals("GRF") && l.text.endsWith(line))
                                         .count();
                        assertEquals(1, lines, what + ": log " + log.lines());
                    }
                }
                assertEquals(0, d.nativeSetOutputSize(receiver, live, W, H), "the live handle still works");
                assertEquals(0, (int) gl.call(() -> d.nativeUninit(receiver, live)));
            } finally {
                gl.run(() -> close(receiver));
                gl.deleteTexture(in);
                gl.deleteTexture(out);
            }
        }
    }

    /**
     * The bridges' own guarantee, below the Java class: a started surface-mode host, four
     * threads calling its any-thread natives on the raw handle, nativeUninit from a fifth. Calls
     * in flight finish on a live host; once nativeUninit has returned every int native returns -1.
     */
    static <K extends AutoCloseable> void nativesRaceUninit(KitDriver<K> d) throws Exception {
        Faults faults = new Faults();
        Random rnd = new Random(31);
        try (GLThread gl = new GLThread()) {
            int in = gl.createTexture(W, H, null);
            int out = gl.createTexture(W, H, null);
            K receiver = gl.call(() -> d.forTexture(in, out, W, H));
            List<NativeCall> racing = new ArrayList<>();
            for (NativeCall n : d.natives(receiver)) {
                if (n.anyThread) {
                    racing.add(n);
                }
            }
            Surface window = new Surface(W, H);
            try {
                for (int cycle = 0; cycle < RAW_CYCLES; ++cycle) {
                    long raw = gl.call(() -> d.nativeInitSurface(receiver, window));
                    if (raw == 0) {
                        fail("raw surface-mode nativeInit");
                    }
                    assertEquals(0, d.nativeSetOutputSize(receiver, raw, W, H));
                    assertEquals(0, d.nativeStart(receiver, raw));
                    CloseState uninit = new CloseState();
                    AtomicBoolean stop = new AtomicBoolean();
                    List<Thread> hammers = new ArrayList<>();
                    for (int i = 0; i < 4; ++i) {
                        long seed = cycle * 4L + i;
                        hammers.add(spawn("raw-" + i, () -> {
                            Random r = new Random(seed);
                            while (!stop.get()) {
                                NativeCall n = racing.get(r.nextInt(racing.size()));
                                boolean after = uninit.returned;
                                int result = n.invoke(raw);
                                if (after && n.returnsInt && result != -1) {
                                    faults.add(n + " returned " + result + " after nativeUninit returned");
                                }
                                Thread.yield();
                            }
                        }));
                    }
                    if (cycle % 2 == 1) {
                        pause(rnd, 3000);
                    }
                    Thread closer = spawn("uninit", () -> {
                        int r = d.nativeUninit(receiver, raw);
                        if (r != 0) {
                            faults.add("nativeUninit returned " + r);
                        }
                        uninit.returned = true;
                    });
                    join(closer, "nativeUninit");
                    LockSupport.parkNanos(300_000);
                    stop.set(true);
                    for (Thread t : hammers) {
                        join(t, t.getName());
                    }
                    assertEquals(-1, d.nativeUninit(receiver, raw), "a second nativeUninit");
                }
            } finally {
                window.release();
                gl.run(() -> close(receiver));
                gl.deleteTexture(in);
                gl.deleteTexture(out);
            }
        }
        faults.check();
    }

    /**
     * close() from four threads at once while frames stream, then once more: every call returns,
     * each only after the kit has stopped (SurfaceTexture released, nothing drawn or posted).
     */
    static <K extends AutoCloseable> void concurrentClose(KitDriver<K> d) throws Exception {
        Faults faults = new Faults();
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                K kit = gl.call(() -> d.forSurface(window, W, H));
                SurfaceTexture st = d.getSurfaceTexture(kit);
                CloseState close = new CloseState();
                d.setFrameListener(kit, Runnable::run, k -> {
                    if (close.returned) {
                        faults.add("frame event after a close() returned");
                    }
                });
                d.start(kit);
                st.queueFrame(pattern(), W, H);
                d.frameAvailable(kit);
                assertTrue(window.waitForFrame(1, FRAME_WAIT_MS));
                d.frameAvailable(kit);
                CyclicBarrier together = new CyclicBarrier(4);
                AtomicLong drawnAtFirstReturn = new AtomicLong(-1);
                List<Thread> closers = new ArrayList<>();
                for (int i = 0; i < 4; ++i) {
                    closers.add(spawn("closer-" + i, () -> {
                        try {
                            together.await();
                            close.begun = true;
                            kit.close();
                            close.returned = true;
                            if (!st.isReleased()) {
                                faults.add("a close() returned before the SurfaceTexture was released");
                            }
                            drawnAtFirstReturn.compareAndSet(-1, window.getFrameCount());
                        } catch (Throwable t) {
                            faults.add("close() threw", t);
                        }
                    }));
                }
                for (Thread t : closers) {
                    join(t, t.getName());
                }
                kit.close();
                assertThrows(IllegalStateException.class, () -> d.getSurfaceTexture(kit));
                assertEquals(drawnAtFirstReturn.get(), window.getFrameCount(), "frames drawn after close()");
            } finally {
                window.release();
            }
        }
        faults.check();
    }

    /** After close() every setter and mode call throws ISE; frameAvailable, clearListener and close() are no-ops. */
    static <K extends AutoCloseable> void callsAfterClose(KitDriver<K> d) throws Exception {
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                for (boolean started : new boolean[] {false, true}) {
                    K kit = gl.call(() -> d.forSurface(window, W, H));
                    if (started) {
                        d.start(kit);
                    }
                    kit.close();
                    for (Setter<K> s : d.setters()) {
                        assertThrows(IllegalStateException.class, () -> s.call.accept(kit), s.name);
                    }
                    assertThrows(IllegalStateException.class, () -> d.start(kit));
                    assertThrows(IllegalStateException.class, () -> d.getSurfaceTexture(kit));
                    assertThrows(IllegalStateException.class, () -> d.getOesTextureId(kit));
                    assertThrows(IllegalStateException.class, () -> d.setFrameListener(kit, Runnable::run, k -> {}));
                    d.frameAvailable(kit);
                    d.clearListener(kit);
                    kit.close();
                }
            } finally {
                window.release();
            }
            int in = gl.createTexture(W, H, null);
            int out = gl.createTexture(W, H, null);
            K kit = gl.call(() -> d.forTexture(in, out, W, H));
            gl.run(() -> d.drawFrame(kit));
            gl.run(() -> close(kit));
            assertThrows(IllegalStateException.class, () -> gl.run(() -> d.drawFrame(kit)));
            assertThrows(IllegalStateException.class, () -> gl.run(() -> d.setInputTexture(kit, in)));
            assertThrows(IllegalStateException.class, () -> gl.run(() -> d.setOutputTexture(kit, out)));
            for (Setter<K> s : d.setters()) {
                assertThrows(IllegalStateException.class, () -> s.call.accept(kit), s.name);
            }
            gl.run(() -> close(kit));
            gl.deleteTexture(in);
            gl.deleteTexture(out);
        }
    }

    /**
     * Mode and state errors: ISE for the wrong mode or state, IAE for bad ids, NPE for null; a
     * frame announced before start() is drawn once the render thread runs.
     */
    static <K extends AutoCloseable> void wrongModeOrState(KitDriver<K> d) throws Exception {
        // No EGL context on this thread: no OES texture name, so no surface-mode kit.
        Surface noContext = new Surface(W, H);
        assertThrows(IllegalStateException.class, () -> d.forSurface(noContext, W, H));
        noContext.release();
        assertThrows(IllegalArgumentException.class, () -> d.forSurface(noContext, W, H), "released surface");
        assertThrows(NullPointerException.class, () -> d.forSurface(null, W, H));
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            K kit = gl.call(() -> d.forSurface(window, W, H));
            try {
                assertTrue(d.getOesTextureId(kit) > 0);
                assertEquals(d.getOesTextureId(kit), d.getSurfaceTexture(kit).getTextureName());
                assertThrows(IllegalStateException.class, () -> gl.run(() -> d.drawFrame(kit)));
                assertThrows(IllegalStateException.class, () -> gl.run(() -> d.setInputTexture(kit, 1)));
                assertThrows(IllegalStateException.class, () -> gl.run(() -> d.setOutputTexture(kit, 1)));
                d.frameAvailable(kit);  // before start(): kept
                d.start(kit);
                assertThrows(IllegalStateException.class, () -> d.start(kit), "second start()");
                assertTrue(window.waitForFrame(1, FRAME_WAIT_MS), "a frame announced before start() is drawn after it");
            } finally {
                kit.close();
                window.release();
            }
            int in = gl.createTexture(W, H, null);
            int out = gl.createTexture(W, H, null);
            K tex = gl.call(() -> d.forTexture(in, out, W, H));
            try {
                assertThrows(IllegalStateException.class, () -> d.start(tex));
                assertThrows(IllegalStateException.class, () -> d.frameAvailable(tex));
                assertThrows(IllegalStateException.class, () -> d.getSurfaceTexture(tex));
                assertThrows(IllegalStateException.class, () -> d.getOesTextureId(tex));
                assertThrows(IllegalArgumentException.class, () -> gl.run(() -> d.setInputTexture(tex, -1)));
                assertThrows(IllegalArgumentException.class, () -> gl.run(() -> d.setOutputTexture(tex, -1)));
                assertThrows(NullPointerException.class, () -> d.setFrameListener(tex, null, k -> {}));
            } finally {
                gl.run(() -> close(tex));
                gl.deleteTexture(in);
                gl.deleteTexture(out);
            }
        }
    }

    /**
     * A listener run in place (Runnable::run, on the kit's listener thread) that closes the kit
     * is refused with ISE naming that thread, and the kit goes on drawing.
     */
    static <K extends AutoCloseable> void closeInListener(KitDriver<K> d) throws Exception {
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                K kit = gl.call(() -> d.forSurface(window, W, H));
                AtomicReference<Throwable> outcome = new AtomicReference<>();
                CountDownLatch tried = new CountDownLatch(1);
                Thread test = Thread.currentThread();
                d.setFrameListener(kit, Runnable::run, k -> {
                    if (tried.getCount() == 0) {
                        return;
                    }
                    try {
                        assertTrue(Thread.currentThread() != test);
                        k.close();
                        outcome.set(new AssertionError("close() on the render thread returned"));
                    } catch (Throwable t) {
                        outcome.set(t);
                    }
                    tried.countDown();
                });
                d.start(kit);
                d.frameAvailable(kit);
                assertTrue(tried.await(10, TimeUnit.SECONDS), "no frame event");
                assertSame(IllegalStateException.class, outcome.get().getClass(), String.valueOf(outcome.get()));
                assertTrue(outcome.get().getMessage().endsWith(" listener)"),
                           "the message names the kit's thread: " + outcome.get().getMessage());
                long n = window.getFrameCount();
                d.frameAvailable(kit);
                assertTrue(window.waitForFrame(n + 1, FRAME_WAIT_MS), "the kit still draws");
                kit.close();
            } finally {
                window.release();
            }
        }
    }

    /**
     * A throwing listener is caught and logged (the render thread goes on); an executor's
     * listener runs on that executor; after clearListener() returns nothing more arrives.
     */
    static <K extends AutoCloseable> void listenerRules(KitDriver<K> d) throws Exception {
        Logger logger = Logger.getLogger(d.kitClass().getName());
        List<LogRecord> records = new ArrayList<>();
        Handler capture = new Handler() {
            @Override
            public synchronized void publish(LogRecord r) {
                records.add(r);
            }

            @Override
            public void flush() {}

            @Override
            public void close() {}
        };
        boolean parents = logger.getUseParentHandlers();
        logger.addHandler(capture);
        logger.setUseParentHandlers(false);
        ExecutorService executor = Executors.newSingleThreadExecutor(r -> new Thread(r, "listener-executor"));
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                K kit = gl.call(() -> d.forSurface(window, W, H));
                AtomicInteger thrown = new AtomicInteger();
                d.setFrameListener(kit, Runnable::run, k -> {
                    thrown.incrementAndGet();
                    throw new IllegalArgumentException("listener fault");
                });
                d.start(kit);
                for (int f = 1; f <= 3; ++f) {
                    d.frameAvailable(kit);
                    assertTrue(window.waitForFrame(f, FRAME_WAIT_MS), "frame " + f + " after a throwing listener");
                }
                waitFor(() -> thrown.get() >= 3, "three events to the throwing listener");
                synchronized (capture) {
                    assertTrue(records.stream().anyMatch(r -> r.getThrown() != null
                                                              && "listener fault".equals(r.getThrown().getMessage())),
                               "the listener's exception is logged");
                }

                AtomicInteger delivered = new AtomicInteger();
                AtomicReference<String> wrongThread = new AtomicReference<>();
                d.setFrameListener(kit, executor, k -> {
                    if (!Thread.currentThread().getName().equals("listener-executor")) {
                        wrongThread.set(Thread.currentThread().getName());
                    }
                    delivered.incrementAndGet();
                });
                long n = window.getFrameCount();
                d.frameAvailable(kit);
                assertTrue(window.waitForFrame(n + 1, FRAME_WAIT_MS));
                waitFor(() -> delivered.get() >= 1, "an event through the executor");
                assertEquals(null, wrongThread.get(), "listener ran off its executor");

                d.clearListener(kit);
                executor.submit(() -> {}).get();  // whatever was posted before has run
                int before = delivered.get();
                for (int f = 1; f <= 3; ++f) {
                    long m = window.getFrameCount();
                    d.frameAvailable(kit);
                    assertTrue(window.waitForFrame(m + 1, FRAME_WAIT_MS));
                }
                kit.close();
                executor.submit(() -> {}).get();
                assertEquals(before, delivered.get(), "events after clearListener()");
            } finally {
                window.release();
            }
        } finally {
            executor.shutdownNow();
            logger.removeHandler(capture);
            logger.setUseParentHandlers(parents);
        }
    }

    /**
     * An executor whose {@code execute()} does not return until the case ends: frames keep being
     * presented, close() returns (its bound is about 2 s; the case allows {@link #HANG_MS}) while
     * execute() is still blocked, and the kit's listener thread ends once it returns.
     */
    static <K extends AutoCloseable> void blockingExecutor(KitDriver<K> d) throws Exception {
        CountDownLatch release = new CountDownLatch(1);
        AtomicInteger entered = new AtomicInteger();
        AtomicInteger delivered = new AtomicInteger();
        Executor blocking = r -> {
            entered.incrementAndGet();
            try {
                release.await(5, TimeUnit.MINUTES);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            r.run();
        };
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                int before = kitThreads().size();
                K kit = gl.call(() -> d.forSurface(window, W, H));
                d.setFrameListener(kit, blocking, k -> delivered.incrementAndGet());
                d.start(kit);
                for (int f = 1; f <= 5; ++f) {
                    d.frameAvailable(kit);
                    assertTrue(window.waitForFrame(f, FRAME_WAIT_MS), "frame " + f + " while execute() blocks");
                }
                waitFor(() -> entered.get() >= 1, "the first event handed to the executor");
                assertEquals(1, entered.get(), "later events wait behind the blocked hand-over");
                CloseState state = new CloseState();
                closeOn("closer", kit, state, new Faults());
                assertTrue(state.returned);
                assertEquals(1, release.getCount(), "close() returned with execute() still blocked");
                release.countDown();
                waitFor(() -> kitThreads().size() <= before, "the listener thread ends once execute() returns");
                assertEquals(0, delivered.get(), "the event handed over before close() is dropped");
                assertEquals(1, entered.get(), "nothing handed over after close()");
            } finally {
                release.countDown();
                window.release();
            }
        }
    }

    /**
     * {@link #START_CLOSE_CYCLES} kits closed right after start() (the kit's threads may be
     * starting), then {@link #STREAM_CYCLES} kits that draw a frame with a listener set before
     * they are closed: once each close() has returned, the kit's threads are gone.
     */
    static <K extends AutoCloseable> void threadsEndWithClose(KitDriver<K> d) throws Exception {
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(W, H);
            try {
                // One kit first: what the process makes once (driver threads, JIT) is there before counting.
                K warm = gl.call(() -> d.forSurface(window, W, H));
                d.setFrameListener(warm, Runnable::run, k -> {});
                d.start(warm);
                d.frameAvailable(warm);
                assertTrue(window.waitForFrame(1, FRAME_WAIT_MS));
                close(warm);
                List<String> before = kitThreads();
                for (int cycle = 0; cycle < START_CLOSE_CYCLES; ++cycle) {
                    K kit = gl.call(() -> d.forSurface(window, W, H));
                    d.start(kit);
                    close(kit);
                    if (cycle % 50 == 49) {
                        expectThreads(before, "after " + (cycle + 1) + " start/close cycles");
                    }
                }
                AtomicInteger events = new AtomicInteger();
                for (int cycle = 0; cycle < STREAM_CYCLES; ++cycle) {
                    K kit = gl.call(() -> d.forSurface(window, W, H));
                    d.setFrameListener(kit, Runnable::run, k -> events.incrementAndGet());
                    long base = window.getFrameCount();
                    d.start(kit);
                    d.frameAvailable(kit);
                    assertTrue(window.waitForFrame(base + 1, FRAME_WAIT_MS), "cycle " + cycle);
                    // The frame's event is posted after the frame is shown; a close() before that
                    // would drop it, so the cycle waits for it.
                    long eventDeadline = System.nanoTime() + FRAME_WAIT_MS * 1_000_000L;
                    while (events.get() <= cycle && System.nanoTime() < eventDeadline) {
                        Thread.sleep(1);
                    }
                    assertTrue(events.get() > cycle, "the listener saw the frame of cycle " + cycle);
                    close(kit);
                    if (cycle % 50 == 49) {
                        expectThreads(before, "after " + (cycle + 1) + " create/stream/close cycles");
                    }
                }
            } finally {
                window.release();
            }
        }
    }

    /**
     * The names of this process's threads (Linux: /proc/self/task), sorted, without those the JVM
     * starts and ends by itself (compiler and GC workers).
     */
    static List<String> kitThreads() {
        List<String> names = new ArrayList<>();
        java.io.File[] tasks = new java.io.File("/proc/self/task").listFiles();
        if (tasks == null) {
            return names;
        }
        for (java.io.File t : tasks) {
            String name;
            try {
                name = new String(java.nio.file.Files.readAllBytes(new java.io.File(t, "comm").toPath()),
                                  java.nio.charset.StandardCharsets.UTF_8).trim();
            } catch (java.io.IOException e) {
                continue;  // the thread ended meanwhile
            }
            if (!name.startsWith("C1 CompilerThre") && !name.startsWith("C2 CompilerThre")
                && !name.startsWith("GC Thread#") && !name.startsWith("G1 Conc#") && !name.startsWith("G1 Refine#")) {
                names.add(name);
            }
        }
        java.util.Collections.sort(names);
        return names;
    }

    /** Fails unless the threads are those of {@code before}; threads just ending get a moment. */
    static void expectThreads(List<String> before, String when) throws Exception {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        List<String> now = kitThreads();
        while (now.size() > before.size() && System.nanoTime() < end) {
            Thread.sleep(5);
            now = kitThreads();
        }
        assertTrue(now.size() <= before.size(), when + ": " + now + ", before: " + before);
    }

    interface Condition {
        boolean holds();
    }

    static void waitFor(Condition c, String what) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (!c.holds()) {
            if (System.nanoTime() > end) {
                fail("timed out waiting for " + what);
            }
            Thread.sleep(2);
        }
    }
}
