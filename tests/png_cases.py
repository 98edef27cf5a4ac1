#!/usr/bin/env python3
"""Crafted PNG files that every front end must read alike (the command's
--from-png, Python's from_picture, the page): each a picture of two 8 x 8
tiles in 16 greys, broken in one way. Writes NAME.png files and cases.json
({name: words of the refusal, or null when the file reads}) into DIR:
  python3 tests/png_cases.py DIR"""
import json
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 16, 8
PALETTE = b"".join(bytes([17 * i] * 3) for i in range(16))


def chunk(kind, data, crc=None):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) if crc is None else crc)


def rows(count=HEIGHT, filter_byte=0):
    return b"".join(bytes([filter_byte]) + bytes((x + y) % 16 for x in range(WIDTH)) for y in range(count))


def png(*idat_chunks, before_data=(), between=()):
    header = chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 3, 0, 0, 0))
    out = b"\x89PNG\r\n\x1a\n" + header + chunk(b"PLTE", PALETTE) + b"".join(before_data)
    for k, part in enumerate(idat_chunks):
        out += part if isinstance(part, bytes) and part[4:8] == b"IDAT" else chunk(b"IDAT", part)
        if k == 0:
            out += b"".join(between)
    return out + chunk(b"IEND", b"")


STREAM = zlib.compress(rows())
BROKEN = "picture data is broken"
CASES = {
    "good": (png(STREAM), None),
    "split_in_two": (png(STREAM[:10], STREAM[10:]), None),
    "idat_crc_wrong": (png(chunk(b"IDAT", STREAM, crc=zlib.crc32(b"IDAT" + STREAM) ^ 1)), "checksum is wrong"),
    "bytes_after_stream": (png(STREAM + b"\x00\x01"), BROKEN),
    "bytes_after_stream_next_chunk": (png(STREAM, b"\x00"), BROKEN),
    "not_consecutive": (png(STREAM[:10], STREAM[10:], between=[chunk(b"tEXt", b"a\x00b")]), "split by other chunks"),
    "stream_cut": (png(STREAM[:-6]), BROKEN),
    "stream_bad_check": (png(STREAM[:-1] + bytes([STREAM[-1] ^ 1])), BROKEN),
    "one_row_short": (png(zlib.compress(rows(HEIGHT - 1))), "ends before its last row"),
    "one_row_more": (png(zlib.compress(rows(HEIGHT + 1))), "more picture data than its sides take"),
    "unknown_filter": (png(zlib.compress(rows(filter_byte=9))), "unknown filter"),
    # 1 GiB of zeros behind the rows: refused once the rows are full.
    "inflates_to_a_gigabyte": (None, "more picture data than its sides take"),
    "no_data": (png(), "no picture data"),
}


def bomb():
    """The rows, then 1 GiB of zeros, in one zlib stream made without
    packing the gigabyte: after a full flush the packer starts afresh, so
    the packed MiB of zeros is the same bytes each time."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    head = packer.compress(rows()) + packer.flush(zlib.Z_FULL_FLUSH)
    zeros = bytes(1 << 20)
    mib = packer.compress(zeros) + packer.flush(zlib.Z_FULL_FLUSH)
    check = zlib.adler32(rows())
    for _ in range(1024):
        check = zlib.adler32(zeros, check)
    body = head + mib * 1024 + packer.flush(zlib.Z_FINISH)
    return png(b"\x78\xda" + body + struct.pack(">I", check))


def write(folder):
    os.makedirs(folder, exist_ok=True)
    table = {}
    for name, (data, words) in CASES.items():
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(bomb() if data is None else data)
        table[name] = words
    with open(os.path.join(folder, "cases.json"), "w") as f:
        json.dump(table, f, indent=1)
    return table


# The tiles the good pictures hold.
def tiles():
    out = bytearray()
    for tile in range(WIDTH // 8):
        for y in range(8):
            row = [(8 * tile + x + y) % 16 for x in range(8)]
            out += bytes((row[i] << 4) | row[i + 1] for i in range(0, 8, 2))
    return bytes(out)


if __name__ == "__main__":
    write(sys.argv[1])
