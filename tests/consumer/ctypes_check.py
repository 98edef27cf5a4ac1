#!/usr/bin/env python3
"""The shared library from Python through ctypes: the worked example, the
tile corpus packed and unpacked piece by piece, and the error returns.
  python3 ctypes_check.py LIBRARY CORPUS_FILE..."""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1])
size_t = ctypes.c_size_t
buf = ctypes.POINTER(ctypes.c_ubyte)
lib.zembrik_decode.argtypes = [ctypes.c_char_p, size_t, ctypes.c_char_p, size_t, ctypes.POINTER(size_t)]
lib.zembrik_decode.restype = size_t
lib.zembrik_decode_bound.argtypes = [ctypes.c_char_p, size_t]
lib.zembrik_decode_bound.restype = size_t
lib.zembrik_encode.argtypes = [ctypes.c_char_p, size_t, ctypes.c_char_p, size_t, ctypes.c_int]
lib.zembrik_encode.restype = size_t
lib.zembrik_encode_to_length.argtypes = [ctypes.c_char_p, size_t, size_t, ctypes.c_char_p, size_t]
lib.zembrik_encode_to_length.restype = size_t
lib.zembrik_version.restype = ctypes.c_char_p
ERROR = ctypes.c_size_t(-1).value


def decode(block):
    n = lib.zembrik_decode_bound(block, len(block))
    out = ctypes.create_string_buffer(max(n, 1))
    consumed = size_t(0)
    got = lib.zembrik_decode(block, len(block), out, n, ctypes.byref(consumed))
    assert got == n, (got, n)
    return out.raw[:n], consumed.value


def encode(piece, optimal):
    out = ctypes.create_string_buffer(2306)
    n = lib.zembrik_encode(piece, len(piece), out, 2306, optimal)
    assert n != ERROR
    return out.raw[:n]


assert decode(bytes([0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0])) == (b"ABABAB", 7)
assert lib.zembrik_encode(bytes(2049), 2049, ctypes.create_string_buffer(2306), 2306, 0) == ERROR
assert lib.zembrik_encode(b"ABCABCABCABC", 12, ctypes.create_string_buffer(8), 7, 0) == ERROR
assert lib.zembrik_decode(None, 3, ctypes.create_string_buffer(8), 8, None) == ERROR
assert lib.zembrik_encode_to_length(b"ABCABCABCABC", 12, 17, ctypes.create_string_buffer(17), 17) == ERROR
pieces = 0
for path in sys.argv[2:]:
    data = open(path, "rb").read()
    for at in range(0, len(data), 2048):
        piece = data[at:at + 2048]
        for optimal in (0, 1):
            block = encode(piece, optimal)
            assert decode(block) == (piece, len(block))
        length = (len(encode(piece, 1)) + 2 + len(piece) + (len(piece) + 7) // 8) // 2
        out = ctypes.create_string_buffer(length)
        assert lib.zembrik_encode_to_length(piece, len(piece), length, out, length) == length
        assert decode(out.raw) == (piece, length)
        pieces += 1
print(f"ctypes: ok, {pieces} pieces, version {lib.zembrik_version().decode()}")
