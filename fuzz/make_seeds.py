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
