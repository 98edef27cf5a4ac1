#!/usr/bin/env bash
# Whole-process timing of --patch (BPS and IPS) and --find on a 4 MiB
# stand-in cartridge image: a pointer table, runs of blocks packed by the
# tool from the tile corpus with random filler between them, 0xFF padding
# at the end. The changed image is a build's typical change: some runs moved
# whole to the padding (old space filled with 0xFF, pointers rewritten) and
# a few bytes of other blocks changed in place. Prints the median time of
# each form over RUNS runs and the two patches' sizes; and the BPS of two
# unrelated 4 MiB images of random bytes, where every position is searched
# and nothing found (the writer's slowest case).
#   bench/patch_find.sh TOOL CORPUS_DIR [RUNS]
set -euo pipefail
tool=$(realpath "$1")
corpus=$(realpath "$2")
runs=${3:-7}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat "$corpus"/*.4bpp >"$work/tiles.bin"
(cd "$work" && "$tool" --optimal tiles.bin >/dev/null)
/usr/bin/python3 - "$work" <<'PY'
import glob, os, random, struct, sys
work = sys.argv[1]
blocks = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(work, "tiles.*.cmp.bin")))]
rng = random.Random(5)
size, padding, table = 4 << 20, 512 << 10, 0x200
image = bytearray(rng.randbytes(size - padding)) + b"\xff" * padding
runs, at, k = [], 0x1000, 0
while k < len(blocks) and at < size - padding - 0x10000:
    count = min(1 + rng.randrange(6), len(blocks) - k)
    start = at
    for block in blocks[k : k + count]:
        image[at : at + len(block)] = block
        at += len(block)
    runs.append((start, at))
    k += count
    at += 0x4000 + rng.randrange(0x4000)
for i, (start, _) in enumerate(runs):
    image[table + 4 * i : table + 4 * i + 4] = struct.pack(">I", start)
changed = bytearray(image)
free = size - padding + 0x10
for i in range(0, len(runs), 4):  # every fourth run moves whole to the padding
    start, end = runs[i]
    changed[free : free + end - start] = image[start:end]
    changed[start:end] = b"\xff" * (end - start)
    changed[table + 4 * i : table + 4 * i + 4] = struct.pack(">I", free)
    free = (free + end - start + 0x10) & ~0xF
for i in range(2, len(runs), 4):  # and a few bytes of others change in place
    start, _ = runs[i]
    for j in range(40, 200, 16):
        changed[start + j] ^= 0x5A
open(os.path.join(work, "random1.bin"), "wb").write(rng.randbytes(size))
open(os.path.join(work, "random2.bin"), "wb").write(rng.randbytes(size))
open(os.path.join(work, "original.bin"), "wb").write(image)
open(os.path.join(work, "changed.bin"), "wb").write(changed)
# The tiles of the sixth run's blocks, as a VRAM dump would hold them.
open(os.path.join(work, "vram.bin"), "wb").write(open(os.path.join(work, "tiles.bin"), "rb").read()[:4096])
print(f"image: 4 MiB, {len(blocks)} blocks in {len(runs)} runs; {len(range(0, len(runs), 4))} runs moved, "
      f"{len(range(2, len(runs), 4))} changed in place")
PY
now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
time_form() {  # label, then the form's arguments
  local label=$1 a b times=()
  shift
  for ((r = 0; r < runs; r++)); do
    a=$(now)
    (cd "$work" && "$tool" "$@" >/dev/null)
    b=$(now)
    times+=($(((b - a) / 1000000)))
  done
  echo "$label: $(median "${times[@]}") ms (median of $runs)"
}
time_form "--patch BPS" --patch original.bin changed.bin hack.bps
time_form "--patch IPS" --patch original.bin changed.bin hack.ips
time_form "--patch BPS of two unrelated random images (nothing to copy)" --patch random1.bin random2.bin random.bps
time_form "--apply BPS" --apply hack.bps original.bin out.bin
time_form "--find" --find original.bin vram.bin
time_form "--scan (for comparison)" --scan original.bin
echo "BPS size: $(stat -c %s "$work/hack.bps") bytes"
echo "IPS size: $(stat -c %s "$work/hack.ips") bytes"
cmp "$work/out.bin" "$work/changed.bin" && echo "applied BPS: the changed image"
(cd "$work" && "$tool" --find original.bin vram.bin | head -3)
