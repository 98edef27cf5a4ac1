#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from the tests' cases:
python3 fuzz/make_seeds.py (from the repository's root)."""
import os
import random

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    os.makedirs(os.path.join(root, target), exist_ok=True)
    with open(os.path.join(root, target, name), "wb") as f:
        f.write(bytes(data))


# Blocks of the decoder's tests.
blocks = {
    "worked_example": [0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0],
    "fill_copy": [0x00, 0x03, 0x00, 0x08, 0x00],
    "empty": [0x00, 0x00],
    "flags_last": [0x00, 0x01, 0x01, 0x5A],
    "past_end": [0x00, 0x10, 0xFF, 0x61, 0x62],
    "one_byte": [0x00],
    "wrap_1023": [0x00, 0x03, 0x00, 0x0B, 0xFF],
    "short_lengths": [0x00, 0x06, 0x01, 0x41, 0x03, 0xC0, 0x07, 0xC0],
    "two_groups": [0x00, 0x0B, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 9],
    "long_copies": [0x01, 0x00] + ([0x00] + [0xFC, 0x00] * 8) * 16,
}
for name, data in blocks.items():
    write("decode", name, data)
    write("capi", name, data)

# Pieces of the encoder's tests.
rng = random.Random(7)
pieces = {
    "abc4": b"ABC" * 4,
    "one": b"A",
    "two": b"AB",
    "spaces65": b" " * 65,
    "zeros10": bytes(10),
    "iota9": bytes(range(9)),
    "random2048": bytes(rng.randrange(256) for _ in range(2048)),
    "runs": bytes(b for v, n in ((0, 40), (0x11, 7), (0, 90), (0x20, 70), (0x12, 3)) * 5 for b in [v] * n),
    "text": b"The treasure of the island, the graphics of the game and the window. " * 20,
}
for name, data in pieces.items():
    write("roundtrip", name, data)


# Match search: write position, count, 64 lookahead bytes, window bytes.
def match_seed(write_pos, count, lookahead, window):
    la = (list(lookahead) + [0] * 64)[:64]
    return [write_pos >> 8, write_pos & 0xFF, count] + la + list(window)


fill = [0x20] * 1024
def cells(pairs):
    w = list(fill)
    for k, v in pairs:
        w[k] = v
    return w


write("match", "fresh_spaces", match_seed(960, 64, b" " * 64, fill))
write("match", "absent", match_seed(960, 4, b"Zabc", fill))
write("match", "two_bytes", match_seed(960, 3, b"ABZ", cells([(77, 0x41), (78, 0x42)])))
write("match", "cell_1023", match_seed(512, 4, b"ABCD", cells([(1022, 0x41), (1023, 0x41), (0, 0x42), (1, 0x43)])))
write("match", "wrap", match_seed(512, 6, b"KLMNOZ", cells([(1021, 0x4B), (1022, 0x4C), (1023, 0x4D), (0, 0x4E), (1, 0x4F)])))
write("match", "write_through", match_seed(1022, 6, b"KLMNOZ", cells([(1021, 0x4B), (1022, 0x4C), (1023, 0x4D), (0, 0x4E), (1, 0x4F)])))
write("match", "period2", match_seed(960, 64, b"xy" * 32, cells([(958, 0x78), (959, 0x79)])))
write("match", "zeros_runs", match_seed(100, 64, bytes(60) + b"\x11\x22\x33\x44", ([0] * 50 + [0x11] * 3) * 20))
write("match", "count0", match_seed(700, 0, b"    ", fill))


# PNG files for the picture reader: every colour type and depth, filters,
# Adam7, tRNS, and pictures of tiles in plain rows and in sprite order.
import struct
import zlib


def chunk(kind, data):
    body = kind + bytes(data)
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, bits, acc = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png(width, height, colour_type, depth, pixel, interlace=0, extra=(), filters=(0,)):
    """pixel(x, y) gives the samples of a pixel; filters cycle row by row
    (only 0 and 1, "sub", are written, the latter as a real filter)."""
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    raw, n = bytearray(), 0
    step = max(1, CHANNELS[colour_type] * depth // 8)
    for x0, y0, dx, dy in passes:
        for y in range(y0, height, dy):
            xs = range(x0, width, dx)
            if not xs:
                continue
            row = pack_row([s for x in xs for s in pixel(x, y)], depth)
            f = filters[n % len(filters)]
            n += 1
            if f == 1:
                row = bytes((row[i] - (row[i - step] if i >= step else 0)) & 255 for i in range(len(row)))
            raw += bytes([f]) + row
    head = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head)
    for kind, data in extra:
        out += chunk(kind, data)
    packed = zlib.compress(bytes(raw), 9)
    half = len(packed) // 2
    return out + chunk(b"IDAT", packed[:half]) + chunk(b"IDAT", packed[half:]) + chunk(b"IEND", b"")


greys = bytes(v for i in range(16) for v in (i * 17,) * 3)
filler = bytes([255, 0, 254])
write("png", "indexed_16x16", png(16, 16, 3, 8, lambda x, y: [(x + y) % 16], extra=[(b"PLTE", greys)]))
write("png", "indexed_filler", png(24, 16, 3, 8, lambda x, y: [16 if y >= 8 and x >= 8 else (x * y) % 16],
                                   extra=[(b"PLTE", greys + filler)]))
write("png", "indexed_4bit_adam7", png(16, 8, 3, 4, lambda x, y: [x % 16], interlace=1,
                                       extra=[(b"PLTE", greys), (b"tRNS", b"\x00")]))
write("png", "indexed_reordered", png(8, 8, 3, 2, lambda x, y: [(x + y) % 4], extra=[(b"PLTE", greys[::-1])]))
write("png", "grey_1bit", png(8, 8, 0, 1, lambda x, y: [(x ^ y) & 1]))
write("png", "grey_4bit_sub", png(16, 8, 0, 4, lambda x, y: [x], filters=(1, 0)))
write("png", "grey_16_trns", png(8, 8, 0, 16, lambda x, y: [257 * 17 * (x % 16)], extra=[(b"tRNS", b"\x11\x11")]))
write("png", "grey_alpha", png(8, 8, 4, 8, lambda x, y: [17 * x, 255]))
write("png", "rgb_8", png(16, 8, 2, 8, lambda x, y: [17 * (x % 16)] * 3, filters=(1,)))
write("png", "rgb_16_adam7", png(8, 16, 2, 16, lambda x, y: [257 * 17 * y % 65536] * 3, interlace=1))
write("png", "rgb_palette", png(8, 8, 2, 8, lambda x, y: [17 * (x % 4)] * 3, extra=[(b"PLTE", greys)]))
write("png", "rgb_trns", png(8, 8, 2, 8, lambda x, y: [0, 0, 0], extra=[(b"tRNS", bytes(6))]))
write("png", "rgba_16", png(8, 8, 6, 16, lambda x, y: [0, 0, 0, 65535]))
write("png", "rgba_filler", png(32, 16, 6, 8, lambda x, y: list(filler) + [255] if y >= 8 else [34, 34, 34, 255]))
write("png", "sprite_2x2", png(32, 16, 3, 8, lambda x, y: [16 if x >= 16 and y >= 8 else (x // 8) % 16],
                               extra=[(b"PLTE", greys + filler)]))

# Patches (fuzz/bps_fuzzer.cpp): byte 0 picks the job.
def bps_number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def bps(source, target, actions):
    body = b"BPS1" + bps_number(len(source)) + bps_number(len(target)) + bps_number(0)
    for kind, length, extra in actions:
        body += bps_number(((length - 1) << 2) | kind) + extra
    body += struct.pack("<II", zlib.crc32(source), zlib.crc32(target))
    return body + struct.pack("<I", zlib.crc32(body))


source = bytes(rng.randrange(256) for _ in range(64))
# SourceRead 16, TargetRead 4, SourceCopy 8 from 40, TargetCopy 6 from 19 (a run of the last byte).
target = source[:16] + b"WXYZ" + source[40:48] + b"Z" * 6
patch = bps(source, target, [(0, 16, b""), (1, 4, b"WXYZ"), (2, 8, bps_number(40 << 1)),
                             (3, 6, bps_number(19 << 1))])
write("bps", "read_actions", b"\x02" + struct.pack(">H", len(source)) + source + patch)
write("bps", "read_unsealed", b"\x00" + struct.pack(">H", len(source)) + source + patch)
write("bps", "read_ips", b"\x00\x00\x04" + b"abcd" + b"PATCH\x00\x00\x01\x00\x02xy\x00\x00\x03\x00\x00\x00\x04qEOF\x00\x00\x05")
write("bps", "trip_edit", b"\x01\x80" + source + source[:20] + b"edit" + source[24:])
write("bps", "trip_move", b"\x03\x80" + source + source[32:] + bytes(32))
write("bps", "trip_grow", b"\x01\x40" + source[:32] + source + b"\xff" * 40)
# Manifests of projects (rom/project.h), as --extract writes them and as a
# user edits them, and pictures' own records.
sha = "0" * 64
manifests = {
    "extracted": f"""# A zembrik project
format = 1

[original]
crc32 = 0x1234ABCD
path = '../game.bin'
sha256 = '{sha}'
size = 65536

[[run]]
offset = 0x400
palette = 'greys'
picture = '0400.png'
pieces = [ 2048, 2048, 1024 ]
references = [ [ 0x200 ], [], [] ]
width = 16

[[run]]
offset = 0x1200
palette = {{ file = '../game.bin', offset = 0x80 }}
picture = '1200.png'
pieces = [ 512 ]
references = [ [ 0x204, 0x300 ] ]
sprite = '2x4'
width = 8
resize = true
""",
    "palette_file": f"""format = 1
[original]
path = "../game.bin"
size = 4096
crc32 = 0
sha256 = "{sha}"
[[run]]
offset = 0x10
pieces = [32]
picture = "sub/0010.png"
palette = "pal.bin"
""",
    "no_runs": f'format = 1\n[original]\npath = "a"\nsize = 1\ncrc32 = 1\nsha256 = "{sha}"\n',
    "unknown_key": 'format = 1\nwidht = 3\n',
    "record": "offset=0x34A2A width=16 sprite=2x2 palette=" + ",".join(["0EEE"] * 16),
}
# The manifest fuzzer's stand-in image as --extract writes its manifest
# (ZEMBRIK_FUZZ_STAND_IN=PATH writes it), its pictures named for what the
# fuzzer gives them ("n": noise, the run moves; "e": a byte changed), and
# free space a user added: over the sample's silence, the header, the
# pointer table.
stand_in = """format = 1

[original]
crc32 = 0x9D68BE9D
free = [ [ 0x2010, 0x4000 ] ]
padding = 0x0
path = "stand-in.bin"
sha256 = "1f1ca65ce8e9ee7cb24099c64b2d3f4f1db1bf7d9be437aa58a232910387e4e7"
size = 16384

[[run]]
offset = 0x400
palette = "greys"
picture = "0400.png"
pieces = [ 2048, 512 ]
references = [ [ 0x200 ], [ 0x204 ] ]
width = 16

[[run]]
offset = 0x883
palette = "greys"
picture = "0883.png"
pieces = [ 256 ]
references = [ [ 0x208 ] ]
width = 16
"""
moves = stand_in.replace('"0400.png"', '"n0400.png"')
manifests.update({
    "stand_in": stand_in,
    "stand_in_moves": moves,
    "stand_in_in_place": stand_in.replace('"0883.png"', '"e0883.png"'),
    "stand_in_free_silence": moves.replace("[ [ 0x2010, 0x4000 ] ]", "[\n  [ 0x1010, 0x17F0 ],\n  [ 0x2010, 0x4000 ],\n]"),
    "stand_in_free_header": moves.replace("[ [ 0x2010, 0x4000 ] ]", "[ [ 0x1B0, 0x1F0 ], [ 0x2010, 0x4000 ] ]"),
    "stand_in_free_table": moves.replace("[ [ 0x2010, 0x4000 ] ]", "[ [ 0x1F0, 0x210 ], [ 0x2010, 0x4000 ] ]"),
    "stand_in_reference_elsewhere": stand_in.replace("[ [ 0x208 ] ]", "[ [ 0x204 ] ]"),
})
for name, text in manifests.items():
    write("manifest", name, text.encode())

# Images and edits for the insert fuzzer, in the order it reads its input:
# the image's flags (1 header, 2 padding of 0xFF, 4 ROM end right, 8
# checksum right, 0x10 vectors given), the segments (0 data, 1 a table of
# references, 2 a group of blocks, 0x83 a run of the padding byte), the
# blocks of 0xFF tiles and the padding; then the edit (its target, and bits:
# 1 move, 2 force, piece mode at 4, --at mode at 0x10 (2: a word, its top
# bit a place in a run of the padding byte), 0x40 references named).
def word(v):
    return [v >> 8 & 0xFF, v & 0xFF]


def corpus_member(place, encoder=0):
    return [0] + word(place) + [encoder]


def table(*targets):
    return [1, len(targets) - 1] + [b for t in targets for b in word(t)]


noise = [rng.randrange(256) for _ in range(2048)]
run3 = [2, 0xA1] + corpus_member(1) + corpus_member(5) + [0x80] + corpus_member(9)
alone = [2, 0x00, 0x60] + corpus_member(3, 2)
literal_lookalike = [2, 0x00, 0x40, 2, 0x11, 3, 0x20, 5, 0x13, 0, 1]
insert_seeds = {
    # A header, a table for the run's first block and the block alone, the
    # run, data, the block alone; a move of the run's middle block.
    "header_run_move": [0x0F, 3] + table(0, 3) + run3 + [0, 8] + [0x41] * 8 + alone
    + [1, 0, 0x40, 1, 0x10, 1, 1, 0x05] + noise,
    # The same with a few pixels changed in place.
    "header_in_place": [0x0F, 2] + table(0, 3) + run3 + alone + [0, 0x20, 0, 0x00, 3, 0, 5, 0x10, 0, 0x80, 0x11],
    # No header, a block at offset 0 and zero padding; a move to the end.
    "block_at_zero": [0x00, 1] + alone + table(0) + [0, 0x10, 0x00, 0x35] + noise,
    # 0xFF tiles live at the end before 0xFF padding; a move into it.
    "ff_tiles_at_end": [0x0E, 2] + table(0, 1) + alone + [2, 3, 1, 0x20, 0, 0x15] + noise,
    # References named, --at in the padding, a look-alike in a literal block.
    "pointers_at": [0x0F, 3] + table(0, 1) + literal_lookalike + alone
    + [0, 0x40, 2, 0, 0, 0x55, 0x01, 0xFF, 0xFF] + noise,
    # Another number of tiles with force, a wrong checksum and ROM end.
    "force_size": [0x01, 2] + table(0) + alone + [0, 0x10, 0x12, 0x34, 0x05, 0, 0x0F, 0x40] + noise[:1200],
    # Header look-alikes in the vectors, a run without references to its
    # first block.
    "vectors_lookalike": [0x1F] + noise[:256] + [2] + table(1) + run3 + [0, 0x20, 2, 0x10, 0, 0x50, 1, 1, 0x01] + noise,
    # A run of zeros inside (a sample's silence), 16 bytes of padding at the
    # end: a move of the block grows the image; --at in the silence is
    # refused, then taken with force.
    "silence_grow": [0x0C, 3] + table(0) + alone + [0x83, 0x40, 0, 8] + [0x41] * 8 + [0, 1, 0, 0x05] + noise,
    "silence_at": [0x0C, 3] + table(0) + alone + [0x83, 0x40, 0, 8] + [0x41] * 8 + [0, 1, 0, 0x25]
    + noise[:128] + [0x80, 0x40] + noise,
    "silence_at_forced": [0x0C, 3] + table(0) + alone + [0x83, 0x40, 0, 8] + [0x41] * 8 + [0, 1, 0, 0x27]
    + noise[:128] + [0x80, 0x40] + noise,
}
for name, data in insert_seeds.items():
    write("insert", name, data)


# Save states: the first byte picks the signature put in front (its value
# modulo 5: none, GST, BlastEm, Genesis Plus GX, RetroArch), with 0x80 has
# the rest repeated up to a GST's size, with 0x10, 0x20 and 0x40 the screen
# drawn again, the facts and the trace done too; a whole GST of a scene.
def state_seeds():
    rng = random.Random(35)
    regs = [0x04, 0x44, 0x30, 0x2C, 0x07, 0x6C, 0, 0, 0, 0, 0x03, 0, 0x89, 0x37, 0, 2, 0x01, 0x85, 0x1A, 0, 0, 0, 0, 0]
    for kind in range(5):
        write("state", "stretched_%d" % kind, [0xF0 + kind] + regs + [rng.randrange(256) for _ in range(40)])
        write("state", "short_%d" % kind, [kind] + [rng.randrange(256) for _ in range(60)])
    gst = bytearray(0x22478)
    gst[0:5] = b"GST\x40\xE0"
    gst[0xFA:0xFA + 24] = bytes(regs)
    for i in range(64):
        c = (i * 0x246) & 0x0EEE
        gst[0x112 + 2 * i:0x114 + 2 * i] = bytes([c & 0xFF, c >> 8])
    vram = bytearray(rng.randrange(256) for _ in range(0x10000))
    for n in range(80):  # sprites linked in order, the last back to 0
        at = 0xD800 + n * 8
        x, y = 128 + n * 3, 128 + n * 2
        vram[at:at + 8] = bytes([y >> 8, y & 0xFF, rng.randrange(16), (n + 1) % 80, rng.randrange(256), rng.randrange(256),
                                 x >> 8, x & 0xFF])
    gst[0x12478:] = vram
    write("state", "gst_scene", b"\x7D" + bytes(gst))  # 0x7D: no signature put in front (0x7D % 5 == 0); all


state_seeds()
