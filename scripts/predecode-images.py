#!/usr/bin/env python3
"""Regenerates the panel's pre-decoded images (assets/**/*.argb) from their PNG sources.

  scripts/predecode-images.py

The logo and the window's mark are drawn in the first frame. Decoding a PNG there goes
through Qt's image reader, which first opens every image-format plugin installed to ask
whether it reads PNG, and that cost more than the rest of the home screen together. The
panel draws these pixels as they lie in its resources instead. Run this whenever one of
the PNG files below changes; the test suites check that both still agree.

Format: "ARGB" and a version byte 1, three zero bytes, width and height as 32-bit
little-endian numbers, then the rows top down, each pixel one 32-bit little-endian
premultiplied ARGB value (QImage::Format_ARGB32_Premultiplied on a little-endian machine).
Only 8-bit RGB and RGBA PNG files without interlacing are read.
"""
import os
import struct
import sys
import zlib

IMAGES = ["assets/images/ardelo_logo.png"] + [
    f"assets/icons/ardelo-validator-{size}.png" for size in (16, 32, 48, 64)]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    offset, idat, header = 8, bytearray(), None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("only 8-bit RGB or RGBA without interlacing is read")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(bytes(idat))
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            predictor = (0, left, up, (left + up) // 2, paeth(left, up, corner))[kind]
            row[i] = (row[i] + predictor) & 0xFF
        rows.append(row)
        previous = row
    return width, height, channels, rows


def premultiplied(width, height, channels, rows):
    out = bytearray()
    for row in rows:
        for x in range(width):
            r, g, b = row[x * channels:x * channels + 3]
            a = row[x * channels + 3] if channels == 4 else 255
            # Rounded to nearest, as qPremultiply does.
            r, g, b = ((v * a + 127) // 255 for v in (r, g, b))
            out += struct.pack("<I", (a << 24) | (r << 16) | (g << 8) | b)
    return out


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    for name in IMAGES:
        with open(os.path.join(root, name), "rb") as source:
            width, height, channels, rows = decode_png(source.read())
        target = os.path.join(root, os.path.splitext(name)[0] + ".argb")
        with open(target, "wb") as out:
            out.write(b"ARGB\x01\x00\x00\x00" + struct.pack("<II", width, height))
            out.write(premultiplied(width, height, channels, rows))
        print(f"{target}: {width} x {height}")


if __name__ == "__main__":
    sys.exit(main())
