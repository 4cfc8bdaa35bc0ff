#!/usr/bin/env python3
"""Writes the sample room: a sealed box of plain solid walls with a player start and lights.

Usage: make_sample_map.py OUT.map [--sky] [--detail] [--leak] [--pillars N]

--pillars N makes the room a hall of N free-standing pillars (16 units thick, of eight heights)
on a square grid of 96-unit cells, each cell with its own floor and ceiling tile, inside four
walls: N + 2 * (cells) + 4 world brushes, so --pillars 1681 (41 x 41 cells) gives 5047.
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
    pillars = None
    if "--pillars" in sys.argv:
        pillars = max(1, int(sys.argv[sys.argv.index("--pillars") + 1]))
    if pillars is not None:
        brushes, start = hall(pillars, t, wall, floor, ceil, leak)
    else:
        brushes, start = room(lo, hi, t, wall, floor, ceil, leak), "-160 -160 24"
    text = '// Sample room of the tandrel toolchain, written by samples/make_sample_map.py\n'
    text += '{\n"classname" "worldspawn"\n"wad" "tandrel_sample.wad"\n"message" "Sample room"\n'
    text += "".join(brushes)
    text += "}\n"
    if detail:
        text += '{\n"classname" "func_detail"\n' + box((-160, 96, 0), (-96, 160, 48), "sample_panel") + "}\n"
    text += '{\n"classname" "info_player_start"\n"origin" "%s"\n"angle" "45"\n}\n' % start
    text += '{\n"classname" "light"\n"origin" "0 -128 200"\n"light" "300"\n}\n'
    text += '{\n"classname" "light"\n"origin" "0 128 200"\n"light" "300"\n}\n'
    with open(out, "w") as f:
        f.write(text)


def hall(pillars, t, wall, floor, ceil, leak):
    """The pillar hall's brushes and its player start."""
    columns = 1
    while columns * columns < pillars:
        columns += 1
    rows = (pillars + columns - 1) // columns
    cell, height = 96, 256
    lo = (-columns * cell // 2, -rows * cell // 2)
    hi = (lo[0] + columns * cell, lo[1] + rows * cell)
    brushes = []
    for j in range(rows):
        for i in range(columns):
            x, y = lo[0] + cell * i, lo[1] + cell * j
            brushes.append(box((x, y, -t), (x + cell, y + cell, 0), floor))
            brushes.append(box((x, y, height), (x + cell, y + cell, height + t), ceil))
            if j * columns + i < pillars:
                top = 64 + 16 * ((3 * i + 5 * j) % 8)
                brushes.append(box((x + 40, y + 40, 0), (x + 56, y + 56, top), "sample_panel" if (i + j) % 2 else wall))
    brushes.append(box((lo[0] - t, lo[1] - t, -t), (lo[0], hi[1] + t, height + t), wall))  # west
    brushes.append(box((lo[0], lo[1] - t, -t), (hi[0], lo[1], height + t), wall))          # south
    brushes.append(box((lo[0], hi[1], -t), (hi[0], hi[1] + t, height + t), wall))          # north
    if not leak:
        brushes.append(box((hi[0], lo[1] - t, -t), (hi[0] + t, hi[1] + t, height + t), wall))  # east
    return brushes, "%d %d 24" % (lo[0] + 20, lo[1] + 20)


def room(lo, hi, t, wall, floor, ceil, leak):
    """The sample room's brushes."""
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
    return brushes


if __name__ == "__main__":
    main()
