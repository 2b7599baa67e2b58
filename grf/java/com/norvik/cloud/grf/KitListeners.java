package com.norvik.cloud.grf;

import java.util.Objects;
import java.util.concurrent.Executor;
import java.util.function.Consumer;
import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The listener of a kit and the executor its events are delivered through.
 *
 * <p>Posting happens under a lock that {@link #clear()} takes too, so once {@code clear()} has
 * returned nothing new is posted, and a listener run in place ({@code Runnable::run}) has
 * returned. An event still queued on the executor when the pair is replaced or cleared is dropped.
 * A listener's exception, or an executor refusing an event, is caught and logged at WARNING to the
 * kit's logger: the kit's thread that posted goes on. All methods are thread-safe.
 *
 * @param <L> the kit's {@code Listener} interface
 */
public final class KitListeners<L> {
    private static final class Delivery<L> {
        final Executor executor;
        final L listener;

        Delivery(Executor executor, L listener) {
            this.executor = executor;
            this.listener = listener;
        }
    }

    private final KitHandle handle;
    private final Logger log;
    private final Object owner;

    private final Object lock = new Object();
    private volatile Delivery<L> delivery;  // written under lock

    /**
     * @param handle the kit's handle: {@link #set} is refused once the kit is closed
     * @param log the kit's logger (named after the kit class)
     * @param owner the kit, whose {@code toString()} begins the log lines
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

    /** A kit's {@code clearListener}; also part of its {@code close()}. A no-op without a listener. */
    public void clear() {
        synchronized (lock) {
            delivery = null;
        }
    }

    /**
     * Posts {@code event} to the listener through its executor; nothing without a listener. Called
     * on the kit's own threads.
     */
    public void post(Consumer<L> event) {
        synchronized (lock) {
            Delivery<L> d = delivery;
            if (d == null) {
                return;
            }
            try {
                d.executor.execute(() -> deliver(d, event));
            } catch (RuntimeException e) {
                log.log(Level.WARNING, owner + ": the listener's executor refused an event", e);
            }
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
