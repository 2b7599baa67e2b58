#!/usr/bin/python3
"""Scores the learned mode on the held-out photographs against FFmpeg's lanczos.

Each photograph's centred 1280x720 crop is downscaled x2 and x4 by area averaging, upscaled back
by FFmpeg (scale=...:flags=lanczos), by the learned mode's base (the engine's default filter) and
by the learned mode (build/bin/sr_upscale), and compared with the crop: PSNR over the RGB codes
(the mean of the photographs' PSNR, and the PSNR of their pooled MSE), PSNR of luma, SSIM on luma
(11x11 gaussian, sigma 1.5), edge contrast (as scripts/sr_eval.py: mean luma gradient on the crop's
strongest 10 % of edges, as a percentage of the crop's).

usage: evaluate.py BUILD_DIR [PHOTO_DIR] [--train]

--train scores the training photographs instead (for comparing generator settings without
looking at the held-out ones).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

# The photograph lists and the edge contrast are scripts/sr_eval.py's, so both tools score alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import sr_eval  # noqa: E402
from sr_eval import edge_contrast  # noqa: E402

TRAIN = [n + ".jpg" for n in sr_eval.TRAIN]
TEST = [n + ".jpg" for n in sr_eval.TEST]
W, H = 1280, 720


def decode(path):
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", path], capture_output=True, text=True,
                           check=True).stdout.strip().split(",")
    w, h = int(probe[0]), int(probe[1])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(h, w, 3)


def area_down(img, s):
    h, w = img.shape[0] // s, img.shape[1] // s
    blocks = img[:h * s, :w * s].astype(np.float64).reshape(h, s, w, s, 3)
    return np.clip(np.floor(blocks.mean(axis=(1, 3)) + 0.5), 0, 255).astype(np.uint8)


def ffmpeg_lanczos(low, s):
    h, w = low.shape[:2]
    out = subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", f"{w}x{h}", "-i",
                          "-", "-vf", f"scale={w * s}:{h * s}:flags=lanczos", "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], input=low.tobytes(), capture_output=True, check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(h * s, w * s, 3)


def ours(tool, low, s, extra):
    h, w = low.shape[:2]
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in.rgb"), os.path.join(d, "out.rgb")
        low.tofile(src)
        subprocess.run([tool, str(w), str(h), str(s), src, dst] + extra, check=True)
        return np.fromfile(dst, np.uint8).reshape(h * s, w * s, 3)


def mse(a, b):
    return float(np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2))


def luma_mse(a, b):
    d = (a.astype(np.float64) - b.astype(np.float64)) @ [0.299, 0.587, 0.114]
    return float(np.mean(d ** 2))


def db(m):
    return 10 * np.log10(255.0 ** 2 / m)


def blur(x):
    r = np.arange(-5, 6)
    g = np.exp(-r ** 2 / (2 * 1.5 ** 2))
    g /= g.sum()
    x = np.apply_along_axis(lambda v: np.convolve(v, g, mode="valid"), 0, x)
    return np.apply_along_axis(lambda v: np.convolve(v, g, mode="valid"), 1, x)


def ssim(a, b):
    ya = a.astype(np.float64) @ [0.299, 0.587, 0.114]
    yb = b.astype(np.float64) @ [0.299, 0.587, 0.114]
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    ma, mb = blur(ya), blur(yb)
    va, vb, cov = blur(ya * ya) - ma * ma, blur(yb * yb) - mb * mb, blur(ya * yb) - ma * mb
    m = ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2))
    return float(m.mean())


def main():
    args = [a for a in sys.argv[1:] if a != "--train"]
    names = TRAIN if "--train" in sys.argv else TEST
    build = args[0]
    photos = args[1] if len(args) > 1 else "/usr/share/backgrounds/mate/nature"
    tool = os.path.join(build, "bin", "sr_upscale")
    for s in (2, 4):
        rows = []
        for name in names:
            img = decode(os.path.join(photos, name))
            y0, x0 = (img.shape[0] - H) // 2, (img.shape[1] - W) // 2
            ref = img[y0:y0 + H, x0:x0 + W]
            low = area_down(ref, s)
            results = [ffmpeg_lanczos(low, s), ours(tool, low, s, ["--base"]), ours(tool, low, s, [])]
            row = [(db(mse(r, ref)), ssim(r, ref), db(luma_mse(r, ref)), mse(r, ref), edge_contrast(ref, r))
                   for r in results]
            rows.append(row)
            print(f"x{s} {name:17s} " + "  ".join(f"{p:6.2f} dB {q:.4f} (Y {y:6.2f}) {e:5.1f}%"
                                                  for p, q, y, _, e in row))
        mean = np.mean(np.array(rows), axis=0)
        labels = ["FFmpeg lanczos", "default (base)", "learned"]
        for k, label in enumerate(labels):
            print(f"x{s} {label:15s} mean PSNR {mean[k][0]:.2f} dB (RGB), {mean[k][2]:.2f} dB (Y); "
                  f"SSIM {mean[k][1]:.4f}; PSNR of the pooled MSE {db(mean[k][3]):.2f} dB; "
                  f"edge contrast {mean[k][4]:.1f}%")
        print(f"x{s} learned - FFmpeg lanczos: {mean[2][0] - mean[0][0]:+.2f} dB RGB, "
              f"{mean[2][2] - mean[0][2]:+.2f} dB Y, {db(mean[2][3]) - db(mean[0][3]):+.2f} dB pooled RGB, "
              f"SSIM {mean[2][1] - mean[0][1]:+.4f}")


if __name__ == "__main__":
    main()
