"""The module's functions: main paths, errors and edge cases."""
import ast
import inspect
import mmap
import pathlib
import pydoc
import random
import re
import struct
import threading
import time
import zlib

import pytest

import zembrik

ROOT = pathlib.Path(__file__).resolve().parents[2]
TILES = (ROOT / "samples" / "tiles.4bpp").read_bytes()  # 5000 bytes: three pieces
SAMPLE_IMAGE = (ROOT / "samples" / "image.bin").read_bytes()  # a block at 0x100
EXAMPLE = bytes([0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0])  # decodes to ABABAB


def game_image():
    """A small image as a game holds them: a pointer table at 0, a run of two
    blocks at 0x100, a block alone behind it, 0xFF padding to the end.
    Returns the image and the three blocks' offsets."""
    a, b = zembrik.encode(TILES[:2048]), zembrik.encode(TILES[2048:4096])
    c = zembrik.encode(bytes(2048))
    offsets = [0x100, 0x100 + len(a), 0x100 + len(a) + len(b) + 0x20]
    image = bytearray(offsets[2] + len(c) + 0x2000)
    image[0:12] = struct.pack(">III", *offsets)
    image[offsets[0] : offsets[0] + len(a)] = a
    image[offsets[1] : offsets[1] + len(b)] = b
    image[offsets[2] : offsets[2] + len(c)] = c
    image[offsets[2] + len(c) :] = b"\xff" * 0x2000
    return bytes(image), offsets


def test_decode_the_worked_example_and_every_piece():
    assert zembrik.decode(EXAMPLE) == b"ABABAB"
    blocks = zembrik.encode_pieces(TILES)
    assert b"".join(zembrik.decode(block) for block in blocks) == TILES
    assert zembrik.decode(SAMPLE_IMAGE, 0x100) == TILES[:2048]


def test_every_buffer_kind_is_read_in_place(tmp_path):
    path = tmp_path / "image.bin"
    path.write_bytes(SAMPLE_IMAGE)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        for data in (SAMPLE_IMAGE, bytearray(SAMPLE_IMAGE), memoryview(SAMPLE_IMAGE), mapped):
            assert zembrik.decode(data, 0x100) == TILES[:2048]
            assert zembrik.info(data, 0x100).decoded_size == 2048
            assert [hit.offset for hit in zembrik.scan(data)] == [0x100]
        assert zembrik.decode(memoryview(mapped)[0x100:]) == TILES[:2048]
    assert zembrik.encode(memoryview(TILES)[:2048]) == zembrik.encode(TILES[:2048])
    with pytest.raises(TypeError):
        zembrik.decode("not bytes")
    with pytest.raises(BufferError):
        zembrik.decode(memoryview(SAMPLE_IMAGE)[::2])


def test_a_block_past_the_end_raises_unless_not_strict():
    for size in range(1, len(EXAMPLE)):
        with pytest.raises(zembrik.PastEndError, match="runs past the end of the data"):
            zembrik.decode(EXAMPLE[:size])
    cut = EXAMPLE[:5]  # the copy word lies past the end
    assert zembrik.decode(cut, strict=False) == zembrik.decode(cut + b"\0\0")
    facts = zembrik.info(cut)
    assert (facts.packed_size, facts.runs_past_end, facts.ends_at_size_word) == (5, True, True)


@pytest.mark.parametrize("function", [zembrik.decode, zembrik.info])
@pytest.mark.parametrize("offset", [len(EXAMPLE), len(EXAMPLE) + 10, -1, 1 << 70])
def test_an_offset_outside_the_data_raises(function, offset):
    with pytest.raises(zembrik.OffsetError) as caught:
        function(EXAMPLE, offset)
    assert isinstance(caught.value, ValueError)
    if 0 <= offset < 1 << 64:
        assert str(caught.value) == f"offset 0x{offset:04X} lies outside the data (7 bytes); give an offset below 0x0007"
    with pytest.raises(zembrik.OffsetError):
        function(b"")


def test_info_gives_the_facts_of_info():
    assert zembrik.info(EXAMPLE) == (5, 7, 6, True, False)
    assert zembrik.info(EXAMPLE)._asdict()["decoded_size"] == 6
    # A flags byte as the last counted byte still brings its token.
    tail = bytes([0x00, 0x01, 0x00, 0x0F, 0xC0])
    assert zembrik.info(tail) == (1, 5, 4, False, False)


def test_encode_greedy_smallest_and_exact_length():
    piece = TILES[:2048]
    greedy, smallest = zembrik.encode(piece), zembrik.encode(piece, optimal=True)
    assert zembrik.decode(greedy) == piece and zembrik.decode(smallest) == piece
    assert len(smallest) < len(greedy)
    assert zembrik.encode(b"") == b"\0\0"
    assert zembrik.encode(b"", optimal=True) == b"\0\0"
    middle = (len(smallest) + len(greedy)) // 2
    block = zembrik.encode(piece, length=middle)
    assert len(block) == middle and zembrik.decode(block) == piece
    with pytest.raises(zembrik.LengthError):
        zembrik.encode(piece, length=len(smallest) - 1)


def test_encode_refuses_what_it_cannot_do():
    with pytest.raises(zembrik.PieceTooLongError, match="holds 2049 bytes; a block holds at most 2048"):
        zembrik.encode(bytes(2049))
    with pytest.raises(ValueError):
        zembrik.encode(b"AB", optimal=True, length=4)
    with pytest.raises(TypeError):
        zembrik.encode(b"AB", True)  # optimal is keyword-only


@pytest.mark.parametrize("size,lengths", [(0, []), (2048, [None, 2]), (2049, [None, None]), (4096, [None, None, 2])])
def test_encode_pieces_writes_what_the_encode_mode_writes(size, lengths):
    data = (TILES * 2)[:size]
    blocks = zembrik.encode_pieces(data)
    assert len(blocks) == len(lengths)
    for k, block in enumerate(blocks):
        assert block == zembrik.encode(data[2048 * k : 2048 * (k + 1)])
        assert lengths[k] is None or len(block) == lengths[k]
    assert zembrik.encode_pieces(data, optimal=True) == [
        zembrik.encode(data[2048 * k : 2048 * (k + 1)], optimal=True) for k in range(len(lengths))
    ]


def test_encode_pieces_past_a_batch_of_pieces():
    data = (TILES * 30)[: 65 * 2048 + 7]  # 66 pieces: more than one batch of 64
    assert zembrik.encode_pieces(data) == [zembrik.encode(data[at : at + 2048]) for at in range(0, len(data), 2048)]


def test_scan_finds_the_runs_and_the_block_alone():
    image, offsets = game_image()
    hits = zembrik.scan(image)
    assert [(h.offset, h.run) for h in hits] == [(offsets[0], (1, 2)), (offsets[1], (2, 2)), (offsets[2], (1, 1))]
    assert hits[0].evidence == "block 1 of a run of 2, no copy shorter than 3, exactly the greedy encoder's block"
    assert hits[0].line.endswith(" " + hits[0].evidence)
    assert all(h.greedy and h.decoded_size == 2048 for h in hits)
    assert hits[2].line.startswith(f"{offsets[2]:04X} {hits[2].packed_size} 2048 a block alone")
    assert zembrik.scan(b"") == []


def test_palettes_finds_the_colour_words_and_their_runs():
    greys = struct.pack(">16H", *[(i % 8) * 0x0222 for i in range(16)])
    image = b"\x4e\x75" * 8 + greys * 2 + b"\x4e\x75" + greys + b"\x00\x01" + greys[:30]
    found = zembrik.palettes(image)
    assert [(p.offset, p.run, p.game_run) for p in found] == [(16, (1, 2), True), (48, (2, 2), True), (82, (1, 1), False)]
    assert found[0].words == struct.unpack(">16H", greys)
    assert zembrik.palettes(b"\x00\x00" * 16) == []  # all alike
    assert zembrik.palettes(b"") == []


def test_refs_finds_even_offsets_only():
    image, offsets = game_image()
    assert zembrik.refs(image, offsets[1]) == [4]
    odd = b"\0" + struct.pack(">I", 0x1234) + b"\0" + struct.pack(">I", 0x1234)
    assert zembrik.refs(odd, 0x1234) == [6]
    assert zembrik.refs(b"", 0) == []


def test_insert_in_place_and_with_a_move():
    image, offsets = game_image()
    before = bytes(image)
    edited = bytearray(TILES[:2048])
    edited[100:104] = b"\x12\x34\x56\x78"
    new, facts = zembrik.insert(image, offsets[0], edited)
    assert image == before
    assert len(new) == len(image) and facts.length == facts.packed_size == facts.space and facts.moved_to is None
    assert zembrik.decode(new, offsets[0]) == edited and new[offsets[1] :] == image[offsets[1] :]
    # The block alone, all zeros before, gets a piece that needs more room.
    with pytest.raises(zembrik.DoesNotFitError):
        zembrik.insert(image, offsets[2], TILES[:2048])
    new, facts = zembrik.insert(image, offsets[2], TILES[:2048], move=True)
    # Into the padding, at its first multiple of 0x10 at least 0x10 bytes in.
    padding = offsets[2] + len(zembrik.encode(bytes(2048)))
    assert facts.moved_to == (padding + 0x10 + 0xF) // 0x10 * 0x10 and facts.references == [8]
    assert facts.encoder == "optimal" and facts.length == facts.packed_size == len(zembrik.encode(TILES[:2048], optimal=True))
    moved = facts.lines.index("moved to: 0x%04X" % facts.moved_to)
    assert facts.lines[moved + 1] == "reference: 0x0008"
    assert struct.unpack(">I", new[8:12])[0] == facts.moved_to
    assert zembrik.decode(new, facts.moved_to) == TILES[:2048]


def test_insert_refusals():
    image, offsets = game_image()
    with pytest.raises(zembrik.SizeMismatchError):
        zembrik.insert(image, offsets[0], b"short")
    facts = zembrik.insert(image, offsets[2], b"short", force=True)[1]
    assert (facts.packed_size, facts.bytes_left) == (8, facts.space - 8)
    with pytest.raises(zembrik.NotABlockError, match="so they are no block"):
        zembrik.insert(image, len(image) - 0x10, bytes(2048))
    with pytest.raises(ValueError, match="needs move=True"):
        zembrik.insert(image, offsets[2], TILES[:2048], at=len(image))
    with pytest.raises(zembrik.PieceTooLongError):
        zembrik.insert(image, offsets[0], bytes(2049))
    with pytest.raises(zembrik.OffsetError):
        zembrik.insert(image, len(image), b"")


def test_map_lists_the_regions_with_their_references():
    image, offsets = game_image()
    regions = zembrik.map(image)
    assert [r.kind for r in regions] == ["data", "run", "data", "block", "data", "free"]
    run, alone = regions[1], regions[3]
    assert (run.start, run.blocks, run.references, run.targets) == (0x100, offsets[:2], [0, 4], offsets[:2])
    assert run.reached == [True, True] and run.decoded_size == 4096
    assert alone.blocks == [offsets[2]] and alone.references == [8]
    assert regions[-1].end == len(image) - 1
    assert alone.line.startswith("0x%06X 0x%06X block blocks 1 packed " % (alone.start, alone.end))
    assert zembrik.map(b"") == []
    # Only the run's second block referenced: the game reaches it and what
    # follows it, never the first.
    second_only = image[:0] + bytes(4) + image[4:]
    run = next(r for r in zembrik.map(second_only) if r.kind == "run")
    assert run.references == [4] and run.reached == [False, True]


def test_insert_frees_the_old_space_and_words_its_refusals():
    image, offsets = game_image()
    new, facts = zembrik.insert(image, offsets[2], TILES[:2048], move=True)
    old_size = len(zembrik.encode(bytes(2048)))
    assert facts.freed == [(offsets[2], offsets[2] + old_size - 1)]
    assert new[offsets[2] : offsets[2] + old_size] == b"\xff" * old_size
    kept = zembrik.insert(image, offsets[2], TILES[:2048], move=True, keep_old=True)[0]
    assert kept[offsets[2] : offsets[2] + old_size] == image[offsets[2] : offsets[2] + old_size]
    with pytest.raises(zembrik.DoesNotFitError, match="move=True puts it elsewhere") as refusal:
        zembrik.insert(image, offsets[2], TILES[:2048])
    assert "--" not in str(refusal.value)
    with pytest.raises(zembrik.ArgumentError, match="^pointers: "):
        zembrik.insert(image, offsets[2], TILES[:2048], move=True, pointers=[0xFFFFFFFFFFFFFFFE])
    with pytest.raises(zembrik.ArgumentError, match="^pointers: "):
        zembrik.insert(image, offsets[2], TILES[:2048], move=True, pointers=[0x102])


def insert_refusal_cases():
    image, offsets = game_image()
    unreferenced = image[:8] + bytes(4) + image[12:]  # the block alone's pointer gone
    filled = image + b"\x01\x00" + b"\xff" * 0x100  # the padding after the block alone now a fill inside
    piece = TILES[:2048]
    # (case, the call, its class, Python's words for what to do)
    return [
        ("piece too long", lambda: zembrik.insert(image, offsets[0], bytes(2049)), zembrik.PieceTooLongError,
         "; split it (encode_pieces does)"),
        ("at without a move", lambda: zembrik.insert(image, offsets[2], piece, at=0x2000), zembrik.ArgumentError,
         "at names where a moved block goes, and needs move=True"),
        ("pointers without a move", lambda: zembrik.insert(image, offsets[2], piece, pointers=[8]),
         zembrik.ArgumentError, "pointers names what refers to a moved block, and needs move=True"),
        ("an odd place", lambda: zembrik.insert(image, offsets[2], piece, move=True, at=0x2001), zembrik.ArgumentError,
         "at: "),
        ("a place in a fill", lambda: zembrik.insert(filled, offsets[2], piece, move=True, at=0xDF0),
         zembrik.NoRoomError, "; give a place in the padding at the image's end, or force=True when you know these "
         "bytes are free"),
        ("an odd pointer", lambda: zembrik.insert(image, offsets[2], piece, move=True, pointers=[9]),
         zembrik.ArgumentError, "pointers: "),
        ("no block there", lambda: zembrik.insert(image, len(image) - 0x10, bytes(2048)), zembrik.NotABlockError,
         "; give the offset of a block's size word (map() lists them)"),
        ("another size", lambda: zembrik.insert(image, offsets[0], b"short"), zembrik.SizeMismatchError,
         "; give the block's own piece, or force=True to change its size"),
        ("does not fit", lambda: zembrik.insert(image, offsets[2], piece), zembrik.DoesNotFitError,
         "; move=True puts it elsewhere and rewrites the references to it"),
        ("nothing refers to it", lambda: zembrik.insert(unreferenced, offsets[2], piece, move=True),
         zembrik.NoReferenceError, "; name the references the game uses with pointers=[...]"),
        ("outside", lambda: zembrik.insert(image, len(image), b""), zembrik.OffsetError, "lies outside the image"),
    ]


@pytest.mark.parametrize("case,call,error,words", insert_refusal_cases(), ids=[c[0] for c in insert_refusal_cases()])
def test_insert_refusals_in_pythons_words(case, call, error, words):
    # The library's reason, grouped, worded in this module's arguments: no
    # command-line option named.
    with pytest.raises(error) as refused:
        call()
    message = str(refused.value)
    assert (message.startswith(words) if words.endswith(": ") else words in message), (case, message)
    assert "--" not in message, (case, message)


def test_png_and_pictures_round_trip():
    tiles = TILES[: 32 * 20]  # 20 tiles: a second row with filler cells
    png = zembrik.to_png(tiles)
    assert png.startswith(b"\x89PNG") and zembrik.from_picture(png) == tiles
    palette = bytes(range(0, 32))
    assert zembrik.from_picture(zembrik.to_png(tiles, palette), palette) == tiles
    with pytest.raises(zembrik.PictureError, match="more than a whole number of 32-byte tiles"):
        zembrik.to_png(tiles[:-1])
    with pytest.raises(zembrik.PictureError):
        zembrik.to_png(b"")
    with pytest.raises(zembrik.PictureError):
        zembrik.from_picture(b"not a png")
    with pytest.raises(zembrik.PictureError, match="palette holds 31 bytes"):
        zembrik.to_png(tiles, palette[:31])
    Image = pytest.importorskip("PIL.Image")
    picture = zembrik.to_picture(tiles)
    assert picture.size == (128, 16) and picture.getpixel((127, 15)) == 16
    assert zembrik.from_picture(picture) == tiles
    assert zembrik.from_picture(picture.convert("RGB")) == tiles
    assert isinstance(picture, Image.Image)


@pytest.mark.parametrize("layout,size", [({"per_row": 1}, (8, 160)), ({"per_row": 7}, (56, 24)),
                                         ({"sprite": (2, 2)}, (80, 16)), ({"per_row": 4, "sprite": (4, 3)}, (32, 48))])
def test_pictures_in_every_layout(layout, size):
    tiles = TILES[: 32 * 20]
    png = zembrik.to_png(tiles, **layout)
    assert zembrik.from_picture(png, **layout) == tiles
    pytest.importorskip("PIL.Image")
    assert zembrik.to_picture(tiles, **layout).size == size


def test_reading_a_picture_takes_its_width_for_the_sprites():
    # Sprites 3 tiles wide: per_row's 16 is no multiple of 3, but the
    # picture's own width says the tiles a row.
    tiles = TILES[: 32 * 12]
    png = zembrik.to_png(tiles, per_row=3, sprite=(3, 4))
    assert zembrik.from_picture(png, sprite=(3, 4)) == tiles
    with pytest.raises(zembrik.PictureError, match="multiple of the sprite"):
        zembrik.to_png(tiles, sprite=(3, 4))


SPRITE_SIDES = "sprite takes (width, height), a sprite's width and height in tiles, each 1 to 4 (as (2, 4))"


@pytest.mark.parametrize("layout,words", [
    ({"per_row": 0}, "per_row takes 1 to 131072 tiles a row"),
    ({"sprite": (5, 1)}, SPRITE_SIDES),
    ({"sprite": (0, 2)}, SPRITE_SIDES),
    ({"per_row": 6, "sprite": (4, 1)}, "per_row 6 is not a multiple of the sprite's width (4 tiles)"),
])
def test_layouts_the_tool_refuses_in_pythons_words(layout, words):
    with pytest.raises(zembrik.PictureError, match="^" + re.escape(words) + "$"):
        zembrik.to_png(TILES[:32], **layout)
    if words == SPRITE_SIDES:  # reading looks at the sprite's sides only
        with pytest.raises(zembrik.PictureError, match="^" + re.escape(words) + "$"):
            zembrik.from_picture(zembrik.to_png(TILES[:32]), sprite=layout["sprite"])
    with pytest.raises(TypeError):
        zembrik.to_png(TILES[:32], sprite=2)


def test_a_layout_of_too_many_cells_says_what_to_change():
    tiles = bytes(32 * 131072)
    with pytest.raises(zembrik.PictureError, match="more than 131072; give a per_row that wastes fewer cells$"):
        zembrik.to_png(tiles, per_row=131071)


def test_patches_round_trip_and_a_moved_run_costs_little():
    image, offsets = game_image()
    moved, facts = zembrik.insert(image, offsets[2], TILES[:2048], move=True)
    assert facts.moved_to is not None
    bps = zembrik.make_patch(image, moved)
    ips = zembrik.make_patch(image, moved, kind="ips")
    assert bps[:4] == b"BPS1" and ips[:5] == b"PATCH"
    assert zembrik.apply_patch(bps, image) == moved
    assert zembrik.apply_patch(ips, bytearray(image)) == moved
    assert len(bps) <= len(ips) + 64
    # The run moved to the padding, its old place filled, its pointers
    # rewritten: the BPS copies it from where it was, the IPS holds it.
    run = image[offsets[0] : offsets[2] - 0x20]
    at = len(image) - 0x1000
    shifted = bytearray(image)
    shifted[at : at + len(run)] = run
    shifted[offsets[0] : offsets[0] + len(run)] = b"\xff" * len(run)
    shifted[0:8] = struct.pack(">II", at, at + offsets[1] - offsets[0])
    bps = zembrik.make_patch(image, shifted)
    ips = zembrik.make_patch(image, shifted, kind="ips")
    assert zembrik.apply_patch(bps, image) == shifted
    assert len(bps) < 64 < len(run) < len(ips)


def test_bad_patches_raise_worded_for_python():
    image, offsets = game_image()
    moved, _ = zembrik.insert(image, offsets[2], TILES[:2048], move=True)
    bps = zembrik.make_patch(image, moved)
    with pytest.raises(zembrik.PatchError, match="cut short"):
        zembrik.apply_patch(bps[:30], image)
    with pytest.raises(zembrik.PatchError, match="no BPS or IPS patch"):
        zembrik.apply_patch(b"PK\x03\x04" + bytes(20), image)
    with pytest.raises(zembrik.WrongSourceError) as raised:
        zembrik.apply_patch(bps, moved)
    for data in (image, moved):
        assert f"{zlib.crc32(data):08X}" in str(raised.value)
    with pytest.raises(zembrik.WrongSourceError, match="bytes"):
        zembrik.apply_patch(bps, image[:-1])
    big = bytes((16 << 20) + 8)
    with pytest.raises(zembrik.PatchError, match="16 MiB.*kind=\"bps\""):
        zembrik.make_patch(big, big[:-2] + b"\x01\x01", kind="ips")
    with pytest.raises(ValueError):
        zembrik.make_patch(image, moved, kind="zip")


def test_find_names_the_run_first():
    image, offsets = game_image()
    matches = zembrik.find(image, TILES[32 * 70 : 32 * 80] + bytes(32))
    assert matches[0].offset == offsets[0] and matches[0].blocks == 2
    assert matches[0].held == matches[0].wanted == 10
    assert matches[0].first_tile == next(
        t for t in range(128) if TILES[32 * t : 32 * t + 32] in {TILES[32 * w : 32 * w + 32] for w in range(70, 80)})
    with pytest.raises(zembrik.PictureError, match="one colour"):
        zembrik.find(image, bytes(64))
    with pytest.raises(zembrik.PictureError):
        zembrik.find(image, TILES[:33])


def test_find_names_a_raw_place_too():
    image, offsets = game_image()
    at = len(image) + 1  # even
    raw = image + b"\xff" + TILES[32 * 80 : 32 * 100]
    matches = zembrik.find(raw, TILES[32 * 80 : 32 * 90])
    found = {(m.offset, m.blocks) for m in matches}
    assert (at, 0) in found and (offsets[0], 2) in found
    line = next(m.line for m in matches if m.blocks == 0)
    assert line == f"raw 0x{at:X}: 10 of 10 tiles"



def test_calls_from_several_threads_agree():
    data = TILES * 40
    image, _ = game_image()
    want = (zembrik.encode_pieces(data), zembrik.scan(image))
    got = []

    def work():
        for _ in range(3):
            got.append((zembrik.encode_pieces(data), zembrik.scan(image)))

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == [want] * 12


@pytest.mark.parametrize("call", ["scan", "encode_pieces"])
def test_long_work_lets_other_threads_run(call):
    data = bytes(random.Random(7).randbytes(16 << 20)) if call == "scan" else TILES * 1600  # 8 MB, 3900 pieces
    took = []

    def work():
        start = time.perf_counter()
        getattr(zembrik, call)(data)
        took.append(time.perf_counter() - start)

    worker = threading.Thread(target=work)
    # With the GIL held through the call this thread would stand still for
    # all of it (in start() or in the loop).
    last, gap = time.perf_counter(), 0.0
    worker.start()
    while worker.is_alive():
        now = time.perf_counter()
        gap, last = max(gap, now - last), now
    worker.join()
    assert gap < took[0] / 2, (gap, took[0])


def test_help_shows_every_function():
    text = pydoc.render_doc(zembrik, renderer=pydoc.plaintext)
    functions = [name for name in zembrik.__all__ if inspect.isroutine(getattr(zembrik, name))]
    assert {"decode", "scan", "insert", "map", "to_png", "from_picture"} <= set(functions)
    for name in functions:
        # Each function's whole signature, as inspect reads it, in help() and
        # in the module's summary, so that neither can go stale.
        signature = name + str(inspect.signature(getattr(zembrik, name)))
        assert signature in text
        assert signature in zembrik.__doc__, "the module's summary lacks " + signature
    assert "insert(image, offset, piece, *, move=False, at=None, force=False, pointers=None, keep_old=False)" in text
    for name in ("class PastEndError", "class BlockInfo"):
        assert name in text
    assert zembrik.__version__.count(".") == 2


def test_a_second_module_object_holds_its_own_classes():
    # Made from the same file by importing it again once it is gone from
    # sys.modules (a subinterpreter does the same): its functions raise its
    # own exception classes and make its own records, and the first
    # module's keep theirs. A module made in one phase would be the first
    # one's copy, sharing its classes.
    import importlib
    import sys

    first = zembrik._zembrik
    del sys.modules["zembrik._zembrik"]
    try:
        second = importlib.import_module("zembrik._zembrik")
    finally:
        sys.modules["zembrik._zembrik"] = first
    assert second is not first
    assert second.Error is not first.Error and issubclass(second.OffsetError, second.Error)
    for module in (first, second, first):
        with pytest.raises(module.OffsetError):
            module.decode(EXAMPLE, len(EXAMPLE))
        assert type(module.info(EXAMPLE)) is module.BlockInfo
    with pytest.raises(zembrik.OffsetError):
        zembrik.decode(EXAMPLE, len(EXAMPLE))
    del second
    import gc

    gc.collect()
    assert zembrik.decode(EXAMPLE) == b"ABABAB"


def test_the_stub_names_every_public_name():
    stub = pathlib.Path(zembrik.__file__).with_name("__init__.pyi")
    assert pathlib.Path(zembrik.__file__).with_name("py.typed").exists()
    tree = ast.parse(stub.read_text())
    named = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    named |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    assert named >= set(zembrik.__all__)
    for name in zembrik.__all__:
        assert hasattr(zembrik, name)


def test_offsets_past_64_bits_are_named_as_given():
    image, offsets = game_image()
    for call, words in (
        (lambda: zembrik.decode(image, 2**64), "offset 18446744073709551616 (0x10000000000000000) is past 64 bits"),
        (lambda: zembrik.info(image, 2**70 + 5), "offset 1180591620717411303429 (0x400000000000000005) is past 64"),
        (lambda: zembrik.refs(image, 2**64), "offset 18446744073709551616 (0x10000000000000000)"),
        (lambda: zembrik.insert(image, offsets[2], TILES[:2048], move=True, at=2**64), "at 18446744073709551616 "),
        (lambda: zembrik.insert(image, offsets[2], TILES[:2048], move=True, pointers=[8, 2**65]),
         "pointer 36893488147419103232 (0x20000000000000000)"),
        (lambda: zembrik.decode(image, -2**70), "offset -1180591620717411303424 is negative"),
    ):
        with pytest.raises(zembrik.OffsetError) as caught:
            call()
        assert words in str(caught.value)
        assert "FFFFFFFFFFFFFFFF lies" not in str(caught.value) and "FFFFFFFFFFFFFFFF is" not in str(caught.value)
    # From 2**63 to 2**64 - 1 the value itself is named.
    with pytest.raises(zembrik.OffsetError, match="offset 0x8000000000000000 lies outside"):
        zembrik.decode(image, 2**63)
    with pytest.raises(zembrik.OffsetError, match="offset 0xFFFFFFFFFFFFFFFF lies outside"):
        zembrik.decode(image, 2**64 - 1)
    with pytest.raises(zembrik.Error, match="0x8000000000000000"):
        zembrik.insert(image, offsets[2], TILES[:2048], move=True, pointers=[2**63])


def test_a_buffer_changed_by_another_thread_during_a_call_is_safe():
    # A thread flips a block's size word between 0x0010 and 0xFFFF while
    # decode, info and insert read the bytearray without the GIL; each
    # must give some answer and never read or write out of bounds. In a
    # child process, so that a crash is a failure here, for at most a
    # second of flipping a call.
    child = r"""
import sys, threading, time
import zembrik
sys.setswitchinterval(1e-6)  # the flipping thread runs while a call works
tiles = bytes(range(256)) * 8
image = bytearray(b"\x00\x00\x01\x00" + bytes(0xFC) + zembrik.encode(tiles) + b"\xff" * 0x20000)
stop = False
def flip():
    while not stop:
        image[0x100:0x102] = b"\x00\x10"
        image[0x100:0x102] = b"\xff\xff"
calls = {
    "decode": lambda: zembrik.decode(image, 0x100, strict=False),
    "info": lambda: zembrik.info(image, 0x100),
    "insert": lambda: zembrik.insert(image, 0x100, tiles),
}
def once(call):
    try:
        call()
    except zembrik.Error:
        pass
flipper = threading.Thread(target=flip)
flipper.start()
try:
    for name in sys.argv[1:]:
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            # Each call in a new thread: the library's memory kept per
            # thread starts small there.
            worker = threading.Thread(target=once, args=(calls[name],))
            worker.start()
            worker.join()
finally:
    stop = True
    flipper.join()
print("ok")
"""
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", child, "decode", "info", "insert"], capture_output=True, timeout=60)
    assert run.returncode == 0 and run.stdout == b"ok\n", (run.returncode, run.stderr[-2000:])


def test_crafted_pngs_get_the_commands_answers(tmp_path):
    # The table of tests/png_cases.py, which the command and the page read too.
    import sys

    sys.path.insert(0, str(ROOT / "tests"))
    import png_cases

    for name, words in png_cases.write(tmp_path).items():
        picture = (tmp_path / (name + ".png")).read_bytes()
        if words is None:
            assert zembrik.from_picture(picture) == png_cases.tiles(), name
        else:
            with pytest.raises(zembrik.PictureError) as caught:
                zembrik.from_picture(bytearray(picture))
            assert words in str(caught.value), name
