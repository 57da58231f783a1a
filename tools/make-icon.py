#!/usr/bin/env python3
"""Draws the program icon MAINICON: one 32x32 image in 16 colours (4 bits per pixel) with a
transparency mask, written as a Windows .ico file. Run it again only to change the picture:
    python3 tools/make-icon.py app/MAINICON.ico
The picture is a stock crate (the store's goods) with a green tick (changes saved)."""
import struct
import sys

# The 16 standard colours, index -> (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_YELLOW, GREEN, WHITE, YELLOW, GREY = 0, 3, 2, 15, 11, 8
SIZE = 32


def draw():
    """Returns rows top to bottom of colour indexes, None for transparent."""
    px = [[None] * SIZE for _ in range(SIZE)]
    # The crate: a box from (3,6) to (28,28), a darker lid band and planks.
    for y in range(6, 29):
        for x in range(3, 29):
            edge = x in (3, 28) or y in (6, 28)
            if edge:
                px[y][x] = BLACK
            elif y < 11:
                px[y][x] = DARK_YELLOW
            elif y in (17, 23) or x == 15:
                px[y][x] = DARK_YELLOW
            else:
                px[y][x] = YELLOW
    for x in range(3, 29):
        px[11][x] = BLACK
    # The tick, over the lower right corner.
    tick = [(18, 20), (19, 21), (20, 22), (21, 21), (22, 20), (23, 19), (24, 18), (25, 17), (26, 16), (27, 15)]
    for (x, y) in tick:
        for dy in range(-1, 3):
            for dx in range(0, 2):
                xx, yy = x + dx, y + dy
                if 0 <= xx < SIZE and 0 <= yy < SIZE:
                    px[yy][xx] = GREEN
    # A shadow line under the crate.
    for x in range(5, 30):
        if px[29][x] is None:
            px[29][x] = GREY
    return px


def ico(px):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(px):  # bitmaps are stored bottom-up
        for x in range(0, SIZE, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append((hi << 4) | lo)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is None else 0)
        mask += struct.pack('>I', bits)  # 32 bits: already a multiple of 4 bytes
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    header = struct.pack('<IiiHHIIiiII', 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + entry + image


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else 'app/MAINICON.ico'
    with open(out, 'wb') as f:
        f.write(ico(draw()))


if __name__ == '__main__':
    main()
