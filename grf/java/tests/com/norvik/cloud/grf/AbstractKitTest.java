package com.norvik.cloud.grf;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;

import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.function.Consumer;
import java.util.logging.Logger;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The base's wrappers against a kit whose natives are scripted: which native each wrapper calls,
 * that every int native's -1 becomes an ISE naming it, the video-size precondition of kits that
 * declare it, and construction and close() around refusals. The real kits run the same wrappers
 * against their bridges in their own tests.
 */
class AbstractKitTest {
    /** A kit whose natives answer from {@link #results} (0 by default) and record their names. */
    static final class FakeKit extends AbstractKit<Runnable> {
        static final Map<String, Integer> results = new HashMap<>();
        static final List<String> calls = new CopyOnWriteArrayList<>();

        FakeKit(Surface surface, int textureId, Integer instanceId, boolean videoSizeRequired) {
            super("FakeKit", Logger.getLogger(FakeKit.class.getName()), surface, textureId, instanceId, "nativeGo",
                  "nativeDraw", videoSizeRequired);
        }

        private static int ran(String nativeName) {
            calls.add(nativeName);
            return results.getOrDefault(nativeName, 0);
        }

        @Override protected long initNative(Surface s, int t, int id) { return ran("nativeInit") == 0 ? 7 : 0; }
        @Override protected int startNative(long h) { return ran("nativeGo"); }
        @Override protected int setInputVideoSizeNative(long h, int w, int y) { return ran("nativeSetInputVideoSize"); }
        @Override protected int setOutputSizeNative(long h, int w, int y) { return ran("nativeSetOutputSize"); }
        @Override protected int frameAvailableNative(long h, float[] m) { return ran("nativeFrameAvailable"); }
        @Override protected int drawFrameNative(long h, float[] m) { return ran("nativeDraw"); }
        @Override protected int oesTextureNative(long h) { return ran("nativeOes") == 0 ? 300 : 0; }
        @Override protected int setInputTextureNative(long h, int id) { return ran("nativeSetInputTexId"); }
        @Override protected int setOutputTextureNative(long h, int id) { return ran("nativeSetOutputTexId"); }
        @Override protected int uninitNative(long h) { return ran("nativeUninit"); }
    }

    /** A surface-mode kit; the natives answer as {@link FakeKit#results} says at the time. */
    private static FakeKit surfaceKit(boolean videoSizeRequired) {
        return new FakeKit(new Surface(8, 8), -1, 5, videoSizeRequired);
    }

    /** A texture-mode kit with its output texture and sizes set; clears the scripted results. */
    private static FakeKit textureKit(boolean videoSizeRequired) {
        FakeKit.results.clear();
        FakeKit kit = new FakeKit(null, 3, null, videoSizeRequired);
        kit.setOutputTexture(4);
        kit.setOutputSize(8, 8);
        kit.setInputVideoSize(8, 8);
        return kit;
    }

    static Stream<Arguments> refusals() {
        Consumer<FakeKit> size = k -> k.setInputVideoSize(8, 8);
        Consumer<FakeKit> output = k -> k.setOutputSize(8, 8);
        Consumer<FakeKit> input = k -> k.setInputTexture(9);
        Consumer<FakeKit> outputTexture = k -> k.setOutputTexture(9);
        Consumer<FakeKit> draw = FakeKit::drawFrame;
        Consumer<FakeKit> start = FakeKit::start;
        Consumer<FakeKit> frame = FakeKit::frameAvailable;
        return Stream.of(Arguments.of(false, "setInputVideoSize", size, "nativeSetInputVideoSize"),
                         Arguments.of(false, "setOutputSize", output, "nativeSetOutputSize"),
                         Arguments.of(false, "setInputTexture", input, "nativeSetInputTexId"),
                         Arguments.of(false, "setOutputTexture", outputTexture, "nativeSetOutputTexId"),
                         Arguments.of(false, "drawFrame", draw, "nativeDraw"),
                         Arguments.of(true, "start", start, "nativeGo"),
                         Arguments.of(true, "frameAvailable", frame, "nativeFrameAvailable"),
                         Arguments.of(true, "setInputVideoSize", size, "nativeSetInputVideoSize"));
    }

    @ParameterizedTest(name = "{1} ({0}) refused by {3}")
    @MethodSource("refusals")
    void everyNativeRefusalThrowsNamingTheNative(boolean surface, String method, Consumer<FakeKit> call,
                                                 String nativeName) {
        try (FakeKit kit = surface ? surfaceKit(false) : textureKit(false)) {
            FakeKit.calls.clear();
            FakeKit.results.put(nativeName, -1);
            IllegalStateException e = assertThrows(IllegalStateException.class, () -> call.accept(kit));
            assertEquals("FakeKit: " + nativeName + " refused the call", e.getMessage());
            assertEquals(List.of(nativeName), FakeKit.calls, method + " calls its own native, once");
        } finally {
            FakeKit.results.clear();
        }
    }

    @Test
    void videoSizeIsNeededOnlyByKitsThatDeclareIt() {
        FakeKit.results.clear();
        try (FakeKit needs = surfaceKit(true); FakeKit free = surfaceKit(false)) {
            FakeKit.calls.clear();
            IllegalStateException e = assertThrows(IllegalStateException.class, needs::start);
            assertEquals("FakeKit.start: set the input video size first", e.getMessage());
            free.start();
            assertEquals(List.of("nativeGo"), FakeKit.calls, "the refused start() reached no native");
            needs.setInputVideoSize(8, 8);
            needs.start();
            assertThrows(IllegalStateException.class, needs::start, "started once");
        }
        for (boolean required : new boolean[] {true, false}) {
            FakeKit kit = new FakeKit(null, 3, null, required);
            kit.setOutputTexture(4);
            kit.setOutputSize(8, 8);
            FakeKit.calls.clear();
            if (required) {
                assertMessageHas(assertThrows(IllegalStateException.class, kit::drawFrame),
                                 "the input video size");
                assertEquals(List.of(), FakeKit.calls);
            } else {
                kit.drawFrame();
                assertEquals(List.of("nativeDraw"), FakeKit.calls);
            }
            kit.close();
        }
    }

    private static void assertMessageHas(IllegalStateException e, String part) {
        assertTrue(e.getMessage().contains(part), e.getMessage());
    }

    @Test
    void refusedConstructionKeepsNothingAndRefusedUninitStillCloses() {
        FakeKit.results.clear();
        FakeKit.results.put("nativeInit", -1);
        assertMessageHas(assertThrows(IllegalStateException.class, () -> new FakeKit(null, 3, null, false)),
                         "nativeInit refused");
        FakeKit.results.clear();
        FakeKit.results.put("nativeOes", -1);
        FakeKit.calls.clear();
        assertMessageHas(assertThrows(IllegalStateException.class, () -> surfaceKit(false)), "no OES texture");
        assertEquals(List.of("nativeInit", "nativeOes", "nativeUninit"), FakeKit.calls, "freed once");

        FakeKit.results.clear();
        FakeKit kit = surfaceKit(false);
        assertEquals("FakeKit[5, surface]", kit.toString());
        FakeKit.results.put("nativeUninit", -1);
        assertMessageHas(assertThrows(IllegalStateException.class, kit::close), "nativeUninit refused");
        FakeKit.calls.clear();
        kit.close();  // closed all the same: a no-op now
        kit.frameAvailable();  // ignored
        assertMessageHas(assertThrows(IllegalStateException.class, kit::getSurfaceTexture), "closed");
        assertMessageHas(assertThrows(IllegalStateException.class, () -> kit.setListener(Runnable::run, () -> {})),
                         "closed");
        assertEquals(List.of(), FakeKit.calls);
        assertTrue(kit.isSurfaceMode());
        FakeKit.results.clear();
        try (FakeKit texture = textureKit(false)) {
            assertEquals("FakeKit[texture]", texture.toString());
        }
    }
}
