#!/usr/bin/env python3
"""Python's map() against the tool's --map, side by side in one run, on
images of blocks (the corpus's blocks back to back, repeated to 8 MiB and to
32 MiB: one run of blocks; a pointer table at the start to its last 64, so
that a block's reachability looked for by walking back its run from the
run's start costs the run's length for every block): the module's
call on the image's bytes against the whole `zembrik --map IMAGE` process
(which reads the file and prints the map), taking turns, medians of each.
  build/python-venv/bin/python bench/python_map_bench.py build/test/zembrik [CORPUS_TILES] [TURNS]
Goal: map() within 2x of --map at each size. Exits 1 when it is missed."""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import zembrik

tool = os.path.abspath(sys.argv[1])
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
corpus = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else os.path.join(root, "..", "shared", "corpus", "tiles")
turns = int(sys.argv[3]) if len(sys.argv) > 3 else 7
GOAL = 2.0

joined = b"".join(open(os.path.join(corpus, n), "rb").read() for n in sorted(os.listdir(corpus)) if n.endswith(".4bpp"))
# Whole pieces only: a block that decodes to fewer than 2048 bytes ends a run,
# and the image is to be one long run.
blocks = [b for b in zembrik.encode_pieces(joined) if len(zembrik.decode(b)) == zembrik.PIECE_SIZE]


def image_of_blocks(size):
    """`size` bytes: a table of pointers to the last 64 blocks, then blocks
    back to back, 0xFF after the last whole one; and the count of blocks."""
    table = 0x1000
    body = bytearray()
    offsets = []
    while True:
        block = blocks[len(offsets) % len(blocks)]
        if table + len(body) + len(block) > size:
            break
        offsets.append(table + len(body))
        body += block
    pointers = b"".join(struct.pack(">I", at) for at in offsets[-64:])
    image = pointers + b"\xff" * (table - len(pointers)) + body
    return bytes(image + b"\xff" * (size - len(image))), len(offsets)


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


ok = True
work = tempfile.mkdtemp()
try:
    for mib in (8, 32):
        image, count = image_of_blocks(mib << 20)
        path = os.path.join(work, f"blocks{mib}.bin")
        with open(path, "wb") as f:
            f.write(image)
        regions = zembrik.map(image)
        lines = subprocess.run([tool, "--map", path], capture_output=True, text=True, check=True).stdout.splitlines()
        assert [r.line for r in regions] == lines[-len(regions) :], "map() and --map disagree"
        module, command = [], []
        for _ in range(turns):
            module.append(timed(lambda: zembrik.map(image)))
            command.append(timed(lambda: subprocess.run([tool, "--map", path], stdout=subprocess.DEVNULL, check=True)))
        mine, theirs = statistics.median(module), statistics.median(command)
        ratio = mine / theirs
        ok &= ratio <= GOAL
        print(f"{mib:2} MiB, {count} blocks: map() {mine * 1e3:9.1f} ms   --map {theirs * 1e3:8.1f} ms   "
              f"{ratio:6.2f}x (goal {GOAL}x; medians of {turns})")
finally:
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
sys.exit(0 if ok else 1)
