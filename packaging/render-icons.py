#!/usr/bin/env python3
"""Renders the program icon (app/*.ico: one 32x32 image, 16 colours, transparency mask) into the
desktop's icon theme: PNGs at whole multiples of its size, each pixel a square block so that the
drawing stays exactly the one in the .ico, and a scalable SVG of the same pixels.

    render-icons.py ICON.ico OUTDIR [NAME]

writes OUTDIR/hicolor/<N>x<N>/apps/NAME.png for N = 32, 64, 128, 256 and
OUTDIR/hicolor/scalable/apps/NAME.svg. Standard library only."""

import struct
import sys
import zlib
from pathlib import Path

SCALES = (1, 2, 4, 8)


def read_ico(data):
    """Returns (width, height, rows) of the largest image, rows top-down of (r, g, b, a)."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0:
        raise ValueError("not an .ico file")
    best = None
    for i in range(count):
        w, h, _colours, _res, _planes, _bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w, h = w or 256, h or 256
        if best is None or w * h > best[0] * best[1]:
            best = (w, h, data[offset:offset + size])
    w, h, image = best
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        raise ValueError("PNG images inside the .ico are not handled: keep the icon a BMP image")
    return w, h, read_dib(image, w, h)


def read_dib(image, w, h):
    header_size, _w, h2, _planes, bpp, compression = struct.unpack_from("<IiiHHI", image, 0)
    if compression != 0:
        raise ValueError("compressed icon images are not handled")
    if h2 != 2 * h:
        raise ValueError("icon image height does not match its directory entry")
    colours_used = struct.unpack_from("<I", image, 32)[0]
    palette = []
    pos = header_size
    if bpp <= 8:
        for _ in range(colours_used or (1 << bpp)):
            b, g, r, _x = image[pos:pos + 4]
            palette.append((r, g, b))
            pos += 4
    stride = ((w * bpp + 31) // 32) * 4
    mask_stride = ((w + 31) // 32) * 4
    xor = image[pos:pos + stride * h]
    mask = image[pos + stride * h:pos + stride * h + mask_stride * h]
    rows = []
    for y in range(h):
        src = h - 1 - y  # bottom-up
        line = xor[src * stride:(src + 1) * stride]
        mline = mask[src * mask_stride:(src + 1) * mask_stride]
        row = []
        for x in range(w):
            if bpp == 32:
                b, g, r, a = line[4 * x:4 * x + 4]
                row.append((r, g, b, a))
                continue
            if bpp == 24:
                b, g, r = line[3 * x:3 * x + 3]
            elif bpp in (1, 4, 8):
                bit = x * bpp
                index = (line[bit // 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1)
                r, g, b = palette[index]
            else:
                raise ValueError(f"{bpp} bits per pixel are not handled")
            transparent = (mline[x // 8] >> (7 - x % 8)) & 1
            row.append((r, g, b, 0 if transparent else 255))
        rows.append(row)
    return rows


def png(rows, scale):
    w, h = len(rows[0]) * scale, len(rows) * scale
    raw = bytearray()
    for row in rows:
        line = bytearray(b"\x00")
        for pixel in row:
            line += bytes(pixel) * scale
        raw += line * scale

    def chunk(tag, body):
        return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def svg(rows):
    w, h = len(rows[0]), len(rows)
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}" '
             'shape-rendering="crispEdges">']
    for y, row in enumerate(rows):
        x = 0
        while x < w:  # one rectangle per run of equal pixels
            r, g, b, a = row[x]
            run = x
            while run < w and row[run] == row[x]:
                run += 1
            if a:
                opacity = "" if a == 255 else f' fill-opacity="{a / 255:.3f}"'
                parts.append(f'<rect x="{x}" y="{y}" width="{run - x}" height="1" fill="#{r:02x}{g:02x}{b:02x}"{opacity}/>')
            x = run
    parts.append("</svg>\n")
    return "\n".join(parts)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    ico, out = Path(sys.argv[1]), Path(sys.argv[2])
    name = sys.argv[3] if len(sys.argv) == 4 else "sklad"
    w, h, rows = read_ico(ico.read_bytes())
    for scale in SCALES:
        folder = out / "hicolor" / f"{w * scale}x{h * scale}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{name}.png").write_bytes(png(rows, scale))
    folder = out / "hicolor" / "scalable" / "apps"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.svg").write_text(svg(rows))


if __name__ == "__main__":
    main()
