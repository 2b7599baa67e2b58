package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;
import androidhost.GLThread;
import androidhost.LogCapture;
import org.junit.jupiter.api.Test;

/** The natives' refusals: handle 0, released handles, null and bad arrays, bad ids. */
class BridgeTest {
    @Test
    void refusalsAreLoggedAndNeverCrash() {
        try (LogCapture log = new LogCapture()) {
            // No context on this thread: a texture-mode kit still works, but has no OES texture.
            HDRKit kit = new HDRKit(5, 21);
            assertEquals(-1, kit.getOesTextureId());
            assertEquals(1, log.count("[21] no GL context current: no OES texture\n", "GRF"));

            assertEquals(0L, kit.nativeInit(null, -1, kit, 22), "neither surface nor texture: nothing");
            long h = 0;
            assertEquals(-1, kit.nativeSetOutputTexId(h, 3));
            assertEquals(-1, kit.nativeFrameAvailable(h, new float[16]));
            assertEquals(-1, kit.nativeGetOesTexId(h));
            assertEquals(-1, kit.nativeUninit(h));
            kit.nativeSetMaxDisplayLum(h, 100);
            assertTrue(log.contains("Error: nativeSetOutputTexId with invalid handle 0\n", "GRF"));
            assertEquals(5, log.count("with invalid handle 0\n", "GRF"));

            long live = kit.nativeInit(null, 7, kit, 23);
            assertNotEquals(0L, live);
            assertEquals(0, kit.nativeSetVividMetadata(live, null, false));
            assertEquals(1, log.count("Error: vivid metadata is null or size <= 0\n", "GRF"));
            assertEquals(0, kit.nativeSetVividMetadata(live, new byte[0], false));
            assertEquals(2, log.count("Error: vivid metadata is null or size <= 0\n", "GRF"));
            assertEquals(0, kit.nativeSetHdrStaticMetadata(live, 137, null));
            assertEquals(1, log.count("Error: static metadata is null or size <= 0\n", "GRF"));
            assertEquals(0, kit.nativeSetHdrStaticMetadata(live, 138, new byte[24]));
            assertEquals(1, log.count("Error: unknown static metadata\n", "GRF"));
            assertEquals(0, kit.nativeSetHdrStaticMetadata(live, 137, new byte[23]));
            assertEquals(1, log.count("Error: color volume static data len too short!\n", "GRF"));
            assertEquals(0, kit.nativeSetVividMetadata(live, new byte[] {0x27, 0, 4, 0, 5}, true));
            assertEquals(1, log.count("SEI country code error!\n", "GRF"));
            assertEquals(1, log.count("Error: vivid metadata parse failed!\n", "GRF"));
            assertEquals(-1, kit.nativeFrameAvailable(live, null));
            assertEquals(-1, kit.nativeDrawFrameFromTexId(live, null));
            assertEquals(1, log.count("Error: nativeFrameAvailable with a null matrix\n", "GRF"));
            assertEquals(1, log.count("Error: nativeDrawFrameFromTexId with a null matrix\n", "GRF"));
            assertEquals(-1, kit.nativeDrawFrameFromTexId(live, new float[12]), "no output texture yet");
            assertEquals(0, kit.nativeSetOutputTexId(live, -1));
            assertEquals(1, log.count("Invalid output texid!", "GRF"));
            kit.nativeSetMaxDisplayLum(live, -1);
            assertEquals(1, log.count("set max display to -1\n", "GRF"));
            assertEquals(0, kit.nativeSetInputTexId(live, 9));
            assertEquals(0, kit.nativeUninit(live));
            // Released: refused from now on.
            assertEquals(-1, kit.nativeGetOesTexId(live));
            assertEquals(-1, kit.nativeUninit(live));
            assertEquals(2, log.count("with invalid handle " + live + "\n", "GRF"));

            kit.close();
            kit.close();
            assertThrows(IllegalStateException.class, () -> kit.setContentType(0));
        }
    }

    @Test
    void surfaceModeNeedsAContextAndAValidSurface() {
        Surface window = new Surface(8, 8);
        assertThrows(IllegalStateException.class, () -> new HDRKit(window, 30), "no context: no OES texture");
        window.release();
        try (GLThread gl = new GLThread()) {
            Surface w2 = new Surface(8, 8);
            HDRKit kit = gl.call(() -> new HDRKit(w2, 31));
            assertTrue(kit.getOesTextureId() > GLThread.reservedTextureNames());
            kit.start();
            kit.start();  // a second start is refused by the thread, harmlessly
            gl.run(kit::close);
            w2.release();
        }
    }
}
