#!/usr/bin/env python3
"""Draws the program icon, a config file dropping into a folder, as a 32 x 32 image of at most
256 colours, and writes it as resources/cfq-installer.png and resources/cfq-installer.ico."""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
CLEAR = None
OUTLINE = (96, 64, 16)
FOLDER_BACK = (214, 160, 48)
FOLDER_FRONT = (247, 204, 86)
FOLDER_LIGHT = (252, 228, 150)
PAGE = (255, 255, 255)
PAGE_EDGE = (88, 88, 96)
PAGE_FOLD = (208, 212, 220)
TEXT = (52, 92, 176)
ARROW = (36, 150, 64)
ARROW_DARK = (20, 96, 40)


def draw():
    px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = colour

    def frame(x0, y0, x1, y1, colour):
        for x in range(x0, x1 + 1):
            px[y0][x] = px[y1][x] = colour
        for y in range(y0, y1 + 1):
            px[y][x0] = px[y][x1] = colour

    # The back of the folder, with its tab.
    rect(2, 10, 12, 13, FOLDER_BACK)
    frame(2, 10, 12, 13, OUTLINE)
    rect(2, 13, 29, 29, FOLDER_BACK)
    frame(2, 13, 29, 29, OUTLINE)

    # The config file, half inside the folder, its corner turned down.
    rect(13, 2, 26, 22, PAGE)
    frame(13, 2, 26, 22, PAGE_EDGE)
    for i in range(5):
        for j in range(i + 1):
            px[2 + j][22 + i] = PAGE_FOLD if j < i else PAGE_EDGE
        px[2 + i][21 + i] = PAGE_EDGE
    for x in range(22, 27):
        px[2][x] = CLEAR if x > 22 else PAGE_EDGE
    for y in range(2, 7):
        for x in range(22 + (y - 2) + 1, 27):
            px[y][x] = CLEAR
    rect(22, 6, 26, 6, PAGE_EDGE)
    for row in (6, 9, 12, 15, 18):
        rect(16, row, 20 if row == 6 else 23, row, TEXT)

    # The front of the folder, in front of the file.
    rect(1, 18, 30, 29, FOLDER_FRONT)
    frame(1, 18, 30, 29, OUTLINE)
    rect(2, 19, 29, 19, FOLDER_LIGHT)

    # An arrow pointing down into the folder.
    rect(5, 1, 8, 9, ARROW)
    for i in range(6):
        rect(2 + i, 10 + i, 11 - i, 10 + i, ARROW)
    for y in range(1, 10):
        px[y][8] = ARROW_DARK
    for i in range(6):
        px[10 + i][11 - i] = ARROW_DARK
    return px


def palette_of(px):
    colours = sorted({c for row in px for c in row if c is not None})
    assert len(colours) < 256
    return [(0, 0, 0)] + colours  # index 0 is the transparent one


def png(px, palette):
    index = {c: i for i, c in enumerate(palette)}
    raw = b"".join(b"\0" + bytes(index.get(c, 0) for c in row) for row in px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in palette))
            + chunk(b"tRNS", b"\0")
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(px, palette):
    index = {c: i for i, c in enumerate(palette)}
    colours = palette + [(0, 0, 0)] * (256 - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    pixels = b"".join(bytes(index.get(c, 0) for c in row) for row in reversed(px))
    mask = b""
    for row in reversed(px):
        bits = 0
        for x, c in enumerate(row):
            if c is None:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    image = header + table + pixels + mask
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8,
                                                      len(image), 22) + image


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "resources")
    px = draw()
    palette = palette_of(px)
    (out / "cfq-installer.png").write_bytes(png(px, palette))
    (out / "cfq-installer.ico").write_bytes(ico(px, palette))


if __name__ == "__main__":
    main()
