package com.norvik.cloud.srkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import androidhost.testsupport.KitDriver;

import java.util.List;
import java.util.concurrent.Executor;
import java.util.function.Consumer;

/**
 * SRKit for the lifecycle cases. No engine configuration: the worker starts, probes, finds no
 * file and stays idle, so frames take the direct path and every cycle starts and stops both the
 * render thread and the worker.
 */
final class SrDriver implements KitDriver<SRKit> {
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    @Override
    public Class<SRKit> kitClass() {
        return SRKit.class;
    }

    @Override
    public SRKit forSurface(Surface window, int width, int height) {
        SRKit kit = SRKit.forSurface(window);
        kit.setOutputSize(width, height);
        kit.setInputVideoSize(width, height);
        return kit;
    }

    @Override
    public SRKit forTexture(int input, int output, int width, int height) {
        SRKit kit = SRKit.forTexture(input);
        kit.setOutputTexture(output);
        kit.setOutputSize(width, height);
        kit.setInputVideoSize(width, height);
        return kit;
    }

    @Override
    public void start(SRKit kit) {
        kit.start();
    }

    @Override
    public void frameAvailable(SRKit kit) {
        kit.frameAvailable();
    }

    @Override
    public SurfaceTexture getSurfaceTexture(SRKit kit) {
        return kit.getSurfaceTexture();
    }

    @Override
    public int getOesTextureId(SRKit kit) {
        return kit.getOesTextureId();
    }

    @Override
    public void drawFrame(SRKit kit) {
        kit.drawFrame();
    }

    @Override
    public void setInputTexture(SRKit kit, int textureId) {
        kit.setInputTexture(textureId);
    }

    @Override
    public void setOutputTexture(SRKit kit, int textureId) {
        kit.setOutputTexture(textureId);
    }

    @Override
    public void setFrameListener(SRKit kit, Executor executor, Consumer<SRKit> onFrame) {
        kit.setListener(executor, new SRKit.Listener() {
            @Override
            public void onFrameRendered(SRKit k) {
                onFrame.accept(k);
            }
        });
    }

    @Override
    public void clearListener(SRKit kit) {
        kit.clearListener();
    }

    @Override
    public List<Setter<SRKit>> setters() {
        return List.of(
            new Setter<>("setOutputSize", k -> k.setOutputSize(16, 16)),
            new Setter<>("setInputVideoSize", k -> k.setInputVideoSize(16, 8)),
            new Setter<>("setEnhancementEnabled", k -> k.setEnhancementEnabled(true)),
            new Setter<>("setEngineConfig", k -> k.setEngineConfig(null, null)),
            new Setter<>("setDevicePower", k -> k.setDevicePower(SRKit.DEVICE_POWER_UNKNOWN)));
    }

    @Override
    public List<NativeCall> natives(SRKit k) {
        return List.of(
            NativeCall.ofIntRestricted("nativeStartRenderFromSurface", k::nativeStartRenderFromSurface),
            NativeCall.ofInt("nativeSetInputVideoSize", h -> k.nativeSetInputVideoSize(h, 8, 8)),
            NativeCall.ofInt("nativeSetOutputSize", h -> k.nativeSetOutputSize(h, 8, 8)),
            NativeCall.ofInt("nativeFrameAvailable", h -> k.nativeFrameAvailable(h, IDENTITY)),
            NativeCall.ofIntRestricted("nativeStartRenderFromTexId", h -> k.nativeStartRenderFromTexId(h, IDENTITY)),
            NativeCall.ofInt("nativeGetTexId", k::nativeGetTexId),
            NativeCall.ofIntRestricted("nativeSetInputTexId", h -> k.nativeSetInputTexId(h, 3)),
            NativeCall.ofIntRestricted("nativeSetOutputTexId", h -> k.nativeSetOutputTexId(h, 3)),
            NativeCall.ofInt("nativeSetEnableSr", h -> k.nativeSetEnableSr(h, true)),
            NativeCall.ofIntRestricted("nativeUninit", k::nativeUninit));
    }

    @Override
    public long nativeInitTexture(SRKit receiver, int input) {
        return receiver.nativeInit(null, input, receiver);
    }

    @Override
    public long nativeInitSurface(SRKit receiver, Surface window) {
        return receiver.nativeInit(window, -1, receiver);
    }

    @Override
    public int nativeStart(SRKit receiver, long handle) {
        return receiver.nativeSetInputVideoSize(handle, 16, 16) == 0 ? receiver.nativeStartRenderFromSurface(handle) : -1;
    }

    @Override
    public int nativeUninit(SRKit receiver, long handle) {
        return receiver.nativeUninit(handle);
    }

    @Override
    public int nativeSetOutputSize(SRKit receiver, long handle, int width, int height) {
        return receiver.nativeSetOutputSize(handle, width, height);
    }

    @Override
    public List<String> commonNativeNames() {
        return List.of("nativeStartRenderFromSurface", "nativeStartRenderFromTexId", "nativeGetTexId");
    }

    /** Texture mode without an output texture draws into the framebuffer bound on the GL thread. */
    @Override
    public boolean drawsWithoutOutputTexture() {
        return true;
    }
}
