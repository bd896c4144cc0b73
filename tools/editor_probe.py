#!/usr/bin/env python3
"""Finds the editor in a screenshot of the whole screen and says what its display shows.

usage: editor_probe.py < screen.ppm     (binary PPM, as `convert xwd:- ppm:-` writes it)

Prints one line: "X Y CELLS RED": the editor's top-left corner on the screen (found as the
392 x 600 block whose four corners are the desk colour), how many progress cells are lit blue
(-1 when the progress bar is not shown) and 1 when the status line is written in red (capture
or failure), else 0. Prints "none" when no editor is on the screen. Used by scripts/screenshot.
"""
import sys

import numpy as np

W, H = 392, 600
DESK = np.array([0xD9, 0xD8, 0xD3])
LCD = np.array([0x10, 0x12, 0x11])


def read_ppm(data):
    parts, pos = [], 0
    while len(parts) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        parts.append(data[pos:end])
        pos = end
    assert parts[0] == b"P6" and parts[3] == b"255", "binary 8-bit PPM expected"
    w, h = int(parts[1]), int(parts[2])
    return np.frombuffer(data[pos + 1:pos + 1 + w * h * 3], dtype=np.uint8).reshape(h, w, 3).astype(int)


def main():
    image = read_ppm(sys.stdin.buffer.read())
    h, w, _ = image.shape
    desk = np.all(np.abs(image - DESK) <= 1, axis=2)
    for y, x in zip(*np.nonzero(desk)):
        if y + H <= h and x + W <= w and desk[y + H - 1, x] and desk[y, x + W - 1] and desk[y + H - 1, x + W - 1] \
                and np.all(np.abs(image[y + 150, x + 30] - LCD) <= 1):
            editor = image[y:y + H, x:x + W]
            cells = [editor[189, 234 + 5 * k] for k in range(24)]
            shown = all(np.abs(c - LCD).max() > 4 for c in cells)
            lit = sum(1 for c in cells if c[2] - c[0] > 60) if shown else -1
            status = editor[181:198, 40:352]
            red = np.any((status[:, :, 0] > 150) & (status[:, :, 1] < 110))
            print(x, y, lit, int(red))
            return 0
    print("none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
