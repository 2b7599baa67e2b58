package com.norvik.cloud.grf;

import java.util.concurrent.CopyOnWriteArraySet;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.function.LongConsumer;
import java.util.function.LongToIntFunction;

/**
 * The native handle of one kit object, and the rules every kit class keeps around it: natives run
 * with the handle held, {@code close()} takes it away once and frees the native side, a call on a
 * closed kit fails with {@link IllegalStateException}, a native returning -1 fails with an ISE
 * naming the native.
 *
 * <p>The handle is held through a read-write lock, writer first and refusing: a call holds it
 * shared for its native; {@link #close} takes it exclusively and waits until the calls inside have
 * left. A call that begins once {@code close()} has begun fails at once instead of queueing behind
 * it, so a listener on a kit thread never waits for a {@code close()} that waits for that thread,
 * and a stream of calls cannot hold {@code close()} off.
 *
 * <p>Messages name the kit class given at construction: {@code "HDRKit.setOutputSize: the kit is
 * closed"}, {@code "HDRKit: nativeSetOutputSize refused the call"}. All methods are thread-safe.
 */
public final class KitHandle {
    private final String kit;
    private final boolean surfaceMode;

    private final Object lock = new Object();
    private long handle;      // under lock; 0 once close() has begun
    private int inside;       // under lock: calls holding the handle
    private boolean started;  // under lock

    private final AtomicBoolean closing = new AtomicBoolean();
    private final CountDownLatch closed = new CountDownLatch(1);
    // The kit's own threads (render, worker, listener): few and fixed for a kit's life.
    private final CopyOnWriteArraySet<Thread> ownThreads = new CopyOnWriteArraySet<>();

    /**
     * Holds the handle a kit's {@code nativeInit} returned.
     *
     * @param kit the kit's class name, for messages
     * @param handle what nativeInit returned; 0 means it refused
     * @param surfaceMode whether the kit draws into a surface (else into an application texture)
     * @param textureId the input texture given to nativeInit (texture mode), for the message
     * @throws IllegalStateException if {@code handle} is 0: {@code "<kit>: nativeInit refused the
     *     surface"} (or {@code "the texture id <n>"})
     */
    public KitHandle(String kit, long handle, boolean surfaceMode, int textureId) {
        this.kit = kit;
        this.surfaceMode = surfaceMode;
        if (handle == 0) {
            throw new IllegalStateException(kit + ": nativeInit refused the "
                                            + (surfaceMode ? "surface" : "texture id " + textureId));
        }
        this.handle = handle;
    }

    /** Whether the kit draws into a surface (true) or into an application texture (false). */
    public boolean isSurfaceMode() {
        return surfaceMode;
    }

    /** @throws IllegalStateException {@code "<kit>.<method>: surface mode only"} in texture mode */
    public void requireSurfaceMode(String method) {
        if (!surfaceMode) {
            throw new IllegalStateException(kit + "." + method + ": surface mode only");
        }
    }

    /** @throws IllegalStateException {@code "<kit>.<method>: texture mode only"} in surface mode */
    public void requireTextureMode(String method) {
        if (surfaceMode) {
            throw new IllegalStateException(kit + "." + method + ": texture mode only");
        }
    }

    /**
     * The OES texture name a surface-mode kit's native side generated at init. When there is none
     * (no EGL context was current on the thread that made the kit) it frees the native side with
     * {@code nativeUninit} before it throws, so a failed construction keeps nothing. Call it from
     * the kit's constructor, before the kit is handed out.
     *
     * @param nativeGetOesTexId the kit's native returning its OES texture name
     * @param nativeUninit the kit's native freeing the handle
     * @throws IllegalStateException if there is no OES texture name
     */
    public int oesTexture(LongToIntFunction nativeGetOesTexId, LongToIntFunction nativeUninit) {
        long h = enter();
        int oes;
        try {
            oes = nativeGetOesTexId.applyAsInt(h);
        } finally {
            leave();
        }
        if (oes <= 0) {
            closing.set(true);
            nativeUninit.applyAsInt(take());
            closed.countDown();
            throw new IllegalStateException(kit + ".forSurface: no OES texture; call it with an EGL context current");
        }
        return oes;
    }

    /**
     * Runs {@code call} with the handle held and returns its result.
     *
     * @param method the public method, for the message when the kit is closed
     * @param nativeName the native that {@code call} returns the result of, checked for -1; null
     *     when the result is not a native's
     * @throws IllegalStateException if the kit is closed ({@code close()} has begun), or the
     *     native returned -1
     */
    public int call(String method, String nativeName, LongToIntFunction call) {
        long h = enter();
        if (h == 0) {
            throw new IllegalStateException(kit + "." + method + ": the kit is closed");
        }
        try {
            int r = call.applyAsInt(h);
            if (nativeName != null) {
                check(r, nativeName);
            }
            return r;
        } finally {
            leave();
        }
    }

    /**
     * Runs {@code call} (a void native, or a store of settings the kit answers natives from) with
     * the handle held.
     *
     * @throws IllegalStateException if the kit is closed
     */
    public void run(String method, LongConsumer call) {
        call(method, null, h -> {
            call.accept(h);
            return 0;
        });
    }

    /** @throws IllegalStateException {@code "<kit>.<method>: the kit is closed"} once {@code close()} has begun */
    public void requireLive(String method) {
        call(method, null, h -> 0);
    }

    /**
     * Runs {@code call} with the handle held, or does nothing once the kit is closed: for frame
     * announcements, which race with teardown by nature.
     *
     * @throws IllegalStateException if the native {@code nativeName} returned -1
     */
    public void callIfLive(String nativeName, LongToIntFunction call) {
        long h = enter();
        if (h == 0) {
            return;
        }
        try {
            check(call.applyAsInt(h), nativeName);
        } finally {
            leave();
        }
    }

    /**
     * {@code start()} of a surface-mode kit: runs {@code nativeStart} the first time only.
     *
     * @throws IllegalStateException in texture mode, if already started (also when the first
     *     start's native was refused), if closed, or if {@code nativeStart} returned -1
     */
    public void start(String nativeName, LongToIntFunction nativeStart) {
        requireSurfaceMode("start");
        call("start", nativeName, h -> {
            synchronized (lock) {
                if (started) {
                    throw new IllegalStateException(kit + ".start: already started");
                }
                started = true;
            }
            return nativeStart.applyAsInt(h);
        });
    }

    /**
     * Records the calling thread as one of the kit's own (its render or worker thread), where
     * {@link #close} is refused. Call it from every callback of the native side.
     */
    public void markOwnThread() {
        ownThreads.add(Thread.currentThread());  // copies only for a thread not yet known
    }

    /**
     * Closes the kit; idempotent. The first call takes the handle away (calls in flight return
     * first, later ones are refused), then runs {@code teardown} with it: clear the listener, call
     * nativeUninit (it joins the kit's threads), release what the kit owns. Every call, also a
     * concurrent second one, returns only once {@code teardown} has returned. Interrupts are kept
     * for the caller, not acted on.
     *
     * @throws IllegalStateException on one of the kit's own threads ({@link #markOwnThread}):
     *     close() would wait for that thread to end
     */
    public void close(LongConsumer teardown) {
        Thread self = Thread.currentThread();
        if (ownThreads.contains(self)) {
            throw new IllegalStateException(kit + ".close() called on one of the kit's own threads ("
                                            + self.getName() + ")");
        }
        if (!closing.compareAndSet(false, true)) {
            awaitUninterruptibly(closed);
            return;
        }
        try {
            teardown.accept(take());
        } finally {
            closed.countDown();
        }
    }

    /** @throws IllegalStateException {@code "<kit>: <nativeName> refused the call"} if {@code result} is -1 */
    public void check(int result, String nativeName) {
        if (result == -1) {
            throw new IllegalStateException(kit + ": " + nativeName + " refused the call");
        }
    }

    /** The handle for one call, to be given back with {@link #leave()}; 0 once closing. */
    private long enter() {
        synchronized (lock) {
            if (handle == 0) {
                return 0;
            }
            ++inside;
            return handle;
        }
    }

    private void leave() {
        synchronized (lock) {
            if (--inside == 0 && handle == 0) {
                lock.notifyAll();
            }
        }
    }

    /** Takes the handle away and waits until no call holds it. */
    private long take() {
        synchronized (lock) {
            long h = handle;
            handle = 0;
            boolean interrupted = false;
            while (inside > 0) {
                try {
                    lock.wait();
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) {
                Thread.currentThread().interrupt();
            }
            return h;
        }
    }

    private static void awaitUninterruptibly(CountDownLatch latch) {
        boolean interrupted = false;
        while (true) {
            try {
                latch.await();
                break;
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }
}
