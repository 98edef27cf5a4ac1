#!/usr/bin/env bash
# Whole-process figures of the save-state forms (docs/performance.md): a
# GST state of a busy screen (VRAM holding 1024 tiles of the corpus, both
# planes, the window and 80 sprites), --state and --screen against cat of
# the state, --find IMAGE STATE in a 4 MiB image holding the corpus's
# blocks, and --find's peak memory on a 32 MiB image of blocks. Medians of
# RUNS runs, paired (farm-bench).
#   bash bench/state_forms.sh TOOL CORPUS_DIR [RUNS]
set -euo pipefail
tool=$(realpath "$1")
corpus=$(realpath "$2")
runs=${3:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$corpus"/*.4bpp >"$work/tiles.bin"
(cd "$work" && "$tool" --optimal tiles.bin >/dev/null)
/usr/bin/python3 - "$work" <<'PY'
import glob, os, random, struct, sys
work = sys.argv[1]
rng = random.Random(35)
tiles = open(os.path.join(work, "tiles.bin"), "rb").read()
blocks = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(work, "tiles.*.cmp.bin")))]
# 4 MiB of random bytes with the blocks in runs of 1 to 6, gaps between.
image = bytearray(rng.randbytes(4 << 20))
at, k = 0x1000, 0
while k < len(blocks):
    for block in blocks[k:k + 1 + rng.randrange(6)]:
        image[at:at + len(block)] = block
        at += len(block)
        k += 1
    at += 0x4000 + rng.randrange(0x4000)
open(os.path.join(work, "image.bin"), "wb").write(image)
# 32 MiB of blocks one after the other (the corpus's, again and again).
with open(os.path.join(work, "blocks.bin"), "wb") as f:
    written = 0
    while written < 32 << 20:
        for block in blocks:
            f.write(block)
            written += len(block)
# The state: GST, its VRAM the first 1024 tiles, tables at 0xB000-0xFFFF.
gst = bytearray(0x22478)
gst[0:5] = b"GST\x40\xe0"
gst[0xFA:0xFA + 24] = bytes([4, 0x44, 0x30, 0x2C, 7, 0x6C, 0, 0, 0, 0, 0, 3, 0x81, 0x37, 0, 2, 1, 5, 0, 0, 0, 0, 0, 0])
for i in range(64):
    c = (i * 0x246) & 0xEEE
    gst[0x112 + 2 * i:0x114 + 2 * i] = struct.pack("<H", c)
vram = bytearray(0x10000)
vram[0:min(len(tiles), 1024 * 32)] = tiles[:1024 * 32]
for base, size in ((0xC000, 0x1000), (0xE000, 0x1000), (0xB000, 0x700)):
    for i in range(0, size, 2):
        vram[base + i:base + i + 2] = struct.pack(">H", rng.randrange(0x10000) & 0xFBFF)
for n in range(80):
    vram[0xD800 + n * 8:0xD808 + n * 8] = struct.pack(">HBBHH", 128 + rng.randrange(224), rng.randrange(16),
                                                      (n + 1) % 80, rng.randrange(0x10000) & 0xFBFF,
                                                      128 + rng.randrange(320))
gst[0x12478:] = vram
open(os.path.join(work, "busy.gs0"), "wb").write(gst)
PY
cd "$work"
echo "== --state against cat of the state"
farm-bench -n "$runs" --vs "cat busy.gs0" -- "$tool" --state busy.gs0
echo "== --screen against cat of the state"
farm-bench -n "$runs" --vs "cat busy.gs0" -- "$tool" --screen busy.gs0 out.png
echo "== --find IMAGE STATE, 4 MiB image, against its --scan"
farm-bench -n "$runs" --timeout 300 --vs "$tool --scan image.bin" -- "$tool" --find image.bin busy.gs0
"$tool" --find image.bin busy.gs0 | tail -n 1
echo "== --find IMAGE TILES, 32 MiB of blocks (peak memory)"
head -c 4096 tiles.bin >wanted.bin
farm-bench -n 3 --timeout 600 -- "$tool" --find blocks.bin wanted.bin
