"""Save states: zembrik.state in each format, its refusals, the State's
parts, find with a state and a state's palettes as palette arguments."""
import os

import pytest

import states
import zembrik
from test_zembrik import TILES, game_image

IMAGE, OFFSETS = game_image()
SCENE = states.scene(TILES[:2048])  # the tiles of the run's first block
WRITERS = {
    "GST": states.gst,
    "BlastEm": states.blastem,
    "Genesis Plus GX 1.7.6": states.genesis_plus,
}


FORMATS = [(name, False) for name in WRITERS] + [("Genesis Plus GX 1.7.6", True)]  # RetroArch's holds GPGX's


@pytest.mark.parametrize("name,container", FORMATS, ids=[n + (" in RetroArch's" if c else "") for n, c in FORMATS])
def test_each_format_gives_the_same_video_state(name, container):
    data = WRITERS[name](*SCENE)
    if container:
        data = states.retroarch(data)
    registers, cram, _, vram = SCENE
    state = zembrik.state(data)
    assert isinstance(state, zembrik.State) and state.format == name
    assert state.registers == tuple(registers)
    assert state.palettes == tuple(tuple(c & 0x0EEE for c in cram[16 * n : 16 * n + 16]) for n in range(4))
    assert state.vram == vram and len(state.vram) == 0x10000
    # The sprites in link order (0, 2, 1), as the console follows the links.
    table = {row[0]: row for row in states.SPRITE_TABLE}
    assert state.sprites == [
        zembrik.Sprite(x, y, size, tile, (hflip, vflip), line, priority)
        for _, y, x, size, tile, hflip, vflip, line, priority, _ in (table[0], table[2], table[1])
    ]
    assert state.sprites[1].flips == (False, True) and state.sprites[2].priority is True
    width, height, rgb = state.screen()
    assert (width, height, len(rgb)) == (320, 224, 320 * 224 * 3)
    assert state.png().startswith(b"\x89PNG")
    assert repr(state) == f"<zembrik.State {name} 320x224>"


def test_a_state_from_a_path_and_from_any_buffer(tmp_path):
    data = states.gst(*SCENE)
    path = tmp_path / "TT.gs0"
    path.write_bytes(data)
    for given in (str(path), path, bytearray(data), memoryview(data)):
        assert zembrik.state(given).vram == SCENE[3]
    with pytest.raises(TypeError):
        zembrik.State()


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


# (case, the bytes, the words of the refusal)
REFUSED = [
    ("empty", b"", "the data is no save state zembrik reads: it reads GST, BlastEm and Genesis Plus GX states"),
    ("zeros", bytes(0x30000), "is no save state zembrik reads"),
    ("a PNG", zembrik.to_png(TILES[:64]), "is no save state zembrik reads"),
    ("a GST cut short", states.gst(*SCENE)[:1000],
     "it begins as a GST state but ends at 1000 bytes, before its video memory ends at"),
    ("another tag", states.genesis_plus(*SCENE, tag=b"GENPLUS-GX 1.7.4"), 'the tag "GENPLUS-GX 1.7.4"'),
    ("over 16 MiB", b"GST\x40\xe0" + bytes(16 << 20), "holds 16777221 bytes, which no save state does"),
]


@pytest.mark.parametrize("case,data,words", REFUSED, ids=[c[0] for c in REFUSED])
def test_what_is_no_state_is_refused_in_words(case, data, words):
    with pytest.raises(zembrik.StateError) as refused:
        zembrik.state(data)
    assert words in str(refused.value), case
    assert isinstance(refused.value, zembrik.Error)


def test_a_path_that_gives_no_state_is_named(tmp_path):
    with pytest.raises(zembrik.StateError, match="cannot find .*nothing.gs0"):
        zembrik.state(tmp_path / "nothing.gs0")
    with pytest.raises(zembrik.StateError, match="is a folder"):
        zembrik.state(tmp_path)
    sparse(tmp_path / "big.gs0", (16 << 20) + 1)
    with pytest.raises(zembrik.StateError, match="big.gs0' holds more than 16777216 bytes"):
        zembrik.state(tmp_path / "big.gs0")
    (tmp_path / "cut.gs0").write_bytes(b"GST\x40\xe0" + bytes(100))
    with pytest.raises(zembrik.StateError, match="^'.*cut.gs0' is no save state zembrik reads"):
        zembrik.state(str(tmp_path / "cut.gs0"))


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="FIFOs are POSIX's")
def test_a_state_through_a_pipe_is_read_to_its_end(tmp_path):
    # As the command reads <(cat TT.gs0): a FIFO read until its writer ends.
    import threading

    fifo = tmp_path / "state.fifo"
    os.mkfifo(fifo)
    data = states.gst(*SCENE)
    writer = threading.Thread(target=lambda: fifo.write_bytes(data))
    writer.start()
    try:
        assert zembrik.state(fifo).vram == SCENE[3]
    finally:
        writer.join()


def test_find_traces_the_vram_tiles_to_the_block():
    state = zembrik.state(states.gst(*SCENE))
    trace = zembrik.find(IMAGE, state)
    assert isinstance(trace, zembrik.StateTrace)
    first = trace.stretches[0]
    # VRAM tiles 1 to 64 are the run's first block's 64 tiles.
    assert (first.first_tile, first.kind, first.offset, first.tile, first.flipped) == (1, "run", OFFSETS[0], 0, None)
    assert sum(s.count for s in trace.stretches if s.kind == "run") >= 1
    assert trace.lines == [s.line for s in trace.stretches] + [trace.lines[-1]]
    assert trace.lines[-1].startswith("on screen: ")
    assert trace.on_screen.tiles >= trace.on_screen.from_blocks > 0


def test_a_states_palettes_are_palette_arguments():
    state = zembrik.state(states.gst(*SCENE))
    tiles = TILES[: 32 * 20]
    for n in range(4):
        words = b"".join(w.to_bytes(2, "big") for w in state.palettes[n])
        assert zembrik.to_png(tiles, state.palettes[n]) == zembrik.to_png(tiles, words)
        assert zembrik.to_png(tiles, list(state.palettes[n])) == zembrik.to_png(tiles, words)
        png = zembrik.to_png(tiles, state.palettes[n])
        assert zembrik.from_picture(png, state.palettes[n]) == tiles
    # The state itself as a palette is its line 0, as on the command line.
    assert zembrik.to_png(tiles, state) == zembrik.to_png(tiles, state.palettes[0])
    with pytest.raises(zembrik.PictureError, match="holds 15 colour words"):
        zembrik.to_png(tiles, state.palettes[1][:15])
    with pytest.raises(zembrik.PictureError, match="no 16-bit word"):
        zembrik.to_png(tiles, (0x10000,) + state.palettes[1][1:])


def plte(png):
    """The colours of a PNG's PLTE chunk."""
    at = png.index(b"PLTE")
    return png[at + 4 : at + 4 + int.from_bytes(png[at - 4 : at], "big")]


def test_extract_and_build_take_a_states_palette_line(tmp_path):
    (tmp_path / "image.bin").write_bytes(IMAGE)
    (tmp_path / "TT.gs0").write_bytes(states.gst(*SCENE))
    names = zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "proj"), palette=str(tmp_path / "TT.gs0"),
                            palette_offset=2)
    state = zembrik.state(tmp_path / "TT.gs0")
    picture = (tmp_path / "proj" / sorted(names)[0]).read_bytes()
    run = zembrik.decode(IMAGE, OFFSETS[0]) + zembrik.decode(IMAGE, OFFSETS[1])
    assert zembrik.from_picture(picture, state.palettes[2]) == run
    assert plte(picture) == plte(zembrik.to_png(run, state.palettes[2])) != plte(zembrik.to_png(run, state))
    assert zembrik.build(str(tmp_path / "proj"), str(tmp_path / "out.bin"))[-1].startswith("image size")
    assert (tmp_path / "out.bin").read_bytes() == IMAGE
    with pytest.raises(TypeError, match="give the state's file as palette and N as palette_offset"):
        zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "again"), palette=state.palettes[1])
    with pytest.raises(zembrik.ProjectError, match="is a save state, whose palette lines are 0 to 3, not 4"):
        zembrik.extract(str(tmp_path / "image.bin"), str(tmp_path / "again"), palette=str(tmp_path / "TT.gs0"),
                        palette_offset=4)
