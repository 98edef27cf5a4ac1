"""Pictures from outside editors, read as the command reads them: in the
palette and layout given, else the picture's own record's; by index only
when the picture's palette is exactly those 16 colours, else by colour."""
import struct
import zlib

import pytest

import zembrik
from test_zembrik import TILES, game_image

# 16 colour words, no two alike (a picture read by colour must tell them apart).
PALETTE = struct.pack(">16H", *[(i & 7) << 1 | (i >> 3) << 5 | ((i * 3) & 7) << 9 for i in range(16)])
PICS = TILES[: 32 * 20]  # 20 tiles: a second row with filler cells


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def indexed_png(width, height, indices, colours):
    """An 8-bit indexed PNG of `indices` (row by row) in `colours` (RGB
    triples), without zembrik's record."""
    rows = b"".join(b"\x00" + bytes(indices[y * width : (y + 1) * width]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 3, 0, 0, 0)) +
            chunk(b"PLTE", b"".join(bytes(c) for c in colours)) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


def as_an_editor_saves_it(tiles, palette=None):
    """The picture of `tiles` as ImageMagick saves an indexed one: its
    palette only the colours used, in an order of its own (here the
    brightest first), the indices remapped, no record."""
    Image = pytest.importorskip("PIL.Image")
    picture = zembrik.to_picture(tiles, palette)
    colours = picture.getpalette()[: 17 * 3]
    rgb = [tuple(colours[3 * i : 3 * i + 3]) for i in range(17)]
    indices = list(picture.getdata())
    used = sorted(set(indices), key=lambda i: (-sum(rgb[i]), i))
    order = {index: k for k, index in enumerate(used)}
    assert isinstance(picture, Image.Image)
    return indexed_png(picture.width, picture.height, [order[i] for i in indices], [rgb[i] for i in used])


@pytest.mark.parametrize("palette", [None, PALETTE], ids=["greys", "colours"])
def test_an_editors_picture_is_read_by_its_colours(palette):
    edited = as_an_editor_saves_it(PICS, palette)
    assert zembrik.from_picture(edited, palette) == PICS
    if palette is None:
        assert zembrik.from_picture(edited) == PICS


def project(tmp_path):
    image, offsets = game_image()
    (tmp_path / "image.bin").write_bytes(image)
    (tmp_path / "palette.bin").write_bytes(PALETTE)
    names = zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "proj"), palette=str(tmp_path / "palette.bin"))
    first = tmp_path / "proj" / sorted(names)[0]
    run = zembrik.decode(image, offsets[0]) + zembrik.decode(image, offsets[1])
    return first, run


def test_an_extracted_picture_is_read_in_its_records_colours_and_layout(tmp_path):
    first, run = project(tmp_path)
    # No palette given: the record's (the run's colours), as --from-png.
    assert zembrik.from_picture(first.read_bytes()) == run
    assert zembrik.from_picture(first.read_bytes(), PALETTE) == run
    sprites = zembrik.to_png(run, PALETTE, per_row=4, sprite=(2, 2))
    assert zembrik.from_picture(sprites, PALETTE, sprite=(2, 2)) == run


def recoloured(png, entry, colour):
    """`png` with its palette's entry `entry` set to `colour`, the indices
    kept: a picture recoloured in an editor."""
    at = png.index(b"PLTE") - 4
    size = struct.unpack(">I", png[at : at + 4])[0]
    colours = bytearray(png[at + 8 : at + 8 + size])
    colours[3 * entry : 3 * entry + 3] = bytes(colour)
    return png[:at] + chunk(b"PLTE", bytes(colours)) + png[at + 12 + size :]


def test_a_recoloured_picture_says_where_a_palette_is_changed(tmp_path):
    first, run = project(tmp_path)
    entry = run[0] >> 4 or 1  # an index the run's first pixels use
    first.write_bytes(recoloured(first.read_bytes(), entry, (255, 0, 0)))
    with pytest.raises(zembrik.PictureError) as refused:
        zembrik.from_picture(first.read_bytes())
    assert "the picture's palette differs from its record's" in str(refused.value)
    assert "give the palette it is drawn in (palette=...)" in str(refused.value)
    with pytest.raises(zembrik.ProjectError) as refused:
        zembrik.build(str(tmp_path / "proj"), str(tmp_path / "out.bin"))
    words = str(refused.value)
    assert words.startswith("zembrik.toml line ") and "the picture's palette differs from the run's" in words
    assert "change the run's \"palette\" in the manifest to recolour it" in words
    assert not (tmp_path / "out.bin").exists()


def test_extract_with_force_never_replaces_a_pictures_edits(tmp_path):
    first, run = project(tmp_path)
    manifest = (tmp_path / "proj" / "zembrik.toml").read_bytes()
    again = lambda: zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "proj"),  # noqa: E731
                                    palette=str(tmp_path / "palette.bin"), force=True)
    # Unedited, the project is written again.
    assert again() == sorted(p.name for p in (tmp_path / "proj").glob("*.png"))
    edited = bytearray(run)
    edited[40] ^= 0x11
    first.write_bytes(zembrik.to_png(bytes(edited), PALETTE))
    kept = first.read_bytes()
    with pytest.raises(zembrik.ProjectError) as refused:
        again()
    words = str(refused.value)
    assert repr(str(first)) in words and "force=True never replaces them, and nothing was written" in words
    assert first.read_bytes() == kept and (tmp_path / "proj" / "zembrik.toml").read_bytes() == manifest
    # A picture that no longer reads counts as edited too.
    first.write_bytes(b"not a picture")
    with pytest.raises(zembrik.ProjectError, match="differ from the original's tiles"):
        again()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["image.bin", "palette.bin", "proj"]


def test_extract_leaves_nothing_behind_when_a_write_fails(tmp_path, monkeypatch):
    image, _ = game_image()
    (tmp_path / "image.bin").write_bytes(image)
    import builtins

    real_open = builtins.open
    writes = []

    def full_disk(path, mode="r", *args, **kwargs):
        if "w" in mode and ".zembrik-new-" in str(path):
            writes.append(path)
            if len(writes) == 2:
                raise OSError(28, "No space left on device", str(path))
        return real_open(path, mode, *args, **kwargs)

    monkeypatch.setattr(builtins, "open", full_disk)
    with pytest.raises(OSError, match="No space left"):
        zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "proj"))
    monkeypatch.undo()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["image.bin"]
    # Freed, a second try needs no force=True.
    assert zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "proj"))
    # Into a folder whose parent folders are missing too.
    assert zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "work" / "hack" / "proj"))
    assert (tmp_path / "work" / "hack" / "proj" / "zembrik.toml").exists()
