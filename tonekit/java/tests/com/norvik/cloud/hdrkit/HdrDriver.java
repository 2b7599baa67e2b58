package com.norvik.cloud.hdrkit;

import android.graphics.SurfaceTexture;
import android.view.Surface;

import androidhost.testsupport.KitDriver;

import java.util.List;
import java.util.concurrent.Executor;
import java.util.function.Consumer;

/** HDRKit for the lifecycle cases. */
final class HdrDriver implements KitDriver<HDRKit> {
    static final float[] IDENTITY = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    static final byte[] VIVID = TestImages.vividPayload();
    static final byte[] CONTENT_LIGHT = {0x03, (byte) 0xE8, 0x01, (byte) 0x90};

    @Override
    public Class<HDRKit> kitClass() {
        return HDRKit.class;
    }

    @Override
    public HDRKit forSurface(Surface window, int width, int height) {
        HDRKit kit = HDRKit.forSurface(window, 50);
        kit.setOutputSize(width, height);
        kit.setInputVideoSize(width, height);
        return kit;
    }

    @Override
    public HDRKit forTexture(int input, int output, int width, int height) {
        HDRKit kit = HDRKit.forTexture(input, 51);
        kit.setOutputTexture(output);
        kit.setOutputSize(width, height);
        kit.setInputVideoSize(width, height);
        return kit;
    }

    @Override
    public void start(HDRKit kit) {
        kit.start();
    }

    @Override
    public void frameAvailable(HDRKit kit) {
        kit.frameAvailable();
    }

    @Override
    public SurfaceTexture getSurfaceTexture(HDRKit kit) {
        return kit.getSurfaceTexture();
    }

    @Override
    public int getOesTextureId(HDRKit kit) {
        return kit.getOesTextureId();
    }

    @Override
    public void drawFrame(HDRKit kit) {
        kit.drawFrame();
    }

    @Override
    public void setInputTexture(HDRKit kit, int textureId) {
        kit.setInputTexture(textureId);
    }

    @Override
    public void setOutputTexture(HDRKit kit, int textureId) {
        kit.setOutputTexture(textureId);
    }

    @Override
    public void setFrameListener(HDRKit kit, Executor executor, Consumer<HDRKit> onFrame) {
        kit.setListener(executor, onFrame::accept);
    }

    @Override
    public void clearListener(HDRKit kit) {
        kit.clearListener();
    }

    @Override
    public List<Setter<HDRKit>> setters() {
        return List.of(
            new Setter<>("setOutputSize", k -> k.setOutputSize(16, 16)),
            new Setter<>("setInputVideoSize", k -> k.setInputVideoSize(16, 8)),
            new Setter<>("setContentType", k -> k.setContentType(HDRKit.CONTENT_HLG)),
            new Setter<>("setStaticMetadata", k -> k.setStaticMetadata(HDRKit.SEI_CONTENT_LIGHT_LEVEL, CONTENT_LIGHT)),
            new Setter<>("setVividMetadata", k -> k.setVividMetadata(VIVID, true)),
            new Setter<>("setMaxDisplayLuminance", k -> k.setMaxDisplayLuminance(300)),
            new Setter<>("setToneMapping", k -> k.setToneMapping(HDRKit.TONE_MAPPING_BT2390)));
    }

    @Override
    public List<NativeCall> natives(HDRKit k) {
        return List.of(
            NativeCall.ofIntRestricted("nativeStartRenderToSurface", k::nativeStartRenderToSurface),
            NativeCall.ofInt("nativeSetInputVideoSize", h -> k.nativeSetInputVideoSize(h, 8, 8)),
            NativeCall.ofInt("nativeSetInputVideoContentType", h -> k.nativeSetInputVideoContentType(h, 1)),
            NativeCall.ofInt("nativeSetOutputSize", h -> k.nativeSetOutputSize(h, 8, 8)),
            NativeCall.ofInt("nativeSetHdrStaticMetadata", h -> k.nativeSetHdrStaticMetadata(h, 144, CONTENT_LIGHT)),
            NativeCall.ofInt("nativeSetVividMetadata", h -> k.nativeSetVividMetadata(h, VIVID, true)),
            NativeCall.ofVoid("nativeSetMaxDisplayLum", h -> k.nativeSetMaxDisplayLum(h, 300)),
            NativeCall.ofInt("nativeSetToneMapping", h -> k.nativeSetToneMapping(h, 1)),
            NativeCall.ofInt("nativeFrameAvailable", h -> k.nativeFrameAvailable(h, IDENTITY)),
            NativeCall.ofIntRestricted("nativeDrawFrameFromTexId", h -> k.nativeDrawFrameFromTexId(h, IDENTITY)),
            NativeCall.ofInt("nativeGetOesTexId", k::nativeGetOesTexId),
            NativeCall.ofIntRestricted("nativeSetInputTexId", h -> k.nativeSetInputTexId(h, 3)),
            NativeCall.ofIntRestricted("nativeSetOutputTexId", h -> k.nativeSetOutputTexId(h, 3)),
            NativeCall.ofIntRestricted("nativeUninit", k::nativeUninit));
    }

    @Override
    public long nativeInitTexture(HDRKit receiver, int input) {
        return receiver.nativeInit(null, input, receiver, 52);
    }

    @Override
    public long nativeInitSurface(HDRKit receiver, Surface window) {
        return receiver.nativeInit(window, -1, receiver, 53);
    }

    @Override
    public int nativeStart(HDRKit receiver, long handle) {
        return receiver.nativeStartRenderToSurface(handle);
    }

    @Override
    public int nativeUninit(HDRKit receiver, long handle) {
        return receiver.nativeUninit(handle);
    }

    @Override
    public int nativeSetOutputSize(HDRKit receiver, long handle, int width, int height) {
        return receiver.nativeSetOutputSize(handle, width, height);
    }

    @Override
    public List<String> commonNativeNames() {
        return List.of("nativeStartRenderToSurface", "nativeDrawFrameFromTexId", "nativeGetOesTexId");
    }
}
