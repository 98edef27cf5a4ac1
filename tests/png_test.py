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
import struct
import sys
import tempfile
import threading
import unittest
import zlib

from PIL import Image

TOOL = os.path.abspath(sys.argv.pop(1))
# ImageMagick's own command (another convert may stand earlier on PATH).
CONVERT = "/usr/bin/convert"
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


def palette_words(colours):
    """A palette file of 16 colour words from 3-bit levels."""
    return b"".join(((r << 1) | (g << 5) | (b << 9)).to_bytes(2, "big") for r, g, b in colours)


def layout(count, per_row=16, sprite=None):
    """Where --png puts each tile: the picture's sides in tiles and each
    tile's cell, in the console's sprite order (each sprite column by
    column, sprites left to right in bands), plain rows being sprites of
    one tile."""
    w, h = sprite or (1, 1)
    sprites = -(-count // (w * h))
    per_band = per_row // w
    columns = min(sprites, per_band) * w
    rows = -(-sprites // per_band) * h
    cells = []
    for k in range(count):
        s, i = divmod(k, w * h)
        cells.append(((s % per_band) * w + i // h, (s // per_band) * h + i % h))
    return columns, rows, cells


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_file(width, height, colour_type, raw_rows, before=(), after_header=(), depth=8):
    """A PNG written by hand: chunks `before` the header, `after_header`
    after it, and the rows (each with filter byte 0) as the picture data."""
    head = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0))
    out = b"\x89PNG\r\n\x1a\n" + b"".join(chunk(k, d) for k, d in before) + head
    out += b"".join(chunk(k, d) for k, d in after_header)
    packed = zlib.compress(b"".join(b"\x00" + r for r in raw_rows))
    return out + chunk(b"IDAT", packed) + chunk(b"IEND", b"")


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def encoded_png(width, height, colour_type, depth, samples, interlace, filter_of_row, palette=b""):
    """A PNG of every kind written by hand: samples(x, y) gives a pixel's
    samples; each row (of each Adam7 pass) gets the filter filter_of_row(n)."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    step = max(1, channels * depth // 8)
    raw, n = bytearray(), 0
    for x0, y0, dx, dy in ADAM7 if interlace else [(0, 0, 1, 1)]:
        above = None
        for y in range(y0, height, dy):
            values = [s for x in range(x0, width, dx) for s in samples(x, y)]
            if not values:
                continue
            if depth == 16:
                row = b"".join(struct.pack(">H", v) for v in values)
            elif depth == 8:
                row = bytes(values)
            else:
                bits = "".join(format(v, "0%db" % depth) for v in values)
                bits += "0" * (-len(bits) % 8)
                row = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))
            f = filter_of_row(n)
            n += 1
            out = bytearray()
            for i, v in enumerate(row):
                a = row[i - step] if i >= step else 0
                b = above[i] if above else 0
                c = above[i - step] if above and i >= step else 0
                out.append((v - [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 255)
            raw += bytes([f]) + out
            above = row
    head = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    packed = zlib.compress(bytes(raw))
    extra = chunk(b"PLTE", palette) if palette else b""
    # The picture data split over three IDAT chunks, as writers may.
    parts = [packed[:5], packed[5:len(packed) // 2], packed[len(packed) // 2:]]
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + b"".join(chunk(b"IDAT", p) for p in parts) + \
        chunk(b"IEND", b"")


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
        if os.path.exists(os.path.join(self.dir, "t.png")):
            os.remove(os.path.join(self.dir, "t.png"))  # --png replaces no picture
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
        # The 16 greys in order (so it reads by index), then distinct
        # colours of no palette, so that Pillow keeps the indices.
        greys_then_others = [v for c in GREYS for v in c] + [v for i in range(16, 256) for v in (i, 255 - i, i * 7 % 256)]
        indexed.putpalette(greys_then_others)
        indexed.putpixel((2, 6), 40)
        indexed.save(os.path.join(self.dir, "index.png"))
        self.write("not.png", b"this is no picture at all")
        # Item by item of what a picture may not be.
        high = Image.new("P", (16, 8), 1)
        high.putpalette(greys_then_others)
        for x in range(8, 16):
            for y in range(8):
                high.putpixel((x, y), 200)
        high.save(os.path.join(self.dir, "index200.png"))
        Image.new("L", (8, 8), 0).save(os.path.join(self.dir, "grey_trns.png"), transparency=0)
        rgb_trns = Image.new("RGB", (8, 8), (0, 0, 0))
        rgb_trns.putpixel((3, 1), (255, 255, 255))
        rgb_trns.save(os.path.join(self.dir, "rgb_trns.png"), transparency=(255, 255, 255))
        Image.new("RGBA", (8, 8), (0, 0, 0, 0)).save(os.path.join(self.dir, "alpha0.png"))
        row = bytes(8)
        self.write("two_headers.png", png_file(8, 8, 0, [row] * 8, after_header=[
            (b"IHDR", struct.pack(">IIBBBBB", 16, 8, 8, 3, 0, 0, 0))]))
        self.write("header_late.png", png_file(8, 8, 0, [row] * 8, before=[(b"tEXt", b"Comment\x00early")]))
        self.write("huge.png", png_file(8192, 8192, 6, [], depth=16))
        self.write("huge_wide.png", png_file(131072 * 8 + 8, 8, 0, []))
        twice = [(0, 0, 0), (7, 7, 7)] + [(v, 0, 0) for v in range(1, 7)] + [(0, v, 0) for v in range(1, 7)] + \
            [(0, 0, 7), (7, 7, 7)]
        self.write("twice.pal", palette_words(twice))
        Image.new("RGB", (8, 8), (255, 255, 255)).save(os.path.join(self.dir, "white.png"))
        self.write("tiles.png", b"")  # the picture --png would write; it must stay as it is
        self.write("tiles.4bpp", tiles(3))
        self.write("long.pal", PALETTE + b"x")
        self.write("image.bin", PALETTE)
        self.write("full.4bpp", b"\x12" * (32 * 131072))  # a tile file at its largest
        self.write("over.4bpp", b"\x12" * (32 * 131073))
        os.mkfifo(os.path.join(self.dir, "fifo.png"))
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
            (["--from-png", "index200.png"], "pixel (8, 0) has index 200"),
            (["--from-png", "grey_trns.png"], "pixel (0, 0) has colour #000000 (not opaque)"),
            (["--from-png", "rgb_trns.png"], "pixel (3, 1) has colour #FFFFFF (not opaque)"),
            (["--from-png", "alpha0.png"], "pixel (0, 0) has colour #000000 (not opaque)"),
            (["--from-png", "two_headers.png"], "second header (IHDR)"),
            (["--from-png", "header_late.png"], "does not begin with its header (IHDR)"),
            (["--from-png", "huge.png"], "larger than a tile file can be"),
            (["--from-png", "huge_wide.png"], "larger than a tile file can be"),
            (["--from-png", "white.png", "twice.pal"], "pixel (0, 0) has colour #FFFFFF, which the palette holds twice"),
            (["--from-png", "fifo.png"], "not a regular file"),
            (["--png", "tiles.4bpp"], '"tiles.png" already exists; nothing was written. Give --force'),
            (["--png", "t.4bpp", "long.pal"], "holds more than 32 bytes"),
            (["--png", "t.4bpp", "/dev/zero"], "more than 32 bytes"),
            (["--png", "t.4bpp", "--palette", "image.bin", "1"], "run past the end"),
            (["--png", "t.4bpp", "--palette", "none.bin", "0"], "cannot find"),
            (["--png", "full.4bpp", "--sprite", "3x1", "--width", "9"], "the picture would hold 131076 cells"),
            (["--png", "over.4bpp"], "at most 131,072 tiles (4 MiB)"),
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
        self.assertEqual(self.read("tiles.png"), b"")
        for args in (["--png"], ["--png", "a", "b", "c"], ["--from-png"], ["--png", "t.4bpp", "--width"],
                     ["--png", "t.4bpp", "--width", "0"], ["--png", "t.4bpp", "--width", "8x"],
                     ["--png", "t.4bpp", "--width", "131073"], ["--png", "t.4bpp", "--sprite", "5x1"],
                     ["--png", "t.4bpp", "--sprite", "2"], ["--png", "t.4bpp", "--sprite", "2x0"],
                     ["--png", "t.4bpp", "--sprite", "2x2", "--width", "3"], ["--png", "t.4bpp", "--bogus"],
                     ["--png", "t.4bpp", "--palette", "image.bin"], ["--png", "t.4bpp", "--palette", "image.bin", "G"],
                     ["--png", "t.4bpp", "pal.bin", "--palette", "image.bin", "0"],
                     ["--from-png", "t.png", "--force"], ["--from-png", "t.png", "--sprite", "1x1", "--sprite", "1x1"]):
            with self.subTest(args=args):
                run = self.run_tool(*args)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertTrue(run.stderr.startswith(b"zembrik: "), run.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_crafted_pngs(self):
        """The table of tests/png_cases.py, which Python and the page read
        too: every chunk's CRC checked, IDAT chunks consecutive, no byte
        after the zlib stream, a stream that inflates past the rows refused
        once it does."""
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import png_cases

        table = png_cases.write(self.dir)
        for name, words in table.items():
            with self.subTest(name):
                run = self.run_tool("--from-png", name + ".png")
                if words is None:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(self.read(name + ".bin"), png_cases.tiles())
                else:
                    self.assertEqual(run.returncode, 1, run.stdout)
                    self.assertIn(words.encode(), run.stderr)

    def test_layouts_round_trip(self):
        """--width and --sprite lay the tiles out as the console's sprite
        order says, with filler in the cells no tile fills, and --from-png
        with the same options reads them back, also after Pillow saved
        the picture again as RGB."""
        self.write("pal.bin", PALETTE)
        for count, per_row, sprite in ((1, 16, None), (40, 8, None), (37, 8, (2, 4)), (5, 4, (4, 4)),
                                       (100, 12, (3, 2)), (16, 16, (1, 4)), (7, 2, (2, 1))):
            with self.subTest(tiles=count, width=per_row, sprite=sprite):
                data = tiles(count)
                self.write("s.4bpp", data)
                options = ["--width", str(per_row)] + (["--sprite", "%dx%d" % sprite] if sprite else [])
                run = self.run_tool("--png", "s.4bpp", "--force", *options, "pal.bin")  # options anywhere
                self.assertEqual(run.returncode, 0, run.stderr)
                columns, rows, cells = layout(count, per_row, sprite)
                self.assertIn(b"width: %d" % (8 * columns), run.stdout)
                image = Image.open(os.path.join(self.dir, "s.png"))
                self.assertEqual(image.size, (8 * columns, 8 * rows))
                pixels = image.load()
                filled = set(cells)
                for t, (cx, cy) in enumerate(cells):
                    for y in (0, 7):
                        row = data[32 * t + 4 * y:32 * t + 4 * y + 4]
                        want = [n for b in row for n in (b >> 4, b & 15)]
                        self.assertEqual([pixels[8 * cx + x, 8 * cy + y] for x in range(8)], want)
                for cx in range(columns):
                    for cy in range(rows):
                        if (cx, cy) not in filled:
                            self.assertEqual(pixels[8 * cx + 3, 8 * cy + 5], 16)
                image.convert("RGB").save(os.path.join(self.dir, "rgb.png"))
                for name in ("s.png", "rgb.png"):
                    run = self.run_tool("--from-png", name, "pal.bin", *options)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(self.read(name[:-4] + ".bin"), data)
                    # The picture's width gives the tiles a row: --sprite
                    # alone does, whatever its width divides.
                    if sprite:
                        os.remove(os.path.join(self.dir, name[:-4] + ".bin"))
                        run = self.run_tool("--from-png", name, "pal.bin", "--sprite", "%dx%d" % sprite)
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertEqual(self.read(name[:-4] + ".bin"), data)

    def test_largest_tile_file_round_trips(self):
        data = bytes(rng.randrange(256) for _ in range(4096)) * 1024  # 131,072 tiles
        self.write("full.4bpp", data)
        for options in ([], ["--width", "131072"], ["--width", "1"], ["--sprite", "4x4"]):
            with self.subTest(options=options):
                run = self.run_tool("--png", "full.4bpp", "--force", *options)
                self.assertEqual(run.returncode, 0, run.stderr)
                run = self.run_tool("--from-png", "full.png", *options)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.read("full.bin"), data)

    def test_every_kind_of_png_reads_the_same_tiles(self):
        """Grey, RGB, indexed and with alpha, 1 to 16 bits, Adam7 or not,
        every filter: the same 24 x 16 pixels of 16 greys give the same
        tiles (their indices), in one or another kind of file."""
        width, height = 24, 16
        index = [[(x * 7 + y * 3 + (x * y) % 5) % 16 for x in range(width)] for y in range(height)]
        want = bytes(index[8 * (t // 3) + y][8 * (t % 3) + 2 * b] << 4 | index[8 * (t // 3) + y][8 * (t % 3) + 2 * b + 1]
                     for t in range(6) for y in range(8) for b in range(4))
        grey_palette = bytes(v for i in range(16) for v in (17 * i,) * 3)
        kinds = {
            "grey 4": (0, 4, lambda v: [v]),
            "grey 8": (0, 8, lambda v: [17 * v]),
            "grey 16": (0, 16, lambda v: [257 * 17 * v]),
            "grey alpha 8": (4, 8, lambda v: [17 * v, 255]),
            "grey alpha 16": (4, 16, lambda v: [257 * 17 * v, 65535]),
            "rgb 8": (2, 8, lambda v: [17 * v] * 3),
            "rgb 16": (2, 16, lambda v: [257 * 17 * v] * 3),
            "rgba 8": (6, 8, lambda v: [17 * v] * 3 + [255]),
            "rgba 16": (6, 16, lambda v: [257 * 17 * v] * 3 + [65535]),
            "indexed 4": (3, 4, lambda v: [v]),
            "indexed 8": (3, 8, lambda v: [v]),
        }
        for name, (colour_type, depth, samples) in kinds.items():
            for interlace in (0, 1):
                for filters in ((0,), (1,), (2,), (3,), (4,), (4, 0, 3, 1, 2)):
                    with self.subTest(kind=name, interlace=interlace, filters=filters):
                        self.write("kind.png", encoded_png(
                            width, height, colour_type, depth, lambda x, y: samples(index[y][x]), interlace,
                            lambda n: filters[n % len(filters)], grey_palette if colour_type == 3 else b""))
                        run = self.run_tool("--from-png", "kind.png")
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertEqual(self.read("kind.bin"), want)

    def test_force_replaces_and_from_png_replaces_its_bin(self):
        self.write("t.4bpp", tiles(3))
        self.write("t.png", b"an edited picture")
        run = self.run_tool("--png", "t.4bpp")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(self.read("t.png"), b"an edited picture")
        run = self.run_tool("--png", "--force", "t.4bpp")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(Image.open(os.path.join(self.dir, "t.png")).size, (24, 8))
        self.write("t.bin", b"old")
        run = self.run_tool("--from-png", "t.png")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("t.bin"), self.read("t.4bpp"))

    @unittest.skipUnless(os.path.exists(CONVERT), "ImageMagick (Debian's imagemagick) is not installed")
    def test_pictures_edited_in_imagemagick_are_read_by_their_colours(self):
        """ImageMagick itself: a rectangle drawn in a palette colour saves an
        indexed PNG of only the colours used, in its own order; an
        antialiased circle adds colours of no palette."""
        for palette in (False, True):
            with self.subTest(palette=palette):
                colours = palette_rgb() if palette else GREYS
                data, path = self.picture(40, palette)  # filler cells: not grey, so kept indexed
                fill = "#%02X%02X%02X" % colours[7]
                drawn = os.path.join(self.dir, "drawn.png")
                subprocess.run([CONVERT, path, "-fill", fill, "-draw", "rectangle 10,2 40,12", drawn], check=True)
                edited = Image.open(drawn)
                self.assertEqual(edited.mode, "P")
                used = edited.getpalette()[:3 * len(edited.getcolors())]
                self.assertNotEqual(used, [v for c in colours for v in c][:len(used)])  # not the palette's order
                # What the picture shows, pixel by pixel, in palette indices.
                rgb = edited.convert("RGB")
                columns, rows, cells = layout(40)
                want = bytearray(data)
                for k, (cx, cy) in enumerate(cells):
                    for y in range(8):
                        for x in range(0, 8, 2):
                            pair = [colours.index(rgb.getpixel((cx * 8 + x + i, cy * 8 + y))) for i in (0, 1)]
                            want[32 * k + 4 * y + x // 2] = pair[0] << 4 | pair[1]
                self.assertNotEqual(bytes(want), data)
                self.assertEqual(self.back("drawn.png", palette), bytes(want))
                # Antialiased: refused at the first pixel of a colour of no palette, named.
                subprocess.run([CONVERT, path, "-fill", fill, "-draw", "circle 30,8 36,12", drawn], check=True)
                soft = Image.open(drawn).convert("RGB")
                first = next((x, y) for y in range(soft.height) for x in range(soft.width)
                             if soft.getpixel((x, y)) not in colours and soft.getpixel((x, y)) != (255, 0, 254))
                run = self.run_tool("--from-png", "drawn.png", *(["pal.bin"] if palette else []))
                self.assertEqual(run.returncode, 1)
                self.assertIn(("pixel (%d, %d) has index " % first).encode(), run.stderr)
                self.assertIn(("(#%02X%02X%02X), which is not in the palette" % soft.getpixel(first)).encode(),
                              run.stderr)

    def test_palette_reordered_or_twice(self):
        """An editor that reorders the palette keeps the colours: the
        picture is read by colour. A palette with a colour twice reads a
        picture indexed in its order, and refuses one it cannot tell."""
        for count in (16, 65):
            with self.subTest(tiles=count):
                data, path = self.picture(count, True)
                image = Image.open(path)
                order = list(range(15, -1, -1)) + list(range(16, len(image.getpalette()) // 3))
                image.remap_palette(order).save(os.path.join(self.dir, "reordered.png"))
                self.assertNotEqual(Image.open(os.path.join(self.dir, "reordered.png")).getpixel((0, 0)),
                                    image.getpixel((0, 0)))
                self.assertEqual(self.back("reordered.png", True), data)
        twice = PALETTE[:30] + PALETTE[2:4]  # index 15 the colour of index 1
        self.write("pal.bin", twice)
        data = tiles(20)
        self.write("d.4bpp", data)
        self.assertEqual(self.run_tool("--png", "d.4bpp", "pal.bin").returncode, 0)
        run = self.run_tool("--from-png", "d.png", "pal.bin")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("d.bin"), data)
        Image.open(os.path.join(self.dir, "d.png")).convert("RGB").save(os.path.join(self.dir, "e.png"))
        run = self.run_tool("--from-png", "e.png", "pal.bin")
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"which the palette holds twice (indices 1 and 15)", run.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "e.bin")))

    def test_indexed_transparency_is_ignored(self):
        data, path = self.picture(20, True)
        image = Image.open(path)
        image.save(os.path.join(self.dir, "marked.png"), transparency=0)
        self.assertIn(b"tRNS", self.read("marked.png"))
        self.assertEqual(self.back("marked.png", True), data)

    def test_palette_from_a_pipe_and_from_an_image(self):
        data = tiles(3)
        self.write("t.4bpp", data)
        read_end, write_end = os.pipe()
        writer = threading.Thread(target=lambda: (os.write(write_end, PALETTE), os.close(write_end)))
        writer.start()
        run = subprocess.run([TOOL, "--png", "t.4bpp", "/dev/fd/%d" % read_end], cwd=self.dir, capture_output=True,
                             pass_fds=(read_end,))
        writer.join()
        os.close(read_end)
        self.assertEqual(run.returncode, 0, run.stderr)
        colours = Image.open(os.path.join(self.dir, "t.png")).getpalette()[:48]
        self.assertEqual([tuple(colours[i:i + 3]) for i in range(0, 48, 3)], palette_rgb())
        self.write("image.bin", b"\xAA" * 0x123 + PALETTE + b"\x55" * 7)
        os.remove(os.path.join(self.dir, "t.png"))
        run = self.run_tool("--png", "t.4bpp", "--palette", "image.bin", "0x123")
        self.assertEqual(run.returncode, 0, run.stderr)
        colours = Image.open(os.path.join(self.dir, "t.png")).getpalette()[:48]
        self.assertEqual([tuple(colours[i:i + 3]) for i in range(0, 48, 3)], palette_rgb())
        Image.open(os.path.join(self.dir, "t.png")).convert("RGB").save(os.path.join(self.dir, "rgb.png"))
        run = self.run_tool("--from-png", "rgb.png", "--palette", "image.bin", "$123")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.read("rgb.bin"), data)


if __name__ == "__main__":
    unittest.main()
