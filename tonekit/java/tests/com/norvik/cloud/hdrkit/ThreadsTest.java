package com.norvik.cloud.hdrkit;

import static org.junit.jupiter.api.Assertions.assertTrue;

import android.view.Surface;
import androidhost.GLThread;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.Test;

/** Settings and metadata from other threads while the render thread draws, then close while running. */
class ThreadsTest {
    @Test
    void metadataWhileDrawing() throws Exception {
        try (GLThread gl = new GLThread()) {
            Surface window = new Surface(16, 16);
            HDRKit kit = gl.call(() -> HDRKit.forSurface(window, 8));
            AtomicInteger frames = new AtomicInteger();
            kit.setListener(Runnable::run, k -> frames.incrementAndGet());
            kit.setOutputSize(16, 16);
            kit.setInputVideoSize(16, 16);
            kit.start();
            AtomicBoolean done = new AtomicBoolean();
            byte[] vivid = TestImages.vividPayload();
            byte[] cll = {0x03, (byte) 0xE8, 0x01, (byte) 0x90};
            Thread metadata = new Thread(() -> {
                for (int i = 0; !done.get(); i++) {
                    kit.setMaxDisplayLuminance(100 + 100 * (i % 8));
                    kit.setVividMetadata(vivid, i % 2 == 0);
                    kit.setStaticMetadata(HDRKit.SEI_CONTENT_LIGHT_LEVEL, cll);
                    kit.setContentType(i % 4);
                    kit.setInputVideoSize(8 + i % 9, 16);
                }
            });
            Thread feeder = new Thread(() -> {
                byte[] px = TestImages.pattern(16, 16);
                while (!done.get()) {
                    kit.getSurfaceTexture().queueFrame(px, 16, 16);
                    kit.frameAvailable();
                    try {
                        Thread.sleep(2);
                    } catch (InterruptedException e) {
                        return;
                    }
                }
            });
            metadata.start();
            feeder.start();
            assertTrue(window.waitForFrame(30, 30000), "frames drawn while metadata changes");
            done.set(true);
            metadata.join();
            feeder.join();
            kit.close();
            assertTrue(frames.get() >= 30);
            window.release();
        }
    }
}
