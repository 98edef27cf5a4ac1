#!/usr/bin/env python3
"""Measures `zembrik --scan` on images built for it: 4 MiB of filler (random
bytes, English-like text, an x86-64 executable, zeros) with runs of blocks
that zembrik packed from the tile corpus (greedy and --optimal) placed at odd
offsets. Prints, per
filler, the placed blocks found, the lines that are no placed block (per
MiB of filler) and the time of the scan.
  python3 bench/scan_rates.py build/test/zembrik ../shared/corpus/tiles [MIB]"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

tool, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 4
rng = random.Random(2026)
work = tempfile.mkdtemp()
try:
    # Runs of blocks: each corpus file packed by the tool, its blocks in order.
    runs = []
    for name in sorted(os.listdir(corpus)):
        if not name.endswith(".4bpp"):
            continue
        shutil.copy(os.path.join(corpus, name), os.path.join(work, "t.bin"))
        for how in ([], ["--optimal"]):  # greedy blocks, and the smallest ones with their 2-byte copies
            subprocess.run([tool] + how + ["t.bin"], cwd=work, stdout=subprocess.DEVNULL, check=True)
            blocks = sorted(f for f in os.listdir(work) if f.startswith("t.") and f.endswith(".cmp.bin"))
            run = [open(os.path.join(work, b), "rb").read() for b in blocks]
            if run and run[-1] == b"\0\0":
                run.pop()  # the empty last block of a file of whole pieces decodes to nothing
            runs.append(run)
            for b in blocks:
                os.remove(os.path.join(work, b))

    words = ("the of and to in is treasure buster island graphics window block tile "
             "palette level game map sprite hidden under over play").split()
    def text(n):
        out = []
        size = 0
        while size < n:
            w = rng.choice(words) + rng.choice([" ", " ", " ", ", ", ".\n"])
            out.append(w)
            size += len(w)
        return "".join(out).encode()[:n]
    exe = open("/usr/bin/cmake" if os.path.exists("/usr/bin/cmake") else sys.executable, "rb").read()
    fillers = {
        "random": lambda n: bytes(rng.getrandbits(8) for _ in range(n)),
        "text": text,
        "executable": lambda n: (exe * (n // len(exe) + 1))[:n],
        "zeros": lambda n: bytes(n),
    }
    print(f"{'filler':<11} {'placed':>7} {'found':>7} {'other lines':>12} {'per MiB':>8} {'scan s':>7}")
    for kind, make in fillers.items():
        size = mib << 20
        image = bytearray(make(size))
        placed = set()
        at = 1001
        for run in runs:
            if at + sum(len(b) for b in run) >= len(image):
                break
            for b in run:
                image[at:at + len(b)] = b
                placed.add(at)
                at += len(b)
            at += 20000 + rng.randrange(30000) * 2 + 1  # odd gaps of filler
        path = os.path.join(work, "image.bin")
        open(path, "wb").write(image)
        start = time.perf_counter()
        out = subprocess.run([tool, "--scan", "image.bin"], cwd=work, capture_output=True, check=True).stdout
        seconds = time.perf_counter() - start
        listed = {int(line.split()[0], 16) for line in out.decode().splitlines()}
        found = len(placed & listed)
        other = len(listed - placed)
        filler_mib = (len(image) - sum(len(b) for r in runs for b in r)) / (1 << 20)
        print(f"{kind:<11} {len(placed):>7} {found:>7} {other:>12} {other / filler_mib:>8.2f} {seconds:>7.2f}")
finally:
    shutil.rmtree(work)
