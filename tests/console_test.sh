#!/bin/sh
# What the console shows, read back from the terminal that wine's console
# draws on (in UTF-8): two files with accented names dropped on the tool at
# once (the console is then the tool's alone, as Explorer gives it). Both
# names show as they are, each file is packed beside itself, and the run
# waits for a key once, at the end.
#   sh tests/console_test.sh WINE ZEMBRIK_EXE
set -eu
wine=$1
exe=$2
work=$(mktemp -d)
trap 'exec 3>&-; rm -rf "$work"' EXIT
printf 'A' >"$work/Müll.bin"
printf 'BB' >"$work/Łódź.bin"
mkfifo "$work/keys"
export TERM=xterm
# script(1) gives the tool a terminal, and its exit status (-e).
script -qfec "\"$wine\" \"$exe\" \"Z:$work/Müll.bin\" \"Z:$work/Łódź.bin\"" "$work/console.log" \
  <"$work/keys" >/dev/null &
pid=$!
exec 3>"$work/keys"
waited=0
until grep -q 'Press any key to close' "$work/console.log" 2>/dev/null; do
  waited=$((waited + 1))
  [ "$waited" -le 600 ] || { echo "no pause after 60 s"; kill "$pid"; exit 1; }
  sleep 0.1
done
sleep 0.5
printf 'x' >&3
status=0
wait "$pid" || status=$?
# The lines without the terminal's control sequences and carriage returns.
sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\r//g' "$work/console.log" >"$work/lines"
fail=0
for line in 'Compressing "Müll.bin"...' 'Compressed file was save as: "Müll.01.cmp.bin";' \
  'Compressing "Łódź.bin"...' 'Compressed file was save as: "Łódź.01.cmp.bin";'; do
  grep -qxF "$line" "$work/lines" || { echo "the console does not show: $line"; fail=1; }
done
pauses=$(grep -c 'Press any key to close' "$work/lines" || true)
[ "$pauses" = 1 ] || { echo "the run waited $pauses times for a key, not once"; fail=1; }
[ "$(grep -c 'USAGE FOR DECOMPRESSION' "$work/lines")" = 1 ] || { echo "not one banner"; fail=1; }
for f in Müll.01.cmp.bin Łódź.01.cmp.bin; do [ -f "$work/$f" ] || { echo "no $f"; fail=1; }; done
[ "$status" = 0 ] || { echo "exit status $status"; fail=1; }
if [ "$fail" != 0 ]; then
  echo "--- the console:"
  cat "$work/lines"
  exit 1
fi
echo "console: both names shown as they are, one pause"
