#!/usr/bin/env bash
# How many palette candidates `zembrik --palettes` finds a MiB in data of
# each kind, and how long it takes (not a test):
#   bash bench/palette_counts.sh [TOOL]   (after scripts/test.sh release)
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${1:-build/test/zembrik}
corpus=${ZEMBRIK_CORPUS_DIR:-../shared/corpus}/tiles
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# 4 MiB of seeded random bytes, of English text (the system's licence
# texts, repeated) and of the corpus's tiles (repeated); two executables
# whole (cmake's and /usr/bin/python3's: their candidates lie in their data, past
# the code at their start, so a first 4 MiB would miss them).
head -c 4194304 /dev/zero | openssl enc -aes-128-ctr -pass pass:zembrik -nosalt -pbkdf2 2>/dev/null >"$out/random"
repeat() {
  : >"$out/part"
  while [ "$(stat -c %s "$out/part")" -lt 4194304 ]; do cat "$@" >>"$out/part"; done
  head -c 4194304 "$out/part"
}
repeat /usr/share/common-licenses/* >"$out/text"
cp "$(readlink -f "$(command -v cmake)")" "$out/cmake"
cp "$(readlink -f /usr/bin/python3)" "$out/python3"
repeat "$corpus"/* >"$out/tiles"
printf '%-11s %10s %12s %10s %10s\n' input bytes candidates "per MiB" "time ms"
for kind in random text cmake python3 tiles; do
  size=$(stat -c %s "$out/$kind")
  start=$(date +%s%N)
  n=$("$tool" --palettes "$out/$kind" | wc -l)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  awk -v k="$kind" -v s="$size" -v n="$n" -v ms="$ms" \
    'BEGIN { printf "%-11s %10d %12d %10.1f %10d\n", k, s, n, n / (s / 1048576), ms }'
done
