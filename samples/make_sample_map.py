#!/usr/bin/env python3
"""Writes the sample room: a sealed box of plain solid walls with a player start and lights.

Usage: make_sample_map.py OUT.map [--sky] [--detail] [--leak]
"""
import sys


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def sub(a, b):
    return tuple(x - y for x, y in zip(a, b))


def box(mins, maxs, tex, sides=None):
    """Six faces of an axis-aligned box, their points in the order editors write them (the
    normal (p2 - p1) x (p3 - p1) of each face points into the brush)."""
    faces = []
    for axis in range(3):
        for positive in (False, True):
            d = maxs[axis] if positive else mins[axis]
            u, v = [(1, 2), (0, 2), (0, 1)][axis]
            p1 = [0, 0, 0]
            p1[axis] = d
            p2 = list(p1)
            p2[u] += 64
            p3 = list(p1)
            p3[v] += 64
            n = cross(sub(p2, p1), sub(p3, p1))
            want = -1 if positive else 1
            if n[axis] * want < 0:
                p2, p3 = p3, p2
            t = tex if sides is None else sides.get((axis, positive), tex)
            faces.append("( %d %d %d ) ( %d %d %d ) ( %d %d %d ) %s 0 0 0 1 1" % (*p1, *p2, *p3, t))
    return "{\n" + "\n".join(faces) + "\n}\n"


def main():
    out = sys.argv[1]
    sky = "--sky" in sys.argv
    detail = "--detail" in sys.argv
    leak = "--leak" in sys.argv
    lo, hi, t = (-256, -256, 0), (256, 256, 256), 16
    wall, floor, ceil = "sample_brick", "sample_tile", "sky_sample" if sky else "sample_panel"
    brushes = [
        box((lo[0] - t, lo[1] - t, lo[2] - t), (hi[0] + t, hi[1] + t, lo[2]), floor),   # floor
        box((lo[0] - t, lo[1] - t, hi[2]), (hi[0] + t, hi[1] + t, hi[2] + t), ceil),    # ceiling
        box((lo[0] - t, lo[1] - t, lo[2]), (lo[0], hi[1] + t, hi[2]), wall),            # west
        box((lo[0], lo[1] - t, lo[2]), (hi[0], lo[1], hi[2]), wall),                    # south
        box((lo[0], hi[1], lo[2]), (hi[0], hi[1] + t, hi[2]), wall),                    # north
    ]
    if not leak:
        brushes.append(box((hi[0], lo[1] - t, lo[2]), (hi[0] + t, hi[1] + t, hi[2]), wall))  # east
    # A pillar in the middle of the room.
    brushes.append(box((-32, -32, 0), (32, 32, 160), "sample_panel"))
    text = '// Sample room of the tandrel toolchain, written by samples/make_sample_map.py\n'
    text += '{\n"classname" "worldspawn"\n"wad" "tandrel_sample.wad"\n"message" "Sample room"\n'
    text += "".join(brushes)
    text += "}\n"
    if detail:
        text += '{\n"classname" "func_detail"\n' + box((-160, 96, 0), (-96, 160, 48), "sample_panel") + "}\n"
    text += '{\n"classname" "info_player_start"\n"origin" "-160 -160 24"\n"angle" "45"\n}\n'
    text += '{\n"classname" "light"\n"origin" "0 -128 200"\n"light" "300"\n}\n'
    text += '{\n"classname" "light"\n"origin" "0 128 200"\n"light" "300"\n}\n'
    with open(out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
