package com.norvik.cloud.vlkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import androidhost.testsupport.KitDriver;

import java.util.List;
import java.util.concurrent.Executor;
import java.util.function.Consumer;

/** VezorerIrarKit for the lifecycle cases. */
final class KeyerDriver implements KitDriver<VezorerIrarKit> {
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    @Override
    public Class<VezorerIrarKit> kitClass() {
        return VezorerIrarKit.class;
    }

    @Override
    public VezorerIrarKit forSurface(Surface window, int width, int height) {
        VezorerIrarKit kit = VezorerIrarKit.forSurface(window, 40);
        kit.setOutputSize(width, height);
        kit.setInputVideoSize(width, height);
        return kit;
    }

    @Override
    public VezorerIrarKit forTexture(int input, int output, int width, int height) {
        VezorerIrarKit kit = VezorerIrarKit.forTexture(input, 41);
        kit.setOutputTexture(output);
        kit.setOutputSize(width, height);
        kit.setInputVideoSize(width, height);
        return kit;
    }

    @Override
    public void start(VezorerIrarKit kit) {
        kit.start();
    }

    @Override
    public void frameAvailable(VezorerIrarKit kit) {
        kit.frameAvailable();
    }

    @Override
    public SurfaceTexture getSurfaceTexture(VezorerIrarKit kit) {
        return kit.getSurfaceTexture();
    }

    @Override
    public int getOesTextureId(VezorerIrarKit kit) {
        return kit.getOesTextureId();
    }

    @Override
    public void drawFrame(VezorerIrarKit kit) {
        kit.drawFrame();
    }

    @Override
    public void setInputTexture(VezorerIrarKit kit, int textureId) {
        kit.setInputTexture(textureId);
    }

    @Override
    public void setOutputTexture(VezorerIrarKit kit, int textureId) {
        kit.setOutputTexture(textureId);
    }

    @Override
    public void setFrameListener(VezorerIrarKit kit, Executor executor, Consumer<VezorerIrarKit> onFrame) {
        kit.setListener(executor, onFrame::accept);
    }

    @Override
    public void clearListener(VezorerIrarKit kit) {
        kit.clearListener();
    }

    @Override
    public List<Setter<VezorerIrarKit>> setters() {
        return List.of(
            new Setter<>("setOutputSize", k -> k.setOutputSize(16, 16)),
            new Setter<>("setInputVideoSize", k -> k.setInputVideoSize(16, 8)),
            new Setter<>("setKeyColor", k -> k.setKeyColor(0, 255, 0, 255)),
            new Setter<>("setAutoKeyColorEnabled", k -> k.setAutoKeyColorEnabled(true)),
            new Setter<>("setShrinkEnabled", k -> k.setShrinkEnabled(true)),
            new Setter<>("setFineMatteEnabled", k -> k.setFineMatteEnabled(false)),
            new Setter<>("setFrameMatrix", k -> k.setFrameMatrix(IDENTITY)));
    }

    @Override
    public List<NativeCall> natives(VezorerIrarKit receiver) {
        return List.of(
            NativeCall.ofIntRestricted("nativeStartRenderToSurface", VezorerIrarKit::nativeStartRenderToSurface),
            NativeCall.ofInt("nativeSetInputVideoSize", h -> VezorerIrarKit.nativeSetInputVideoSize(h, 8, 8)),
            NativeCall.ofInt("nativeSetOutputSize", h -> VezorerIrarKit.nativeSetOutputSize(h, 8, 8)),
            NativeCall.ofVoid("nativeSetAutoCalculate", h -> VezorerIrarKit.nativeSetAutoCalculate(h, true)),
            NativeCall.ofVoid("nativeSetKeyColor", h -> VezorerIrarKit.nativeSetKeyColor(h, new float[] {0, 255, 0, 255})),
            NativeCall.ofVoid("nativeSetShrink", h -> VezorerIrarKit.nativeSetShrink(h, true)),
            NativeCall.ofInt("nativeSetFineMatte", h -> VezorerIrarKit.nativeSetFineMatte(h, false)),
            NativeCall.ofInt("nativeSetFrameMatrix", h -> VezorerIrarKit.nativeSetFrameMatrix(h, IDENTITY)),
            NativeCall.ofInt("nativeFrameAvailable", h -> VezorerIrarKit.nativeFrameAvailable(h, IDENTITY)),
            NativeCall.ofIntRestricted("nativeDrawFrameFromTexId", h -> VezorerIrarKit.nativeDrawFrameFromTexId(h, IDENTITY)),
            NativeCall.ofInt("nativeGetOesTexId", VezorerIrarKit::nativeGetOesTexId),
            NativeCall.ofIntRestricted("nativeSetInputTexId", h -> VezorerIrarKit.nativeSetInputTexId(h, 3)),
            NativeCall.ofIntRestricted("nativeSetOutputTexId", h -> VezorerIrarKit.nativeSetOutputTexId(h, 3)),
            NativeCall.ofIntRestricted("nativeUninit", VezorerIrarKit::nativeUninit));
    }

    @Override
    public long nativeInitTexture(VezorerIrarKit receiver, int input) {
        return VezorerIrarKit.nativeInit(null, input, receiver, 42);
    }

    @Override
    public long nativeInitSurface(VezorerIrarKit receiver, Surface window) {
        return VezorerIrarKit.nativeInit(window, -1, receiver, 43);
    }

    @Override
    public int nativeStart(VezorerIrarKit receiver, long handle) {
        return VezorerIrarKit.nativeStartRenderToSurface(handle);
    }

    @Override
    public int nativeUninit(VezorerIrarKit receiver, long handle) {
        return VezorerIrarKit.nativeUninit(handle);
    }

    @Override
    public int nativeSetOutputSize(VezorerIrarKit receiver, long handle, int width, int height) {
        return VezorerIrarKit.nativeSetOutputSize(handle, width, height);
    }

    @Override
    public List<String> commonNativeNames() {
        return List.of("nativeStartRenderToSurface", "nativeDrawFrameFromTexId", "nativeGetOesTexId");
    }
}
