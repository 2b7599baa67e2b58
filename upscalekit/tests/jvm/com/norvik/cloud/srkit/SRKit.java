package com.norvik.cloud.srkit;

/** Test stand-in of the kit's Java class: records the worker's callbacks (native bridge tests). */
public class SRKit {
    public static final StringBuffer calls = new StringBuffer();
    public String ini = "engine.ini";
    public boolean known = false;

    String nativeConfigureIni(int width, int height, boolean forPower) {
        calls.append("ini(" + width + "," + height + "," + forPower + ");");
        return ini;
    }

    boolean nativeHasDevicePower() {
        calls.append("has;");
        return known;
    }

    void nativeCalcDevicePower(long power) {
        calls.append("power(" + power + ");");
    }

    void nativeOnProcessEnd(int width, int height, long millis) {
        calls.append("end(" + width + "," + height + "," + millis + ");");
    }

    void nativeOnEngineInited() {
        calls.append("inited;");
    }
}
