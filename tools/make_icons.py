#!/usr/bin/env python3
# make_icons: draws skyrelay's three tray/window icons (starting, port open,
# port failed) and writes them as 16x16 + 32x32 32-bit .ico files for the
# resource compiler. With --png it also writes enlarged previews to look at.
# Standard library only: shapes are anti-aliased by supersampling.

import argparse
import math
import os
import struct
import sys
import zlib

STATES = ("starting", "port_open", "port_failed")
SIZES = (16, 32)
GRID = 16.0        # shapes are laid out on a 16x16 grid, whatever the size
SUPERSAMPLE = 6    # samples per pixel along each axis

WHITE = (255, 255, 255, 255)
FAINT = (255, 255, 255, 90)

# Tile colours per state: (top of the gradient, bottom of the gradient).
TILES = {
    "starting": ((120, 140, 170), (76, 94, 124)),
    "port_open": ((60, 186, 84), (28, 128, 52)),
    "port_failed": ((232, 72, 62), (172, 30, 28)),
}

# The antenna: a ball on an A-shaped mast; waves are arcs around the ball.
BALL = (8.0, 6.0)
BALL_RADIUS = 1.75
WAVE_RADII = (3.5, 5.5)
WAVE_WIDTHS = {16: 1.2, 32: 1.5}
WAVE_HALF_ANGLE = 38.0


# ---- shapes: predicates on grid coordinates --------------------------------

def make_circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def make_rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return x0 <= x <= x1 and y0 <= y <= y1 and dx * dx + dy * dy <= r * r
    return inside


def make_line(x0, y0, x1, y1, width):
    """A thick segment with round caps."""
    vx, vy = x1 - x0, y1 - y0
    length2 = vx * vx + vy * vy
    half2 = (width / 2.0) ** 2

    def inside(x, y):
        t = ((x - x0) * vx + (y - y0) * vy) / length2
        t = min(1.0, max(0.0, t))
        px, py = x0 + t * vx - x, y0 + t * vy - y
        return px * px + py * py <= half2
    return inside


def make_arc(cx, cy, r, width, centre_deg, half_deg):
    """A thick circular arc with round caps; angles clockwise from +x."""
    ends = [make_circle(cx + r * math.cos(math.radians(a)),
                        cy + r * math.sin(math.radians(a)), width / 2.0)
            for a in (centre_deg - half_deg, centre_deg + half_deg)]
    cos_half = math.cos(math.radians(half_deg))
    ux, uy = math.cos(math.radians(centre_deg)), math.sin(math.radians(centre_deg))

    def inside(x, y):
        dx, dy = x - cx, y - cy
        d = math.hypot(dx, dy)
        if abs(d - r) <= width / 2.0 and d > 0 and (dx * ux + dy * uy) / d >= cos_half:
            return True
        return any(end(x, y) for end in ends)
    return inside


def unite(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


# ---- the icons -------------------------------------------------------------

def blend_vertical(top, bottom):
    def colour(x, y):
        t = min(1.0, max(0.0, y / GRID))
        return tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
    return colour


def darken(rgb, factor):
    return tuple(round(c * factor) for c in rgb) + (255,)


def build_antenna():
    """A ball on top of an A-shaped mast with a cross brace."""
    ball = make_circle(BALL[0], BALL[1], BALL_RADIUS)
    legs = [make_line(8.0, 9.0, x, 14.0, 1.6) for x in (5.25, 10.75)]
    neck = make_line(8.0, 8.75, 8.0, 9.75, 1.6)
    brace = make_line(6.4, 12.0, 9.6, 12.0, 1.3)
    return unite(ball, neck, brace, *legs)


def build_waves(size):
    arcs = [make_arc(BALL[0], BALL[1], r, WAVE_WIDTHS[size], centre, WAVE_HALF_ANGLE)
            for r in WAVE_RADII for centre in (0.0, 180.0)]
    return unite(*arcs)


def build_dotted_waves():
    """Three dots on each side where the waves would be: a signal on its way."""
    dots = []
    for x, y in ((12.0, 2.75), (13.0, 6.0), (12.0, 9.25)):
        for dx in (x, GRID - x):
            dots.append(make_circle(dx, y, 1.0))
    return unite(*dots)


def build_layers(state, size):
    """Back to front list of (shape, colour) for one icon."""
    pixel = GRID / size
    top, bottom = TILES[state]
    layers = [
        (make_rounded_rect(0.0, 0.0, GRID, GRID, 3.5), darken(bottom, 0.6)),
        (make_rounded_rect(pixel, pixel, GRID - pixel, GRID - pixel, 3.5 - pixel),
         blend_vertical(top, bottom)),
        (build_antenna(), WHITE),
    ]
    if state == "starting":
        layers.append((build_dotted_waves(), WHITE))
    elif state == "port_open":
        layers.append((build_waves(size), WHITE))
    else:
        if size > 16:  # at 16 pixels faint waves only blur the sign
            layers.insert(2, (build_waves(size), FAINT))
        layers.append((make_line(3.0, 3.0, 13.0, 13.0, 2.0 + 2.2 * pixel),
                       blend_vertical(top, bottom)))
        layers.append((make_line(3.0, 3.0, 13.0, 13.0, 2.0), WHITE))
    return layers


def shade_sample(layers, x, y):
    """Colour of one sample, the layers painted over each other."""
    r = g = b = a = 0.0
    for shape, colour in layers:
        if not shape(x, y):
            continue
        cr, cg, cb, ca = colour(x, y) if callable(colour) else colour
        k = ca / 255.0
        r, g, b = cr * k + r * (1 - k), cg * k + g * (1 - k), cb * k + b * (1 - k)
        a = ca + a * (1 - k)
    return r, g, b, a


def draw_icon(state, size):
    """Rows top-down of (r, g, b, a) with straight alpha."""
    layers = build_layers(state, size)
    scale = GRID / size
    offsets = [(i + 0.5) / SUPERSAMPLE for i in range(SUPERSAMPLE)]
    count = SUPERSAMPLE * SUPERSAMPLE
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for oy in offsets:
                for ox in offsets:
                    r, g, b, a = shade_sample(layers, (px + ox) * scale, (py + oy) * scale)
                    k = a / 255.0
                    total[0] += r * k
                    total[1] += g * k
                    total[2] += b * k
                    total[3] += a
            alpha = total[3] / count
            if alpha <= 0:
                row.append((0, 0, 0, 0))
                continue
            k = 255.0 / total[3]
            row.append(tuple(min(255, round(c * k)) for c in total[:3]) + (round(alpha),))
        rows.append(row)
    return rows


# ---- file formats ----------------------------------------------------------

def encode_icon_image(rows):
    """BITMAPINFOHEADER, bottom-up BGRA, then the 1-bit AND mask."""
    size = len(rows)
    xor = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            xor += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + bytes(mask)


def encode_ico(images):
    """images: list of top-down pixel rows, one per size."""
    blobs = [encode_icon_image(rows) for rows in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for rows, blob in zip(images, blobs):
        side = len(rows) % 256
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    return bytes(out)


def encode_png(rows):
    """RGBA rows to a PNG file body."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def compose_preview(images, zoom=4, gap=8):
    """Images side by side, enlarged, over a light/dark checkerboard."""
    width = sum(len(rows) * zoom for rows in images) + gap * (len(images) + 1)
    height = max(len(rows) for rows in images) * zoom + 2 * gap
    canvas = [[(200, 200, 200, 255) if (x // 8 + y // 8) % 2 else (60, 60, 60, 255)
               for x in range(width)] for y in range(height)]
    left = gap
    for rows in images:
        for y in range(len(rows) * zoom):
            for x in range(len(rows) * zoom):
                r, g, b, a = rows[y // zoom][x // zoom]
                br, bg, bb, _ = canvas[gap + y][left + x]
                k = a / 255.0
                canvas[gap + y][left + x] = (round(r * k + br * (1 - k)),
                                             round(g * k + bg * (1 - k)),
                                             round(b * k + bb * (1 - k)), 255)
        left += len(rows) * zoom + gap
    return canvas


# ---- command line ----------------------------------------------------------

def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_icons(outdir, drawn):
    os.makedirs(outdir, exist_ok=True)
    for state, images in drawn.items():
        write_file(os.path.join(outdir, "icon_%s.ico" % state),
                   encode_ico([images[size] for size in SIZES]))


def write_previews(outdir, drawn):
    os.makedirs(outdir, exist_ok=True)
    for state, images in drawn.items():
        preview = compose_preview([images[32], images[16]])
        write_file(os.path.join(outdir, "icon_%s.png" % state), encode_png(preview))


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draw skyrelay's icons.")
    parser.add_argument("outdir", nargs="?", help="directory for the .ico files")
    parser.add_argument("--png", metavar="DIR", help="also write enlarged PNG previews to DIR")
    args = parser.parse_args(argv)
    if not args.outdir and not args.png:
        parser.error("give OUTDIR, --png DIR or both")
    drawn = {state: {size: draw_icon(state, size) for size in SIZES} for state in STATES}
    if args.outdir:
        write_icons(args.outdir, drawn)
    if args.png:
        write_previews(args.png, drawn)
    return 0


if __name__ == "__main__":
    sys.exit(main())
