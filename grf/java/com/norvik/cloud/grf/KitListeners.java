package com.norvik.cloud.grf;

import java.util.ArrayDeque;
import java.util.Objects;
import java.util.concurrent.Executor;
import java.util.function.Consumer;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The listener of a kit and the executor its events are delivered through.
 *
 * <p>Events are handed to the executor by a thread of the kit's own, the dispatcher ("{@code
 * <kit> listener}", started at the first event, ended by {@link #close}), never under a lock that
 * the kit's threads, {@link #clear()} or {@code close()} need: an executor whose {@code execute()}
 * blocks holds up that thread only. A kit thread posting an event waits until its hand-over has
 * returned, at most {@link #HAND_OVER_WAIT_MS} after it began, and not at all while an earlier
 * hand-over is still in progress; so with {@code Runnable::run} the listener has run when
 * {@code post} returns, and a blocking executor does not stop the kit's frames.
 *
 * <p>Once {@code clear()} or {@code close()} has returned nothing new is handed over, and a
 * hand-over in progress (a listener run in place) has returned, unless it took longer than
 * {@link #CLOSE_WAIT_MS}. An event still queued on the executor when the pair is replaced or
 * cleared is dropped. A listener's exception, or an executor refusing an event, is caught and
 * logged at WARNING to the kit's logger. All methods are thread-safe.
 *
 * @param <L> the kit's {@code Listener} interface
 */
public final class KitListeners<L> {
    /** The longest a posting kit thread waits for its event's hand-over to the executor. */
    public static final long HAND_OVER_WAIT_MS = 200;
    /** The longest {@link #clear()} and {@link #close()} wait for a hand-over in progress. */
    public static final long CLOSE_WAIT_MS = 1000;

    private static final class Delivery<L> {
        final Executor executor;
        final L listener;

        Delivery(Executor executor, L listener) {
            this.executor = executor;
            this.listener = listener;
        }
    }

    private static final class Item<L> {
        final Delivery<L> delivery;
        final Consumer<L> event;
        final long seq;

        Item(Delivery<L> delivery, Consumer<L> event, long seq) {
            this.delivery = delivery;
            this.event = event;
            this.seq = seq;
        }
    }

    private final KitHandle handle;
    private final Logger log;
    private final Object owner;

    private final Object lock = new Object();
    private volatile Delivery<L> delivery;          // written under lock
    private final ArrayDeque<Item<L>> queue = new ArrayDeque<>();  // under lock
    private Thread dispatcher;                      // under lock; started at the first event
    private long posted;                            // under lock: sequence number of the last event queued
    private long done;                              // under lock: the last event whose hand-over returned (or dropped)
    private long handing;                           // under lock: the event being handed over; 0 for none
    private long handingSince;                      // under lock: System.nanoTime() when it began
    private boolean closed;                         // under lock

    /**
     * @param handle the kit's handle: {@link #set} is refused once the kit is closed, and the
     *     dispatcher is one of the kit's own threads (where {@code close()} is refused)
     * @param log the kit's logger (named after the kit class)
     * @param owner the kit, whose {@code toString()} begins the log lines and names the dispatcher
     */
    public KitListeners(KitHandle handle, Logger log, Object owner) {
        this.handle = handle;
        this.log = log;
        this.owner = owner;
    }

    /**
     * A kit's {@code setListener}: replaces the pair; events still queued for the previous pair
     * are dropped.
     *
     * @throws NullPointerException if an argument is null
     * @throws IllegalStateException if the kit is closed
     */
    public void set(Executor executor, L listener) {
        Objects.requireNonNull(executor, "executor");
        Objects.requireNonNull(listener, "listener");
        synchronized (lock) {
            handle.run("setListener", h -> delivery = new Delivery<>(executor, listener));
        }
    }

    /**
     * A kit's {@code clearListener}: a no-op without a listener. Waits for a hand-over in progress,
     * at most {@link #CLOSE_WAIT_MS} (not when called from a listener run in place).
     */
    public void clear() {
        synchronized (lock) {
            delivery = null;
            dropQueued();
            awaitHandOver(System.nanoTime() + CLOSE_WAIT_MS * 1_000_000L);
        }
    }

    /**
     * Part of the kit's {@code close()}: clears the listener, refuses every later event and ends
     * the dispatcher. Returns within {@link #CLOSE_WAIT_MS}: a dispatcher still inside an
     * executor's {@code execute()} then ends by itself when that returns, handing nothing more.
     */
    public void close() {
        Thread d;
        long deadline = System.nanoTime() + CLOSE_WAIT_MS * 1_000_000L;
        synchronized (lock) {
            closed = true;
            delivery = null;
            dropQueued();
            lock.notifyAll();
            awaitHandOver(deadline);
            d = dispatcher;
        }
        if (d == null || d == Thread.currentThread()) {
            return;
        }
        boolean interrupted = false;
        long left;
        while (d.isAlive() && (left = deadline - System.nanoTime()) > 0) {
            try {
                d.join(Math.max(1, left / 1_000_000L));
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    /**
     * Posts {@code event} to the listener through its executor; nothing without a listener. Called
     * on the kit's own threads; waits for the hand-over as the class comment says.
     */
    public void post(Consumer<L> event) {
        if (delivery == null) {
            return;
        }
        boolean interrupted = false;
        synchronized (lock) {
            Delivery<L> d = delivery;
            if (d == null || closed) {
                return;
            }
            boolean idle = handing == 0 && queue.isEmpty();
            long seq = ++posted;
            queue.add(new Item<>(d, event, seq));
            if (dispatcher == null) {
                dispatcher = new Thread(this::dispatch, owner + " listener");
                dispatcher.setDaemon(true);
                dispatcher.start();
            }
            lock.notifyAll();
            if (!idle || Thread.currentThread() == dispatcher) {
                return;  // an earlier hand-over is in progress (or this is a listener run in place)
            }
            // The dispatcher is ours and idle: it takes the event at once. The bound starts when
            // the executor has it.
            while (done < seq && !closed) {
                long waitMs = 0;
                if (handing == seq) {
                    long left = handingSince + HAND_OVER_WAIT_MS * 1_000_000L - System.nanoTime();
                    if (left <= 0) {
                        break;
                    }
                    waitMs = Math.max(1, left / 1_000_000L);
                }
                try {
                    lock.wait(waitMs);
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    /** The dispatcher: hands queued events to their executor, outside the lock, until close(). */
    private void dispatch() {
        handle.markOwnThread();
        while (true) {
            Item<L> item;
            synchronized (lock) {
                while (queue.isEmpty() && !closed) {
                    try {
                        lock.wait();
                    } catch (InterruptedException e) {
                        // the kit's thread: interrupts are not ours to act on
                    }
                }
                if (closed) {
                    return;
                }
                item = queue.poll();
                handing = item.seq;
                handingSince = System.nanoTime();
                lock.notifyAll();  // a poster waiting for it starts its bound now
            }
            try {
                if (delivery == item.delivery) {
                    item.delivery.executor.execute(() -> deliver(item.delivery, item.event));
                }
            } catch (RuntimeException e) {
                log.log(Level.WARNING, owner + ": the listener's executor refused an event", e);
            } finally {
                synchronized (lock) {
                    handing = 0;
                    done = Math.max(done, item.seq);
                    lock.notifyAll();
                }
            }
        }
    }

    /** Under lock: events not yet handed over are dropped. */
    private void dropQueued() {
        queue.clear();
        done = Math.max(done, handing == 0 ? posted : handing - 1);
        lock.notifyAll();
    }

    /** Under lock: waits until no hand-over is in progress, at most until {@code deadline}. */
    private void awaitHandOver(long deadline) {
        if (Thread.currentThread() == dispatcher) {
            return;  // a listener run in place: the hand-over in progress is this call's caller
        }
        boolean interrupted = false;
        long left;
        while (handing != 0 && (left = deadline - System.nanoTime()) > 0) {
            try {
                lock.wait(Math.max(1, left / 1_000_000L));
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) {
            Thread.currentThread().interrupt();
        }
    }

    private void deliver(Delivery<L> d, Consumer<L> event) {
        if (delivery != d) {
            return;  // cleared or replaced since the event was posted
        }
        try {
            event.accept(d.listener);
        } catch (VirtualMachineError e) {
            throw e;
        } catch (Throwable t) {
            log.log(Level.WARNING, owner + ": the listener threw", t);
        }
    }
}
