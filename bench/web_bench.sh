#!/usr/bin/env bash
# The page's speed beside the native build's, in one run (not a test):
# the greedy and smallest-block encoders on zembrik_bench's inputs, native
# and WebAssembly (under node) in alternating rounds, and the page's
# readiness and 4 MiB scan with its list in headless Chromium; the editor's
# fit after a stroke on a 2048-byte piece; --palettes of 4 MiB native and
# the same search in WebAssembly; the tools' paste and flip of 64 tiles, raw
# strokes and their memory; a save state's screen (opened and drawn, the
# answer under the pointer, the screen drawn again after a stroke).
#   bash bench/web_bench.sh [ROUNDS] [SECONDS]   (after scripts/test.sh release web)
#   ZEMBRIK_BEFORE_PAGE=OTHER/build/web/zembrik.html bash bench/web_bench.sh   (also before/after)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
seconds=${2:-0.5}
native=build/test/bench/zembrik_encode_rates
wasm=build/web/web/zembrik_wasm_encode_rates.js
for f in "$native" "$wasm" build/web/zembrik.html web/node_modules/playwright-core; do
  [ -e "$f" ] || { echo "missing $f: run bash scripts/test.sh release web first" >&2; exit 1; }
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for r in $(seq "$rounds"); do
  "$native" "$seconds" >>"$out/native"
  node "$wasm" "$seconds" >>"$out/wasm"
done
# The best round of each (the machine's load only ever slows a round).
best() { awk '{k=$1" "$2; if (!(k in b) || $3 > b[k]) b[k]=$3; if (!(k in o)) o[k]=n++} END {for (k in o) print o[k], k, b[k]}' "$1" | sort -n | cut -d' ' -f2-; }
printf '%-10s %-11s %12s %12s %8s %6s\n' encoder input "native MB/s" "wasm MB/s" ratio goal
join -j1 <(best "$out/native" | awk '{print $1"/"$2, $3}') <(best "$out/wasm" | awk '{print $1"/"$2, $3}') -o 0,1.2,2.2 \
  | sort -t/ -k1,1r -s | awk '{split($1, k, "/"); goal = k[1] == "greedy" ? 3 : 4; r = $2 / $3;
      printf "%-10s %-11s %12.1f %12.1f %7.2fx %5dx %s\n", k[1], k[2], $2, $3, r, goal, r <= goal ? "met" : "MISSED"}'
"$native" --scan-image "$out/scan4m.bin"
"$native" --full-image "$out/full4m.bin"
# The native scan and map of the same images, beside the page's list.
for f in scan4m full4m; do
  for form in --scan --map; do
    start=$(date +%s%N)
    n=$(build/test/zembrik $form "$out/$f.bin" | wc -l)
    echo "$f.bin native zembrik $form: $(( ($(date +%s%N) - start) / 1000000 )) ms, $n lines"
  done
done
node bench/web_page_bench.mjs "$out/scan4m.bin" 5
node bench/web_page_bench.mjs "$out/full4m.bin" 3
# 32 MiB of blocks: eight of the 4 MiB image one after the other.
for i in 1 2 3 4 5 6 7 8; do cat "$out/full4m.bin"; done >"$out/full32m.bin"
node bench/web_page_bench.mjs "$out/full32m.bin" 3
# 32 MiB that are one run: a block of the built game image repeated back to
# back (68,618 blocks, no reference), where the map's reachability asked
# block by block would walk back each block's run.
node -e 'import("./web/tests/support.mjs").then(({ buildImage, scratch }) => {
  const made = buildImage(scratch("bench-run"));
  const b = made.blocks.find((x) => x.length === 489) || made.blocks[5];
  const block = made.image.subarray(b.offset, b.offset + b.length);
  const out = Buffer.alloc(32 << 20, 0xff);
  for (let at = 0; at + block.length <= out.length; at += block.length) block.copy(out, at);
  require("fs").writeFileSync(process.argv[1], out); })' "$out/run32m.bin"
start=$(date +%s%N)
build/test/zembrik --map "$out/run32m.bin" >/dev/null
echo "run32m.bin native zembrik --map: $(( ($(date +%s%N) - start) / 1000000 )) ms"
node bench/web_page_bench.mjs "$out/run32m.bin" 1
# With ZEMBRIK_BEFORE_PAGE (another build's zembrik.html): the list of the
# nothing-but-blocks image on that page and on this one, in alternating rounds.
if [ -n "${ZEMBRIK_BEFORE_PAGE:-}" ]; then
  for r in $(seq "$rounds"); do
    echo "before: $(ZEMBRIK_PAGE="$ZEMBRIK_BEFORE_PAGE" node bench/web_page_bench.mjs "$out/full4m.bin" 3 | tail -n 1)"
    echo "after: $(ZEMBRIK_PAGE="$PWD/build/web/zembrik.html" node bench/web_page_bench.mjs "$out/full4m.bin" 3 | tail -n 1)"
  done
fi
# The editor: a built game image's 2048-byte block drawn on 100 times.
node -e 'import("./web/tests/support.mjs").then(({ buildImage, scratch }) => {
  require("fs").writeFileSync(process.argv[1], buildImage(scratch("bench")).image); })' "$out/game.bin"
head -c 4194304 /dev/zero | openssl enc -aes-128-ctr -pass pass:zembrik -nosalt -pbkdf2 2>/dev/null >"$out/random4m.bin"
for f in scan4m full4m random4m; do
  start=$(date +%s%N)
  n=$(build/test/zembrik --palettes "$out/$f.bin" | wc -l)
  echo "palettes in $f.bin (4.0 MiB) native (zembrik --palettes): $(( ($(date +%s%N) - start) / 1000000 )) ms, $n candidates"
done
node bench/web_editor_bench.mjs "$out/game.bin" "$out/scan4m.bin" "$out/full4m.bin" "$out/random4m.bin"
# The tools: a paste and a flip of 64 tiles, raw strokes on the 4 MiB image, 1,000 of them for memory.
node bench/web_editor_bench.mjs --tools "$out/game.bin" "$out/full4m.bin"
# A save state's screen, with the game image and with 4 MiB of blocks open.
node bench/web_state_bench.mjs "$out/game.bin" 3
node bench/web_state_bench.mjs "$out/full4m.bin" 3
