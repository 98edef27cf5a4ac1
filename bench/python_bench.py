#!/usr/bin/env python3
"""The Python module against the library, side by side in one run: 1 MiB of
tiles (the corpus joined and repeated) packed with encode_pieces and with
one encode call a 2048-byte piece, and scan of a 4 MiB image (random bytes
with the corpus's blocks placed in it), as bytes (read in place) and as a
bytearray (which the module copies first: another thread may change it). The library's side runs in
zembrik_python_bench_native (built with ZEMBRIK_BENCH=ON); the two sides
take turns on one processor, and each figure is the least of its rounds.
  build/python-venv/bin/python bench/python_bench.py \\
      build/test/bench/zembrik_python_bench_native [CORPUS_TILES] [TURNS]
Goals: encode_pieces within 1.1x of the library, encode a piece within
1.3x, scan within 1.1x (both). Exits 1 when a goal is missed."""
import os
import random
import subprocess
import sys
import tempfile
import time

import zembrik

native = os.path.abspath(sys.argv[1])
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
corpus = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else os.path.join(root, "..", "shared", "corpus", "tiles")
turns = int(sys.argv[3]) if len(sys.argv) > 3 else 10
ROUNDS = 5
# Both sides on one processor (the library's program inherits it): on a
# shared machine a process that moves between processors drifts by a tenth.
if hasattr(os, "sched_setaffinity"):
    os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})

joined = b"".join(open(os.path.join(corpus, n), "rb").read() for n in sorted(os.listdir(corpus)) if n.endswith(".4bpp"))
tiles = (joined * (((1 << 20) // len(joined)) + 1))[: 1 << 20]
rng = random.Random(2026)
image = bytearray(rng.randbytes(4 << 20))
blocks = b"".join(zembrik.encode_pieces(joined))
for at in range(0x1001, len(image) - len(blocks), len(image) // 4):
    image[at : at + len(blocks)] = blocks
mutable_image = bytearray(image)
image = bytes(image)
pieces = [tiles[at : at + 2048] for at in range(0, len(tiles) + 1, 2048)]


def least(work):
    best = None
    for _ in range(ROUNDS):
        start = time.perf_counter_ns()
        work()
        took = time.perf_counter_ns() - start
        best = took if best is None else min(best, took)
    return best


def each():
    for piece in pieces:
        zembrik.encode(piece)


work = tempfile.mkdtemp()
try:
    tiles_path, image_path = os.path.join(work, "tiles.bin"), os.path.join(work, "image.bin")
    open(tiles_path, "wb").write(tiles)
    open(image_path, "wb").write(image)
    lib = {"encode": None, "scan": None}
    mod = {"encode_pieces": None, "encode": None, "scan": None, "scan bytearray": None}
    for _ in range(turns):
        out = subprocess.run([native, tiles_path, image_path, str(ROUNDS)], capture_output=True, text=True, check=True)
        facts = dict(line.split() for line in out.stdout.splitlines())
        for key in lib:
            lib[key] = min(lib[key] or int(facts[key]), int(facts[key]))
        assert int(facts["packed"]) == sum(len(b) for b in zembrik.encode_pieces(tiles))
        assert int(facts["hits"]) == len(zembrik.scan(image))
        for key, call in (
            ("encode_pieces", lambda: zembrik.encode_pieces(tiles)),
            ("encode", each),
            ("scan", lambda: zembrik.scan(image)),
            ("scan bytearray", lambda: zembrik.scan(mutable_image)),
        ):
            took = least(call)
            mod[key] = took if mod[key] is None else min(mod[key], took)
finally:
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)

ok = True
print(f"{len(pieces)} pieces of 1 MiB of tiles, a 4 MiB image; least of {turns} x {ROUNDS} rounds")
for name, mine, theirs, goal in (
    ("encode_pieces", mod["encode_pieces"], lib["encode"], 1.1),
    ("encode a piece", mod["encode"], lib["encode"], 1.3),
    ("scan 4 MiB", mod["scan"], lib["scan"], 1.1),
    ("scan bytearray", mod["scan bytearray"], lib["scan"], 1.1),
):
    ratio = mine / theirs
    ok &= ratio <= goal
    print(f"{name:15} module {mine / 1e6:8.2f} ms   library {theirs / 1e6:8.2f} ms   {ratio:.3f}x (goal {goal}x)")
per_piece = (mod["encode"] - lib["encode"]) / len(pieces)
print(f"the call itself: {per_piece / 1000:.2f} us a piece")
sys.exit(0 if ok else 1)
