package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;
import androidhost.GLThread;
import androidhost.LogCapture;
import org.junit.jupiter.api.Test;

/** The natives' refusals (handle 0, released handles, null and bad arrays, bad ids) and the Java checks before them. */
class BridgeTest {
    @Test
    void refusalsAreLoggedAndNeverCrash() {
        try (LogCapture log = new LogCapture()) {
            // No context on this thread: a texture-mode host still works, but has no OES texture.
            HDRKit kit = HDRKit.forTexture(5, 21);
            assertEquals(1, log.count("[21] no EGL context current on the creating thread: no OES input texture\n", "GRF"));

            assertEquals(0L, kit.nativeInit(null, -1, kit, 22), "neither surface nor texture: nothing");
            long h = 0;
            assertEquals(-1, kit.nativeSetOutputTexId(h, 3));
            assertEquals(-1, kit.nativeFrameAvailable(h, new float[16]));
            assertEquals(-1, kit.nativeGetOesTexId(h));
            assertEquals(-1, kit.nativeUninit(h));
            kit.nativeSetMaxDisplayLum(h, 100);
            assertTrue(log.contains("nativeSetOutputTexId: invalid handle 0\n", "GRF"));
            assertEquals(5, log.count(": invalid handle 0\n", "GRF"));

            long live = kit.nativeInit(null, 7, kit, 23);
            assertNotEquals(0L, live);
            assertEquals(-1, kit.nativeGetOesTexId(live), "no context: no OES texture");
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
            assertEquals(1, log.count("nativeFrameAvailable: null matrix\n", "GRF"));
            assertEquals(1, log.count("nativeDrawFrameFromTexId: null matrix\n", "GRF"));
            assertEquals(-1, kit.nativeDrawFrameFromTexId(live, new float[12]), "no output texture yet");
            assertEquals(-1, kit.nativeSetOutputTexId(live, -1));  // refused by the host
            assertEquals(1, log.count("Invalid output texid!", "GRF"));
            kit.nativeSetMaxDisplayLum(live, -1);
            assertEquals(1, log.count("set max display to -1\n", "GRF"));
            assertEquals(0, kit.nativeSetToneMapping(live, HDRKit.TONE_MAPPING_BT2390));
            assertEquals(-1, kit.nativeSetToneMapping(live, 7));
            assertEquals(1, log.count("[23] unknown tone mapping 7 refused\n", "GRF"));
            assertEquals(0, kit.nativeSetInputTexId(live, 9));
            assertEquals(0, kit.nativeUninit(live));
            // Released: refused from now on.
            assertEquals(-1, kit.nativeGetOesTexId(live));
            assertEquals(-1, kit.nativeUninit(live));
            assertEquals(2, log.count(": invalid handle " + live + "\n", "GRF"));

            kit.close();
            kit.close();
            assertThrows(IllegalStateException.class, () -> kit.setContentType(0));
        }
    }

    @Test
    void javaChecksArgumentsAndStreamDataFaultsDoNotThrow() {
        try (GLThread gl = new GLThread(); LogCapture log = new LogCapture()) {
            int in = gl.createTexture(4, 4, null);
            HDRKit kit = gl.call(() -> HDRKit.forTexture(in, 24));
            try {
                assertThrows(IllegalArgumentException.class, () -> kit.setContentType(4));
                assertThrows(IllegalArgumentException.class, () -> kit.setContentType(-1));
                assertThrows(IllegalArgumentException.class, () -> kit.setMaxDisplayLuminance(-1));
                assertThrows(IllegalArgumentException.class, () -> kit.setToneMapping(2));
                assertThrows(IllegalArgumentException.class, () -> kit.setToneMapping(-1));
                kit.setToneMapping(HDRKit.TONE_MAPPING_BT2390);
                kit.setToneMapping(HDRKit.TONE_MAPPING_HABLE);
                assertThrows(IllegalArgumentException.class, () -> kit.setOutputSize(4, 0));
                assertThrows(IllegalArgumentException.class, () -> kit.setInputVideoSize(-4, 4));
                assertThrows(IllegalArgumentException.class, () -> kit.setOutputSize(2147483647, 48));
                assertThrows(IllegalArgumentException.class, () -> kit.setInputVideoSize(46341, 46341));
                assertThrows(NullPointerException.class, () -> kit.setStaticMetadata(137, null));
                assertThrows(NullPointerException.class, () -> kit.setVividMetadata(null, true));
                assertThrows(IllegalArgumentException.class, () -> gl.run(() -> kit.drawFrame(new float[12])));
                // A size past the Java checks that the native refuses (above the GL limit, 16384 on llvmpipe).
                IllegalStateException refused = assertThrows(IllegalStateException.class, () -> kit.setInputVideoSize(4, 32768));
                assertTrue(refused.getMessage().contains("nativeSetInputVideoSize"), refused.getMessage());
                kit.setOutputSize(4, 4);
                assertThrows(IllegalStateException.class, () -> gl.run(() -> kit.drawFrame()), "no output texture");
                assertEquals(0, log.count("no output texture set", "GRF"), "refused in Java");
                // Bad stream data is logged natively and never stops playback.
                kit.setStaticMetadata(138, new byte[24]);
                kit.setStaticMetadata(HDRKit.SEI_MASTERING_DISPLAY_COLOUR_VOLUME, new byte[3]);
                kit.setVividMetadata(new byte[] {0x27, 0, 4, 0, 5}, true);
                assertEquals(1, log.count("Error: unknown static metadata\n", "GRF"));
                assertEquals(1, log.count("Error: color volume static data len too short!\n", "GRF"));
                assertEquals(1, log.count("Error: vivid metadata parse failed!\n", "GRF"));
                kit.setMaxDisplayLuminance(0);
                kit.setContentType(HDRKit.CONTENT_SDR);
            } finally {
                gl.run(kit::close);
            }
        }
    }

    @Test
    void surfaceModeNeedsAContextAndAValidSurface() {
        Surface window = new Surface(8, 8);
        assertThrows(IllegalStateException.class, () -> HDRKit.forSurface(window, 30), "no context: no OES texture");
        window.release();
        assertThrows(IllegalArgumentException.class, () -> HDRKit.forSurface(window, 30), "released surface");
        try (GLThread gl = new GLThread()) {
            Surface w2 = new Surface(8, 8);
            HDRKit kit = gl.call(() -> HDRKit.forSurface(w2, 31));
            assertTrue(kit.getOesTextureId() > GLThread.reservedTextureNames());
            assertEquals(kit.getOesTextureId(), kit.getSurfaceTexture().getTextureName());
            kit.start();
            assertThrows(IllegalStateException.class, kit::start, "a second start");
            gl.run(kit::close);
            w2.release();
        }
    }
}
