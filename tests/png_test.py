#!/usr/bin/env python3
"""The picture forms end to end, held to a PNG reader and writer this
project did not write (Pillow): zembrik --png and --from-png round trips
over tile counts and palettes, pictures that Pillow saved again as
indexed, RGB, RGBA and grey, and every error. Run by CTest:
  python3 tests/png_test.py ZEMBRIK"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

TOOL = os.path.abspath(sys.argv.pop(1))
rng = random.Random(20261221)

# A Mega Drive palette: 16 colour words, bits 1-3 red, 5-7 green, 9-11 blue.
PALETTE_WORDS = [(r << 1) | (g << 5) | (b << 9) for r, g, b in
                 [(0, 0, 0), (7, 7, 7), (7, 0, 0), (0, 7, 0), (0, 0, 7), (1, 2, 3), (4, 5, 6), (6, 1, 2),
                  (2, 6, 1), (3, 3, 3), (5, 5, 5), (7, 3, 0), (0, 3, 7), (3, 0, 7), (1, 1, 1), (6, 6, 0)]]
PALETTE = b"".join(w.to_bytes(2, "big") for w in PALETTE_WORDS)


def level(v):
    return (v * 255 * 2 + 7) // 14  # round(v * 255 / 7)


def palette_rgb():
    return [(level((w >> 1) & 7), level((w >> 5) & 7), level((w >> 9) & 7)) for w in PALETTE_WORDS]


GREYS = [(i * 17, i * 17, i * 17) for i in range(16)]


def tiles(count):
    return bytes(rng.randrange(256) for _ in range(32 * count))


class Pictures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_tool(self, *args):
        return subprocess.run([TOOL, *args], cwd=self.dir, capture_output=True)

    def write(self, name, data):
        with open(os.path.join(self.dir, name), "wb") as f:
            f.write(data)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def picture(self, count, palette):
        """The PNG the tool makes of `count` random tiles, its tiles and path."""
        data = tiles(count)
        self.write("t.4bpp", data)
        args = ["--png", "t.4bpp"] + (["pal.bin"] if palette else [])
        if palette:
            self.write("pal.bin", PALETTE)
        run = self.run_tool(*args)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, b"")
        return data, os.path.join(self.dir, "t.png")

    def back(self, png_name, palette):
        os.replace(os.path.join(self.dir, png_name), os.path.join(self.dir, "back.png"))
        run = self.run_tool("--from-png", "back.png", *(["pal.bin"] if palette else []))
        self.assertEqual(run.returncode, 0, run.stderr)
        return self.read("back.bin")

    def test_round_trip_over_sizes_and_palettes(self):
        for count in (1, 64, 65, 1000):
            for palette in (False, True):
                with self.subTest(tiles=count, palette=palette):
                    data, path = self.picture(count, palette)
                    image = Image.open(path)
                    # Read by Pillow: indexed, 16 tiles a row, the 16 colours first.
                    self.assertEqual(image.mode, "P")
                    self.assertEqual(image.size, (8 * min(count, 16), 8 * ((count + 15) // 16)))
                    colours = image.getpalette()[:48]
                    self.assertEqual([tuple(colours[i:i + 3]) for i in range(0, 48, 3)],
                                     palette_rgb() if palette else GREYS)
                    pixels = image.load()
                    for t in (0, count - 1):
                        x0, y0 = 8 * (t % 16), 8 * (t // 16)
                        for y in range(8):
                            row = data[32 * t + 4 * y:32 * t + 4 * y + 4]
                            want = [n for b in row for n in (b >> 4, b & 15)]
                            self.assertEqual([pixels[x0 + x, y0 + y] for x in range(8)], want)
                    self.assertEqual(self.back("t.png", palette), data)

    def test_pictures_saved_again_by_pillow_round_trip(self):
        for count, mode in ((65, "P"), (65, "RGB"), (65, "RGBA"), (48, "L")):
            palette = mode != "L"  # greys survive a grey picture; the filler needs colour
            with self.subTest(mode=mode):
                data, path = self.picture(count, palette)
                image = Image.open(path)
                image = image.copy() if mode == "P" else image.convert(mode)
                image.save(os.path.join(self.dir, "saved.png"), optimize=True)  # no chunks of ours survive
                self.assertEqual(self.back("saved.png", palette), data)

    def test_errors_exit_with_one_and_write_nothing(self):
        self.write("odd.4bpp", tiles(2) + b"12345678")
        self.write("empty.4bpp", b"")
        self.write("short.pal", PALETTE[:30])
        self.write("t.4bpp", tiles(2))
        Image.new("RGB", (8, 8), (1, 2, 3)).save(os.path.join(self.dir, "foreign.png"))
        art = Image.new("RGB", (16, 8), (0, 0, 0))
        art.putpixel((11, 5), (250, 0, 1))
        art.save(os.path.join(self.dir, "one_off.png"))
        Image.new("P", (12, 8), 0).save(os.path.join(self.dir, "sides.png"))
        indexed = Image.new("P", (8, 8), 3)
        # A palette of distinct colours, so that Pillow keeps the indices.
        indexed.putpalette([v for i in range(256) for v in (i, 255 - i, i * 7 % 256)])
        indexed.putpixel((2, 6), 40)
        indexed.save(os.path.join(self.dir, "index.png"))
        self.write("not.png", b"this is no picture at all")
        cases = [
            (["--png", "odd.4bpp"], "8 more"),
            (["--png", "empty.4bpp"], "empty"),
            (["--png", "t.4bpp", "short.pal"], "30 bytes"),
            (["--png", "none.4bpp"], "cannot find"),
            (["--from-png", "foreign.png"], "pixel (0, 0) has colour #010203"),
            (["--from-png", "one_off.png"], "pixel (11, 5) has colour #FA0001"),
            (["--from-png", "sides.png"], "12 x 8"),
            (["--from-png", "index.png"], "pixel (2, 6) has index 40"),
            (["--from-png", "not.png"], "not a PNG"),
        ]
        before = sorted(os.listdir(self.dir))
        for args, words in cases:
            with self.subTest(args=args):
                run = self.run_tool(*args)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")
                self.assertTrue(run.stderr.startswith(b"zembrik: "), run.stderr)
                self.assertIn(words.encode(), run.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        for args in (["--png"], ["--png", "a", "b", "c"], ["--from-png"]):
            self.assertEqual(self.run_tool(*args).returncode, 2)


if __name__ == "__main__":
    unittest.main()
