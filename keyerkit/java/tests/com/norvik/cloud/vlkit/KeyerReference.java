package com.norvik.cloud.vlkit;

/** CPU reference of the keyer for the end-to-end tests (same formulas as the shaders). */
final class KeyerReference {
    private KeyerReference() {}

    static double clamp(double v, double lo, double hi) {
        return Math.min(Math.max(v, lo), hi);
    }

    static double[] ycrcb(double r, double g, double b) {
        double y = 0.299 * r + 0.587 * g + 0.114 * b;
        return new double[] {y, (r - y) * 0.713 + 0.5, (b - y) * 0.564 + 0.5};
    }

    /** {n, sinT, cosT, yS} of a key colour. */
    static double[] keyGeometry(double[] key) {
        double[] k = ycrcb(key[0], key[1], key[2]);
        for (int i = 0; i < 3; ++i) k[i] = k[i] * 2 - 1;
        double n = Math.sqrt(k[1] * k[1] + k[2] * k[2]);
        if (n == 0) return new double[] {0, 0, 1, 0};
        return new double[] {n, k[1] / n, k[2] / n, k[0] / n};
    }

    /** {pY, pCr, pCb, x, z, kfg}. */
    static double[] chroma(double[] rgb, double[] g) {
        double[] p = ycrcb(rgb[0], rgb[1], rgb[2]);
        for (int i = 0; i < 3; ++i) p[i] = p[i] * 2 - 1;
        double x = p[1] * g[1] + p[2] * g[2];
        double z = p[1] * g[2] - p[2] * g[1];
        double kfg = clamp(x - Math.abs(z) / Math.tan(37.5 * Math.PI / 180), 0, 1);
        return new double[] {p[0], p[1], p[2], x, z, kfg};
    }

    static double preKeying(double[] rgb, double[] key) {
        double[] g = keyGeometry(key);
        return chroma(rgb, g)[5] / g[0];
    }

    /** Step 1 with the kit's settings (spillSupFlag 4, scales 0/-1/0): RGBA in [0, 1]. */
    static double[] step1(double[] rgb, double[] key, double lift, double gain) {
        double[] g = keyGeometry(key);
        double[] c = chroma(rgb, g);
        double kfg = c[5];
        double s = c[3] <= Math.abs(c[4]) / Math.tan(12.5 * Math.PI / 180) ? 1 : 0;
        double cr = clamp(c[1] - kfg * g[1], -1, 1) * s;
        double cb = clamp(c[2] - kfg * g[2], -1, 1) * s;
        double yP = c[0] - g[3] * kfg;
        double y = (clamp(yP, -1, 1) + 1) / 2;
        cr = (cr + 1) / 2;
        cb = (cb + 1) / 2;
        double[] sup = {(cr - 0.5) * 1.403 + y, y - 0.714 * (cr - 0.5) - 0.344 * (cb - 0.5), (cb - 0.5) * 1.773 + y};
        if (yP <= -1) sup = new double[] {0, 0, 0};
        double base = Math.max(sup[2], sup[0]);
        double spill = -clamp(sup[1] - base, 0, 1);
        double kbg = (kfg / (gain * g[0]) - lift) / (1 - lift);
        return new double[] {clamp(sup[0] + spill, 0, 1), clamp(sup[1] + spill, 0, 1), clamp(sup[2] + spill, 0, 1),
                             1 - clamp(kbg, 0, 1)};
    }

    /** {lift, gain} from a 100-bin histogram, growing [45, 55) while neighbours stay below twice the mean. */
    static double[] liftGain(int[] bins) {
        int lo = 45, hi = 55;
        float sum = 0;
        for (int i = lo; i < hi; ++i) sum += bins[i];
        float mean = sum / (hi - lo);
        boolean lowGrowing = true, highGrowing = true;
        while (lowGrowing || highGrowing) {
            float threshold = 2 * mean;
            if (lowGrowing) {
                if (lo - 1 >= 0 && bins[lo - 1] < threshold) --lo; else lowGrowing = false;
            }
            if (highGrowing) {
                if (hi <= 98 && bins[hi + 1] < threshold) ++hi; else highGrowing = false;
            }
        }
        return new double[] {(float) lo / (float) hi, hi / 100.0f};
    }

    static int bin(double v) {
        int b = (int) Math.floor(Math.round(clamp(v, 0, 1) * 255) / 255.0f * 100.0f);
        return Math.min(b, 99);
    }
}
