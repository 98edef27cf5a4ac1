#!/usr/bin/env bash
# How many palette candidates `zembrik --palettes` finds a MiB in data of
# each kind, and how long it takes on 4 MiB (not a test):
#   bash bench/palette_counts.sh [TOOL]   (after scripts/test.sh release)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/test/zembrik}
corpus=${ZEMBRIK_CORPUS_DIR:-../shared/corpus}/tiles
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# 4 MiB of each: seeded random bytes, English text (the system's licence
# texts, repeated), an executable (cmake's, repeated), the corpus's tiles
# (repeated).
head -c 4194304 /dev/zero | openssl enc -aes-128-ctr -pass pass:zembrik -nosalt -pbkdf2 2>/dev/null >"$out/random"
repeat() {
  : >"$out/part"
  while [ "$(stat -c %s "$out/part")" -lt 4194304 ]; do cat "$@" >>"$out/part"; done
  head -c 4194304 "$out/part"
}
repeat /usr/share/common-licenses/* >"$out/text"
repeat "$(command -v cmake)" >"$out/executable"
repeat "$corpus"/* >"$out/tiles"
printf '%-11s %12s %10s %10s\n' input candidates "per MiB" "time ms"
for kind in random text executable tiles; do
  start=$(date +%s%N)
  n=$("$tool" --palettes "$out/$kind" | wc -l)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  awk -v k="$kind" -v n="$n" -v ms="$ms" 'BEGIN { printf "%-11s %12d %10.1f %10d\n", k, n, n / 4, ms }'
done
