#!/usr/bin/env python3
"""The HDR kit next to libplacebo's bt.2390 tone mapping on the same frames.
Run by scripts/compare-libplacebo. Usage: compare_libplacebo.py BIN_DIR WORK_DIR [--size WxH]
The demo's test picture (hdr_test_frames) is encoded by x265 as a 10-bit 4:2:0 PQ clip (with
mastering display and content light level SEI: 1000 cd/m2) and as an HLG clip; FFmpeg's libplacebo
filter (Vulkan) tone-maps both to BT.709 (its bt.2390 curve and its other defaults; 4:4:4 out, so that
chroma subsampling does not enter the comparison), nkvideo tonemap draws them with the kit (BT.2390
mode and the default Hable). Both outputs are read as 8-bit R'G'B' codes shown on the same display
(2.2 gamma, BT.709 primaries, D65) for CIEDE2000. Printed per clip and tone mapper: mean CIEDE2000
against libplacebo, the mean code of the 100 cd/m2 grey patch and of the 1000 cd/m2 patch (the
content's peak), and the share of shadow pixels (picture luminance 0.5 to 12 cd/m2) whose BT.709
luma in limited range is 16 or less.

Held out (nothing in the kit was chosen while looking at them): mate-backgrounds photographs
(--photos, default Storm, RainDrops and TwoWings) lifted to HDR by lift_photo, each encoded as PQ with
mastering display and content light level SEI (MaxCLL and MaxFALL measured on the lifted frame), as
PQ without any static metadata (so the kit measures the peak) and as HLG. Printed per clip: mean
CIEDE2000 against libplacebo, the share of shadow pixels (lifted luminance 0.5 to 12 cd/m2) at
limited-range luma 16 or less, and the mean R'G'B' code of the brightest 0.1 % of pixels (by lifted
luminance), for libplacebo and the kit's two curves.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr[-2000:]}")
    return r.stdout


def encode_clip(src, out, w, h, transfer, cll=(1000, 400)):
    """x265 10-bit 4:2:0 of a rgb48le frame; PQ gets mastering display (1000 cd/m2) and MaxCLL,
    MaxFALL SEI from cll, or no static metadata at all when cll is None."""
    tags = ["-color_primaries", "bt2020", "-color_trc", transfer, "-colorspace", "bt2020nc"]
    params = f"colorprim=bt2020:transfer={transfer}:colormatrix=bt2020nc:log-level=error"
    if transfer == "smpte2084" and cll is not None:
        params += ":hdr10=1:master-display=G(8500,39850)B(6550,2300)R(35400,14600)WP(15635,16450)L(10000000,50)"
        params += f":max-cll={cll[0]},{cll[1]}"
    run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb48le", "-s", f"{w}x{h}", *tags, "-i", src,
         "-vf", "scale=out_color_matrix=bt2020:out_range=tv,format=yuv420p10le", "-c:v", "libx265", "-crf", "8",
         "-x265-params", params, *tags, "-frames:v", "1", out])


def libplacebo(clip, w, h):
    chain = ("hwupload,libplacebo=tonemapping=bt.2390:colorspace=bt709:color_primaries=bt709:color_trc=bt709:"
             "range=tv:format=yuv444p,hwdownload,format=yuv444p,"
             "scale=in_range=tv:in_color_matrix=bt709:out_range=pc,format=rgb24")
    raw = subprocess.run(["ffmpeg", "-v", "error", "-init_hw_device", "vulkan", "-i", clip, "-vf", chain,
                          "-frames:v", "1", "-f", "rawvideo", "-"], capture_output=True)
    if raw.returncode != 0:
        sys.exit("libplacebo failed: " + raw.stderr.decode()[-2000:])
    return np.frombuffer(raw.stdout, np.uint8).reshape(h, w, 3)


def kit(bin_dir, clip, png, w, h, mode):
    run([os.path.join(bin_dir, "nkvideo"), "tonemap", clip, png, "--tone-mapping", mode, "--frames", "1", "--quiet"])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True)
    return np.frombuffer(raw.stdout, np.uint8).reshape(h, w, 3)


def lab(codes):
    """CIELAB (D65) of 8-bit R'G'B' codes on a 2.2-gamma BT.709 display."""
    rgb = (codes.astype(np.float64) / 255.0) ** 2.2
    m = np.array([[0.4124, 0.3576, 0.1805], [0.2126, 0.7152, 0.0722], [0.0193, 0.1192, 0.9505]])
    xyz = rgb @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = lab1[..., 0], lab1[..., 1], lab1[..., 2]
    L2, a2, b2 = lab2[..., 0], lab2[..., 1], lab2[..., 2]
    C1, C2 = np.hypot(a1, b1), np.hypot(a2, b2)
    Cm = (C1 + C2) / 2
    G = 0.5 * (1 - np.sqrt(Cm**7 / (Cm**7 + 25.0**7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dLp, dCp = L2 - L1, C2p - C1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(C1p * C2p == 0, 0, dh)
    dHp = 2 * np.sqrt(C1p * C2p) * np.sin(np.radians(dh / 2))
    Lm, Cmp = (L1 + L2) / 2, (C1p + C2p) / 2
    hs = h1p + h2p
    hm = np.where(np.abs(h1p - h2p) > 180, np.where(hs < 360, (hs + 360) / 2, (hs - 360) / 2), hs / 2)
    hm = np.where(C1p * C2p == 0, hs, hm)
    T = (1 - 0.17 * np.cos(np.radians(hm - 30)) + 0.24 * np.cos(np.radians(2 * hm)) +
         0.32 * np.cos(np.radians(3 * hm + 6)) - 0.20 * np.cos(np.radians(4 * hm - 63)))
    dtheta = 30 * np.exp(-(((hm - 275) / 25) ** 2))
    Rc = 2 * np.sqrt(Cmp**7 / (Cmp**7 + 25.0**7))
    Sl = 1 + 0.015 * (Lm - 50) ** 2 / np.sqrt(20 + (Lm - 50) ** 2)
    Sc, Sh = 1 + 0.045 * Cmp, 1 + 0.015 * Cmp * T
    Rt = -np.sin(np.radians(2 * dtheta)) * Rc
    return np.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2 + Rt * (dCp / Sc) * (dHp / Sh))


def box_code(img, box):
    x0, y0, x1, y1 = box
    return float(img[y0:y1, x0:x1].mean())


def crushed(img, mask):
    luma = (0.2126 * img[..., 0] + 0.7152 * img[..., 1] + 0.0722 * img[..., 2]) / 255.0
    tv = np.round(16 + 219 * luma)
    return 100.0 * float(np.count_nonzero((tv <= 16) & mask)) / max(1, int(np.count_nonzero(mask)))


SRGB_TO_BT2020 = np.array([[0.6274, 0.3293, 0.0433], [0.0691, 0.9195, 0.0114], [0.0164, 0.0880, 0.8956]])
LUMA_2020 = np.array([0.2627, 0.6780, 0.0593])
DIFFUSE_WHITE_NITS, PEAK_NITS, DIFFUSE_PERCENTILE = 203.0, 1000.0, 97.0


def lift_photo(path, w, h):
    """An 8-bit sRGB photograph as HDR light: BT.2020 linear R, G, B in cd/m2.
    The centred w x h crop (lanczos, cover) is decoded with the sRGB EOTF to linear BT.709 and
    converted to BT.2020. With M the linear maxRGB, Mmax its largest value and the diffuse white
    D its 97th percentile (at least Mmax / 4), each pixel is scaled by N(M) / M, where
    N(M) = 203 M / D + (1000 - 203 Mmax / D) t^2, t = max(0, (M - D) / (Mmax - D)):
    203 cd/m2 at the diffuse white, linear below it, highlights expanded smoothly (same slope at D)
    to 1000 cd/m2 at the picture's brightest pixel."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf",
                          f"scale={w}:{h}:force_original_aspect_ratio=increase:flags=lanczos,crop={w}:{h},"
                          "format=rgb48le", "-frames:v", "1", "-f", "rawvideo", "-"], capture_output=True)
    if raw.returncode != 0:
        sys.exit(f"cannot read {path}: " + raw.stderr.decode()[-2000:])
    v = np.frombuffer(raw.stdout, "<u2").reshape(h, w, 3).astype(np.float64) / 65535.0
    lin = np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)
    m = lin.max(axis=-1)
    m_max = float(m.max())
    d = max(float(np.percentile(m, DIFFUSE_PERCENTILE)), m_max / 4)
    t = np.clip((m - d) / max(m_max - d, 1e-9), 0, 1)
    n = DIFFUSE_WHITE_NITS * m / d + (PEAK_NITS - DIFFUSE_WHITE_NITS * m_max / d) * t**2
    scale = np.where(m > 0, n / np.maximum(m, 1e-12), 0)
    light = (lin * scale[..., None]) @ SRGB_TO_BT2020.T
    return np.clip(light, 0, PEAK_NITS), d


def pq_oetf(nits):
    y = np.clip(nits / 10000.0, 0, 1)
    m1, m2, c1, c2, c3 = 2610 / 16384, 2523 / 4096 * 128, 3424 / 4096, 2413 / 4096 * 32, 2392 / 4096 * 32
    return ((c1 + c2 * y**m1) / (1 + c3 * y**m1)) ** m2


def hlg_signal(light):
    """HLG R'G'B' that a 1000 cd/m2 BT.2100 display (system gamma 1.2, no black lift) shows as light:
    the inverse OOTF, then the OETF."""
    yd = np.maximum(light @ LUMA_2020 / PEAK_NITS, 1e-12)
    e = np.clip(light / PEAK_NITS * yd[..., None] ** (-0.2 / 1.2), 0, 1)
    a, b, c = 0.17883277, 0.28466892, 0.55991073
    return np.where(e <= 1 / 12, np.sqrt(3 * e), a * np.log(np.maximum(12 * e - b, 1e-12)) + c)


def write_rgb48(path, signal):
    np.round(np.clip(signal, 0, 1) * 65535).astype("<u2").tofile(path)


def brightest_code(img, order):
    return float(img.reshape(-1, 3)[order].mean())


def held_out(a, w, h):
    print()
    print(f"held out: mate-backgrounds photographs lifted to HDR, {w}x{h}, peak 1000 cd/m2, diffuse white "
          "203 cd/m2; codes of the brightest 0.1 % of pixels")
    scenes = []
    for name in a.photos.split(","):
        light, d = lift_photo(os.path.join(a.photo_dir, name + ".jpg"), w, h)
        maxrgb = light.max(axis=-1)
        cll = (int(np.ceil(maxrgb.max())), int(np.ceil(maxrgb.mean())))
        lum = (light @ LUMA_2020).reshape(-1)
        mask = ((lum >= 0.5) & (lum <= 12)).reshape(h, w)
        order = np.argsort(-lum, kind="stable")[:max(1, (w * h) // 1000)]
        print(f"{name}: diffuse white at linear sRGB maxRGB {d:.3f}, MaxCLL {cll[0]}, MaxFALL {cll[1]}, "
              f"{int(np.count_nonzero(mask))} shadow pixels, brightest 0.1 % from {lum[order[-1]]:.0f} cd/m2")
        base = os.path.join(a.work_dir, name)
        write_rgb48(base + ".pq.rgb48", pq_oetf(light))
        write_rgb48(base + ".hlg.rgb48", hlg_signal(light))
        scenes.append((name, base, cll, mask, order))
    print("| scene | clip | ΔE2000 vs libplacebo: BT.2390 / Hable | crushed shadows: libplacebo / BT.2390 / Hable | "
          "brightest 0.1 % code: libplacebo / BT.2390 / Hable |")
    print("|---|---|---|---|---|")
    clips = (("PQ", "pq", "smpte2084", True), ("PQ, no metadata", "pq_nometa", "smpte2084", False),
             ("HLG", "hlg", "arib-std-b67", False))
    for name, base, cll, mask, order in scenes:
        for clip_name, tag, transfer, with_sei in clips:
            clip = f"{base}_{tag}.mkv"
            src = f"{base}.{'hlg' if tag == 'hlg' else 'pq'}.rgb48"
            encode_clip(src, clip, w, h, transfer, cll if with_sei else None)
            ref = libplacebo(clip, w, h)
            ref_lab = lab(ref)
            imgs = [ref] + [kit(a.bin_dir, clip, f"{base}_{tag}_{mode}.png", w, h, mode)
                            for mode in ("bt2390", "hable")]
            de = " / ".join(f"{float(ciede2000(ref_lab, lab(img)).mean()):.2f}" for img in imgs[1:])
            cr = " / ".join(f"{crushed(img, mask):.1f} %" for img in imgs)
            br = " / ".join(f"{brightest_code(img, order):.0f}" for img in imgs)
            print(f"| {name} | {clip_name} | {de} | {cr} | {br} |", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("work_dir")
    ap.add_argument("--size", default="960x540")
    ap.add_argument("--photo-dir", default="/usr/share/backgrounds/mate/nature")
    ap.add_argument("--photos", default="Storm,RainDrops,TwoWings", help="comma-separated names, without .jpg")
    a = ap.parse_args()
    w, h = (int(v) for v in a.size.split("x"))
    os.makedirs(a.work_dir, exist_ok=True)
    prefix = os.path.join(a.work_dir, "pic")
    info = json.loads(run([os.path.join(a.bin_dir, "hdr_test_frames"), str(w), str(h), prefix]))
    mask = np.fromfile(prefix + ".shadows", np.uint8).reshape(h, w) != 0
    print(f"tuning: test picture {w}x{h}, peak 1000 cd/m2; {info['shadow_pixels']} shadow pixels")
    print("| clip | tone mapping | mean ΔE2000 vs libplacebo | 100 cd/m2 white code | peak code | crushed shadows |")
    print("|---|---|---|---|---|---|")
    for name, transfer in (("PQ", "smpte2084"), ("HLG", "arib-std-b67")):
        clip = os.path.join(a.work_dir, f"{name.lower()}.mkv")
        encode_clip(f"{prefix}.{name.lower()}.rgb48", clip, w, h, transfer)
        ref = libplacebo(clip, w, h)
        ref_lab = lab(ref)
        rows = [("libplacebo bt.2390", ref)]
        for mode in ("bt2390", "hable"):
            rows.append((f"kit {mode}", kit(a.bin_dir, clip, os.path.join(a.work_dir, f"{name}_{mode}.png"), w, h,
                                            mode)))
        for label, img in rows:
            de = float(ciede2000(ref_lab, lab(img)).mean())
            print(f"| {name} | {label} | {de:.2f} | {box_code(img, info['white100']):.0f} | "
                  f"{box_code(img, info['peak']):.0f} | {crushed(img, mask):.1f} % |")
    held_out(a, w, h)


if __name__ == "__main__":
    main()
