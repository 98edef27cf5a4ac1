#!/usr/bin/env bash
# Builds zembrik and runs its main job on the bundled samples: encodes
# samples/tiles.4bpp into packed blocks, decodes every block back and checks
# that they join to the input, then decodes the block inside
# samples/image.bin at offset 0x100. Everything it writes lies under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages cmake make g++ zlib1g-dev libtomlplusplus-dev

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_TESTS=OFF >/dev/null
cmake --build build/release -j"$(jobs_count)" >/dev/null

work=build/sample
rm -rf "$work"
mkdir -p "$work"
cp samples/tiles.4bpp samples/image.bin "$work/"
cd "$work"
tool=../release/zembrik

"$tool" tiles.4bpp
for block in tiles.*.cmp.bin; do
  "$tool" "$block" 0 | tail -n 3
done
cat tiles.*.cmp_0000.bin > tiles.joined
cmp tiles.4bpp tiles.joined
echo "All $(ls tiles.*.cmp.bin | wc -l) blocks decode back to tiles.4bpp ($(stat -c %s tiles.4bpp) bytes)."

"$tool" image.bin 100 | tail -n 4
cmp -n 2048 image_0100.bin tiles.4bpp
echo "The block at 0x100 of image.bin decodes to the first 2048 bytes of tiles.4bpp."
