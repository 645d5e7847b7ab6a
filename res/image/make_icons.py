#!/usr/bin/env python3
"""Writes the tool's six icons (32x32 and 16x16, 32-bit BMP entries) into this folder.

Run: python3 make_icons.py   (standard library only; the generated .ico files are committed)
"""
import math
import os
import struct


def rounded_square(x, y, s, margin, radius):
    lo, hi = margin, s - 1 - margin
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def circle(x, y, s, r_frac):
    c = (s - 1) / 2
    return (x - c) ** 2 + (y - c) ** 2 <= (s * r_frac) ** 2


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / float(dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def on_path(x, y, s, points, width):
    u, v = x / (s - 1), y / (s - 1)
    return any(seg_dist(u, v, *points[i], *points[i + 1]) <= width for i in range(len(points) - 1))


WHITE = (255, 255, 255, 255)


def logo(x, y, s):  # blue tile with a white "T"
    if on_path(x, y, s, [(0.25, 0.28), (0.75, 0.28)], 0.07) or on_path(x, y, s, [(0.5, 0.28), (0.5, 0.78)], 0.07):
        return WHITE
    return (30, 90, 200, 255) if rounded_square(x, y, s, 1, s // 6) else None


def sel(x, y, s):  # green disc with a check mark
    if on_path(x, y, s, [(0.27, 0.52), (0.43, 0.68), (0.74, 0.34)], 0.065):
        return WHITE
    return (20, 160, 60, 255) if circle(x, y, s, 0.47) else None


def help_file(x, y, s):  # orange page with a question mark
    u, v = x / (s - 1), y / (s - 1)
    if on_path(x, y, s, [(0.38, 0.36), (0.45, 0.25), (0.58, 0.25), (0.64, 0.36), (0.5, 0.5), (0.5, 0.6)], 0.05):
        return WHITE
    if math.hypot(u - 0.5, v - 0.76) <= 0.06:
        return WHITE
    if 0.15 <= u <= 0.85 and 0.05 <= v <= 0.95 and not (u > 0.65 and v < 0.05 + (u - 0.65)):
        return (240, 130, 20, 255)
    return None


def chip(x, y, s):  # dark package with pins on both sides
    u, v = x / (s - 1), y / (s - 1)
    if 0.25 <= u <= 0.75 and 0.12 <= v <= 0.88:
        return (50, 50, 60, 255) if math.hypot(u - 0.38, v - 0.24) > 0.05 else (200, 200, 200, 255)
    if (0.08 <= u < 0.25 or 0.75 < u <= 0.92) and any(abs(v - p) <= 0.05 for p in (0.22, 0.41, 0.59, 0.78)):
        return (200, 150, 30, 255)
    return None


def export(x, y, s):  # purple tray with an arrow leaving it
    if on_path(x, y, s, [(0.35, 0.65), (0.78, 0.22)], 0.06) or on_path(x, y, s, [(0.5, 0.22), (0.78, 0.22), (0.78, 0.5)], 0.06):
        return (140, 60, 190, 255)
    if on_path(x, y, s, [(0.15, 0.45), (0.15, 0.85), (0.85, 0.85), (0.85, 0.7)], 0.06):
        return (90, 90, 90, 255)
    return None


def language(x, y, s):  # teal globe with meridian and parallels
    u, v = x / (s - 1), y / (s - 1)
    if not circle(x, y, s, 0.47):
        return None
    if abs(v - 0.5) < 0.035 or abs(v - 0.28) < 0.03 or abs(v - 0.72) < 0.03:
        return WHITE
    if abs(math.hypot((u - 0.5) / 0.22, (v - 0.5) / 0.47) - 1.0) < 0.12 or abs(u - 0.5) < 0.035:
        return WHITE
    return (0, 150, 150, 255)


ICONS = {
    "logo.ico": logo,
    "sel.ico": sel,
    "help_file.ico": help_file,
    "chip.ico": chip,
    "export.ico": export,
    "language.ico": language,
}


def bmp_entry(draw, s):
    header = struct.pack("<IiiHHIIiiII", 40, s, 2 * s, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(s)):  # bottom-up
        row = bytearray()
        for x in range(s):
            r, g, b, a = draw(x, y, s) or (0, 0, 0, 0)
            row += bytes((b, g, r, a))
        rows.append(bytes(row))
    mask_row = bytes(((s + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * s


def write_ico(path, draw, sizes=(32, 16)):
    images = [bmp_entry(draw, s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in ICONS.items():
        write_ico(os.path.join(here, name), draw)
