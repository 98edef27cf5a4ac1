#!/bin/sh
# The commands README-windows.txt gives for joining more than 99 blocks in
# cmd, run by wine's cmd on 105 blocks: they must join them in the order of
# their numbers (01 ... 99, 100 ... 105), which copy /b tt.*.cmp.bin does not.
#   sh tests/join_test.sh WINE README-windows.txt
set -eu
wine=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The indented lines after "In cmd this joins them", as a batch file (where
# a loop's variable is written %%i).
awk '/In cmd this joins them/ {on = 1; next} on && /^    / {print; next} on {exit}' "$readme" \
  | sed 's/^    //; s/%i/%%i/g; 1i @echo off' >"$work/join.bat"
[ "$(wc -l <"$work/join.bat")" -ge 3 ] || { echo "no join commands found in $readme"; exit 1; }
i=1
while [ "$i" -le 105 ]; do
  n=$(printf '%02d' "$i")
  printf '[%s]' "$n" >"$work/tt.$n.cmp.bin"
  printf '[%s]' "$n" >>"$work/want"
  i=$((i + 1))
done
(cd "$work" && "$wine" cmd /c join.bat)
cmp "$work/want" "$work/joined.bin" || { echo "joined.bin is not the blocks in order:"; head -c 200 "$work/joined.bin"; exit 1; }
echo "join: 105 blocks in order"
