#!/usr/bin/env python3
"""Draws the program icon, a config file dropping into a folder, in 16, 32, 48 and 256 pixels of at
most 256 colours each: resources/cfq-installer.png (the 32 x 32 one, the window's icon),
resources/icons/cfq-installer-N.png for the others, and resources/cfq-installer.ico with all four
as its frames."""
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


def draw(size=SIZE):
    """The picture on a grid of 32 units, each unit scaled to size / 32 pixels; a part of a unit
    still takes a whole pixel, so no line vanishes at 16 pixels."""
    scale = size / SIZE
    px = [[CLEAR] * size for _ in range(size)]

    def span(a, b):
        start = int(a * scale)
        return range(start, max(start, int((b + 1) * scale) - 1) + 1)

    def rect(x0, y0, x1, y1, colour):
        if x1 < x0 or y1 < y0:
            return
        for y in span(y0, y1):
            for x in span(x0, x1):
                px[y][x] = colour

    def dot(x, y, colour):
        rect(x, y, x, y, colour)

    def frame(x0, y0, x1, y1, colour):
        rect(x0, y0, x1, y0, colour)
        rect(x0, y1, x1, y1, colour)
        rect(x0, y0, x0, y1, colour)
        rect(x1, y0, x1, y1, colour)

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
            dot(22 + i, 2 + j, PAGE_FOLD if j < i else PAGE_EDGE)
        dot(21 + i, 2 + i, PAGE_EDGE)
    for x in range(22, 27):
        dot(x, 2, CLEAR if x > 22 else PAGE_EDGE)
    for y in range(2, 7):
        for x in range(22 + (y - 2) + 1, 27):
            dot(x, y, CLEAR)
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
        dot(8, y, ARROW_DARK)
    for i in range(6):
        dot(11 - i, 10 + i, ARROW_DARK)
    return px


def palette_of(px):
    colours = sorted({c for row in px for c in row if c is not None})
    assert len(colours) < 256
    return [(0, 0, 0)] + colours  # index 0 is the transparent one


# The sizes a desktop asks for; the 32 x 32 one is also the window's icon.
SIZES = (16, 32, 48, 256)


def png(px, palette):
    size = len(px)
    index = {c: i for i, c in enumerate(palette)}
    raw = b"".join(b"\0" + bytes(index.get(c, 0) for c in row) for row in px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(c) for c in palette))
            + chunk(b"tRNS", b"\0")
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap(px, palette):
    """A frame as a 256-colour device-independent bitmap with its transparency mask."""
    size = len(px)
    index = {c: i for i, c in enumerate(palette)}
    colours = palette + [(0, 0, 0)] * (256 - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    pixels = b"".join(bytes(index.get(c, 0) for c in row) for row in reversed(px))
    stride = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(px):
        bits = 0
        for x, c in enumerate(row):
            if c is None:
                bits |= 1 << (stride * 8 - 1 - x)
        mask += bits.to_bytes(stride, "big")
    return header + table + pixels + mask


def ico(frames):
    """Frames of up to 48 pixels as bitmaps, which every version of Windows reads; the 256 one
    as a PNG, as Windows keeps large frames."""
    images = [png(px, palette) if len(px) > 48 else bitmap(px, palette) for px, palette in frames]
    offset = 6 + 16 * len(frames)
    directory = b""
    for (px, _), image in zip(frames, images):
        size = len(px) % 256
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 8, len(image), offset)
        offset += len(image)
    return struct.pack("<HHH", 0, 1, len(frames)) + directory + b"".join(images)


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "resources")
    frames = []
    for size in SIZES:
        px = draw(size)
        frames.append((px, palette_of(px)))
    (out / "icons").mkdir(exist_ok=True)
    for px, palette in frames:
        name = "cfq-installer.png" if len(px) == SIZE else f"icons/cfq-installer-{len(px)}.png"
        (out / name).write_bytes(png(px, palette))
    (out / "cfq-installer.ico").write_bytes(ico(frames))


if __name__ == "__main__":
    main()
