"""One table: every function's results against the command line's on the
same files. ZEMBRIK_TOOL names the tool (scripts/test.sh sets it)."""
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

import states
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
    "TT.gs0": states.gst(*states.scene(TILES[:2048])),
    "TT.state": states.retroarch(states.genesis_plus(*states.scene(TILES[2048:4096]))),
}
STATE = zembrik.state(FILES["TT.gs0"])
RETROARCH = zembrik.state(FILES["TT.state"])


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


# The module's folders, all inside one that is removed when the tests end
# (a folder a case left would otherwise stay in the system's temporary
# folder after every run).
_MODULE_FOLDERS = tempfile.TemporaryDirectory(prefix="zembrik-module-")


def with_files():
    """A new folder holding FILES, for the module's side of a case."""
    folder = pathlib.Path(tempfile.mkdtemp(dir=_MODULE_FOLDERS.name))
    for name, data in FILES.items():
        (folder / name).write_bytes(data)
    return folder


def edit_project(folder, palette_file="palette.bin", line=None):
    """Changes the picture of the project's first run: a pixel of its tiles,
    drawn again in the palette it was extracted in (a picture in any other
    is read by its colours, which that palette lacks): the file's 32 bytes,
    or a state's palette `line`."""
    first = sorted((folder / "proj").glob("*.png"))[0]
    data = (folder / palette_file).read_bytes()
    palette = data if line is None else zembrik.state(data).palettes[line]
    tiles = bytearray(zembrik.from_picture(first.read_bytes(), palette=palette))
    tiles[40] ^= 0x11
    first.write_bytes(zembrik.to_png(bytes(tiles), palette=palette))


def first_picture(files):
    return sorted(name for name in files if name.endswith(".png"))[0]


def first_picture_bytes(files):
    return files[first_picture(files)]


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
    ("from png of an extracted picture, in its record's colours",
     lambda d: run(d, "--extract", "image.bin", "proj", "palette.bin") and
     run(d, "--from-png", "proj/" + first_picture(folder_files(d / "proj"))) and
     (d / "proj" / first_picture(folder_files(d / "proj")).replace(".png", ".bin")).read_bytes(),
     lambda: zembrik.from_picture(first_picture_bytes(module_extract("palette.bin")))),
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


CASES += [
    ("state facts", lambda d: [line for line in run(d, "--state", "TT.state") if line.startswith(("format", "palette"))],
     lambda: ["format: " + RETROARCH.format] + [f"palette {n}: " + " ".join(f"{w:04X}" for w in RETROARCH.palettes[n])
                                               for n in range(4)]),
    ("screen", lambda d: run(d, "--screen", "TT.gs0", "out.png") and (d / "out.png").read_bytes(), lambda: STATE.png()),
    ("screen of a RetroArch state", lambda d: run(d, "--screen", "TT.state") and (d / "TT.screen.png").read_bytes(),
     lambda: RETROARCH.png()),
    ("screen pixels", lambda d: run(d, "--screen", "TT.gs0") and rgb_pixels((d / "TT.screen.png").read_bytes()),
     lambda: STATE.screen()),
    ("find state", lambda d: run(d, "--find", "image.bin", "TT.gs0"), lambda: zembrik.find(IMAGE, STATE).lines),
    ("find RetroArch state", lambda d: run(d, "--find", "image.bin", "TT.state"),
     lambda: zembrik.find(IMAGE, RETROARCH).lines),
    ("png in a state's line", lambda d: run(d, "--png", "pics.bin", "--palette", "TT.gs0", "2") and
     (d / "pics.png").read_bytes(), lambda: zembrik.to_png(TILES[: 32 * 20], STATE.palettes[2])),
    ("png in a state's colours", lambda d: run(d, "--png", "pics.bin", "TT.state") and (d / "pics.png").read_bytes(),
     lambda: zembrik.to_png(TILES[: 32 * 20], RETROARCH)),
    ("from png in a state's line", lambda d: run(d, "--png", "pics.bin", "--palette", "TT.gs0", "3") and
     run(d, "--from-png", "pics.png", "--palette", "TT.gs0", "3") and (d / "pics.bin").read_bytes(),
     lambda: zembrik.from_picture(zembrik.to_png(TILES[: 32 * 20], STATE.palettes[3]), STATE.palettes[3])),
    ("extract in a state's line", lambda d: run(d, "--extract", "image.bin", "proj", "--palette", "TT.gs0", "1") and
     folder_files(d / "proj"), lambda: module_extract("TT.gs0", palette_offset=1)),
    ("build in a state's line", lambda d: run(d, "--extract", "image.bin", "proj", "--palette", "TT.gs0", "1") and
     edit_project(d, "TT.gs0", 1) or run(d, "--build", "proj", "out.bin") + [(d / "out.bin").read_bytes()],
     lambda: module_build_in("TT.gs0", 1)),
]


def module_build_in(palette, line):
    d = with_files()
    zembrik.extract(str(d / "image.bin"), str(d / "proj"), palette=str(d / palette), palette_offset=line)
    edit_project(d, palette, line)
    return zembrik.build(str(d / "proj"), str(d / "out.bin")) + [(d / "out.bin").read_bytes()]


def rgb_pixels(png):
    """(width, height, RGB bytes) of a PNG, as Pillow reads it."""
    Image = pytest.importorskip("PIL.Image")
    import io

    picture = Image.open(io.BytesIO(png)).convert("RGB")
    return picture.width, picture.height, picture.tobytes()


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


def test_a_manifest_that_is_no_utf8_is_refused_in_the_tools_words(tmp_path):
    # A comment saved in Latin-1: both refuse it naming its line, in the
    # library's words.
    for name, data in FILES.items():
        (tmp_path / name).write_bytes(data)
    run(tmp_path, "--extract", "image.bin", "proj")
    manifest = tmp_path / "proj" / "zembrik.toml"
    lines = manifest.read_bytes().split(b"\n")
    lines.insert(2, b"# caf\xe9")
    manifest.write_bytes(b"\n".join(lines))
    done = subprocess.run([os.path.abspath(TOOL), "--build", "proj", "out.bin"], cwd=tmp_path, capture_output=True)
    assert done.returncode == 1
    tool_words = done.stderr.decode().split(" line 3: ", 1)[1].split(". Nothing was written")[0]
    with pytest.raises(zembrik.ProjectError) as refused:
        zembrik.build(str(tmp_path / "proj"), str(tmp_path / "out.bin"))
    assert str(refused.value) == "zembrik.toml line 3: " + tool_words
    assert not (tmp_path / "out.bin").exists()


def with_a_red_pixel(png):
    """`png` saved as an RGB picture by Pillow, its first pixel red."""
    Image = pytest.importorskip("PIL.Image")
    import io

    picture = Image.open(io.BytesIO(png)).convert("RGB")
    picture.putpixel((0, 0), (255, 0, 0))
    out = io.BytesIO()
    picture.save(out, "PNG")
    return out.getvalue()


def test_a_picture_the_build_cannot_read_is_refused_in_the_tools_words(tmp_path):
    # A picture recoloured in an editor (an entry of its palette changed,
    # its indices kept), and one saved as RGB with a pixel in no colour of
    # the palette: both refuse the build in
    # the library's words after the file's name, saying for the first where
    # a run's palette is changed.
    from test_pictures import PALETTE as DISTINCT, recoloured

    for name, data in {**FILES, "palette.bin": DISTINCT}.items():
        (tmp_path / name).write_bytes(data)
    run(tmp_path, "--extract", "image.bin", "proj", "palette.bin")
    picture = tmp_path / "proj" / first_picture(folder_files(tmp_path / "proj"))
    png = picture.read_bytes()
    for changed, words in ((recoloured(png, zembrik.from_picture(png)[0] >> 4, (255, 0, 0)), "palette differs"),
                           (with_a_red_pixel(png), "correct the entry's \"width\"")):
        picture.write_bytes(changed)
        done = subprocess.run([os.path.abspath(TOOL), "--build", "proj", "out.bin"], cwd=tmp_path, capture_output=True)
        assert done.returncode == 1
        tool_words = done.stderr.decode().split(picture.name + '": ', 1)[1].split(". Nothing was written")[0]
        with pytest.raises(zembrik.ProjectError) as refused:
            zembrik.build(str(tmp_path / "proj"), str(tmp_path / "out.bin"))
        assert str(refused.value).split(picture.name + ": ", 1)[1] == tool_words
        assert words in tool_words


def left_out_image():
    """An image of two runs that extract leaves out in part: at 0x1000 a
    block and a weak block of 190 bytes (no encoder makes its three copies
    of the window's fill), at 0x3000 a block and the greedy block of 190
    bytes; a pointer to each at 0."""
    image = bytearray(0x8000)
    weak = bytes([0x00, 0x07, 0x00, 0xFC, 0x05, 0xFD, 0xFD, 0xF7, 0xE8])
    runs = {0x1000: zembrik.encode(TILES[:2048]) + weak,
            0x3000: zembrik.encode(TILES[2048:4096]) + zembrik.encode(TILES[4096 : 4096 + 190])}
    for at, data in runs.items():
        image[at : at + len(data)] = data
    image[0:8] = bytes.fromhex("0000100000003000")
    return bytes(image)


def test_extract_says_what_it_leaves_out_in_the_tools_lines(tmp_path):
    import warnings

    (tmp_path / "left.bin").write_bytes(left_out_image())
    lines = run(tmp_path, "--extract", "left.bin", "proj")
    left_out = [line for line in lines if line.startswith(("shortened: ", "skipped: "))]
    assert [line.split(":")[0] for line in left_out] == ["shortened", "skipped"]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        names = zembrik.extract(str(tmp_path / "left.bin"), str(tmp_path / "again"))
    assert [str(w.message) for w in caught] == left_out
    assert folder_files(tmp_path / "again") == folder_files(tmp_path / "proj") and names == ["1000.png"]


def with_windows_separators(d):
    """The project in d/proj with its first picture moved into pics/ and
    named in the manifest with a '\\' between names, as a Windows user
    writes it."""
    first = first_picture(folder_files(d / "proj"))
    (d / "proj" / "pics").mkdir()
    (d / "proj" / first).rename(d / "proj" / "pics" / first)
    manifest = d / "proj" / "zembrik.toml"
    manifest.write_text(manifest.read_text().replace(f'picture = "{first}"', f'picture = "pics\\\\{first}"'))


def test_a_manifest_with_windows_separators_builds_as_the_tool_builds_it(tmp_path):
    for name, data in FILES.items():
        (tmp_path / name).write_bytes(data)
    run(tmp_path, "--extract", "image.bin", "proj", "palette.bin")
    edit_project(tmp_path)
    with_windows_separators(tmp_path)
    lines = run(tmp_path, "--build", "proj", "out.bin")
    d = with_files()
    zembrik.extract(str(d / "image.bin"), str(d / "proj"), palette=str(d / "palette.bin"))
    edit_project(d)
    with_windows_separators(d)
    assert zembrik.build(str(d / "proj"), str(d / "out.bin")) == lines
    assert (d / "out.bin").read_bytes() == (tmp_path / "out.bin").read_bytes()


@pytest.mark.skipif(os.sep == "\\", reason="a '\\' separates names on Windows")
def test_an_image_whose_name_holds_a_backslash_is_refused_as_the_tool_refuses_it(tmp_path):
    (tmp_path / "a\\b.bin").write_bytes(IMAGE)
    done = subprocess.run([os.path.abspath(TOOL), "--extract", "a\\b.bin", "proj"], cwd=tmp_path, capture_output=True)
    assert done.returncode == 1 and b"which a manifest reads as a separator" in done.stderr
    with pytest.raises(zembrik.ProjectError, match="holds a \\\\, which a manifest reads as a separator"):
        zembrik.extract(str(tmp_path / "a\\b.bin"), str(tmp_path / "again"))
    assert not (tmp_path / "again").exists()
