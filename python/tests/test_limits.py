"""What the module reads and makes, bounded as the command bounds it: the
files a project's manifest names, the manifest's text, the patches' sizes."""
import mmap
import os
import subprocess
import sys

import pytest

import zembrik
from test_zembrik import TILES, game_image

PALETTE = bytes(b for i in range(16) for b in (i >> 3 & 0x0E, (i * 5) & 0xEE))


def project(tmp_path):
    """A project of game_image() in colour: (folder, manifest path, the
    first run's picture path, the palette's path, the original's path)."""
    image, _ = game_image()
    (tmp_path / "image.bin").write_bytes(image)
    (tmp_path / "palette.bin").write_bytes(PALETTE)
    folder = tmp_path / "proj"
    names = zembrik.extract(str(tmp_path / "image.bin"), str(folder), palette=str(tmp_path / "palette.bin"))
    return folder, folder / "zembrik.toml", folder / sorted(names)[0], tmp_path / "palette.bin", tmp_path / "image.bin"


# A function of the module in a child process held to 1 GiB and 20
# seconds, so that a call that reads a device without end or waits on a
# FIFO fails here instead of holding the tests.
CHILD = r"""
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
import zembrik
try:
    getattr(zembrik, sys.argv[1])(*sys.argv[2:])
    print("done")
except Exception as e:
    print(type(e).__name__ + ": " + str(e))
"""


def in_a_child(function, *args):
    run = subprocess.run([sys.executable, "-c", CHILD, function, *map(str, args)], capture_output=True, text=True,
                         timeout=20)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout.strip()


def replace(path, how):
    path.unlink()
    how(path)


def sparse(size):
    def make(path):
        with open(path, "wb") as f:
            f.truncate(size)

    return make


FIFO = "is a FIFO (a named pipe), not a regular file; a project names files that every build reads again"
DEVICE = "is a device, not a regular file; a project names files that every build reads again"
# (case, which file, how it is put in the file's place, the words of the refusal)
FILES = [
    ("original a device", "original", lambda p: p.symlink_to("/dev/zero"), DEVICE),
    ("original a FIFO", "original", os.mkfifo, FIFO),
    ("original a folder", "original", os.mkdir, "is a folder; give the name of a file"),
    ("original over 256 MiB", "original", sparse((256 << 20) + 1),
     "holds 268435457 bytes; images of at most 256 MiB (268435456 bytes) are taken"),
    ("palette a FIFO", "palette", os.mkfifo, FIFO),
    ("palette a device", "palette", lambda p: p.symlink_to("/dev/zero"), DEVICE),
    ("palette over 256 MiB", "palette", sparse((256 << 20) + 1),
     "holds 268435457 bytes; a palette is 32 bytes of a file of at most 256 MiB"),
    ("picture a FIFO", "picture", os.mkfifo, FIFO),
    ("picture a folder", "picture", os.mkdir, "is a folder; give the name of a file"),
    ("picture over 128 MiB", "picture", sparse((128 << 20) + 1),
     "holds 134217729 bytes; the PNG of a run is never that large (at most 128 MiB are read)"),
    ("manifest a FIFO", "manifest", os.mkfifo, FIFO),
    ("manifest over 64 MiB", "manifest", sparse((64 << 20) + 1),
     "holds 67108865 bytes; a manifest is never that large"),
]
# extract reads its image and palette as build reads the original and palettes.
EXTRACT = [
    ("image a device", "original", lambda p: p.symlink_to("/dev/zero"), DEVICE),
    ("image a FIFO", "original", os.mkfifo, FIFO),
    ("image over 256 MiB", "original", sparse((256 << 20) + 1),
     "holds 268435457 bytes; images of at most 256 MiB (268435456 bytes) are taken"),
    ("palette a FIFO", "palette", os.mkfifo, FIFO),
    ("palette a folder", "palette", os.mkdir, "is a folder; give the name of a file"),
]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs and /dev/zero are POSIX's")
@pytest.mark.parametrize("case,which,how,words", FILES, ids=[c[0] for c in FILES])
def test_build_reads_only_files_within_the_limits(tmp_path, case, which, how, words):
    folder, manifest, picture, palette, original = project(tmp_path)
    path = {"original": original, "palette": palette, "picture": picture, "manifest": manifest}[which]
    replace(path, how)
    out = tmp_path / "out.bin"
    got = in_a_child("build", folder, out)
    assert got.startswith("ProjectError: ") and words in got, case
    # The file is named, with the manifest's line for a run's files.
    assert path.name + "'" in got
    if which in ("palette", "picture"):
        assert got.startswith("ProjectError: zembrik.toml line ")
    assert not out.exists()


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs and /dev/zero are POSIX's")
@pytest.mark.parametrize("case,which,how,words", EXTRACT, ids=[c[0] for c in EXTRACT])
def test_extract_reads_only_files_within_the_limits(tmp_path, case, which, how, words):
    _, _, _, palette, original = project(tmp_path)
    path = {"original": original, "palette": palette}[which]
    replace(path, how)
    got = in_a_child("extract", original, tmp_path / "again", palette)
    assert got.startswith("ProjectError: ") and words in got and path.name + "'" in got, case
    assert not (tmp_path / "again").exists()


def test_build_refuses_a_manifest_that_is_no_utf8(tmp_path):
    folder, manifest, _, _, _ = project(tmp_path)
    lines = manifest.read_bytes().split(b"\n")
    # A comment saved by an editor in Latin-1 on line 3: the command
    # refuses it; a decoder that puts U+FFFD in its place would not.
    lines.insert(2, b"# caf\xe9")
    manifest.write_bytes(b"\n".join(lines))
    with pytest.raises(zembrik.ProjectError, match=r"^zembrik\.toml line 3: it is saved as .* not as UTF-8"):
        zembrik.build(str(folder), str(tmp_path / "out.bin"))
    assert not (tmp_path / "out.bin").exists()


def test_build_refuses_a_manifest_saved_as_utf16_naming_no_line(tmp_path):
    folder, manifest, _, _, _ = project(tmp_path)
    manifest.write_bytes(manifest.read_text(encoding="utf-8").encode("utf-16"))  # with its byte-order mark
    with pytest.raises(zembrik.ProjectError, match=r"^zembrik\.toml: it is saved as UTF-16 LE; save it as UTF-8"):
        zembrik.build(str(folder), str(tmp_path / "out.bin"))


@pytest.mark.parametrize("which", ["original", "changed"])
def test_patches_refuse_data_over_256_mib(which):
    big = bytes((256 << 20) + 1)  # calloc's pages: nothing is written
    small = TILES
    original, changed = (big, small) if which == "original" else (small, big)
    words = f"^{which} holds 268435457 bytes; patches are made and applied for data of at most 256 MiB \\(268435456 bytes\\)$"
    for kind in ("bps", "ips"):
        with pytest.raises(zembrik.PatchError, match=words):
            zembrik.make_patch(original, changed, kind=kind)
    patch = zembrik.make_patch(small, small)
    with pytest.raises(zembrik.PatchError, match="^data holds 268435457 bytes; patches are made and applied for data"):
        zembrik.apply_patch(patch, big)
    long_patch = mmap.mmap(-1, len(big))  # untouched pages but the patch's own
    long_patch[: len(patch)] = patch
    with pytest.raises(zembrik.PatchError, match="^patch holds 268435457 bytes; patches are made and applied for data"):
        zembrik.apply_patch(long_patch, small)


@pytest.mark.parametrize("which", ["original", "manifest", "picture", "palette"])
def test_build_never_writes_a_file_it_reads(tmp_path, which):
    folder, manifest, picture, palette, original = project(tmp_path)
    out = {"original": original, "manifest": manifest, "picture": picture, "palette": palette}[which]
    before = out.read_bytes()
    with pytest.raises(zembrik.ProjectError, match="which a build (reads and )?never writes; give another path"):
        zembrik.build(str(folder), str(out))
    assert out.read_bytes() == before
    # Named another way (a link to it) it is the same file.
    link = tmp_path / "link.bin"
    link.symlink_to(out)
    with pytest.raises(zembrik.ProjectError, match="never writes"):
        zembrik.build(str(folder), str(link))
    assert out.read_bytes() == before
