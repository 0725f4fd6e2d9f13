#!/usr/bin/env python3
"""Draws the sample picture the README's first command resizes.

A 1600 x 1000 picture (1.6 megapixels) with what shows a resampler's work:
smooth colour gradients, sets of fine lines and a zone plate whose rings get
finer towards the edge, a checkerboard, and a "photo-like" landscape of sky,
sun, hills and noisy grass. Written as a binary PPM on standard output;
`cjpeg -quality 92` turns it into examples/sample.jpg.
"""
import math
import random
import sys

W, H = 1600, 1000
random.seed(7)


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def pixel(x, y):
    # Top band: hue gradient over a brightness ramp.
    if y < 200:
        t = x / (W - 1)
        r = 127.5 + 127.5 * math.cos(2 * math.pi * (t + 0.0))
        g = 127.5 + 127.5 * math.cos(2 * math.pi * (t - 1 / 3))
        b = 127.5 + 127.5 * math.cos(2 * math.pi * (t - 2 / 3))
        k = 1 - y / 260
        return clamp(r * k), clamp(g * k), clamp(b * k)
    # Left middle: fine line sets, 1, 2 and 3 pixels apart, and diagonals.
    if y < 500 and x < 500:
        if y < 300:
            on = (x // 1) % 2 == 0 if x < 166 else (x // 2) % 2 == 0 if x < 333 else (x // 3) % 2 == 0
            return (255, 255, 255) if on else (0, 0, 0)
        if y < 400:
            on = ((x + y) // 2) % 2 == 0
            return (230, 40, 40) if on else (20, 20, 90)
        on = ((x // 8) + (y // 8)) % 2 == 0
        return (240, 240, 240) if on else (30, 30, 30)
    # Right middle: a zone plate.
    if y < 500 and x >= 1100:
        cx, cy = 1350, 350
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        v = 127.5 + 127.5 * math.cos(d2 / 180.0)
        return clamp(v), clamp(v), clamp(v)
    # Centre middle: a grey ramp and a text-like pattern of small blocks.
    if y < 500:
        if y < 350:
            v = (x - 500) / 600 * 255
            return clamp(v), clamp(v), clamp(v)
        on = ((x * 7919 + (y // 6) * 104729) % 13) < 4 and (y % 6) < 4 and (x % 5) < 4
        return (10, 10, 10) if on else (250, 245, 235)
    # Bottom: a landscape.
    sky_line = 700 + 60 * math.sin(x / 180.0) + 25 * math.sin(x / 37.0)
    if y < sky_line:
        t = (y - 500) / 300
        r, g, b = 90 + 120 * t, 150 + 80 * t, 235 - 20 * t
        sd = math.hypot(x - 1200, y - 580)
        if sd < 60:
            return 255, 236, 160
        if sd < 140:
            glow = (140 - sd) / 80
            r, g, b = r + 120 * glow, g + 90 * glow, b + 20 * glow
        return clamp(r), clamp(g), clamp(b)
    n = random.random() * 50 - 25
    stripe = 18 * math.sin(x / 9.0 + y / 4.0)
    shade = (y - sky_line) / 300
    return clamp(60 + n - 30 * shade), clamp(140 + n + stripe - 50 * shade), clamp(40 + n / 2)


def main():
    out = sys.stdout.buffer
    out.write(b"P6\n%d %d\n255\n" % (W, H))
    for y in range(H):
        row = bytearray()
        for x in range(W):
            row.extend(pixel(x, y))
        out.write(row)


if __name__ == "__main__":
    main()
