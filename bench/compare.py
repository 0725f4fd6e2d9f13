#!/usr/bin/env python3
"""Side-by-side timing of Skalivo's command-line jobs and of the tools people
use instead, each job beside its floor (the codec's own decode and encode, or
a plain copy of the bytes for BMP and TGA; PNG and WebP have none, for want
of stand-alone codec tools).

Every figure is whole-process wall time, the median of interleaved runs
(A B C A B C ...), with the peak resident memory of the child taken from
wait4's rusage. For a shell pipeline that is the largest process of the
pipeline, since each one streams into the next.

Standard library only. Run through bench/compare.sh, which installs the peers
and builds Skalivo when they are missing; `compare.py --help` lists options.
"""

import argparse
import os
import marshal
import shlex
import shutil
import statistics
import struct
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The default sharpening kernel as Skalivo's F argument, and the same 3 x 3
# cross (the outer ring of the 5 x 5 is zero) in the peers' own notations.
SKALIVO_KERNEL = "F0,0,0,0,0,0,0,-1,0,0,0,-1,10,-1,0,0,0,-1,0,0,0,0,0,0,0,6"
CROSS = [0, -1, 0, -1, 10, -1, 0, -1, 0]
CROSS_TEXT = ",".join(str(v) for v in CROSS)
CROSS_SPACED = " ".join(str(v) for v in CROSS)

PILLOW_SCRIPT = (
    "import sys\n"
    "from PIL import Image, ImageFilter\n"
    "a = sys.argv\n"
    "R = getattr(Image, 'Resampling', Image)\n"
    "im = Image.open(a[1]).convert('RGB').resize((int(a[3]), int(a[4])), getattr(R, a[5]))\n"
    "if a[6] == '1':\n"
    "    im = im.filter(ImageFilter.Kernel((3, 3), [0, -1, 0, -1, 10, -1, 0, -1, 0], scale=6))\n"
    "im.save(a[2], quality=75) if a[2].endswith(('.jpg', '.webp')) else im.save(a[2])\n"
)


# --------------------------------------------------------------------------
# Picture headers, read only far enough to learn the size.

def jpeg_size(path):
    with open(path, "rb") as f:
        data = f.read(1 << 20)
    if data[:2] != b"\xff\xd8":
        return None
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            i += 1
            continue
        marker = data[i + 1]
        if marker == 0xFF:
            i += 1
            continue
        if marker in (0xD8, 0x01) or 0xD0 <= marker <= 0xD7:
            i += 2
            continue
        length = struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    return None


def bmp_size(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if len(head) < 26 or head[:2] != b"BM":
        return None
    w, h = struct.unpack("<ii", head[18:26])
    return w, abs(h)


def tga_size(path):
    with open(path, "rb") as f:
        head = f.read(18)
    if len(head) < 18:
        return None
    w, h = struct.unpack("<HH", head[12:16])
    return w, h


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def webp_size(path):
    with open(path, "rb") as f:
        head = f.read(30)
    if len(head) < 30 or head[:4] != b"RIFF" or head[8:12] != b"WEBP":
        return None
    chunk = head[12:16]
    if chunk == b"VP8 ":
        w, h = struct.unpack("<HH", head[26:30])
        return w & 0x3FFF, h & 0x3FFF
    if chunk == b"VP8L":
        bits = struct.unpack("<I", head[21:25])[0]
        return (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1
    if chunk == b"VP8X":
        w = int.from_bytes(head[24:27], "little") + 1
        h = int.from_bytes(head[27:30], "little") + 1
        return w, h
    return None


SIZE_READERS = {"jpg": jpeg_size, "bmp": bmp_size, "tga": tga_size, "png": png_size,
                "webp": webp_size}


def bmp_to_ppm(bmp_path, ppm_path):
    """Turns a 24-bit uncompressed BMP into a binary PPM for cjpeg."""
    with open(bmp_path, "rb") as f:
        data = f.read()
    offset = struct.unpack("<I", data[10:14])[0]
    w, h = struct.unpack("<ii", data[18:26])
    bits = struct.unpack("<H", data[28:30])[0]
    if bits != 24:
        raise ValueError(f"{bmp_path}: {bits}-bit BMP, expected 24")
    stride = (3 * w + 3) & ~3
    rows = []
    for y in range(abs(h)):
        src_y = abs(h) - 1 - y if h > 0 else y
        row = bytearray(data[offset + src_y * stride:offset + src_y * stride + 3 * w])
        row[0::3], row[2::3] = row[2::3], row[0::3]
        rows.append(bytes(row))
    with open(ppm_path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, abs(h)))
        f.write(b"".join(rows))


def best_fit(src_w, src_h, box_w, box_h):
    """Skalivo's Best Fit: quotient first, then product, truncated."""
    fit_w = int(src_w * (box_h / src_h))
    fit_h = int(src_h * (box_w / src_w))
    if fit_w != 0 and fit_h <= box_h:
        return box_w, int(src_h * (box_w / src_w))
    if fit_h != 0 and fit_w <= box_w:
        return int(src_w * (box_h / src_h)), box_h
    return fit_w, fit_h


# --------------------------------------------------------------------------
# Running one child.

class Result:
    def __init__(self, seconds, rss_kb, rc, stderr):
        self.seconds = seconds
        self.rss_kb = rss_kb
        self.rc = rc
        self.stderr = stderr


# The children are started by a small launcher process, a Python without its
# site packages that imports only built-in modules. A child's ru_maxrss starts
# from the resident size of the process it was forked from (Linux carries the
# old memory's high-water mark across exec), so forking from this script,
# which holds every table, would make every small tool look 20 MB large; the
# launcher keeps that floor at its own few megabytes (printed with the tables).
LAUNCHER = r"""
import marshal, os, sys, time
inp, out = sys.stdin.buffer, sys.stdout.buffer
while True:
    try:
        argv, env, stdout_path, err_path = marshal.load(inp)
    except EOFError:
        break
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(os.devnull, os.O_RDONLY)
            os.dup2(fd, 0)
            fd = os.open(stdout_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 1)
            fd = os.open(err_path or os.devnull, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 2)
            os.closerange(3, 1 << 16)
            os.execvpe(argv[0], argv, env)
        except BaseException as e:
            os.write(2, ("cannot run %s: %s\n" % (argv[0], e)).encode())
        os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    marshal.dump((seconds, usage.ru_maxrss, os.waitstatus_to_exitcode(status)), out)
    out.flush()
"""


class Launcher:
    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, "-S", "-E", "-c", LAUNCHER],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def run(self, argv, env, stdout_path=None, err_path=None):
        marshal.dump((list(argv), dict(env), stdout_path or "", err_path or ""), self.proc.stdin)
        self.proc.stdin.flush()
        return marshal.load(self.proc.stdout)


_launcher = None


def run_child(cmd, env, stdout_path=None, err_path=None):
    """Runs one process (an argument list) to its end through the launcher
    and returns its wall time and its peak RSS from wait4."""
    global _launcher
    if _launcher is None:
        _launcher = Launcher()
    seconds, rss_kb, rc = _launcher.run(cmd, env, stdout_path, err_path)
    text = ""
    if err_path:
        with open(err_path, "rb") as f:
            text = f.read(4000).decode("utf-8", "replace")
    return Result(seconds, rss_kb, rc, text)


class Step:
    """One process of a contender: the command and where its output goes."""

    def __init__(self, cmd, stdout_path=None):
        self.cmd = cmd
        self.stdout_path = stdout_path


class Contender:
    """A tool at one thread count for one job: one or more steps run one
    after the other and timed as a whole, writing `output`."""

    def __init__(self, tool, threads, steps, output, env_extra=None,
                 threaded=True, note=""):
        self.tool = tool
        self.threads = threads
        self.steps = steps
        self.output = output
        self.env_extra = env_extra or {}
        self.threaded = threaded
        self.note = note
        self.times = []
        self.rss = []
        self.failed = None

    def run(self, base_env, err_path):
        env = dict(base_env)
        env.update(self.env_extra)
        total = 0.0
        peak = 0
        for step in self.steps:
            r = run_child(step.cmd, env, step.stdout_path, err_path)
            if r.rc != 0:
                return None, f"exit {r.rc}: {r.stderr.strip()[:300]}"
            total += r.seconds
            peak = max(peak, r.rss_kb)
        return (total, peak), None


# --------------------------------------------------------------------------
# Tools.

def find_pillow_python():
    for py in ("/usr/bin/python3", sys.executable, shutil.which("python3")):
        if not py or not os.path.exists(py):
            continue
        ok = subprocess.run([py, "-c", "import PIL"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL).returncode == 0
        if ok:
            return py
    return None


def find_imagemagick():
    """ImageMagick's command: `magick` (version 7) or a real `convert`
    (version 6; a `convert` earlier in PATH may be something else)."""
    candidates = []
    if shutil.which("magick"):
        candidates.append([shutil.which("magick")])
    for c in ("/usr/bin/convert", shutil.which("convert")):
        if c:
            candidates.append([c])
    for cmd in candidates:
        try:
            out = subprocess.run(cmd + ["-version"], capture_output=True, text=True,
                                 timeout=20).stdout
        except (OSError, subprocess.SubprocessError):
            continue
        if "ImageMagick" in out:
            return cmd, out.splitlines()[0]
    return None, None


def version_line(cmd):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
        text = (r.stdout or r.stderr).strip()
        return text.splitlines()[0] if text else "?"
    except (OSError, subprocess.SubprocessError):
        return "?"


class Tools:
    def __init__(self, skalivo):
        self.notes = []
        self.versions = {}
        self.skalivo = skalivo
        self.im, v = find_imagemagick()
        if self.im:
            self.versions["ImageMagick"] = v
        else:
            self.notes.append("ImageMagick: not installed (package imagemagick), skipped")
        self.gm = shutil.which("gm")
        if self.gm:
            self.versions["GraphicsMagick"] = version_line([self.gm, "version"])
        else:
            self.notes.append("GraphicsMagick: not installed (package graphicsmagick), skipped")
        self.vips = shutil.which("vips")
        self.vipsthumbnail = shutil.which("vipsthumbnail")
        if self.vips:
            self.versions["libvips"] = version_line([self.vips, "--version"])
        else:
            self.notes.append("libvips: not installed (package libvips-tools), skipped")
        self.pillow = find_pillow_python()
        if self.pillow:
            self.versions["Pillow"] = version_line(
                [self.pillow, "-c", "import PIL; print('Pillow', PIL.__version__)"])
        else:
            self.notes.append("Pillow: no python3 with PIL (package python3-pil), skipped")
        self.ffmpeg = shutil.which("ffmpeg")
        if self.ffmpeg:
            self.versions["ffmpeg"] = version_line([self.ffmpeg, "-version"])
        else:
            self.notes.append("ffmpeg: not installed (package ffmpeg), skipped")
        needed = ["jpegtopnm", "pnmtojpeg", "pamscale", "bmptopnm", "ppmtobmp",
                  "tgatoppm", "ppmtotga", "pnmconvol"]
        self.netpbm = all(shutil.which(n) for n in needed)
        if self.netpbm:
            self.versions["netpbm"] = version_line(["pamscale", "-version"])
        else:
            self.notes.append("netpbm: not installed (package netpbm), skipped")
        self.djpeg = shutil.which("djpeg")
        self.cjpeg = shutil.which("cjpeg")
        if not (self.djpeg and self.cjpeg):
            self.notes.append("djpeg/cjpeg: not installed (package libjpeg-turbo-progs): "
                              "no floor for the JPEG jobs")
        self.cat = shutil.which("cat")


def thread_env(n):
    s = str(n)
    return {"OMP_NUM_THREADS": s, "MAGICK_THREAD_LIMIT": s, "VIPS_CONCURRENCY": s,
            "SKALIVO_THREADS": s}


class Job:
    def __init__(self, key, title, src, kind, box, enlarge=False, filtered=False):
        self.key = key            # "a-phone"
        self.title = title
        self.src = src            # input path
        self.kind = kind          # "jpg", "bmp", "tga", "png" or "webp": input and output format
        self.box = box            # the Best Fit box
        self.enlarge = enlarge
        self.filtered = filtered
        self.src_size = None
        self.out_size = None
        self.presized = None      # a picture already at the output size, for the floor


def contenders_for(job, tools, n, out_dir, work):
    """Every tool's command for `job` at `n` threads (n == 1 or the core
    count); tools without a thread setting only at 1 thread."""
    w, h = job.out_size
    sw, sh = job.src_size
    ext = job.kind
    env = thread_env(n)
    tag = f"{job.key}-{{}}-{n}"

    def out(tool, suffix=None):
        return os.path.join(out_dir, tag.format(tool) + "." + (suffix or ext))

    result = []
    # Skalivo.
    o = out("skalivo")
    cmd = [tools.skalivo, "I" + job.src, "O" + o, f"W{job.box[0]}", f"H{job.box[1]}", "B"]
    if job.filtered:
        cmd.append(SKALIVO_KERNEL)
    result.append(Contender("skalivo", n, [Step(cmd)], o, env))

    # ImageMagick and GraphicsMagick: -scale is their box filter; -resize with
    # a triangle filter enlarges linearly.
    for tool, base in (("ImageMagick convert", tools.im),
                       ("GraphicsMagick gm convert", [tools.gm, "convert"] if tools.gm else None)):
        if not base:
            continue
        o = out(tool.split()[0].lower())
        cmd = list(base) + [job.src]
        if job.enlarge:
            cmd += ["-filter", "Triangle", "-resize", f"{w}x{h}!"]
        else:
            cmd += ["-scale", f"{w}x{h}!"]
        if job.filtered:
            cmd += ["-convolve", CROSS_TEXT]
        if ext in ("jpg", "webp"):
            cmd += ["-quality", "75", o]
        elif ext == "bmp":
            cmd += ["BMP3:" + o]
        else:
            cmd += [o]
        result.append(Contender(tool, n, [Step(cmd)], o, env))

    # libvips: resize with the linear kernel to the exact size. BMP and TGA
    # go through its ImageMagick loader and saver; it takes the saver from
    # the name's suffix and has none for .tga, so the TGA file is named .bmp.
    if tools.vips:
        vext = "bmp" if ext == "tga" else ext
        o = out("vips", vext)
        opts = {"jpg": "[Q=75]", "bmp": "[format=BMP3]", "tga": "[format=TGA]",
                "png": "[compression=6]", "webp": "[Q=75]"}[ext]
        resize = [tools.vips, "resize", job.src, None, repr(w / sw),
                  "--vscale", repr(h / sh), "--kernel", "linear"]
        if job.filtered:
            tmp = out("vips-tmp", "v")
            mat = os.path.join(work, "cross.mat")
            resize[3] = tmp
            conv = [tools.vips, "conv", tmp, o + opts, mat, "--precision", "integer"]
            steps = [Step(resize), Step(conv)]
        else:
            resize[3] = o + opts
            steps = [Step(resize)]
        note = "BMP/TGA through its ImageMagick loader and saver" if ext in ("bmp", "tga") else ""
        result.append(Contender("vips resize", n, steps, o, env, note=note))
        if tools.vipsthumbnail and not job.filtered:
            o = out("vipsthumbnail", vext)
            cmd = [tools.vipsthumbnail, job.src, "-s", f"{w}x{h}!", "-o", o + opts]
            note = ("its own kernel (lanczos3)"
                    + ("; shrinks in the JPEG decoder" if ext == "jpg" and not job.enlarge else ""))
            result.append(Contender("vipsthumbnail", n, [Step(cmd)], o, env, note=note))

    # Pillow: single-threaded, so measured once and shown in both groups.
    if tools.pillow and n == 1:
        o = out("pillow")
        cmd = [tools.pillow, "-c", PILLOW_SCRIPT, job.src, o, str(w), str(h),
               "BILINEAR" if job.enlarge else "BOX", "1" if job.filtered else "0"]
        result.append(Contender("Pillow", n, [Step(cmd)], o, env, threaded=False))

    # ffmpeg: swscale's area and bilinear modes. Its MJPEG encoder has no
    # libjpeg quality; -q:v 4 gives files of about the same size as quality 75.
    if tools.ffmpeg and ext != "webp":
        o = out("ffmpeg")
        vf = f"scale={w}:{h}:flags={'bilinear' if job.enlarge else 'area'}"
        if job.filtered:
            m = f"'{CROSS_SPACED}'"
            vf += (",format=gbrp,convolution="
                   + ":".join(f"{p}m={m}:{p}rdiv=1/6" for p in range(3)))
        cmd = [tools.ffmpeg, "-v", "error", "-nostdin", "-y", "-threads", str(n),
               "-i", job.src, "-filter_threads", str(n), "-vf", vf, "-threads", str(n),
               "-frames:v", "1"]
        if ext == "jpg":
            cmd += ["-q:v", "4"]
        elif ext == "bmp":
            cmd += ["-pix_fmt", "bgr24"]
        elif ext == "png":
            cmd += ["-pix_fmt", "rgb24", "-compression_level", "6"]
        else:
            cmd += ["-pix_fmt", "bgr24", "-rle", "0"]
        cmd += [o]
        result.append(Contender("ffmpeg", n, [Step(cmd)], o, env))

    # netpbm: a pipeline of single-threaded streaming programs.
    if tools.netpbm and n == 1 and ext in ("jpg", "bmp", "tga"):
        o = out("netpbm")
        decode = {"jpg": "jpegtopnm -quiet", "bmp": "bmptopnm -quiet", "tga": "tgatoppm"}[ext]
        encode = {"jpg": "pnmtojpeg -quality=75", "bmp": "ppmtobmp -quiet -bpp 24",
                  "tga": "ppmtotga -rgb -norle"}[ext]
        scale = f"pamscale {'-filter=triangle ' if job.enlarge else ''}-width {w} -height {h}"
        parts = [f"{decode} {shlex.quote(job.src)}", scale]
        if job.filtered:
            parts.append("pnmconvol -quiet -matrix='0,-1,0;-1,10,-1;0,-1,0' -normalize")
        parts.append(encode)
        cmd = " | ".join(parts) + f" > {shlex.quote(o)}"
        result.append(Contender("netpbm pamscale", n, [Step(["bash", "-o", "pipefail", "-c", cmd])],
                                o, env, threaded=False))
    return result


def floor_for(job, tools, out_dir):
    """The job's floor: the codec's decode of the input plus its encode of a
    picture already at the output size, or for BMP and TGA reading the input
    and writing the output bytes."""
    o = os.path.join(out_dir, f"{job.key}-floor.{job.kind}")
    if job.kind in ("png", "webp"):
        return None  # no stand-alone codec tools to time them with
    if job.kind == "jpg":
        if not (tools.djpeg and tools.cjpeg):
            return None
        steps = [Step([tools.djpeg, "-outfile", "/dev/null", job.src]),
                 Step([tools.cjpeg, "-quality", "75", "-outfile", o, job.presized])]
        name = "floor: djpeg + cjpeg -quality 75"
    else:
        steps = [Step([tools.cat, job.src], None),
                 Step([tools.cat, job.presized], o)]
        name = "floor: cat in > /dev/null; cat out"
    return Contender(name, 1, steps, o, thread_env(1), threaded=False)


# --------------------------------------------------------------------------
# Inputs.

def make_inputs(args, tools, work):
    pics = args.pictures
    src = {n: os.path.join(pics, n + ".jpg") for n in ("big-phone", "big-bird", "src-canon-1280")}
    for n, p in src.items():
        if not os.path.exists(p):
            sys.exit(f"missing picture {p}")
    inputs = os.path.join(work, "inputs")
    os.makedirs(inputs, exist_ok=True)
    env = dict(os.environ)

    def fresh(target, source):
        return os.path.exists(target) and os.path.getmtime(target) >= os.path.getmtime(source)

    def skalivo(args_):
        r = run_child([tools.skalivo] + args_, env, err_path=os.path.join(work, "make.err"))
        if r.rc != 0:
            sys.exit(f"skalivo {' '.join(args_)} failed ({r.rc}): {r.stderr}")

    made = {}
    for n in ("big-phone", "big-bird"):
        w, h = jpeg_size(src[n])
        for ext in ("bmp", "tga", "png", "webp"):
            target = os.path.join(inputs, f"{n}.{ext}")
            if not fresh(target, src[n]):
                # An equal-size job is a plain copy of the decoded picture.
                skalivo(["I" + src[n], "O" + target, f"W{w}", f"H{h}", "X", "Y"])
            made[(n, ext)] = target
        made[(n, "jpg")] = src[n]
    small = os.path.join(inputs, "canon-640.jpg")
    if not fresh(small, src["src-canon-1280"]):
        skalivo(["I" + src["src-canon-1280"], "O" + small, "W640", "H480", "B"])
    made[("canon-640", "jpg")] = small
    return made


def make_jobs(args, tools, work, inputs):
    pics = {"big-phone": "big-phone", "big-bird": "big-bird"}
    jobs = []
    for n in pics:
        short = n.split("-")[1]
        jobs.append(Job(f"a-{short}", f"a: {n}.jpg → Best Fit 1024 × 768 → JPEG q75",
                        inputs[(n, "jpg")], "jpg", (1024, 768)))
    jobs.append(Job("b", "b: canon-640.jpg (640 × 480) → Best Fit 2560 × 1920 → JPEG q75",
                    inputs[("canon-640", "jpg")], "jpg", (2560, 1920), enlarge=True))
    for n in pics:
        short = n.split("-")[1]
        jobs.append(Job(f"c-{short}", f"c: {n}.bmp (24-bit) → Best Fit 1024 × 768 → BMP",
                        inputs[(n, "bmp")], "bmp", (1024, 768)))
    for n in pics:
        short = n.split("-")[1]
        jobs.append(Job(f"d-{short}", f"d: {n}.bmp → Best Fit 1024 × 768 + 5 × 5 filter → BMP",
                        inputs[(n, "bmp")], "bmp", (1024, 768), filtered=True))
    for n in pics:
        short = n.split("-")[1]
        jobs.append(Job(f"e-{short}", f"e: {n}.tga (24-bit) → Best Fit 1024 × 768 → TGA",
                        inputs[(n, "tga")], "tga", (1024, 768)))
    for n in pics:
        short = n.split("-")[1]
        jobs.append(Job(f"f-{short}", f"f: {n}.png → Best Fit 1024 × 768 → PNG",
                        inputs[(n, "png")], "png", (1024, 768)))
    for n in pics:
        short = n.split("-")[1]
        jobs.append(Job(f"g-{short}", f"g: {n}.webp (lossy q75) → Best Fit 1024 × 768 → WebP q75",
                        inputs[(n, "webp")], "webp", (1024, 768)))
    wanted = set(args.jobs.split(","))
    jobs = [j for j in jobs if j.key.split("-")[0] in wanted or j.key in wanted]

    presized_dir = os.path.join(work, "presized")
    os.makedirs(presized_dir, exist_ok=True)
    env = dict(os.environ)
    for job in jobs:
        job.src_size = SIZE_READERS[job.kind](job.src)
        job.out_size = best_fit(*job.src_size, *job.box)
        # A picture at the output size, made once by Skalivo, for the floor.
        fmt = "bmp" if job.kind in ("jpg", "png", "webp") else job.kind
        target = os.path.join(presized_dir, f"{job.key}.{fmt}")
        r = run_child([tools.skalivo, "I" + job.src, "O" + target, f"W{job.box[0]}",
                       f"H{job.box[1]}", "B"], env, err_path=os.path.join(work, "make.err"))
        if r.rc != 0:
            sys.exit(f"skalivo failed on {job.src}: {r.stderr}")
        if job.kind == "jpg":
            ppm = os.path.join(presized_dir, f"{job.key}.ppm")
            bmp_to_ppm(target, ppm)
            target = ppm
        job.presized = target
    return jobs


# --------------------------------------------------------------------------
# Measuring and printing.

def measure(job, contenders, runs, base_env, work, log):
    """One warm-up round (checks exit status and output size) then `runs`
    interleaved rounds."""
    err = os.path.join(work, "child.err")
    active = []
    for c in contenders:
        got, problem = c.run(base_env, err)
        if problem is None:
            reader = SIZE_READERS[job.kind]
            size = reader(c.output) if os.path.exists(c.output) else None
            if size != job.out_size:
                problem = f"wrote {size}, expected {job.out_size}"
        if problem:
            c.failed = problem
            log(f"  {c.tool} ({c.threads} thr): FAILED {problem}")
        else:
            active.append(c)
    for _ in range(runs):
        for c in active:
            got, problem = c.run(base_env, err)
            if problem:
                c.failed = problem
                continue
            c.times.append(got[0])
            c.rss.append(got[1])
    return [c for c in active if c.times and not c.failed]


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def table(job, floor, measured, thread_counts):
    lines = [f"### {job.title}",
             f"{job.src_size[0]} × {job.src_size[1]} → {job.out_size[0]} × {job.out_size[1]}",
             "",
             "| tool | threads | seconds | × floor | × fastest peer | peak RSS MB |",
             "|---|---:|---:|---:|---:|---:|"]
    floor_s = median(floor.times) if floor and floor.times else None
    if floor_s is not None:
        lines.append(f"| {floor.tool} | 1 | {floor_s:.4f} | 1.00 | | "
                     f"{max(floor.rss) / 1024:.1f} |")
    notes = []
    for n in thread_counts:
        group = [c for c in measured if c.threads == n or (not c.threaded)]
        peers = [c for c in group if c.tool != "skalivo"]
        fastest = min((median(c.times) for c in peers), default=None)
        group.sort(key=lambda c: median(c.times))
        for c in group:
            s = median(c.times)
            rf = f"{s / floor_s:.2f}" if floor_s else ""
            rp = f"{s / fastest:.2f}" if fastest else ""
            name = f"**{c.tool}**" if c.tool == "skalivo" else c.tool
            thr = str(c.threads) if c.threaded else "1 (only)"
            lines.append(f"| {name} | {thr} | {s:.4f} | {rf} | {rp} | "
                         f"{max(c.rss) / 1024:.1f} |")
            if c.note and (c.tool, c.note) not in notes:
                notes.append((c.tool, c.note))
    for tool, note in notes:
        lines.append(f"\n{tool}: {note}.")
    return "\n".join(lines)


def summary_rows(job, floor, measured, thread_counts):
    """Skalivo beside the floor and the fastest peer, per thread count."""
    floor_s = median(floor.times) if floor and floor.times else None
    rows = []
    for n in thread_counts:
        ours = [c for c in measured if c.tool == "skalivo" and c.threads == n]
        peers = [c for c in measured if c.tool != "skalivo" and (c.threads == n or not c.threaded)]
        best = min(peers, key=lambda c: median(c.times), default=None)
        rows.append((job, n, floor_s, median(ours[0].times) if ours else None, best))
    return rows


def summary(rows):
    def f(x, fmt):
        return format(x, fmt) if x is not None else ""
    lines = ["### Summary: Skalivo beside each job's floor and the fastest peer",
             "",
             "| job | threads | floor s | skalivo s | × floor | fastest peer | peer s | skalivo ÷ peer |",
             "|---|---:|---:|---:|---:|---|---:|---:|"]
    seconds = {}
    for job, n, floor_s, ours, best in rows:
        seconds[(job.key, n)] = ours
        peer_s = median(best.times) if best else None
        ratio_floor = ours / floor_s if ours and floor_s else None
        ratio_peer = ours / peer_s if ours and peer_s else None
        name = best.tool if best else "(none)"
        lines.append(f"| {job.key} | {n} | {f(floor_s, '.4f')} | {f(ours, '.4f')} | "
                     f"{f(ratio_floor, '.2f')} | {name} | {f(peer_s, '.4f')} | "
                     f"{f(ratio_peer, '.2f')} |")
    extra = []
    for (key, n), d in seconds.items():
        if not key.startswith("d-"):
            continue
        c = seconds.get(("c-" + key[2:], n))
        if c and d:
            extra.append(f"{key[2:]} at {n} thread(s): {100 * (d / c - 1):+.0f} %")
    if extra:
        lines.append("")
        lines.append("The filter's share (job d over job c): " + "; ".join(extra) + ".")
    return "\n".join(lines)


def stage_breakdown(job, tools, thread_counts, base_env, work, repeats=3):
    """Skalivo's stages from runs with SKALIVO_TRACE=1 (the median of a few
    runs per stage). Each trace line gives the time, since the program's own
    start, at which a stage begins; a stage lasts until the next line. The
    clock starts after the dynamic loader, so what the stages leave out of
    the whole-process time is the exec with its libraries and the exit after
    the last line."""
    rows = []
    for n in thread_counts:
        env = dict(base_env)
        env.update(thread_env(n))
        env["SKALIVO_TRACE"] = "1"
        o = os.path.join(work, "out", f"{job.key}-trace.{job.kind}")
        cmd = [tools.skalivo, "I" + job.src, "O" + o, f"W{job.box[0]}", f"H{job.box[1]}", "B"]
        if job.filtered:
            cmd.append(SKALIVO_KERNEL)
        samples = {}
        order = []
        for _ in range(repeats):
            r = run_child(cmd, env, err_path=os.path.join(work, "trace.err"))
            if r.rc != 0:
                break
            marks = []
            for line in r.stderr.splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[0] == "skalivo-stage":
                    marks.append((parts[1], float(parts[2])))
            if not marks:
                break
            stages = [("before read", 0.0, marks[0][1])]
            for i, (name, t) in enumerate(marks):
                if i + 1 < len(marks):
                    stages.append((name, t, marks[i + 1][1]))
                elif name != "written":
                    stages.append((name, t, t))  # a stage that never ended
            stages.append(("exec + exit", marks[-1][1], r.seconds))
            for name, t0, t1 in stages:
                if name not in order:
                    order.append(name)
                samples.setdefault(name, []).append(t1 - t0)
            samples.setdefault("total", []).append(r.seconds)
        if samples:
            rows.append((n, order + ["total"], {k: median(v) for k, v in samples.items()}))
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0].replace("\n", " "))
    ap.add_argument("--runs", type=int, default=5, help="timed runs per contender (default 5)")
    ap.add_argument("--work", default=os.path.join(REPO, "build", "bench-work"),
                    help="folder for inputs and outputs (default build/bench-work)")
    ap.add_argument("--skalivo", default=os.path.join(REPO, "build", "skalivo"),
                    help="the program to time (default build/skalivo)")
    ap.add_argument("--pictures", default=os.path.join(os.path.dirname(REPO), "shared", "pictures"),
                    help="folder with big-phone.jpg, big-bird.jpg, src-canon-1280.jpg")
    ap.add_argument("--jobs", default="a,b,c,d,e,f,g",
                    help="jobs to run: letters a-g or keys like c-bird (default all)")
    ap.add_argument("--threads", default="1,all",
                    help="thread counts: numbers or 'all' (default 1,all)")
    ap.add_argument("--tools", default="",
                    help="comma-separated substrings: only tools whose name matches "
                         "(skalivo and the floor always run)")
    ap.add_argument("--out", default="", help="also write the tables to this file "
                                               "(default WORK/results.md)")
    args = ap.parse_args()

    skalivo = os.path.abspath(args.skalivo)
    if not os.access(skalivo, os.X_OK):
        sys.exit(f"no program at {skalivo}: build it first (bash scripts/setup.sh)")
    work = os.path.abspath(args.work)
    out_dir = os.path.join(work, "out")
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(work, "cross.mat"), "w") as f:
        f.write("3 3 6 0\n0 -1 0\n-1 10 -1\n0 -1 0\n")

    cores = len(os.sched_getaffinity(0))
    thread_counts = []
    for t in args.threads.split(","):
        n = cores if t == "all" else int(t)
        if n not in thread_counts:
            thread_counts.append(n)

    tools = Tools(skalivo)
    base_env = dict(os.environ)
    base_env.pop("SKALIVO_TRACE", None)
    report = []

    def log(text):
        print(text, file=sys.stderr, flush=True)

    def emit(text=""):
        print(text, flush=True)
        report.append(text)

    inputs = make_inputs(args, tools, work)
    jobs = make_jobs(args, tools, work, inputs)
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    emit(f"Machine: {cores} cores ({cpu}); thread counts {', '.join(map(str, thread_counts))}; "
         f"medians of {args.runs} interleaved runs after one warm-up; whole-process wall time.")
    base = run_child(["true"], base_env)
    emit(f"Peak RSS from wait4 counts from the launcher's size: /bin/true shows "
         f"{base.rss_kb / 1024:.1f} MB, the smallest figure a tool can get.")
    for name, v in tools.versions.items():
        emit(f"- {name}: {v}")
    for note in tools.notes:
        emit(f"- note: {note}")
    emit()

    started = time.perf_counter()
    summary_data = []
    filters = [s.strip().lower() for s in args.tools.split(",") if s.strip()]
    for job in jobs:
        log(f"job {job.key}: {job.src} {job.src_size} → {job.out_size}")
        contenders = []
        for n in thread_counts:
            for c in contenders_for(job, tools, n, out_dir, work):
                if c.tool == "skalivo" or not filters or any(f in c.tool.lower() for f in filters):
                    contenders.append(c)
        floor = floor_for(job, tools, out_dir)
        everyone = ([floor] if floor else []) + contenders
        measure(job, everyone, args.runs, base_env, work, log)
        measured = [c for c in contenders if c.times and not c.failed]
        emit(table(job, floor if floor and floor.times else None, measured, thread_counts))
        summary_data += summary_rows(job, floor, measured, thread_counts)
        failed = [c for c in everyone if c.failed]
        for c in failed:
            emit(f"\nFailed: {c.tool} at {c.threads} thread(s): {c.failed}")
        rows = stage_breakdown(job, tools, thread_counts, base_env, work)
        if rows:
            emit("\nSkalivo's stages (SKALIVO_TRACE=1, medians of 3 runs, seconds):\n")
            names = []
            for _, order, _ in rows:
                for name in order:
                    if name not in names:
                        names.append(name)
            names.remove("total")
            names.append("total")
            emit("| threads | " + " | ".join(names) + " |")
            emit("|---:|" + "---:|" * len(names))
            for n, _, values in rows:
                emit(f"| {n} | " + " | ".join(
                    f"{values[k]:.4f}" if k in values else "" for k in names) + " |")
        emit()
        log(f"  ({time.perf_counter() - started:.0f} s so far)")

    if summary_data:
        emit(summary(summary_data))
    path = args.out or os.path.join(work, "results.md")
    with open(path, "w") as f:
        f.write("\n".join(report) + "\n")
    log(f"tables written to {path}; whole run {time.perf_counter() - started:.0f} s")


if __name__ == "__main__":
    main()
