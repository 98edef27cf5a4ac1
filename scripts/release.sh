#!/usr/bin/env bash
# Makes the release packages and checks them, all under build/:
#   build/release-linux/packages/zembrik-X.Y.Z-linux-x86_64.tar.gz
#   build/release-linux/packages/zembrik_X.Y.Z_amd64.deb
#   build/release-windows/packages/zembrik-X.Y.Z-windows-x86_64.zip
#   build/release-linux/packages/zembrik-X.Y.Z-cp3XX-cp3XX-linux_x86_64.whl (Python)
# and the artifacts of the section "Other artifacts" below: the page,
#   build/release-linux/packages/zembrik-X.Y.Z.html, which is also inside
#   all three (share/zembrik/zembrik.html; zembrik.html in the zip).
#
# Reproducible: the same commit gives the same bytes in any folder. Every
# build starts from an empty folder; the compilers map the source folder
# to "." (-ffile-prefix-map), the binaries carry no run path and the
# Windows ones no link time; every file and entry bears the commit's time
# (SOURCE_DATE_EPOCH: `git log -1 --format=%ct`, or where there is no git
# the file cmake/source-date-epoch, which `git archive` fills in); the
# tar.gz and the zip list their entries sorted by name, with owner root and
# fixed modes; the .deb comes from CPack, which takes SOURCE_DATE_EPOCH.
#
# Checks: the tar.gz unpacked runs the sample job; the .deb passes lintian
# without errors and, unpacked with dpkg-deb -x into a folder (never
# installed), holds the tool, the libraries in the multiarch folder, the
# header, the CMake package, zembrik.pc, the man page and the documents,
# and its tool runs the sample job; a C program builds against that tree
# through find_package and through pkg-config, and Python reaches the
# shared library through ctypes, each on the worked example and the tile
# corpus, and the C program builds with zembrik added from this tree by
# add_subdirectory; the zip unpacked runs zembrik.exe under wine on the
# sample job.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
need_packages cmake make g++ gcc zlib1g-dev libtomlplusplus-dev dpkg-dev pkg-config file unzip python3 lintian \
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 emscripten node-acorn
jobs=$(jobs_count)
root=$PWD
corpus=${ZEMBRIK_CORPUS_DIR:-$root/../shared/corpus}/tiles
# The checks run programs on the tile corpus: said before anything is built.
if ! compgen -G "$corpus/*.4bpp" >/dev/null; then
  echo "release.sh needs the tile corpus: no $corpus/*.4bpp. It is the folder shared/corpus beside" \
    "this clone (../shared/corpus); set ZEMBRIK_CORPUS_DIR to the folder that holds tiles/ to use another." >&2
  exit 1
fi
version=$(sed -n 's/^project(zembrik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
step() { printf '\n==== %s\n' "$*"; }

if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
else
  SOURCE_DATE_EPOCH=$(cat cmake/source-date-epoch)
fi
case $SOURCE_DATE_EPOCH in
  '' | *[!0-9]*) echo "no commit time: neither git nor a filled-in cmake/source-date-epoch" >&2; exit 1 ;;
esac
export SOURCE_DATE_EPOCH
# The compile and link options that keep the build's folder and time out
# of the binaries.
reproducible="-ffile-prefix-map=$root=."

# Writes a tar.gz of FOLDER's entry NAME: sorted, the commit's time, owner
# root, modes from the files' executable bits, no name or time in the gzip
# header.
make_tgz() {  # folder name archive
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode='u+rw,go=rX' \
    --format=gnu -C "$1" -cf - "$2" | gzip -9n >"$3"
}

# Writes a zip of everything in FOLDER: sorted, the commit's time (in UTC),
# modes from the files' executable bits, no extra fields.
make_zip() {  # folder archive
  python3 - "$1" "$2" <<'EOF'
import os, sys, time, zipfile
folder, archive = sys.argv[1], sys.argv[2]
stamp = time.gmtime(max(int(os.environ["SOURCE_DATE_EPOCH"]), 315532800))[:6]
names = sorted(os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
               for d, _, files in os.walk(folder) for f in files)
with zipfile.ZipFile(archive, "w") as z:
    for name in names:
        path = os.path.join(folder, name)
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3
        info.external_attr = (0o100755 if os.access(path, os.X_OK) else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
EOF
}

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

artifacts=()

# ---- The page (web/), built first so that every package holds it --------
step "The page"
page=$root/build/release-web/zembrik.html
web_build() {  # folder: the page built there from an empty folder
  rm -rf "$1"
  NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} emcmake cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=Release \
    -DZEMBRIK_TESTS=OFF >/dev/null
  NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH} cmake --build "$1" -j"$jobs" --target zembrik_page >/dev/null
}
web_build build/release-web
# The same sources give the same page, wherever they are built.
web_build build/release-web-again
cmp "$page" build/release-web-again/zembrik.html || { echo "two builds of the page differ"; exit 1; }
check_page() {  # the page as a package holds it
  cmp "$page" "$1" || { echo "the page in a package differs from $page: $1"; exit 1; }
}
# ---- end of the page

step "Linux packages"
linux=build/release-linux
rm -rf "$linux"
cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release -DZEMBRIK_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_RPATH=ON -DCMAKE_C_FLAGS="$reproducible" -DCMAKE_CXX_FLAGS="$reproducible" -DZEMBRIK_PAGE="$page" >/dev/null
cmake --build "$linux" -j"$jobs"
mkdir -p "$linux/packages"
tgz=$linux/packages/zembrik-$version-linux-x86_64.tar.gz
cmake --install "$linux" --strip --prefix "$linux/stage/zembrik-$version-linux-x86_64" >/dev/null
make_tgz "$linux/stage" "zembrik-$version-linux-x86_64" "$tgz"
(cd "$linux" && cpack -G DEB >/dev/null)
deb=$linux/packages/zembrik_${version}_amd64.deb
artifacts+=("$tgz" "$deb")
ls -l "$tgz" "$deb"

step "Check the tar.gz"
rm -rf build/check-tgz && mkdir -p build/check-tgz
tar -xzf "$tgz" -C build/check-tgz
sample_job "$root/build/check-tgz/zembrik-$version-linux-x86_64/bin/zembrik"
check_page "build/check-tgz/zembrik-$version-linux-x86_64/share/zembrik/zembrik.html"

step "Check the .deb (lintian; unpacked, not installed)"
# Errors fail the release; warnings are shown.
lintian --fail-on error "$deb"
rm -rf build/check-deb && mkdir -p build/check-deb
dpkg-deb -x "$deb" build/check-deb
dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\):/  \1:/p'
usr=$root/build/check-deb/usr
lib=$usr/lib/$multiarch
for f in bin/zembrik lib/$multiarch/libzembrik.so lib/$multiarch/libzembrik.a include/zembrik.h \
  lib/$multiarch/cmake/zembrik/zembrikConfig.cmake lib/$multiarch/pkgconfig/zembrik.pc share/man/man1/zembrik.1.gz \
  share/doc/zembrik/copyright share/doc/zembrik/changelog.gz share/doc/zembrik/README.md.gz \
  share/doc/zembrik/NEWS.md.gz; do
  [ -e "$usr/$f" ] || { echo "missing from the .deb: usr/$f"; exit 1; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./triggers | grep -qx 'activate-noawait ldconfig' \
  || { echo "the .deb has no ldconfig trigger"; exit 1; }
sample_job "$usr/bin/zembrik"
check_page "$usr/share/zembrik/zembrik.html"
"$usr/bin/zembrik" --version | grep -qx "zembrik $version"

step "A C program and Python against the unpacked tree; the C program with zembrik added from its sources"
rm -rf build/consumer-cmake
cmake -S tests/consumer -B build/consumer-cmake -DCMAKE_PREFIX_PATH="$usr" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/consumer-cmake -j"$jobs" >/dev/null
LD_LIBRARY_PATH="$lib" build/consumer-cmake/consumer "$corpus"/*.4bpp
build/consumer-cmake/consumer_static "$corpus"/*.4bpp
# zembrik.pc names /usr: the unpacked tree is given as its prefix.
pc() { PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --define-variable=prefix="$usr" "$@"; }
cflags=$(PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags zembrik | xargs)
[ "$cflags" = "-I/usr/include" ] || { echo "pkg-config --cflags zembrik gives '$cflags', not -I/usr/include"; exit 1; }
cc -std=c11 -Wall -Werror -o build/consumer-pkgconfig tests/consumer/consumer.c $(pc --cflags --libs zembrik)
LD_LIBRARY_PATH="$lib" build/consumer-pkgconfig "$corpus"/*.4bpp
/usr/bin/python3 tests/consumer/ctypes_check.py "$lib/libzembrik.so" "$corpus"/*.4bpp
# The same program with zembrik added from this tree by add_subdirectory,
# its warnings made errors, none of its options reaching the program's
# targets (tests/consumer/CMakeLists.txt checks).
rm -rf build/consumer-subdirectory
cmake -S tests/consumer -B build/consumer-subdirectory -DZEMBRIK_SOURCE_DIR="$root" -DZEMBRIK_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/consumer-subdirectory -j"$jobs" --target consumer consumer_static >/dev/null
build/consumer-subdirectory/consumer "$corpus"/*.4bpp
build/consumer-subdirectory/consumer_static "$corpus"/*.4bpp

step "Windows zip"
windows=build/release-windows
rm -rf "$windows"
cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRIK_TESTS=OFF -DCMAKE_C_FLAGS="$reproducible" -DCMAKE_CXX_FLAGS="$reproducible" \
  -DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp -DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp \
  -DZEMBRIK_PAGE="$page" >/dev/null
cmake --build "$windows" -j"$jobs"
mkdir -p "$windows/packages"
zip=$windows/packages/zembrik-$version-windows-x86_64.zip
cmake --install "$windows" --strip --prefix "$windows/stage" >/dev/null
make_zip "$windows/stage" "$zip"
artifacts+=("$zip")
ls -l "$zip"
rm -rf build/check-zip && mkdir -p build/check-zip
unzip -q "$zip" -d build/check-zip
for f in zembrik.exe zembrik.dll zembrik.h zembrik.def libzembrik.dll.a LICENSE.txt README.txt; do
  [ -e "build/check-zip/$f" ] || { echo "missing from the zip: $f"; exit 1; }
done
grep -q $'\r$' build/check-zip/README.txt || { echo "README.txt has no CR LF line ends"; exit 1; }
for name in $(sed -n 's/^ZEMBRIK_API [^(]*[ *]\([a-z_0-9]*\)(.*/\1/p' include/zembrik.h); do
  grep -q "^  $name"$'\r$' build/check-zip/zembrik.def || { echo "zembrik.def lacks $name"; exit 1; }
done
export WINEDEBUG=-all WINEPREFIX="$root/build/wine"
wineboot --init >/dev/null 2>&1 || true
sample_job "$root/build/check-zip/zembrik.exe" wine
check_page build/check-zip/zembrik.html

# ---- Other artifacts ------------------------------------------------------
# A new artifact gets a step here: build it under build/, check it, and
# append its path to `artifacts`, made as reproducibly as the ones above
# (sorted entries, SOURCE_DATE_EPOCH for every time).

step "Python wheel"
# The Python module for Debian's Python, built from ./python into the
# packages folder (wheel sorts the entries and stamps them with
# SOURCE_DATE_EPOCH); installed into a fresh virtual environment without
# the system's packages, it decodes the worked example and round-trips the
# tile corpus.
need_packages python3-dev python3-venv python3-setuptools python3-wheel
rm -rf build/release-python python/build && /usr/bin/python3 -m venv --system-site-packages build/release-python/venv
rm -f "$linux"/packages/zembrik-*.whl
CFLAGS="$reproducible" build/release-python/venv/bin/pip wheel -q --no-build-isolation --no-index --no-deps \
  -w "$linux/packages" ./python
wheel=$(ls "$linux"/packages/zembrik-"$version"-cp3*-linux_x86_64.whl)
/usr/bin/python3 -m venv build/release-python/check
build/release-python/check/bin/pip install -q --no-index "$wheel"
(cd build && release-python/check/bin/python - "$version" "$corpus"/*.4bpp <<'PY'
import sys
import zembrik
assert zembrik.__version__ == sys.argv[1], zembrik.__version__
assert zembrik.decode(bytes([0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0])) == b"ABABAB"
blocks = 0
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    pieces = zembrik.encode_pieces(data)
    assert b"".join(zembrik.decode(block) for block in pieces) == data
    blocks += len(pieces)
print(f"wheel: ok, {blocks} blocks, version {zembrik.__version__}")
PY
)
artifacts+=("$wheel")
ls -l "$wheel"

step "The page beside the packages"
html=$linux/packages/zembrik-$version.html
cp "$page" "$html"
artifacts+=("$html")

step "Packages"
for p in "${artifacts[@]}"; do echo "$(stat -c %s "$p") bytes  $(sha256sum "$p" | cut -c1-16)  $p"; done
