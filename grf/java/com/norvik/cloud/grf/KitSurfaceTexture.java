package com.norvik.cloud.grf;

import android.graphics.SurfaceTexture;

import java.util.logging.Level;
import java.util.logging.Logger;

/**
 * The {@link SurfaceTexture} a surface-mode kit owns on its OES texture: the kit latches it on its
 * render thread ({@link #latch()}, from the {@code nativeUpdateTexImage} callback) and keeps the
 * latched frame's transform for the next {@code frameAvailable()} ({@link #transform()}); the
 * application only hands it to the video source. Released by the kit's {@code close()}.
 */
public final class KitSurfaceTexture {
    private final SurfaceTexture surfaceTexture;
    private final int textureId;
    private final float[] latchedTransform = SurfaceTexture.DEFAULT_TRANSFORM.clone();  // guarded by itself
    private final Logger log;
    private final Object owner;

    /**
     * @param oesTextureId the kit's OES texture name ({@link KitHandle#oesTexture})
     * @param log the kit's logger, for a failed latch
     * @param owner the kit, whose {@code toString()} begins the log line
     */
    public KitSurfaceTexture(int oesTextureId, Logger log, Object owner) {
        this.surfaceTexture = new SurfaceTexture(oesTextureId);
        this.textureId = oesTextureId;
        this.log = log;
        this.owner = owner;
    }

    /** The SurfaceTexture, for the kit's {@code getSurfaceTexture()}. Any thread. */
    public SurfaceTexture surfaceTexture() {
        return surfaceTexture;
    }

    /** The OES texture name it is attached to. Any thread. */
    public int textureId() {
        return textureId;
    }

    /**
     * Latches the next frame into the OES texture and keeps its transform. Render thread, its
     * context current. Never throws: a failure is logged at WARNING (there is no caller to throw to).
     */
    public void latch() {
        try {
            surfaceTexture.updateTexImage();
            synchronized (latchedTransform) {
                surfaceTexture.getTransformMatrix(latchedTransform);
            }
        } catch (RuntimeException e) {
            log.log(Level.WARNING, owner + ": latching the next frame failed", e);
        }
    }

    /** A copy of the latched frame's transform (the default transform before the first latch). Any thread. */
    public float[] transform() {
        synchronized (latchedTransform) {
            return latchedTransform.clone();
        }
    }

    /** Releases the SurfaceTexture; the kit's {@code close()}, once its render thread has ended. */
    public void release() {
        surfaceTexture.release();
    }
}
