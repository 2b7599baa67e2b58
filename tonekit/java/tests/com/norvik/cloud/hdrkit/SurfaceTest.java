package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;
import androidhost.Frame;
import androidhost.GLThread;
import androidhost.LogCapture;
import java.util.concurrent.Semaphore;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/** Surface mode: frames in through the SurfaceTexture, out of the window, checked against texture mode. */
class SurfaceTest {
    static final int W = 32, H = 16;

    /** Draws `input` once in texture mode with the given settings and returns the output (GL row order). */
    static byte[] textureMode(GLThread gl, byte[] input, int type, byte[] vivid) {
        int in = gl.createTexture(W, H, input);
        int out = gl.createTexture(W, H, null);
        HDRKit kit = gl.call(() -> HDRKit.forTexture(in, 99));
        try {
            kit.setOutputSize(W, H);
            kit.setInputVideoSize(W, H);
            gl.run(() -> kit.setOutputTexture(out));
            kit.setMaxDisplayLuminance(203);
            if (vivid != null) kit.setVividMetadata(vivid, true);
            kit.setContentType(type);
            gl.run(() -> kit.drawFrame());
            return gl.readTexture(out, W, H);
        } finally {
            gl.run(kit::close);
            gl.deleteTexture(in);
            gl.deleteTexture(out);
        }
    }

    @Test
    void framesAreToneMappedIntoTheWindow() throws Exception {
        try (GLThread gl = new GLThread(); LogCapture log = new LogCapture()) {
            Surface window = new Surface(W, H);
            HDRKit kit = gl.call(() -> HDRKit.forSurface(window, 5));
            assertTrue(kit.isSurfaceMode());
            Semaphore rendered = new Semaphore(0);
            kit.setListener(Runnable::run, k -> rendered.release());
            kit.setOutputSize(W, H);
            kit.setInputVideoSize(W, H);
            kit.setContentType(HDRKit.CONTENT_SDR);
            byte[] input = TestImages.pattern(W, H);
            kit.start();
            // The first draw shows what the OES texture holds (nothing yet); its callback latches the frame.
            kit.getSurfaceTexture().queueFrame(input, W, H);
            kit.frameAvailable();
            assertTrue(window.waitForFrame(1, 10000));
            assertTrue(rendered.tryAcquire(10, TimeUnit.SECONDS));

            kit.frameAvailable();
            assertTrue(window.waitForFrame(2, 10000));
            assertTrue(rendered.tryAcquire(10, TimeUnit.SECONDS));
            Frame f = window.getLatestFrame();
            assertEquals(W, f.width);
            assertArrayEquals(input, f.rgba, "SDR passthrough, upright");

            kit.setContentType(HDRKit.CONTENT_PQ);
            kit.frameAvailable();
            assertTrue(window.waitForFrame(3, 10000));
            assertTrue(rendered.tryAcquire(10, TimeUnit.SECONDS));
            byte[] pq = textureMode(gl, input, HDRKit.CONTENT_PQ, null);
            assertTrue(TestImages.maxDiff(pq, window.getLatestFrame().rgba) <= 1);

            byte[] payload = TestImages.vividPayload();
            kit.setMaxDisplayLuminance(203);
            kit.setVividMetadata(payload, true);
            kit.frameAvailable();
            assertTrue(window.waitForFrame(4, 10000));
            assertTrue(rendered.tryAcquire(10, TimeUnit.SECONDS));
            byte[] vivid = textureMode(gl, input, HDRKit.CONTENT_HDR_VIVID, payload);
            assertTrue(TestImages.maxDiff(vivid, window.getLatestFrame().rgba) <= 1);
            assertTrue(TestImages.maxDiff(vivid, pq) > 10);

            // No frame raised: nothing more is drawn.
            Thread.sleep(200);
            assertEquals(4, window.getFrameCount());
            kit.close();
            assertEquals(1, log.count("[5] HdrRenderAndroid Start\n", "GRF"));
            assertEquals(1, log.count("[5] HdrRender Stop\n", "GRF"));
            assertEquals(1, log.count("[5] destroy HdrKit\n", "GRF"));
            assertEquals(1, log.count("[5] init HdrKit, version 1.0.0\n", "GRF"));
            window.release();
        }
    }
}
