package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.graphics.SurfaceTexture;
import androidhost.GLThread;
import org.junit.jupiter.api.Test;

/** Texture mode driven from Java on an application GL thread. */
class TextureTest {
    static final int W = 24, H = 12;

    @Test
    void bt2390ToneMappingLiftsPqWhiteAndHableComesBackUnchanged() {
        try (GLThread gl = new GLThread()) {
            byte[] input = new byte[W * H * 4];
            for (int i = 0; i < W * H; i++) {
                input[i * 4] = input[i * 4 + 1] = input[i * 4 + 2] = (byte) 130;  // PQ 0.51: about 100 cd/m2
                input[i * 4 + 3] = (byte) 255;
            }
            int in = gl.createTexture(W, H, input);
            int out = gl.createTexture(W, H, null);
            HDRKit kit = gl.call(() -> HDRKit.forTexture(in, 4));
            try {
                kit.setOutputSize(W, H);
                kit.setInputVideoSize(W, H);
                gl.run(() -> kit.setOutputTexture(out));
                kit.setContentType(HDRKit.CONTENT_PQ);
                gl.run(() -> kit.drawFrame());
                byte[] hable = gl.readTexture(out, W, H);
                kit.setToneMapping(HDRKit.TONE_MAPPING_BT2390);
                gl.run(() -> kit.drawFrame());
                byte[] bt2390 = gl.readTexture(out, W, H);
                int h = TestImages.at(hable, W, 3, 3, 1), b = TestImages.at(bt2390, W, 3, 3, 1);
                assertTrue(h > 90 && h < 120, "Hable: " + h);
                assertTrue(b > 160 && b < 190, "BT.2390 with a 1000 cd/m2 source onto the SDR display: " + b);
                kit.setToneMapping(HDRKit.TONE_MAPPING_HABLE);
                gl.run(() -> kit.drawFrame());
                assertArrayEquals(hable, gl.readTexture(out, W, H));
            } finally {
                gl.run(kit::close);
            }
        }
    }

    @Test
    void contentTypesTransformAndInputSwitch() {
        try (GLThread gl = new GLThread()) {
            byte[] input = TestImages.pattern(W, H);
            int in = gl.createTexture(W, H, input);
            int out = gl.createTexture(W, H, null);
            HDRKit kit = gl.call(() -> HDRKit.forTexture(in, 3));
            try {
                kit.setOutputSize(W, H);
                kit.setInputVideoSize(W, H);
                assertFalse(kit.isSurfaceMode());
                gl.run(() -> kit.setOutputTexture(out));

                kit.setContentType(HDRKit.CONTENT_SDR);
                gl.run(() -> kit.drawFrame());
                assertArrayEquals(input, gl.readTexture(out, W, H), "SDR passes through unchanged");

                // Column-major translation (elements 12..14): s + 0.5 samples the right half into the left.
                float[] shift = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1};
                gl.run(() -> kit.drawFrame(shift));
                byte[] shifted = gl.readTexture(out, W, H);
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W / 2; x++)
                        for (int c = 0; c < 3; c++)
                            assertEquals(TestImages.at(input, W, x + W / 2, y, c), TestImages.at(shifted, W, x, y, c));

                // The column-major SurfaceTexture transform (s, t) -> (s, 1 - t) flips the rows.
                gl.run(() -> kit.drawFrame(SurfaceTexture.DEFAULT_TRANSFORM));
                byte[] flipped = gl.readTexture(out, W, H);
                for (int y = 0; y < H; y++)
                    for (int x = 0; x < W; x++)
                        for (int c = 0; c < 3; c++)
                            assertEquals(TestImages.at(input, W, x, H - 1 - y, c), TestImages.at(flipped, W, x, y, c));

                kit.setContentType(HDRKit.CONTENT_PQ);
                gl.run(() -> kit.drawFrame());
                byte[] pq = gl.readTexture(out, W, H);
                for (int c = 0; c < 3; c++) {
                    assertEquals(0, TestImages.at(pq, W, 0, 0, c), "black stays black");
                    assertEquals(255, TestImages.at(pq, W, W - 1, 0, c), "PQ 1.0 gives white");
                }
                assertNotEquals(0, TestImages.maxDiff(pq, input));

                kit.setContentType(HDRKit.CONTENT_HLG);
                gl.run(() -> kit.drawFrame());
                assertNotEquals(0, TestImages.maxDiff(gl.readTexture(out, W, H), pq));

                // HDR Vivid: the payload switches the content type; PQ again switches it back.
                kit.setContentType(HDRKit.CONTENT_PQ);
                kit.setMaxDisplayLuminance(203);
                kit.setVividMetadata(TestImages.vividPayload(), true);
                gl.run(() -> kit.drawFrame());
                byte[] vivid = gl.readTexture(out, W, H);
                assertTrue(TestImages.maxDiff(vivid, pq) > 10, "the HDR Vivid curve is applied");
                kit.setContentType(HDRKit.CONTENT_PQ);
                gl.run(() -> kit.drawFrame());
                assertArrayEquals(pq, gl.readTexture(out, W, H));

                // A new input texture.
                byte[] other = TestImages.pattern(W, H);
                TestImages.setPixel(other, W, 5, 5, 255, 0, 0);
                int in2 = gl.createTexture(W, H, other);
                gl.run(() -> kit.setInputTexture(in2));
                kit.setContentType(HDRKit.CONTENT_SDR);
                gl.run(() -> kit.drawFrame());
                assertArrayEquals(other, gl.readTexture(out, W, H));
                assertThrows(IllegalArgumentException.class, () -> gl.run(() -> kit.setOutputTexture(-1)));
                gl.deleteTexture(in2);
            } finally {
                gl.run(kit::close);
            }
            gl.deleteTexture(in);
            gl.deleteTexture(out);
        }
    }
}
