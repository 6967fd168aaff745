#!/usr/bin/env python3
# Runs tools/make_icons.py as the build does and reads its .ico files back
# with a separate small parser: structure Windows relies on, and icons that
# are filled and plainly different from one another at 16x16.

import colorsys
import itertools
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                      "..", "..", "tools", "make_icons.py")
NAMES = ("icon_starting", "icon_port_open", "icon_port_failed")


def parse_ico(data):
    """{size: top-down rows of (r, g, b, a)}; asserts on malformed input."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), (reserved, kind)
    images = {}
    expected_offset = 6 + 16 * count  # images follow the directory, back to back
    for i in range(count):
        w, h, colours, res, planes, bpp, length, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        assert (colours, res, planes, bpp) == (0, 0, 1, 32)
        assert offset == expected_offset, (offset, expected_offset)
        expected_offset += length
        blob = data[offset:offset + length]
        (hsize, bw, bh, bplanes, bbpp, compression,
         _image_size, _xppm, _yppm, used, _important) = struct.unpack_from("<IiiHHIIiiII", blob)
        assert (hsize, bplanes, bbpp, compression, used) == (40, 1, 32, 0, 0)
        assert bw == w and bh == 2 * h, (w, h, bw, bh)
        xor_size = w * h * 4
        mask_stride = (w + 31) // 32 * 4
        assert length == 40 + xor_size + mask_stride * h, length
        xor = blob[40:40 + xor_size]
        mask = blob[40 + xor_size:]
        rows = []
        for y in range(h):  # bottom-up
            line = xor[y * w * 4:(y + 1) * w * 4]
            bits = mask[y * mask_stride:(y + 1) * mask_stride]
            row = []
            for x in range(w):
                b, g, r, a = line[x * 4:x * 4 + 4]
                masked = bits[x // 8] >> (7 - x % 8) & 1
                assert masked or a > 0, "transparent pixel left unmasked"
                assert not masked or a < 255, "opaque pixel masked out"
                row.append((r, g, b, a))
            rows.append(row)
        images[w] = rows[::-1]
    assert expected_offset == len(data), (expected_offset, len(data))
    return images


def mean_hue(rows):
    opaque = [p for row in rows for p in row if p[3] == 255]
    r, g, b = (sum(p[i] for p in opaque) / len(opaque) / 255 for i in range(3))
    return colorsys.rgb_to_hsv(r, g, b)[0] * 360


def light_mask(rows):
    """Which pixels carry the light sign rather than the coloured tile."""
    return [min(p[:3]) > 200 and p[3] > 128 for row in rows for p in row]


class MakeIconsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.out = os.path.join(cls.tmp.name, "res")
        cls.png = os.path.join(cls.tmp.name, "preview")
        subprocess.run([sys.executable, SCRIPT, cls.out, "--png", cls.png], check=True)
        cls.icons = {}
        for name in NAMES:
            with open(os.path.join(cls.out, name + ".ico"), "rb") as f:
                data = f.read()
            cls.icons[name] = parse_ico(data)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_icon_has_16_and_32_mostly_opaque(self):
        for name, images in self.icons.items():
            self.assertEqual(sorted(images), [16, 32], name)
            for size, rows in images.items():
                pixels = [p for row in rows for p in row]
                opaque = sum(p[3] == 255 for p in pixels) / len(pixels)
                self.assertGreater(opaque, 0.6, (name, size))
                sign = sum(light_mask(rows)) / len(pixels)
                self.assertGreater(sign, 0.08, (name, size))

    def test_icons_differ_in_hue_and_shape_at_both_sizes(self):
        for size in (16, 32):
            for a, b in itertools.combinations(NAMES, 2):
                ha, hb = mean_hue(self.icons[a][size]), mean_hue(self.icons[b][size])
                gap = abs(ha - hb) % 360
                self.assertGreater(min(gap, 360 - gap), 60, (a, b, size, ha, hb))
                diff = sum(x != y for x, y in zip(light_mask(self.icons[a][size]),
                                                  light_mask(self.icons[b][size])))
                self.assertGreaterEqual(diff, size * size // 16, (a, b, size))

    def test_previews_are_valid_pngs(self):
        for name in NAMES:
            with open(os.path.join(self.png, name + ".png"), "rb") as f:
                data = f.read()
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
            pos, chunks = 8, {}
            while pos < len(data):
                (length,) = struct.unpack_from(">I", data, pos)
                kind = data[pos + 4:pos + 8]
                body = data[pos + 8:pos + 8 + length]
                (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
                self.assertEqual(zlib.crc32(kind + body), crc, (name, kind))
                chunks[kind] = chunks.get(kind, b"") + body
                pos += 12 + length
            width, height, depth, colour = struct.unpack_from(">IIBB", chunks[b"IHDR"])
            self.assertEqual((depth, colour), (8, 6))
            self.assertGreaterEqual((width, height), (32 * 4 + 16 * 4, 32 * 4))
            self.assertEqual(len(zlib.decompress(chunks[b"IDAT"])), height * (1 + 4 * width))
            self.assertIn(b"IEND", chunks)


if __name__ == "__main__":
    unittest.main()
