package androidhost.testsupport;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;

import androidhost.GLThread;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.function.ToIntFunction;
import java.util.function.ToLongFunction;

/**
 * One table of the natives every kit bridge has ({@link CommonNatives}), run against each kit
 * through its {@link KitDriver}:
 * the same call gives the same answer in every kit. A refused call (a handle the bridge did not
 * issue or already freed, a negative size or texture id, a null matrix, a texture-mode call on a
 * surface-mode host, a draw the host skips) returns -1 and leaves the output texture as it was;
 * the good paths return 0 (a positive name from the OES getter) and a draw that returns 0 has
 * drawn. The only difference a kit declares is {@link KitDriver#drawsWithoutOutputTexture()}.
 *
 * <p>Each kit runs the table from one parameterized JUnit test, as with {@link LifecycleCases}:
 * {@code static List<LifecycleCases.Case> cases() { return BridgeCases.all(new MyKitDriver()); }}
 */
public final class BridgeCases {
    static final int W = LifecycleCases.W;
    static final int H = LifecycleCases.H;
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    /** What the output texture holds before a row runs: any draw changes it. */
    static final byte FILL = 7;

    private BridgeCases() {}

    /** The nine natives every bridge has, under one name each; each passes the native's result on. */
    interface CommonNatives {
        int start(long handle);

        int setInputVideoSize(long handle, int width, int height);

        int setOutputSize(long handle, int width, int height);

        int frameAvailable(long handle, float[] matrix);

        int drawFrame(long handle, float[] matrix);

        int uninit(long handle);

        int getOesTexId(long handle);

        int setInputTexId(long handle, int textureId);

        int setOutputTexId(long handle, int textureId);
    }

    /**
     * The common natives of the kit class, called on {@code receiver} (static natives ignore it);
     * {@code names}: the kit's start, texture-draw and OES-getter names
     * ({@link KitDriver#commonNativeNames()}). The natives are package-private: reached by
     * reflection.
     */
    static CommonNatives natives(Class<?> kit, Object receiver, List<String> names) {
        final Class<?>[] handleOnly = {long.class};
        final Class<?>[] size = {long.class, int.class, int.class};
        final Class<?>[] matrix = {long.class, float[].class};
        final Class<?>[] id = {long.class, int.class};
        final Method start = method(kit, names.get(0), handleOnly);
        final Method inputVideoSize = method(kit, "nativeSetInputVideoSize", size);
        final Method outputSize = method(kit, "nativeSetOutputSize", size);
        final Method frameAvailable = method(kit, "nativeFrameAvailable", matrix);
        final Method draw = method(kit, names.get(1), matrix);
        final Method uninit = method(kit, "nativeUninit", handleOnly);
        final Method oes = method(kit, names.get(2), handleOnly);
        final Method inputTexId = method(kit, "nativeSetInputTexId", id);
        final Method outputTexId = method(kit, "nativeSetOutputTexId", id);
        return new CommonNatives() {
            @Override
            public int start(long h) {
                return call(start, receiver, h);
            }

            @Override
            public int setInputVideoSize(long h, int width, int height) {
                return call(inputVideoSize, receiver, h, width, height);
            }

            @Override
            public int setOutputSize(long h, int width, int height) {
                return call(outputSize, receiver, h, width, height);
            }

            @Override
            public int frameAvailable(long h, float[] m) {
                return call(frameAvailable, receiver, h, m);
            }

            @Override
            public int drawFrame(long h, float[] m) {
                return call(draw, receiver, h, m);
            }

            @Override
            public int uninit(long h) {
                return call(uninit, receiver, h);
            }

            @Override
            public int getOesTexId(long h) {
                return call(oes, receiver, h);
            }

            @Override
            public int setInputTexId(long h, int textureId) {
                return call(inputTexId, receiver, h, textureId);
            }

            @Override
            public int setOutputTexId(long h, int textureId) {
                return call(outputTexId, receiver, h, textureId);
            }
        };
    }

    static Method method(Class<?> kit, String name, Class<?>[] types) {
        try {
            Method m = kit.getDeclaredMethod(name, types);
            m.setAccessible(true);
            return m;
        } catch (NoSuchMethodException e) {
            throw new AssertionError(kit.getName() + " has no native " + name, e);
        }
    }

    static int call(Method m, Object receiver, Object... args) {
        try {
            return (Integer) m.invoke(receiver, args);
        } catch (IllegalAccessException e) {
            throw new AssertionError(m.getName(), e);
        } catch (InvocationTargetException e) {
            throw new AssertionError(m.getName() + " threw", e.getCause());
        }
    }

    /** What a row expects of the output texture after its last call. */
    enum Output {
        ANY,
        DRAWN,
        UNTOUCHED
    }

    /**
     * The handles and textures a row works on, all made on the GL thread: {@code texture} a
     * texture-mode host over {@code input} with input video and output size W x H set and no
     * output texture, {@code surface} a surface-mode host (not started), {@code freed} a handle
     * already uninitialised, {@code forged} a value the bridge never issued.
     */
    static final class Fixture {
        CommonNatives n;
        int input;
        int output;
        long texture;
        long surface;
        long freed;
        long forged;
    }

    /** One row: the calls on a fresh fixture, the result of the last, what the output holds. */
    static final class Row {
        final String name;
        final int expected;
        final Output output;
        final ToIntFunction<Fixture> call;

        Row(String name, int expected, Output output, ToIntFunction<Fixture> call) {
            this.name = name;
            this.expected = expected;
            this.output = output;
            this.call = call;
        }
    }

    /** The common natives called with valid arguments but the handle. */
    static List<Row> handleRows(String kind, ToLongFunction<Fixture> handle) {
        List<Row> rows = new ArrayList<>();
        rows.add(new Row("start, " + kind, -1, Output.ANY, f -> f.n.start(handle.applyAsLong(f))));
        rows.add(new Row("setInputVideoSize, " + kind, -1, Output.ANY,
                         f -> f.n.setInputVideoSize(handle.applyAsLong(f), W, H)));
        rows.add(new Row("setOutputSize, " + kind, -1, Output.ANY, f -> f.n.setOutputSize(handle.applyAsLong(f), W, H)));
        rows.add(new Row("frameAvailable, " + kind, -1, Output.ANY,
                         f -> f.n.frameAvailable(handle.applyAsLong(f), IDENTITY)));
        rows.add(new Row("drawFrame, " + kind, -1, Output.UNTOUCHED, f -> f.n.drawFrame(handle.applyAsLong(f), IDENTITY)));
        rows.add(new Row("getOesTexId, " + kind, -1, Output.ANY, f -> f.n.getOesTexId(handle.applyAsLong(f))));
        rows.add(new Row("setInputTexId, " + kind, -1, Output.ANY, f -> f.n.setInputTexId(handle.applyAsLong(f), f.input)));
        rows.add(new Row("setOutputTexId, " + kind, -1, Output.ANY,
                         f -> f.n.setOutputTexId(handle.applyAsLong(f), f.output)));
        rows.add(new Row("uninit, " + kind, -1, Output.ANY, f -> f.n.uninit(handle.applyAsLong(f))));
        return rows;
    }

    /** The table; {@code drawsWithoutOutput}: the kit's declared difference. */
    static List<Row> rows(boolean drawsWithoutOutput) {
        List<Row> rows = new ArrayList<>();
        // Handles the bridge did not issue, or freed.
        rows.addAll(handleRows("handle 0", f -> 0L));
        rows.addAll(handleRows("forged handle", f -> f.forged));
        rows.addAll(handleRows("freed handle", f -> f.freed));

        // Bad arguments on a live texture-mode host.
        rows.add(new Row("setInputVideoSize(-1, H)", -1, Output.ANY, f -> f.n.setInputVideoSize(f.texture, -1, H)));
        rows.add(new Row("setInputVideoSize(W, -1)", -1, Output.ANY, f -> f.n.setInputVideoSize(f.texture, W, -1)));
        rows.add(new Row("setOutputSize(-1, H)", -1, Output.ANY, f -> f.n.setOutputSize(f.texture, -1, H)));
        rows.add(new Row("setOutputSize(W, -2)", -1, Output.ANY, f -> f.n.setOutputSize(f.texture, W, -2)));
        rows.add(new Row("setInputTexId(-1)", -1, Output.ANY, f -> f.n.setInputTexId(f.texture, -1)));
        rows.add(new Row("frameAvailable(null)", -1, Output.ANY, f -> f.n.frameAvailable(f.surface, null)));
        rows.add(new Row("drawFrame(null)", -1, Output.UNTOUCHED, f -> {
            assertEquals(0, f.n.setOutputTexId(f.texture, f.output));
            return f.n.drawFrame(f.texture, null);
        }));
        // A refused output id keeps the present output: the next frame is drawn into it.
        rows.add(new Row("setOutputTexId(-1) is refused, the output stays", 0, Output.DRAWN, f -> {
            assertEquals(0, f.n.setOutputTexId(f.texture, f.output));
            assertEquals(-1, f.n.setOutputTexId(f.texture, -1), "setOutputTexId(-1)");
            return f.n.drawFrame(f.texture, IDENTITY);
        }));

        // Calls the host refuses in its mode or state.
        rows.add(new Row("drawFrame without an output texture", drawsWithoutOutput ? 0 : -1, Output.UNTOUCHED,
                         f -> f.n.drawFrame(f.texture, IDENTITY)));
        rows.add(new Row("drawFrame on a surface-mode host", -1, Output.UNTOUCHED,
                         f -> f.n.drawFrame(f.surface, IDENTITY)));
        rows.add(new Row("setInputTexId on a surface-mode host", -1, Output.ANY,
                         f -> f.n.setInputTexId(f.surface, f.input)));
        rows.add(new Row("start twice", -1, Output.ANY, f -> {
            assertEquals(0, f.n.start(f.surface), "first start");
            return f.n.start(f.surface);
        }));

        // Good paths.
        rows.add(new Row("setInputVideoSize", 0, Output.ANY, f -> f.n.setInputVideoSize(f.texture, W / 2, H)));
        rows.add(new Row("setOutputSize", 0, Output.ANY, f -> f.n.setOutputSize(f.texture, W, H / 2)));
        rows.add(new Row("setOutputSize(0, 0): nothing drawn, no error", 0, Output.UNTOUCHED, f -> {
            assertEquals(0, f.n.setOutputTexId(f.texture, f.output));
            assertEquals(0, f.n.setOutputSize(f.texture, 0, 0));
            return f.n.drawFrame(f.texture, IDENTITY);
        }));
        rows.add(new Row("setOutputTexId twice with one id", 0, Output.ANY, f -> {
            assertEquals(0, f.n.setOutputTexId(f.texture, f.output));
            return f.n.setOutputTexId(f.texture, f.output);
        }));
        rows.add(new Row("setInputTexId in texture mode", 0, Output.ANY, f -> f.n.setInputTexId(f.texture, f.input)));
        rows.add(new Row("frameAvailable", 0, Output.ANY, f -> f.n.frameAvailable(f.surface, IDENTITY)));
        rows.add(new Row("drawFrame into the output texture", 0, Output.DRAWN, f -> {
            assertEquals(0, f.n.setOutputTexId(f.texture, f.output));
            return f.n.drawFrame(f.texture, IDENTITY);
        }));
        rows.add(new Row("getOesTexId is a texture name", 1, Output.ANY, f -> Integer.signum(f.n.getOesTexId(f.surface))));
        rows.add(new Row("start", 0, Output.ANY, f -> f.n.start(f.surface)));
        rows.add(new Row("uninit", 0, Output.ANY, f -> {
            int r = f.n.uninit(f.texture);
            f.texture = 0;
            return r;
        }));
        return rows;
    }

    public static <K extends AutoCloseable> List<LifecycleCases.Case> all(KitDriver<K> d) {
        List<LifecycleCases.Case> cases = new ArrayList<>();
        for (Row row : rows(d.drawsWithoutOutputTexture())) {
            cases.add(new LifecycleCases.Case(row.name, () -> run(d, row)));
        }
        return cases;
    }

    static <K extends AutoCloseable> void run(KitDriver<K> d, Row row) throws Exception {
        byte[] fill = new byte[W * H * 4];
        Arrays.fill(fill, FILL);
        try (GLThread gl = new GLThread()) {
            int input = gl.createTexture(W, H, LifecycleCases.pattern());
            int output = gl.createTexture(W, H, fill);
            K receiver = gl.call(() -> d.forTexture(input, output, W, H));
            Surface window = new Surface(W, H);
            Fixture f = new Fixture();
            try {
                f.n = natives(d.kitClass(), receiver, d.commonNativeNames());
                f.input = input;
                f.output = output;
                f.texture = gl.call(() -> d.nativeInitTexture(receiver, input));
                f.surface = gl.call(() -> d.nativeInitSurface(receiver, window));
                f.freed = gl.call(() -> d.nativeInitTexture(receiver, input));
                assertTrue(f.texture != 0 && f.surface != 0 && f.freed != 0, "nativeInit");
                assertEquals(0, (int) gl.call(() -> f.n.uninit(f.freed)));
                f.forged = new Random(0x5eed).nextLong();
                assertEquals(0, f.n.setInputVideoSize(f.texture, W, H));
                assertEquals(0, f.n.setOutputSize(f.texture, W, H));

                int result = gl.call(() -> row.call.applyAsInt(f));
                assertEquals(row.expected, result, row.name);
                byte[] after = gl.readTexture(output, W, H);
                if (row.output == Output.DRAWN) {
                    assertFalse(Arrays.equals(fill, after), row.name + ": the output texture was not drawn");
                } else if (row.output == Output.UNTOUCHED) {
                    assertTrue(Arrays.equals(fill, after), row.name + ": the output texture was changed");
                }
            } finally {
                gl.run(() -> {
                    if (f.texture != 0) {
                        f.n.uninit(f.texture);
                    }
                    if (f.surface != 0) {
                        f.n.uninit(f.surface);
                    }
                    LifecycleCases.close(receiver);
                });
                window.release();
                gl.deleteTexture(input);
                gl.deleteTexture(output);
            }
        }
    }
}
