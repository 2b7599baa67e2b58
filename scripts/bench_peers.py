#!/usr/bin/env python3
"""Times the kits' 1080p benches next to FFmpeg and GStreamer doing the same job on the same frames.

Run by scripts/bench-peers, which installs the peers and builds the Release benches first.
Usage: bench_peers.py BIN_DIR WORK_DIR [--rounds N] [--only kits|nkvideo] [--nkvideo-frames N]
                      [--engine-filters-only]

Every round runs each kit bench and each peer once, in a fixed interleaved order; a row keeps the
best of its rounds. A peer's time per frame is the slope between a short and a long run of the same
command line, minus the slope of the same source feeding a null sink, so start-up (GL context,
filter graph) and reading the frames are not counted. Ratio = peer time / kit time: above 1 means
the kit is faster. The tables are printed with the machine's default threads and with one thread
(LP_NUM_THREADS=1 for llvmpipe; -threads 1 -filter_threads 1 for FFmpeg).

The nkvideo section times whole commands, as a user runs them: nkvideo against the FFmpeg command
line that does the same job with the same encoder settings, on clips that Debian's encoders make
at 720p, 1080p and 2160p, interleaved, best of the rounds. Ratio = FFmpeg time / nkvideo time.
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

W, H = 1920, 1080
SHORT, LONG = 20, 80  # frames per peer run: time per frame = (t(LONG) - t(SHORT)) / (LONG - SHORT)


def write_frames(work):
    """The frames the kit benches draw, written as raw files for the peers."""
    y, x = np.mgrid[0:H, 0:W].astype(np.uint64)
    # bench_keyerkit: green backdrop with grain, a block of other colours.
    fg = (x > W // 3) & (x < 2 * W // 3) & (y > H // 4)
    grain = (((x * 2654435761 + y * 40503) & 0xFFFFFFFF) >> 28).astype(np.uint8)
    key = np.zeros((H, W, 4), np.uint8)
    key[..., 0] = np.where(fg, 200, 30 + grain)
    key[..., 1] = np.where(fg, 120, 190 - grain)
    key[..., 2] = np.where(fg, 90, 60)
    key[..., 3] = 255
    key.tofile(os.path.join(work, "key.rgba"))
    # bench_tonekit: 8-bit code ramps, given to the peers as the same codes in 16 bits.
    tone = np.zeros((H, W, 3), np.uint16)
    tone[..., 0] = x * 255 // W
    tone[..., 1] = y * 255 // H
    tone[..., 2] = (x + y) & 255
    (tone * 257).astype("<u2").tofile(os.path.join(work, "tone.rgb48"))
    # bench_upscalekit: the 960x540 pattern the enhanced path scales to 1920x1080.
    sy, sx = np.mgrid[0 : H // 2, 0 : W // 2]
    sr = np.zeros((H // 2, W // 2, 4), np.uint8)
    sr[..., 0] = sx & 255
    sr[..., 1] = sy & 255
    sr[..., 2] = (sx ^ sy) & 255
    sr[..., 3] = 255
    sr.tofile(os.path.join(work, "sr.rgba"))


def ffmpeg_peer(inputs, chain):
    def cmd(frames, one_thread):
        threads = ["-threads", "1", "-filter_threads", "1", "-filter_complex_threads", "1"] if one_thread else []
        vf = ["-vf", chain] if chain else []
        return ["ffmpeg", "-v", "error", "-nostdin", *threads, *inputs, *vf, "-frames:v", str(frames), "-f", "null", "-"]

    return cmd


def gst_peer(source, elements):
    def cmd(frames, one_thread):
        src = source.replace("@N@", str(frames))
        return ["gst-launch-1.0", "-q", *src.split(), *(elements.split() if elements else []), "!", "fakesink"]

    return cmd


def raw_in(path, pix_fmt, size, extra=()):
    return [*extra, "-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", size, "-stream_loop", "-1", "-i", path]


def peers(work):
    key = os.path.join(work, "key.rgba")
    key_yuva = os.path.join(work, "key.yuva444p")
    tone = os.path.join(work, "tone.rgb48")
    sr = os.path.join(work, "sr.rgba")
    size = f"{W}x{H}"
    hdr_tags = ["-color_primaries", "bt2020", "-colorspace", "bt2020nc"]
    key_rgba = raw_in(key, "rgba", size)
    # chromakey works on YUV: it is given the frame already converted, as a YUV source would be.
    key_yuv = raw_in(key_yuva, "yuva444p", size)
    pq = raw_in(tone, "rgb48le", size, ["-color_trc", "smpte2084", *hdr_tags])
    hlg = raw_in(tone, "rgb48le", size, ["-color_trc", "arib-std-b67", *hdr_tags])

    def tonemap(transfer):
        return (f"zscale=tin={transfer}:pin=bt2020:t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,"
                "tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p")

    green = "0x26b43c"
    gst_key = ("multifilesrc location=" + key + " loop=true num-buffers=@N@ ! rawvideoparse width=1920 "
               "height=1080 format=rgba framerate=30/1")
    return {
        # name: (command builder, command builder of the bare source)
        "FFmpeg chromakey+despill": (ffmpeg_peer(key_yuv, f"chromakey={green}:0.1:0.05,despill=green"),
                                     ffmpeg_peer(key_yuv, None)),
        "FFmpeg colorkey+despill": (ffmpeg_peer(key_rgba, f"colorkey={green}:0.3:0.05,despill=green"),
                                    ffmpeg_peer(key_rgba, None)),
        "GStreamer alpha": (gst_peer(gst_key, "! alpha method=green"), gst_peer(gst_key, None)),
        "GStreamer glalpha (upload, download)": (gst_peer(gst_key, "! glupload ! glalpha method=green ! gldownload"),
                                                 gst_peer(gst_key, None)),
        "FFmpeg zscale+tonemap=hable, PQ": (ffmpeg_peer(pq, tonemap("smpte2084")), ffmpeg_peer(pq, None)),
        "FFmpeg zscale+tonemap=hable, HLG": (ffmpeg_peer(hlg, tonemap("arib-std-b67")), ffmpeg_peer(hlg, None)),
        "FFmpeg scale lanczos 960x540 -> 1920x1080": (ffmpeg_peer(raw_in(sr, "rgba", "960x540"),
                                                                  "scale=1920:1080:flags=lanczos"),
                                                      ffmpeg_peer(raw_in(sr, "rgba", "960x540"), None)),
    }


# Kit row: (label, bench binary, benchmark name, peers compared with it)
ROWS = [
    ("keying, texture mode, default chain", "bench_keyerkit", "BM_TextureMode1080p/default_chain/real_time",
     ["GStreamer glalpha (upload, download)", "GStreamer alpha", "FFmpeg chromakey+despill",
      "FFmpeg colorkey+despill"]),
    ("keying, surface mode", "bench_keyerkit", "BM_SurfaceMode1080p/real_time",
     ["GStreamer glalpha (upload, download)"]),
    ("SR enhanced path 960x540 -> 1920x1080", "bench_upscalekit", "BM_EnhancedPath_960x540_to_1920x1080/real_time",
     ["FFmpeg scale lanczos 960x540 -> 1920x1080"]),
    ("HDR PQ", "bench_tonekit", "BM_ToneFrame1080p/0/1/real_time", ["FFmpeg zscale+tonemap=hable, PQ"]),
    ("HDR HLG", "bench_tonekit", "BM_ToneFrame1080p/1/1/real_time", ["FFmpeg zscale+tonemap=hable, HLG"]),
    ("HDR PQ, BT.2390 mode", "bench_tonekit", "BM_ToneFrame1080p/0/3/real_time", ["FFmpeg zscale+tonemap=hable, PQ"]),
    ("HDR HLG, BT.2390 mode", "bench_tonekit", "BM_ToneFrame1080p/1/3/real_time", ["FFmpeg zscale+tonemap=hable, HLG"]),
    ("HDR Vivid", "bench_tonekit", "BM_ToneFrame1080p/2/1/real_time", ["FFmpeg zscale+tonemap=hable, PQ"]),
]

# The floor every GPU row is measured against: one 1080p RGBA8 copy pass on the same llvmpipe.
COPY_PASS = ("bench_keyerkit", "BM_CopyPass1080p/linear/real_time")

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run_kit(bin_dir, binary, name, env):
    out = subprocess.run([os.path.join(bin_dir, binary), f"--benchmark_filter=^{name}$", "--benchmark_format=json",
                          "--benchmark_min_time=1"], env=env, check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration" and not b.get("error_occurred"):
            return b["real_time"] * UNIT_MS[b["time_unit"]]
    raise RuntimeError(f"{binary} {name}: no result")


def wall(cmd, env):
    t0 = time.perf_counter()
    subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - t0


def run_peer(build, bare, one_thread, env):
    def slope(b):
        return (wall(b(LONG, one_thread), env) - wall(b(SHORT, one_thread), env)) / (LONG - SHORT)

    return max(slope(build) - slope(bare), 0.0) * 1e3


def measure(bin_dir, work, rounds, one_thread):
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", ANDROIDHOST_LOG_QUIET="1",
               GST_GL_PLATFORM="egl", GST_GL_API="gles2", GST_GL_WINDOW="egl-device")
    if one_thread:
        env["LP_NUM_THREADS"] = "1"
    table = peers(work)
    best = {}
    for r in range(rounds):
        done = set()
        best["copy"] = min(best.get("copy", float("inf")), run_kit(bin_dir, *COPY_PASS, env))
        for label, binary, name, peer_names in ROWS:
            key = ("kit", label)
            best[key] = min(best.get(key, float("inf")), run_kit(bin_dir, binary, name, env))
            for p in peer_names:
                if p in done:
                    continue  # a peer shared by two rows runs once per round
                done.add(p)
                key = ("peer", p)
                best[key] = min(best.get(key, float("inf")), run_peer(*table[p], one_thread, env))
        print(f"  round {r + 1}/{rounds} done", file=sys.stderr, flush=True)
    return best


def print_table(title, best):
    copy = best["copy"]
    print(f"\n### {title}\n")
    print(f"Copy pass (one 1080p RGBA8 texture drawn into another on llvmpipe): {copy:.2f} ms; times in copy "
          "passes in brackets.\n")
    print("| Kit path | Kit ms | Peer | Peer ms | Ratio (peer / kit) |")
    print("|---|---:|---|---:|---:|")
    for label, _, _, peer_names in ROWS:
        kit = best[("kit", label)]
        for i, p in enumerate(peer_names):
            peer = best[("peer", p)]
            kit_cell = f"{kit:.2f} ({kit / copy:.1f})" if i == 0 else ""
            print(f"| {label if i == 0 else ''} | {kit_cell} | {p} | {peer:.2f} ({peer / copy:.1f}) | "
                  f"{peer / kit:.2f} |")


# The engine's filters (bench_upscalekit BM_EngineFilter_to_1920x1080/FILTER/SCALE) beside FFmpeg's
# scale=lanczos on packed RGB of the same sizes.
ENGINE_FILTERS = ["none", "linear", "bilinear", "box", "lanczos", "learned"]
ENGINE_SIZES = [(2, "960x540"), (4, "480x270")]


def engine_filters(bin_dir, work, rounds):
    """Times each engine filter and FFmpeg lanczos to 1920x1080, interleaved, and prints a table."""
    env = dict(os.environ, ANDROIDHOST_LOG_QUIET="1")
    peers_by_scale = {}
    for scale, size in ENGINE_SIZES:
        w, h = (int(v) for v in size.split("x"))
        path = os.path.join(work, f"sr_{size}.rgb24")
        sy, sx = np.mgrid[0:h, 0:w]
        px = np.zeros((h, w, 3), np.uint8)
        px[..., 0] = (sx * 7) & 255
        px[..., 1] = (sy * 5) & 255
        px[..., 2] = (sx ^ sy) & 255
        px.tofile(path)
        src = raw_in(path, "rgb24", size)
        peers_by_scale[scale] = (ffmpeg_peer(src, "scale=1920:1080:flags=lanczos,format=rgb24"), ffmpeg_peer(src, None))
    best = {}
    for _ in range(rounds):
        for scale, _size in ENGINE_SIZES:
            for i, f in enumerate(ENGINE_FILTERS):
                key = (f, scale)
                name = f"BM_EngineFilter_to_1920x1080/{i}/{scale}/real_time"
                best[key] = min(best.get(key, float("inf")), run_kit(bin_dir, "bench_upscalekit", name, env))
            for one_thread in (False, True):
                key = ("FFmpeg lanczos", scale, one_thread)
                best[key] = min(best.get(key, float("inf")), run_peer(*peers_by_scale[scale], one_thread, env))
    print("\n### SR engine filters to 1920x1080 (packed RGB, engine alone)\n")
    print("| Source | " + " | ".join(f"{f} ms" for f in ENGINE_FILTERS) +
          " | FFmpeg lanczos ms (default threads) | FFmpeg lanczos ms (one thread) | lanczos / FFmpeg |"
          " learned / FFmpeg | learned / FFmpeg (one thread) |")
    print("|---|" + "---:|" * (len(ENGINE_FILTERS) + 5))
    for scale, size in ENGINE_SIZES:
        ff = best[("FFmpeg lanczos", scale, False)]
        ff1 = best[("FFmpeg lanczos", scale, True)]
        cells = " | ".join(f"{best[(f, scale)]:.2f}" for f in ENGINE_FILTERS)
        print(f"| {size} (x{scale}) | {cells} | {ff:.2f} | {ff1:.2f} | {best[('lanczos', scale)] / ff:.2f} | "
              f"{best[('learned', scale)] / ff:.2f} | {best[('learned', scale)] / ff1:.2f} |")


# ---- nkvideo against FFmpeg, whole commands

NK_SIZES = [("720p", 1280, 720), ("1080p", 1920, 1080), ("2160p", 3840, 2160)]
GREEN = "0x26b43c"
X264 = ["-c:v", "libx264", "-crf", "18", "-preset", "medium"]
PRORES = ["-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt", "yuva444p10le"]
VP9 = ["-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-b:v", "0", "-crf", "24", "-deadline", "good", "-cpu-used", "4",
       "-row-mt", "1"]
FF_TONEMAP = ("zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=tonemap=hable:desat=0,"
              "zscale=t=bt709:m=bt709:r=tv,format=yuv420p")
FF_CHROMAKEY = f"chromakey={GREEN}:0.1:0.05,despill=green"
FF_COLORKEY = f"format=rgba,colorkey={GREEN}:0.3:0.05,despill=green"


def ffmpeg_make(args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-nostdin", *args], check=True)


def nk_clips(work, frames):
    """Test clips made by Debian's encoders: x265 PQ, x264 green screen, x264 sources for upscaling."""
    clips = {}
    seconds = f"{frames / 24:.3f}"
    for name, w, h in NK_SIZES:
        pq = os.path.join(work, f"pq_{name}.mkv")
        if not os.path.exists(pq):
            ffmpeg_make(["-f", "lavfi", "-i", f"testsrc2=s={w}x{h}:r=24:d={seconds}", "-pix_fmt", "yuv420p10le",
                         "-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                         "log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc",
                         "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", pq])
        key = os.path.join(work, f"key_{name}.mkv")
        if not os.path.exists(key):
            fg = f"testsrc2=s={w // 3}x{h // 2}:r=24:d={seconds}"
            ffmpeg_make(["-f", "lavfi", "-i", f"color=c={GREEN}:s={w}x{h}:r=24:d={seconds}", "-f", "lavfi", "-i", fg,
                         "-filter_complex", f"[0][1]overlay=x='t*{w // 4}':y={h // 4}", "-c:v", "libx264",
                         "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p", key])
        for scale in (2, 4):
            src = os.path.join(work, f"sr{scale}_{name}.mkv")
            if not os.path.exists(src):
                ffmpeg_make(["-f", "lavfi", "-i", f"testsrc2=s={w // scale}x{h // scale}:r=24:d={seconds}",
                             "-c:v", "libx264", "-preset", "ultrafast", "-qp", "10", "-pix_fmt", "yuv420p", src])
            clips[(name, f"sr{scale}")] = src
        clips[(name, "pq")] = pq
        clips[(name, "key")] = key
    return clips


def nk_jobs(bin_dir, work, clips, frames):
    """(size, job, nkvideo command, [(peer label, FFmpeg command)])."""
    nk = os.path.join(bin_dir, "nkvideo")
    out = os.path.join(work, "out")

    def ff(src, chain, enc, ext):
        return ["ffmpeg", "-v", "error", "-y", "-nostdin", "-i", src, "-vf", chain, *enc, "-frames:v", str(frames),
                out + "_ff" + ext]

    def run_nk(cmd, src, ext, *extra):
        return [nk, cmd, src, out + "_nk" + ext, "--quiet", "--frames", str(frames), *extra]

    jobs = []
    for name, w, h in NK_SIZES:
        pq, key = clips[(name, "pq")], clips[(name, "key")]
        jobs.append((name, "tonemap PQ -> H.264", run_nk("tonemap", pq, ".mp4"),
                     [("zscale+tonemap=hable", ff(pq, FF_TONEMAP, X264, ".mp4"))]))
        jobs.append((name, "key -> ProRes 4444", run_nk("key", key, ".mov"),
                     [("chromakey+despill", ff(key, FF_CHROMAKEY, PRORES, ".mov")),
                      ("colorkey+despill", ff(key, FF_COLORKEY, PRORES, ".mov"))]))
        jobs.append((name, "key -> VP9 alpha", run_nk("key", key, ".webm"),
                     [("chromakey+despill", ff(key, FF_CHROMAKEY, VP9, ".webm")),
                      ("colorkey+despill", ff(key, FF_COLORKEY, VP9, ".webm"))]))
        jobs.append((name, "key --fine-matte -> ProRes 4444", run_nk("key", key, ".mov", "--fine-matte"),
                     [("chromakey+despill", ff(key, FF_CHROMAKEY, PRORES, ".mov")),
                      ("colorkey+despill", ff(key, FF_COLORKEY, PRORES, ".mov"))]))
        for scale in (2, 4):
            src = clips[(name, f"sr{scale}")]
            jobs.append((name, f"upscale x{scale} -> H.264", run_nk("upscale", src, ".mp4", "--scale", str(scale)),
                         [("scale=lanczos", ff(src, f"scale={w}:{h}:flags=lanczos", X264, ".mp4"))]))
    return jobs


def measure_nkvideo(bin_dir, work, rounds, frames, baseline_dir=None):
    env = dict(os.environ, LIBGL_ALWAYS_SOFTWARE="1", ANDROIDHOST_LOG_QUIET="1")
    clips = nk_clips(work, frames)
    jobs = nk_jobs(bin_dir, work, clips, frames)
    base_jobs = nk_jobs(baseline_dir, work, clips, frames) if baseline_dir else None
    best = {}
    for r in range(rounds):
        for j, (size, job, nk, peers_of_job) in enumerate(jobs):
            runs = [("nkvideo", nk)]
            if base_jobs:
                runs.append(("baseline", base_jobs[j][2]))
            runs += peers_of_job
            # The first command after another job runs slower (the machine hands the memory the
            # last job freed back to the host, and it is faulted in again): each command of a row
            # goes first in turn, so that the best of the rounds is not biased by the order.
            k = r % len(runs)
            for label, cmd in runs[k:] + runs[:k]:
                key = (size, job, label)
                best[key] = min(best.get(key, float("inf")), wall(cmd, env))
        print(f"  nkvideo round {r + 1}/{rounds} done", file=sys.stderr, flush=True)
    print(f"\n### nkvideo against FFmpeg: whole commands, {frames} frames, best of {rounds} interleaved rounds\n")
    if base_jobs:
        print(f"baseline: {baseline_dir}/nkvideo, timed in the same rounds\n")
        print("| Size | Job | baseline s | nkvideo s | FFmpeg command | FFmpeg s | FFmpeg / baseline | FFmpeg / nkvideo |")
        print("|---|---|---:|---:|---|---:|---:|---:|")
    else:
        print("| Size | Job | nkvideo s | FFmpeg command | FFmpeg s | FFmpeg / nkvideo |")
        print("|---|---|---:|---|---:|---:|")
    for size, job, _, peers_of_job in jobs:
        t_nk = best[(size, job, "nkvideo")]
        for i, (label, _) in enumerate(peers_of_job):
            t_ff = best[(size, job, label)]
            head = f"| {size if i == 0 else ''} | {job if i == 0 else ''} | "
            if base_jobs:
                t_base = best[(size, job, "baseline")]
                print(head + f"{f'{t_base:.2f}' if i == 0 else ''} | {f'{t_nk:.2f}' if i == 0 else ''} | {label} | "
                      f"{t_ff:.2f} | {t_ff / t_base:.2f} | {t_ff / t_nk:.2f} |")
            else:
                print(head + f"{f'{t_nk:.2f}' if i == 0 else ''} | {label} | {t_ff:.2f} | {t_ff / t_nk:.2f} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin_dir")
    ap.add_argument("work_dir")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--engine-filters-only", action="store_true", help="only the SR engine filter table")
    ap.add_argument("--only", choices=["kits", "nkvideo"])
    ap.add_argument("--nkvideo-frames", type=int, default=48)
    ap.add_argument("--nkvideo-baseline", metavar="BIN_DIR",
                    help="another build's bin directory whose nkvideo is timed in the same rounds")
    a = ap.parse_args()
    os.makedirs(a.work_dir, exist_ok=True)
    if a.engine_filters_only:
        engine_filters(a.bin_dir, a.work_dir, a.rounds)
        return
    if a.only != "kits":
        measure_nkvideo(a.bin_dir, a.work_dir, a.rounds, a.nkvideo_frames, a.nkvideo_baseline)
    if a.only == "nkvideo":
        return
    write_frames(a.work_dir)
    key = os.path.join(a.work_dir, "key")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", f"{W}x{H}",
                    "-i", key + ".rgba", "-f", "rawvideo", "-pix_fmt", "yuva444p", key + ".yuva444p"], check=True)
    start = time.perf_counter()
    for one_thread in (False, True):
        title = "one thread" if one_thread else f"default threads ({os.cpu_count()} CPUs)"
        print(f"measuring, {title}", file=sys.stderr, flush=True)
        print_table(title, measure(a.bin_dir, a.work_dir, a.rounds, one_thread))
    engine_filters(a.bin_dir, a.work_dir, a.rounds)
    print(f"\nbench-peers: {time.perf_counter() - start:.0f} s, best of {a.rounds} interleaved rounds, 1080p")


if __name__ == "__main__":
    main()
