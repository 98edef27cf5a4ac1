"""Save states made by the tests, laid out as each emulator lays one out
(from the formats' facts, apart from the library's reader), and a scene to
put in them: tiles of a game image's block on plane A, a few sprites."""
import struct

GST_SIZE = 0x22478


def _le16(words):
    return b"".join(struct.pack("<H", w) for w in words)


def _be16(words):
    return b"".join(struct.pack(">H", w) for w in words)


def gst(registers, cram, vsram, vram):
    """A GST state as Gens and BlastEm write one: "GST\\x40\\xE0", the
    registers at 0xFA, CRAM and VSRAM little-endian at 0x112 and 0x192,
    the 68000's RAM (zeros here) at 0x2478 and VRAM at 0x12478."""
    out = bytearray(GST_SIZE)
    out[0:5] = b"GST\x40\xE0"
    out[0xFA : 0xFA + 24] = bytes(registers)
    out[0x112 : 0x112 + 128] = _le16(cram)
    out[0x192 : 0x192 + 80] = _le16(vsram)
    out[0x12478 : 0x12478 + 0x10000] = vram
    return bytes(out)


def blastem(registers, cram, vsram, vram):
    """BlastEm's own state: its signature, a section 1 of some bytes and
    section 3, the VDP: version 2, 64 KiB of VRAM, VRAM, CRAM and 64 VSRAM
    words big-endian, 320 bytes of sprite cache, 39 registers."""
    vdp = bytes([2, 64]) + vram + _be16(cram) + _be16(list(vsram) + [0] * 24) + bytes(320)
    vdp += bytes(registers) + bytes(39 - 24)
    out = b"BLSTSZ\x01\x07" + struct.pack(">HI", 1, 10) + b"\x5a" * 10
    return out + struct.pack(">HI", 3, len(vdp)) + vdp


def genesis_plus(registers, cram, vsram, vram, tag=b"GENPLUS-GX 1.7.6"):
    """Genesis Plus GX's state: its tag, VRAM at 0x12425 with each pair of
    bytes swapped, CRAM at 0x22425 in the core's 9-bit colours, VSRAM at
    0x224A5, the registers at 0x22525, some bytes more."""
    out = bytearray(0x22525 + 0x20 + 0x100)
    out[0 : len(tag)] = tag
    swapped = bytearray(0x10000)
    swapped[0::2], swapped[1::2] = vram[1::2], vram[0::2]
    out[0x12425 : 0x12425 + 0x10000] = swapped
    nine = [((c >> 9) & 7) << 6 | ((c >> 5) & 7) << 3 | ((c >> 1) & 7) for c in cram]
    out[0x22425 : 0x22425 + 128] = _le16(nine)
    out[0x224A5 : 0x224A5 + 80] = _le16(vsram)
    out[0x22525 : 0x22525 + 24] = bytes(registers)
    return bytes(out)


def retroarch(core):
    """RetroArch's container: "RASTATE\\x01", the "MEM " block holding the
    core's state, "END "; each block padded to 8 bytes."""
    out = bytearray(b"RASTATE\x01")
    for tag, data in ((b"MEM ", core), (b"END ", b"")):
        out += tag + struct.pack("<I", len(data)) + data
        out += bytes(-len(out) % 8)
    return bytes(out)


# The scene's tables in VRAM, as the registers below place them.
PLANE_A, PLANE_B, WINDOW, SPRITES, HSCROLL = 0xC000, 0xE000, 0xB000, 0xD800, 0xDC00
REGISTERS = [0] * 24
REGISTERS[1] = 0x44  # display on, V28
REGISTERS[2] = PLANE_A >> 10
REGISTERS[3] = WINDOW >> 10
REGISTERS[4] = PLANE_B >> 13
REGISTERS[5] = SPRITES >> 9
REGISTERS[12] = 0x81  # H40
REGISTERS[13] = HSCROLL >> 10
REGISTERS[15] = 2
REGISTERS[16] = 0x01  # 64x32 cells
# Four palette lines of colour words (bits 0x0EEE).
CRAM = [((line * 3 + i) % 8) << 1 | ((i * 5) % 8) << 5 | ((line + i) % 8) << 9 for line in range(4) for i in range(16)]
CRAM[0] = 0x0000
# (table number, y, x, (width, height), tile, hflip, vflip, palette line, priority, link)
SPRITE_TABLE = [
    (0, 40, 100, (2, 2), 1, False, False, 1, False, 2),
    (1, 120, 10, (1, 4), 9, True, True, 3, True, 0),
    (2, 8, 300, (4, 1), 20, False, True, 2, False, 1),
]


def scene(tiles):
    """Registers, CRAM, VSRAM and VRAM of a screen: `tiles` (up to 64
    whole tiles) loaded at VRAM tile 1 on, placed on plane A's first rows
    in palette line 1, and SPRITE_TABLE's sprites (linked 0, 2, 1)."""
    vram = bytearray(0x10000)
    count = min(len(tiles) // 32, 64)
    vram[32 : 32 + 32 * count] = tiles[: 32 * count]
    for n in range(count):
        entry = (n + 1) | 1 << 13
        vram[PLANE_A + 2 * n : PLANE_A + 2 * n + 2] = struct.pack(">H", entry)
    for number, y, x, (w, h), tile, hflip, vflip, line, priority, link in SPRITE_TABLE:
        attributes = tile | hflip << 11 | vflip << 12 | line << 13 | priority << 15
        at = SPRITES + 8 * number
        vram[at : at + 8] = struct.pack(">HBBHH", y + 128, (w - 1) << 2 | (h - 1), link, attributes, x + 128)
    return list(REGISTERS), list(CRAM), [0] * 40, bytes(vram)
