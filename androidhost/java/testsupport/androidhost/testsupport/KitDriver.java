package androidhost.testsupport;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import java.util.List;
import java.util.concurrent.Executor;
import java.util.function.Consumer;
import java.util.function.LongToIntFunction;

/**
 * What the lifecycle cases ({@link LifecycleCases}) need to know of one kit class: how to make
 * it in either mode, its frame calls, its value setters and its handle natives. One
 * implementation per kit, in the kit's package (the natives are package-private).
 *
 * @param <K> the kit class
 */
public interface KitDriver<K extends AutoCloseable> {
    /** The kit class; its java.util.logging logger is named after it. */
    Class<K> kitClass();

    /**
     * A surface-mode kit drawing into {@code window}, with output and input video size set to
     * {@code width x height}, not started. Called on a GL thread (or, to test the refusal,
     * on a thread without a context).
     */
    K forSurface(Surface window, int width, int height);

    /**
     * A texture-mode kit reading {@code input} and drawing into {@code output}, both
     * {@code width x height}, with every setting drawFrame needs. Called on the GL thread.
     */
    K forTexture(int input, int output, int width, int height);

    void start(K kit);

    void frameAvailable(K kit);

    SurfaceTexture getSurfaceTexture(K kit);

    int getOesTextureId(K kit);

    void drawFrame(K kit);

    void setInputTexture(K kit, int textureId);

    void setOutputTexture(K kit, int textureId);

    /** Sets a listener whose frame-rendered event runs {@code onFrame}. */
    void setFrameListener(K kit, Executor executor, Consumer<K> onFrame);

    void clearListener(K kit);

    /** Value setters, valid in every live state of both modes, each with valid arguments. */
    List<Setter<K>> setters();

    /** Every native that takes a handle, called with valid arguments but the handle. */
    List<NativeCall> natives(K receiver);

    /** The raw texture-mode nativeInit: a handle of the kit's own table, for tests to free. */
    long nativeInitTexture(K receiver, int input);

    /**
     * The raw surface-mode nativeInit (called on a GL thread), with {@code receiver} as the
     * object the host calls back.
     */
    long nativeInitSurface(K receiver, Surface window);

    /** The raw native that starts a surface-mode host's render thread. */
    int nativeStart(K receiver, long handle);

    int nativeUninit(K receiver, long handle);

    /** nativeSetOutputSize on a raw handle: 0 for a live handle. */
    int nativeSetOutputSize(K receiver, long handle, int width, int height);

    /**
     * The kit's names of the three natives every bridge has under a name of its own, in this
     * order: start (nativeStartRenderToSurface / nativeStartRenderFromSurface), the texture-mode
     * draw (nativeDrawFrameFromTexId / nativeStartRenderFromTexId), the OES texture getter
     * (nativeGetOesTexId / nativeGetTexId). {@link BridgeCases} calls them by these names.
     */
    List<String> commonNativeNames();

    /**
     * True for a kit whose texture-mode draw without an output texture draws into the framebuffer
     * bound on the GL thread (SRKit) instead of refusing the frame.
     */
    default boolean drawsWithoutOutputTexture() {
        return false;
    }

    /** A named value setter. */
    final class Setter<K> {
        public final String name;
        public final Consumer<K> call;

        public Setter(String name, Consumer<K> call) {
            this.name = name;
            this.call = call;
        }

        @Override
        public String toString() {
            return name;
        }
    }

    /**
     * One native method called with a given handle; {@link #VOID} for natives returning nothing.
     * {@code anyThread}: the kit's contract allows it from any thread at any time (settings, frame
     * announcements, getters), as opposed to the GL-thread natives and the start and uninit calls.
     */
    final class NativeCall {
        public static final int VOID = Integer.MIN_VALUE;

        public final String name;
        public final boolean returnsInt;
        public final boolean anyThread;
        private final LongToIntFunction call;

        private NativeCall(String name, boolean returnsInt, boolean anyThread, LongToIntFunction call) {
            this.name = name;
            this.returnsInt = returnsInt;
            this.anyThread = anyThread;
            this.call = call;
        }

        /** An int native allowed on any thread at any time. */
        public static NativeCall ofInt(String name, LongToIntFunction call) {
            return new NativeCall(name, true, true, call);
        }

        /** An int native bound to the GL thread, or a lifecycle call (start, uninit). */
        public static NativeCall ofIntRestricted(String name, LongToIntFunction call) {
            return new NativeCall(name, true, false, call);
        }

        public interface VoidCall {
            void call(long handle);
        }

        /** A void native allowed on any thread at any time. */
        public static NativeCall ofVoid(String name, VoidCall call) {
            return new NativeCall(name, false, true, h -> {
                call.call(h);
                return VOID;
            });
        }

        public int invoke(long handle) {
            return call.applyAsInt(handle);
        }

        @Override
        public String toString() {
            return name;
        }
    }
}
