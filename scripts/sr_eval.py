#!/usr/bin/env python3
"""Scores the SR engine against FFmpeg's lanczos and bilinear on natural photographs.

Usage: sr_eval.py NKVIDEO PHOTO_DIR [--set train|test|all] [--config-extra "sharpen = 0.5"] [--work DIR]

The photographs are the mate-backgrounds nature pictures named in the shared photograph list
(TRAIN / TEST; tune on TRAIN only). Get them with
`apt-get download mate-backgrounds && dpkg-deb -x mate-backgrounds_*.deb x`, PHOTO_DIR being
x/usr/share/backgrounds/mate/nature. Each picture's centred 1280x720 crop is reduced x2 and x4 by
area averaging, scaled back by `nkvideo upscale` (the SR kit and its engine) and by FFmpeg, and
compared with the crop: PSNR (RGB), SSIM (luma, 8x8 windows) and edge contrast (mean luma gradient
on the crop's strongest 10 % of edges, as a percentage of the crop's). Not part of CI.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

TRAIN = ["Aqua", "Dune", "Garden", "Storm", "TwoWings", "Wood"]
TEST = ["Blinds", "FreshFlower", "GreenMeadow", "LadyBird", "RainDrops", "YellowFlower"]
CW, CH = 1280, 720


def decode(path):
    info = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "stream=width,height",
                           "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    w, h = (int(v) for v in info.strip().split(",")[:2])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3)


def write_png(path, img):
    h, w, _ = img.shape
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{w}x{h}",
                    "-i", "-", "-frames:v", "1", path], input=np.ascontiguousarray(img).tobytes(), check=True)


def crop(img):
    h, w, _ = img.shape
    x0, y0 = (w - CW) // 2, (h - CH) // 2
    return img[y0:y0 + CH, x0:x0 + CW]


def area_reduce(img, s):
    h, w, _ = img.shape
    blocks = img.reshape(h // s, s, w // s, s, 3).astype(np.float64)
    return np.clip(np.floor(blocks.mean(axis=(1, 3)) + 0.5), 0, 255).astype(np.uint8)


def ffmpeg_scale(src_png, s, flags, out_png):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", src_png, "-vf",
                    f"scale=iw*{s}:ih*{s}:flags={flags}", "-pix_fmt", "rgb24", out_png], check=True)
    return decode(out_png)


def engine_scale(nkvideo, src_png, s, extra, work, out_png):
    cmd = [nkvideo, "upscale", src_png, out_png, "--quiet"]
    if extra:
        ini = os.path.join(work, f"engine_x{s}.ini")
        with open(ini, "w") as f:
            f.write(f"[superresolution]\nscale = {s}\n" + extra.replace(";", "\n") + "\n")
        cmd += ["--config", ini]
    else:
        cmd += ["--scale", str(s)]
    subprocess.run(cmd, check=True, capture_output=True,
                   env=dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", ANDROIDHOST_LOG_QUIET="1"))
    return decode(out_png)


def luma(img):
    f = img.astype(np.float64)
    return 0.299 * f[..., 0] + 0.587 * f[..., 1] + 0.114 * f[..., 2]


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def box_mean(x, n=8):
    c = np.cumsum(np.cumsum(np.pad(x, ((1, 0), (1, 0))), axis=0), axis=1)
    return (c[n:, n:] - c[:-n, n:] - c[n:, :-n] + c[:-n, :-n]) / (n * n)


def ssim(a, b):
    x, y = luma(a), luma(b)
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    mx, my = box_mean(x), box_mean(y)
    vx, vy = box_mean(x * x) - mx * mx, box_mean(y * y) - my * my
    cxy = box_mean(x * y) - mx * my
    return float(np.mean(((2 * mx * my + c1) * (2 * cxy + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))))


def gradient(img):
    y = luma(img)
    gx = np.zeros_like(y)
    gy = np.zeros_like(y)
    gx[:, 1:-1] = (y[:, 2:] - y[:, :-2]) / 2
    gy[1:-1, :] = (y[2:, :] - y[:-2, :]) / 2
    return np.hypot(gx, gy)


def edge_contrast(ref, out):
    g_ref, g_out = gradient(ref), gradient(out)
    mask = g_ref >= np.percentile(g_ref, 90)
    return 100.0 * g_out[mask].mean() / g_ref[mask].mean()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("nkvideo")
    ap.add_argument("photo_dir")
    ap.add_argument("--set", choices=["train", "test", "all"], default="test")
    ap.add_argument("--config-extra", default="", help="engine keys, ';'-separated; empty: nkvideo's defaults")
    ap.add_argument("--work", default="")
    a = ap.parse_args()
    names = {"train": TRAIN, "test": TEST, "all": TRAIN + TEST}[a.set]
    work = a.work or tempfile.mkdtemp(prefix="sr_eval_")
    os.makedirs(work, exist_ok=True)
    methods = ["engine", "lanczos", "bilinear"]
    scores = {(s, m): [] for s in (2, 4) for m in methods}
    for name in names:
        ref = crop(decode(os.path.join(a.photo_dir, name + ".jpg")))
        for s in (2, 4):
            small = area_reduce(ref, s)
            small_png = os.path.join(work, f"{name}_x{s}_small.png")
            write_png(small_png, small)
            outs = {
                "engine": engine_scale(a.nkvideo, small_png, s, a.config_extra, work,
                                       os.path.join(work, f"{name}_x{s}_engine.png")),
                "lanczos": ffmpeg_scale(small_png, s, "lanczos", os.path.join(work, f"{name}_x{s}_lanczos.png")),
                "bilinear": ffmpeg_scale(small_png, s, "bilinear", os.path.join(work, f"{name}_x{s}_bilinear.png")),
            }
            for m in methods:
                out = outs[m]
                assert out.shape == ref.shape, (m, out.shape)
                scores[(s, m)].append((psnr(ref, out), ssim(ref, out), edge_contrast(ref, out)))
        print(f"  {name} done", file=sys.stderr, flush=True)
    print(f"{a.set.upper()} photographs ({len(names)}): {', '.join(names)}; engine keys: "
          f"{a.config_extra or 'nkvideo defaults'}")
    print("| scale | method | PSNR dB | SSIM | edge contrast % |")
    print("|---|---|---:|---:|---:|")
    for s in (2, 4):
        for m in methods:
            p, q, e = np.mean(np.array(scores[(s, m)]), axis=0)
            print(f"| x{s} | {m} | {p:.2f} | {q:.4f} | {e:.1f} |")


if __name__ == "__main__":
    main()
