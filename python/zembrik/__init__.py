"""zembrik: the packed graphics blocks of "Tiny Toon Adventures - Buster's
Hidden Treasure" (Mega Drive), for Python.

A block is a big-endian 16-bit size word N and N bytes of token groups; it
decodes to at most 2048 bytes of 4bpp tiles when the game wrote it. The
functions here are the library's own, compiled in; they give what the
`zembrik` tool prints and writes:

    decode(data, offset=0, *, strict=True)    the decode mode's bytes
    info(data, offset=0)                      --info, as a BlockInfo
    encode(piece, *, optimal=False, length=None)
    encode_pieces(data, *, optimal=False)     the encode mode's blocks
    scan(image)                               --scan, as ScanHit records
    refs(image, offset)                       --refs
    map(image)                                --map, as MapRegion records
    insert(image, offset, piece, *, move=False, at=None, force=False, pointers=None, keep_old=False)
                                              --insert: (new image, InsertFacts);
                                              pointers: the references to rewrite
                                              (--pointer), instead of those found
    to_png(tiles, palette=None, per_row=16, sprite=None)
                                              --png's file
    to_picture(tiles, palette=None, per_row=16, sprite=None)
                                              --png's picture as a Pillow image
    from_picture(picture, palette=None, per_row=16, sprite=None)
                                              --from-png's tiles of a Pillow image

Every data argument is any bytes-like object (bytes, bytearray, memoryview,
mmap), read in place and never changed. Long work releases the GIL, and
every function may be called from several threads at once. Errors raise
zembrik.Error (or a subclass for a case a caller may catch alone) with the
message the command line gives.

Example: change a block of a game image and put it back.

    import zembrik
    image = open("TT.bin", "rb").read()
    tiles = bytearray(zembrik.decode(image, 0x34A2A))
    tiles[0:4] = b"\\x11\\x11\\x11\\x11"
    new_image, facts = zembrik.insert(image, 0x34A2A, tiles, move=True)
    open("TT.bin", "wb").write(new_image)
"""
import io as _io

from ._zembrik import (
    ENCODE_BOUND,
    PIECE_SIZE,
    ArgumentError,
    BlockInfo,
    DoesNotFitError,
    Error,
    InsertFacts,
    LengthError,
    MapRegion,
    NoReferenceError,
    NoRoomError,
    NotABlockError,
    OffsetError,
    PastEndError,
    PictureError,
    PieceTooLongError,
    ScanHit,
    SizeMismatchError,
    __version__,
    _arrange,
    _from_png,
    decode,
    encode,
    encode_pieces,
    info,
    insert,
    map,
    refs,
    scan,
    to_png,
)

__all__ = [
    "decode",
    "info",
    "encode",
    "encode_pieces",
    "scan",
    "refs",
    "insert",
    "map",
    "to_png",
    "to_picture",
    "from_picture",
    "BlockInfo",
    "ScanHit",
    "InsertFacts",
    "MapRegion",
    "Error",
    "PastEndError",
    "OffsetError",
    "PieceTooLongError",
    "LengthError",
    "PictureError",
    "NotABlockError",
    "SizeMismatchError",
    "DoesNotFitError",
    "NoReferenceError",
    "NoRoomError",
    "ArgumentError",
    "PIECE_SIZE",
    "ENCODE_BOUND",
    "__version__",
]


def _pillow():
    try:
        from PIL import Image
    except ImportError as e:
        raise ImportError("zembrik's pictures need Pillow (Debian: python3-pil; elsewhere: pip install Pillow)") from e
    return Image


def to_picture(tiles, palette=None, per_row=16, sprite=None):
    """The picture of `tiles` (whole 32-byte 4bpp tiles) as a Pillow image
    in mode "P", as `zembrik --png` draws it: `per_row` tiles a row
    (--width), or with `sprite` = (width, height) in tiles (1 to 4 each,
    --sprite) in the console's sprite order, column by column; one palette
    index a pixel in the colours of `palette` (32 bytes: 16 Mega Drive
    colour words) or 16 greys; the cells after the last tile hold index 16,
    the filler, whose colour is none of the 16. Raises PictureError with
    --png's reason for tiles or a layout it refuses. Needs Pillow."""
    image_module = _pillow()
    width, height, indices, colours = _arrange(tiles, palette, per_row, sprite)
    picture = image_module.frombytes("P", (width, height), indices)
    picture.putpalette(colours)
    return picture


def from_picture(picture, palette=None, per_row=16, sprite=None):
    """The tiles of a picture, as `zembrik --from-png` reads them: `picture`
    is a PNG file's bytes (any bytes-like object; read by zembrik's own
    reader, Pillow not needed) or a Pillow image (saved as a PNG first), its
    tiles laid out as to_picture lays them (`per_row`, `sprite`). An indexed
    picture maps by its indices (or, when `palette` is given and the
    picture's palette holds its colours in another order, by colour), any
    other by its colours, each exactly one of `palette` (32 bytes: 16 Mega
    Drive colour words) or the 16 greys; trailing filler cells end the
    tiles. Raises PictureError with --from-png's reason otherwise."""
    if not isinstance(picture, (bytes, bytearray, memoryview)) and hasattr(picture, "save"):
        if picture.mode not in ("1", "L", "LA", "I", "I;16", "P", "RGB", "RGBA"):
            picture = picture.convert("RGBA")
        file = _io.BytesIO()
        picture.save(file, "PNG")
        picture = file.getvalue()
    return _from_png(picture, palette, per_row, sprite)
