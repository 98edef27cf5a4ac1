#!/bin/sh
# The project round trip README-windows.txt gives in cmd, run by wine's cmd
# as a user runs it: zembrik.exe and the game image TT.bin in a folder with
# a space in its name, the cd line pointed at that folder, a picture edited
# between --extract and --build. The hack must differ from TT.bin, its BPS
# patch must give it back byte for byte, and every command must succeed.
#   sh tests/readme_project_test.sh WINE ZEMBRIK_EXE README-windows.txt IMAGE
set -eu
wine=$1
exe=$2
readme=$3
image=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folder="$work/Hack Projekt"
mkdir "$folder"
cp "$exe" "$folder/zembrik.exe"
cp "$image" "$folder/TT.bin"
winfolder=$("$wine" winepath -w "$folder" 2>/dev/null | tr -d '\r')
# The indented lines after "A whole game as a project", each a line of a
# batch file that stops at the first failure (wine's cmd does not take
# "|| exit"), after a cd into the folder.
awk '/A whole game as a project/ {on = 1; next} on && /^    / {print; got = 1; next} on && got {exit}' "$readme" \
  | sed 's/^    //' >"$work/lines"
grep -q '^cd /d ' "$work/lines" || { echo "no cd line found in $readme"; exit 1; }
[ "$(grep -c '^zembrik.exe ' "$work/lines")" -eq 4 ] || { echo "not the four commands in $readme:"; cat "$work/lines"; exit 1; }
batch() {
  {
    printf '@echo off\r\ncd /d "%s"\r\nif errorlevel 1 exit /b 1\r\n' "$winfolder"
    sed 's/$/\r\nif errorlevel 1 exit \/b 1\r/'
  } >"$work/$1.bat"
  (cd "$work" && "$wine" cmd /c "$1.bat") >"$work/$1.log" 2>&1 || { echo "$1.bat failed:"; cat "$work/$1.bat" "$work/$1.log"; exit 1; }
}
grep '^zembrik.exe --extract ' "$work/lines" | batch extract
# An edit of the first picture, made with the tool: its tiles out, four
# bytes changed, drawn again in its place.
picture=$(ls "$folder"/*/*.png | head -n 1)
[ -n "$picture" ] || { echo "--extract wrote no picture"; exit 1; }
winpicture=$("$wine" winepath -w "$picture" 2>/dev/null | tr -d '\r')
"$wine" "$folder/zembrik.exe" --from-png "$winpicture" >/dev/null
printf '\021\021\021\021' | dd of="${picture%.png}.bin" bs=1 seek=64 conv=notrunc 2>/dev/null
"$wine" "$folder/zembrik.exe" --png "$("$wine" winepath -w "${picture%.png}.bin" 2>/dev/null | tr -d '\r')" --force >/dev/null
rm "${picture%.png}.bin"
grep -v '^zembrik.exe --extract \|^cd /d ' "$work/lines" | batch rest
cd "$folder"
for f in "TT Hack.bin" "TT Hack.bps" "TT Test.bin"; do
  [ -f "$f" ] || { echo "\"$f\" was not written"; cat "$work/rest.log"; exit 1; }
done
! cmp -s TT.bin "TT Hack.bin" || { echo "the edited picture did not change \"TT Hack.bin\""; exit 1; }
cmp "TT Hack.bin" "TT Test.bin" || { echo "the patch applied to TT.bin is not \"TT Hack.bin\""; exit 1; }
[ "$(head -c 4 "TT Hack.bps")" = BPS1 ] || { echo "\"TT Hack.bps\" is no BPS patch"; exit 1; }
echo "project round trip: extract, build, patch and apply in cmd"
