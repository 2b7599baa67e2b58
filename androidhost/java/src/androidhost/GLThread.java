package androidhost;

import java.util.concurrent.Callable;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Stand-in for an application's GL thread: a dedicated Java thread with an offscreen ES 3 context
 * current on it for its whole life. {@link #run} and {@link #call} execute code there, so native
 * methods called from that code (a kit's texture mode, or its nativeInit generating the OES
 * texture name) see the context. Texture rows are in GL order: the first row is t = 0.
 *
 * <p>Texture names 1..{@link #reservedTextureNames()} are taken by the context at start, so the
 * names it hands out do not collide with the names a kit's unshared render-thread context
 * generates for itself (see README.md).
 */
public final class GLThread implements AutoCloseable {
    static {
        System.loadLibrary("androidhost");
    }

    private static final AtomicInteger COUNT = new AtomicInteger();

    private final ExecutorService executor;
    private volatile Thread thread;
    private long context;  // used on the GL thread only
    private boolean closed;  // guarded by this

    public GLThread() {
        this(16, 16);
    }

    /** Starts the thread with a context whose pbuffer (framebuffer 0) is width x height. */
    public GLThread(int width, int height) {
        String name = "GLThread-" + COUNT.incrementAndGet();
        executor = Executors.newSingleThreadExecutor(r -> {
            Thread t = new Thread(r, name);
            t.setDaemon(true);
            return t;
        });
        long c = submit(() -> {
            thread = Thread.currentThread();
            context = nativeCreate(width, height);
            return context;
        });
        if (c == 0) {
            executor.shutdown();
            throw new IllegalStateException("GLThread: no EGL context could be made current");
        }
    }

    /** Runs r on the GL thread and waits; what r throws is rethrown here. */
    public void run(Runnable r) {
        call(() -> {
            r.run();
            return null;
        });
    }

    /** Calls c on the GL thread and returns its result; what c throws is rethrown here. */
    public <T> T call(Callable<T> c) {
        if (Thread.currentThread() == thread) {
            try {
                return c.call();
            } catch (RuntimeException e) {
                throw e;
            } catch (Exception e) {
                throw new RuntimeException(e);
            }
        }
        synchronized (this) {
            if (closed) {
                throw new IllegalStateException("GLThread is closed");
            }
        }
        return submit(c);
    }

    /** True when the calling thread is this GL thread. */
    public boolean isCurrentThread() {
        return Thread.currentThread() == thread;
    }

    /** New RGBA8 2D texture (linear filtering, edge clamping); rgba may be null (storage only). */
    public int createTexture(int width, int height, byte[] rgba) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("texture size must be positive: " + width + "x" + height);
        }
        if (rgba != null && rgba.length < (long) width * height * 4) {
            throw new IllegalArgumentException("texture needs " + (long) width * height * 4 + " bytes");
        }
        return call(() -> nativeCreateTexture(width, height, rgba));
    }

    /** Level 0 of a 2D texture of this context as RGBA bytes, first row at t = 0. */
    public byte[] readTexture(int name, int width, int height) {
        if (width <= 0 || height <= 0) {
            throw new IllegalArgumentException("texture size must be positive: " + width + "x" + height);
        }
        return call(() -> nativeReadTexture(name, width, height));
    }

    public void deleteTexture(int name) {
        run(() -> nativeDeleteTexture(name));
    }

    /** glFinish on the GL thread. */
    public void finish() {
        run(GLThread::nativeFinish);
    }

    /** Releases the context on its thread and ends the thread. Safe to call more than once. */
    @Override
    public void close() {
        synchronized (this) {
            if (closed) {
                return;
            }
            closed = true;
        }
        if (Thread.currentThread() == thread) {
            throw new IllegalStateException("GLThread.close() called on the GL thread itself");
        }
        submit(() -> {
            nativeDestroy(context);
            context = 0;
            return null;
        });
        executor.shutdown();
        try {
            if (executor.awaitTermination(10, TimeUnit.SECONDS)) {
                thread.join(10_000);
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** True when an EGL context is current on the calling thread. */
    public static boolean hasCurrentContext() {
        return nativeHasCurrentContext();
    }

    /** Number of low texture names every GLThread context keeps for itself. */
    public static int reservedTextureNames() {
        return nativeReservedNames();
    }

    private <T> T submit(Callable<T> c) {
        Future<T> f = executor.submit(c);
        try {
            return f.get();
        } catch (ExecutionException e) {
            Throwable cause = e.getCause();
            if (cause instanceof RuntimeException) {
                throw (RuntimeException) cause;
            }
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw new RuntimeException(cause);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new RuntimeException(e);
        }
    }

    private static native long nativeCreate(int width, int height);
    private static native void nativeDestroy(long context);
    private static native int nativeReservedNames();
    private static native boolean nativeHasCurrentContext();
    private static native int nativeCreateTexture(int width, int height, byte[] rgba);
    private static native byte[] nativeReadTexture(int name, int width, int height);
    private static native void nativeDeleteTexture(int name);
    private static native void nativeFinish();
}
