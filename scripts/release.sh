#!/usr/bin/env bash
# Makes the three release packages and checks them, all under build/:
#   build/release-linux/packages/zembrik-X.Y.Z-linux-x86_64.tar.gz
#   build/release-linux/packages/zembrik_X.Y.Z_amd64.deb
#   build/release-windows/packages/zembrik-X.Y.Z-windows-x86_64.zip
#   build/release-linux/packages/zembrik-X.Y.Z.html (the page, also inside
#   all three: share/zembrik/zembrik.html, zembrik.html in the zip; built
#   twice in two folders, which must give the same bytes)
# The tar.gz unpacked runs the sample job; the .deb, unpacked with dpkg-deb
# -x into a folder (never installed), holds the tool, the libraries, the
# header, the CMake package and the man page, and its tool runs the sample
# job; a C program builds against that tree through find_package and
# through pkg-config, and Python reaches the shared library through ctypes,
# each on the worked example and the tile corpus; the zip unpacked runs
# zembrik.exe under wine on the sample job.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages cmake make g++ gcc zlib1g-dev dpkg-dev pkg-config file unzip python3 \
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 emscripten node-acorn
jobs=$(jobs_count)
root=$PWD
corpus=${ZEMBRIK_CORPUS_DIR:-$root/../shared/corpus}/tiles
version=$(sed -n 's/^project(zembrik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
step() { printf '\n==== %s\n' "$*"; }

# The sample job of scripts/sample.sh with the tool given: encode the
# sample tiles, decode every block back and compare; decode the block at
# 0x100 of the sample image.
sample_job() {  # tool [runner]
  local tool=$1 runner=${2:-} work
  work=$(mktemp -d "$root/build/sample-job.XXXXXX")
  cp samples/tiles.4bpp samples/image.bin "$work/"
  (
    cd "$work"
    $runner "$tool" tiles.4bpp >/dev/null
    for block in tiles.*.cmp.bin; do $runner "$tool" "$block" 0 >/dev/null; done
    cat tiles.*.cmp_0000.bin > joined
    cmp tiles.4bpp joined
    $runner "$tool" image.bin 100 >/dev/null
    cmp -n 2048 image_0100.bin tiles.4bpp
  )
  rm -rf "$work"
  echo "sample job: ok ($tool)"
}

# ---- The page (web/): built first, so that every package holds it.
step "The page"
page=$root/build/release-web/zembrik.html
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} emcmake cmake -S . -B build/release-web -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRIK_TESTS=OFF >/dev/null
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} cmake --build build/release-web -j"$jobs" --target zembrik_page
# The same sources give the same page, wherever they are built.
rm -rf build/release-web-again
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} emcmake cmake -S . -B build/release-web-again \
  -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_TESTS=OFF >/dev/null
NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} cmake --build build/release-web-again -j"$jobs" --target zembrik_page \
  >/dev/null
cmp "$page" build/release-web-again/zembrik.html || { echo "two builds of the page differ"; exit 1; }
# Every package must hold this page (checked below).
check_page() {  # file in a package
  cmp "$page" "$1" || { echo "the page in a package differs: $1"; exit 1; }
}
# ---- end of the page

step "Linux packages"
cmake -S . -B build/release-linux -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_TESTS=OFF -DZEMBRIK_PAGE="$page" >/dev/null
cmake --build build/release-linux -j"$jobs"
(cd build/release-linux && cpack -G "TGZ;DEB" >/dev/null)
tgz=build/release-linux/packages/zembrik-$version-linux-x86_64.tar.gz
deb=build/release-linux/packages/zembrik_${version}_amd64.deb
ls -l "$tgz" "$deb"
html=build/release-linux/packages/zembrik-$version.html
cp "$page" "$html"

step "Check the tar.gz"
rm -rf build/check-tgz && mkdir -p build/check-tgz
tar -xzf "$tgz" -C build/check-tgz
sample_job "$root/build/check-tgz/zembrik-$version-linux-x86_64/bin/zembrik"
check_page "build/check-tgz/zembrik-$version-linux-x86_64/share/zembrik/zembrik.html"

step "Check the .deb (unpacked, not installed)"
rm -rf build/check-deb && mkdir -p build/check-deb
dpkg-deb -x "$deb" build/check-deb
dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\):/  \1:/p'
usr=$root/build/check-deb/usr
for f in bin/zembrik lib/libzembrik.so lib/libzembrik.a include/zembrik.h lib/cmake/zembrik/zembrikConfig.cmake \
  lib/pkgconfig/zembrik.pc share/man/man1/zembrik.1 share/doc/zembrik/copyright share/zembrik/zembrik.html; do
  [ -e "$usr/$f" ] || { echo "missing from the .deb: usr/$f"; exit 1; }
done
sample_job "$usr/bin/zembrik"
check_page "$usr/share/zembrik/zembrik.html"
"$usr/bin/zembrik" --version | grep -qx "zembrik $version"

step "A C program and Python against the unpacked tree"
rm -rf build/consumer-cmake
cmake -S tests/consumer -B build/consumer-cmake -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/consumer-cmake -j"$jobs" >/dev/null
LD_LIBRARY_PATH="$usr/lib" build/consumer-cmake/consumer "$corpus"/*.4bpp
build/consumer-cmake/consumer_static "$corpus"/*.4bpp
PKG_CONFIG_PATH="$usr/lib/pkgconfig" cc -std=c11 -Wall -Werror -o build/consumer-pkgconfig tests/consumer/consumer.c \
  $(PKG_CONFIG_PATH="$usr/lib/pkgconfig" pkg-config --cflags --libs zembrik)
LD_LIBRARY_PATH="$usr/lib" build/consumer-pkgconfig "$corpus"/*.4bpp
/usr/bin/python3 tests/consumer/ctypes_check.py "$usr/lib/libzembrik.so" "$corpus"/*.4bpp

step "Windows zip"
cmake -S . -B build/release-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRIK_TESTS=OFF -DZEMBRIK_PAGE="$page" >/dev/null
cmake --build build/release-windows -j"$jobs"
(cd build/release-windows && cpack -G ZIP >/dev/null)
zip=build/release-windows/packages/zembrik-$version-windows-x86_64.zip
ls -l "$zip"
rm -rf build/check-zip && mkdir -p build/check-zip
unzip -q "$zip" -d build/check-zip
for f in zembrik.exe zembrik.dll zembrik.h libzembrik.dll.a LICENSE.txt README.txt zembrik.html; do
  [ -e "build/check-zip/$f" ] || { echo "missing from the zip: $f"; exit 1; }
done
grep -q $'\r$' build/check-zip/README.txt || { echo "README.txt has no CR LF line ends"; exit 1; }
export WINEDEBUG=-all WINEPREFIX="$root/build/wine"
wineboot --init >/dev/null 2>&1 || true
sample_job "$root/build/check-zip/zembrik.exe" wine
check_page build/check-zip/zembrik.html

step "Packages"
for p in "$tgz" "$deb" "$zip" "$html"; do echo "$(stat -c %s "$p") bytes  $p"; done
