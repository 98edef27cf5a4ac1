"""One table: every function's results against the command line's on the
same files. ZEMBRIK_TOOL names the tool (scripts/test.sh sets it)."""
import os
import pathlib
import shutil
import subprocess

import pytest

import zembrik
from test_zembrik import SAMPLE_IMAGE, TILES, game_image

TOOL = os.environ.get("ZEMBRIK_TOOL")
pytestmark = pytest.mark.skipif(not TOOL, reason="ZEMBRIK_TOOL does not name the zembrik tool")

IMAGE, OFFSETS = game_image()
EDITED = bytearray(TILES[:2048])
EDITED[100:104] = b"\x12\x34\x56\x78"
MOVED = zembrik.insert(IMAGE, OFFSETS[2], TILES[:2048], move=True)[0]
PALETTE = bytes(b for i in range(16) for b in (i >> 3 & 0x0E, (i * 5) & 0xEE))  # 16 Mega Drive colour words
FILES = {
    "image.bin": IMAGE,
    "sample.bin": SAMPLE_IMAGE,
    "tiles.bin": TILES,
    "edited.bin": bytes(EDITED),
    "other.bin": TILES[:2048],
    "pics.bin": TILES[: 32 * 20],
    "palette.bin": PALETTE,
    "moved.bin": MOVED,
}


def run(folder, *args):
    done = subprocess.run([os.path.abspath(TOOL), *args], cwd=folder, capture_output=True)
    if done.returncode == 2 and b"unknown option" in done.stderr:
        pytest.skip(f"the tool has no {args[0]}")
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode().splitlines()


def info_lines(facts):
    yes = {True: "yes", False: "no"}
    return [
        f"size word: {facts.size_word}",
        f"packed size: {facts.packed_size}",
        f"decoded size: {facts.decoded_size}",
        f"ends at its size word: {yes[facts.ends_at_size_word]}",
        f"runs past the end of the file: {yes[facts.runs_past_end]}",
    ]


def blocks(folder, stem):
    return [p.read_bytes() for p in sorted(pathlib.Path(folder).glob(stem + ".*.cmp.bin"))]


def inserted(folder, args):
    """The lines of --insert and the image it saved."""
    lines = run(folder, "--insert", *args)
    return lines, (pathlib.Path(folder) / args[0]).read_bytes()


def python_insert(image, offset, piece, **options):
    new, facts = zembrik.insert(image, offset, piece, **options)
    return facts.lines, new


def folder_files(folder):
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(folder).iterdir())}


def with_files():
    """A new folder holding FILES, for the module's side of a case."""
    import tempfile

    folder = pathlib.Path(tempfile.mkdtemp())
    for name, data in FILES.items():
        (folder / name).write_bytes(data)
    return folder


def edit_project(folder):
    """Changes the picture of the project's first run: a pixel of its tiles,
    drawn again in the palette it was extracted in (a picture in any other
    is read by its colours, which that palette lacks)."""
    first = sorted((folder / "proj").glob("*.png"))[0]
    palette = (folder / "palette.bin").read_bytes()
    tiles = bytearray(zembrik.from_picture(first.read_bytes(), palette=palette))
    tiles[40] ^= 0x11
    first.write_bytes(zembrik.to_png(bytes(tiles), palette=palette))


def tool_build(d):
    run(d, "--extract", "image.bin", "proj", "palette.bin")
    edit_project(d)
    return run(d, "--build", "proj", "out.bin"), (d / "out.bin").read_bytes()


def module_build():
    d = with_files()
    zembrik.extract(str(d / "image.bin"), str(d / "proj"), palette=str(d / "palette.bin"))
    edit_project(d)
    return zembrik.build(str(d / "proj"), str(d / "out.bin")), (d / "out.bin").read_bytes()


def module_extract(palette=None, **keywords):
    d = with_files()
    zembrik.extract(str(d / "image.bin"), str(d / "proj"), palette and str(d / palette), **keywords)
    return folder_files(d / "proj")


# (case, what the tool gives in a folder holding FILES, what the module gives)
CASES = [
    ("decode", lambda d: run(d, "sample.bin", "100") and (d / "sample_0100.bin").read_bytes(),
     lambda: zembrik.decode(SAMPLE_IMAGE, 0x100)),
    ("decode past the end", lambda d: run(d, "sample.bin", "6A0") and (d / "sample_06A0.bin").read_bytes(),
     lambda: zembrik.decode(SAMPLE_IMAGE, 0x6A0, strict=False)),
    ("info", lambda d: run(d, "--info", "image.bin", f"{OFFSETS[1]:X}"),
     lambda: info_lines(zembrik.info(IMAGE, OFFSETS[1]))),
    ("info past the end", lambda d: run(d, "--info", "sample.bin", "6A0"),
     lambda: info_lines(zembrik.info(SAMPLE_IMAGE, 0x6A0))),
    ("encode", lambda d: run(d, "tiles.bin") and blocks(d, "tiles"), lambda: zembrik.encode_pieces(TILES)),
    ("encode 2048", lambda d: run(d, "other.bin") and blocks(d, "other"), lambda: zembrik.encode_pieces(TILES[:2048])),
    ("optimal", lambda d: run(d, "--optimal", "tiles.bin") and blocks(d, "tiles"),
     lambda: zembrik.encode_pieces(TILES, optimal=True)),
    ("scan", lambda d: run(d, "--scan", "image.bin"), lambda: [hit.line for hit in zembrik.scan(IMAGE)]),
    ("palettes", lambda d: run(d, "--palettes", "palette.bin"), lambda: [
        f"0x{p.offset:04X} " + " ".join(f"{w:04X}" for w in p.words)
        + (f" palette {p.run[0]} of a run of {p.run[1]}" if p.game_run else "") for p in zembrik.palettes(PALETTE)]),
    ("refs", lambda d: run(d, "--refs", "image.bin", f"{OFFSETS[2]:X}"),
     lambda: [f"0x{r:04X}" for r in zembrik.refs(IMAGE, OFFSETS[2])]),
    ("insert", lambda d: inserted(d, ["image.bin", f"{OFFSETS[0]:X}", "edited.bin"]),
     lambda: python_insert(IMAGE, OFFSETS[0], EDITED)),
    ("insert with a move", lambda d: inserted(d, ["image.bin", f"{OFFSETS[2]:X}", "other.bin", "--move"]),
     lambda: python_insert(IMAGE, OFFSETS[2], TILES[:2048], move=True)),
    ("png", lambda d: run(d, "--png", "pics.bin") and (d / "pics.png").read_bytes(),
     lambda: zembrik.to_png(TILES[: 32 * 20])),
    ("picture", lambda d: run(d, "--png", "pics.bin") and pillow_pixels((d / "pics.png").read_bytes()),
     lambda: pillow_pixels(zembrik.to_picture(TILES[: 32 * 20]))),
    ("from png", lambda d: run(d, "--png", "pics.bin") and run(d, "--from-png", "pics.png") and
     (d / "pics.bin").read_bytes(), lambda: zembrik.from_picture(zembrik.to_png(TILES[: 32 * 20]))),
    ("png width", lambda d: run(d, "--png", "pics.bin", "--width", "3") and (d / "pics.png").read_bytes(),
     lambda: zembrik.to_png(TILES[: 32 * 20], per_row=3)),
    ("png sprite in colour", lambda d: run(d, "--png", "pics.bin", "palette.bin", "--sprite", "2x3", "--width", "6")
     and (d / "pics.png").read_bytes(), lambda: zembrik.to_png(TILES[: 32 * 20], PALETTE, per_row=6, sprite=(2, 3))),
    ("picture sprite", lambda d: run(d, "--png", "pics.bin", "--sprite", "4x2") and
     pillow_pixels((d / "pics.png").read_bytes()), lambda: pillow_pixels(zembrik.to_picture(TILES[: 32 * 20],
                                                                                           sprite=(4, 2)))),
    ("from png sprite", lambda d: run(d, "--png", "pics.bin", "palette.bin", "--sprite", "4x1") and
     run(d, "--from-png", "pics.png", "palette.bin", "--sprite", "4x1") and (d / "pics.bin").read_bytes(),
     lambda: zembrik.from_picture(zembrik.to_png(TILES[: 32 * 20], PALETTE, sprite=(4, 1)), PALETTE,
                                  sprite=(4, 1))),
    ("extract", lambda d: run(d, "--extract", "image.bin", "proj") and folder_files(d / "proj"),
     lambda: module_extract()),
    ("extract in colour as sprites",
     lambda d: run(d, "--extract", "image.bin", "proj", "--palette", "palette.bin", "0", "--sprite", "2x2") and
     folder_files(d / "proj"),
     lambda: module_extract("palette.bin", palette_offset=0, sprite=(2, 2))),
    ("build", tool_build, module_build),
]


CASES += [
    ("patch bps", lambda d: run(d, "--patch", "image.bin", "moved.bin", "hack.bps") and (d / "hack.bps").read_bytes(),
     lambda: zembrik.make_patch(IMAGE, MOVED)),
    ("patch ips", lambda d: run(d, "--patch", "image.bin", "moved.bin", "hack.IPS") and (d / "hack.IPS").read_bytes(),
     lambda: zembrik.make_patch(IMAGE, MOVED, kind="ips")),
    ("apply", lambda d: run(d, "--patch", "image.bin", "moved.bin", "hack.bps") and
     run(d, "--apply", "hack.bps", "image.bin", "out.bin") and (d / "out.bin").read_bytes(),
     lambda: zembrik.apply_patch(zembrik.make_patch(IMAGE, MOVED), IMAGE)),
    ("find", lambda d: run(d, "--find", "image.bin", "pics.bin"),
     lambda: [m.line for m in zembrik.find(IMAGE, TILES[: 32 * 20])]),
    ("find png", lambda d: run(d, "--png", "pics.bin") and run(d, "--find", "moved.bin", "pics.png"),
     lambda: [m.line for m in zembrik.find(MOVED, zembrik.from_picture(zembrik.to_png(TILES[: 32 * 20])))]),
]


def pillow_pixels(picture):
    Image = pytest.importorskip("PIL.Image")
    if isinstance(picture, bytes):
        import io

        picture = Image.open(io.BytesIO(picture))
    return picture.size, picture.mode, list(picture.getdata()), picture.getpalette()[: 17 * 3]


@pytest.mark.parametrize("case,tool,module", CASES, ids=[c[0] for c in CASES])
def test_the_module_gives_what_the_tool_gives(tmp_path, case, tool, module):
    for name, data in FILES.items():
        (tmp_path / name).write_bytes(data)
    assert tool(tmp_path) == module(), case
