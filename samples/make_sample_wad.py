#!/usr/bin/env python3
"""Draws the sample level's textures procedurally and writes them as a WAD2 archive.

Usage: make_sample_wad.py PALETTE_TXT OUT.wad
PALETTE_TXT lists "index red green blue" per line (comment lines start with '#').
"""
import math
import struct
import sys


def load_palette(path):
    pal = []
    for line in open(path):
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        i, r, g, b = (int(x) for x in line.split())
        pal.append((r, g, b))
    assert len(pal) == 256
    return pal


def nearest(pal, rgb, limit=224):
    # Indices from 224 up are fullbright: keep ordinary textures out of them.
    best, best_d = 0, 1 << 30
    for i in range(limit):
        d = sum((a - b) ** 2 for a, b in zip(pal[i], rgb))
        if d < best_d:
            best, best_d = i, d
    return best


def noise(x, y, seed):
    n = (x * 374761393 + y * 668265263 + seed * 982451653) & 0xFFFFFFFF
    n = ((n ^ (n >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((n ^ (n >> 16)) & 0xFF) / 255.0


def brick(x, y):
    row = y // 16
    off = 16 if row % 2 else 0
    mortar = (y % 16) < 2 or ((x + off) % 32) < 2
    if mortar:
        base = (92, 88, 80)
    else:
        base = (140, 62, 44)
    j = 0.8 + 0.4 * noise(x, y, 1)
    return tuple(min(255, int(c * j)) for c in base)


def tile(x, y):
    checker = ((x // 32) + (y // 32)) % 2
    base = (120, 120, 128) if checker else (84, 84, 96)
    edge = (x % 32) in (0, 31) or (y % 32) in (0, 31)
    if edge:
        base = (60, 60, 64)
    j = 0.9 + 0.2 * noise(x, y, 2)
    return tuple(min(255, int(c * j)) for c in base)


def panel(x, y):
    border = (x % 64) < 3 or (y % 64) < 3
    base = (70, 80, 100) if border else (110, 120, 136)
    rivet = (x % 64 in (8, 56)) and (y % 64 in (8, 56))
    if rivet:
        base = (180, 180, 170)
    j = 0.9 + 0.2 * noise(x, y, 3)
    return tuple(min(255, int(c * j)) for c in base)


def sky(x, y):
    # Left half: the moving front layer (index 0 where transparent); right half: the back layer.
    if x < 128:
        c = noise(x // 4, y // 4, 4)
        if c > 0.75:
            return (200, 200, 210)
        return None
    t = y / 128.0
    return (int(20 + 40 * t), int(30 + 50 * t), int(80 + 80 * t))


def draw(pal, w, h, fn):
    pix = []
    for y in range(h):
        for x in range(w):
            c = fn(x, y)
            pix.append(0 if c is None else nearest(pal, c))
    return pix


def mip(pal, pix, w, h, level):
    s = 1 << level
    out = []
    for y in range(0, h, s):
        for x in range(0, w, s):
            acc = [0, 0, 0]
            for dy in range(s):
                for dx in range(s):
                    r, g, b = pal[pix[(y + dy) * w + x + dx]]
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
            n = s * s
            out.append(nearest(pal, tuple(a // n for a in acc)))
    return out


def miptex(pal, name, w, h, pix):
    head = struct.pack('<16sII', name.encode(), w, h)
    levels = [bytes(pix)] + [bytes(mip(pal, pix, w, h, l)) for l in (1, 2, 3)]
    offsets, pos = [], 40
    for lv in levels:
        offsets.append(pos)
        pos += len(lv)
    return head + struct.pack('<4I', *offsets) + b''.join(levels)


def main():
    pal = load_palette(sys.argv[1])
    textures = [
        ('sample_brick', 64, 64, brick),
        ('sample_tile', 64, 64, tile),
        ('sample_panel', 64, 64, panel),
        ('sky_sample', 256, 128, sky),
    ]
    lumps = []
    for name, w, h, fn in textures:
        lumps.append((name, miptex(pal, name, w, h, draw(pal, w, h, fn))))
    data, entries, pos = b'', b'', 12
    for name, lump in lumps:
        entries += struct.pack('<iiiBBH16s', pos, len(lump), len(lump), 0x44, 0, 0, name.encode())
        data += lump
        pos += len(lump)
    with open(sys.argv[2], 'wb') as f:
        f.write(b'WAD2' + struct.pack('<ii', len(lumps), pos) + data + entries)


if __name__ == '__main__':
    main()
