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
    from_picture(picture, palette=None, per_row=None, sprite=None)
                                              --from-png's tiles of a PNG or a Pillow image
    make_patch(original, changed, kind='bps') --patch's file (BPS or IPS)
    apply_patch(patch, data)                  --apply's file
    find(image, tiles)                        --find, as TileMatch records
    palettes(image)                           --palettes, as Palette records
    extract(image_path, dir, palette=None, palette_offset=None, per_row=16, sprite=None, force=False)
                                              --extract: a project of pictures and zembrik.toml
    build(dir, out_path)                      --build: the project's image from the original
    state(path_or_bytes)                      --state: an emulator's save state, as a State
                                              (its palettes, VRAM, sprites; screen() and
                                              png() as --screen draws it); find(image, state)
                                              is --find IMAGE STATE

Every data argument is any bytes-like object (bytes, bytearray, memoryview,
mmap) and is never changed: bytes are read in place, any other buffer is
copied first, so that another thread may change it meanwhile without harm.
Long work releases the GIL, and every function may be called from several
threads at once. Offsets are ints from 0 to 2**64 - 1; others raise
OffsetError naming them. Errors raise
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
    Palette,
    PastEndError,
    PatchError,
    PictureError,
    PieceTooLongError,
    ProjectError,
    OnScreen,
    ScanHit,
    SizeMismatchError,
    Sprite,
    StateError,
    StateTrace,
    TileMatch,
    VramStretch,
    WrongSourceError,
    __version__,
    _arrange,
    _build,
    _extract,
    _from_png,
    _is_state,
    _MAX_STATE,
    _set_state_type,
    _state,
    _state_facts,
    _state_png,
    _state_screen,
    _state_sprites,
    apply_patch,
    _manifest,
    _picture_tiles,
    decode,
    encode,
    encode_pieces,
    find,
    info,
    insert,
    palettes,
    map,
    make_patch,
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
    "palettes",
    "insert",
    "map",
    "to_png",
    "to_picture",
    "from_picture",
    "make_patch",
    "apply_patch",
    "find",
    "extract",
    "build",
    "state",
    "BlockInfo",
    "ScanHit",
    "Palette",
    "InsertFacts",
    "MapRegion",
    "TileMatch",
    "State",
    "Sprite",
    "StateTrace",
    "VramStretch",
    "OnScreen",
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
    "PatchError",
    "WrongSourceError",
    "ProjectError",
    "StateError",
    "PIECE_SIZE",
    "ENCODE_BOUND",
    "__version__",
]


class State:
    """The video state of an emulator's save state (zembrik.state reads
    one): its format, the VDP's registers, the palettes, VRAM and the
    sprites, and the screen drawn from them."""

    __slots__ = ("_video", "_format", "_registers", "_palettes", "_vram", "_display")

    def __init__(self, *args, **kwargs):
        raise TypeError("cannot create 'zembrik.State' instances; zembrik.state() reads one")

    @property
    def format(self):
        """The state's format: "GST", "BlastEm" or "Genesis Plus GX 1.7.6"."""
        return self._format

    @property
    def registers(self):
        """The VDP's 24 registers, as ints."""
        return self._registers

    @property
    def palettes(self):
        """The four palette lines (CRAM) as 4 tuples of 16 Mega Drive colour
        words; each one is a palette argument to to_png, to_picture and
        from_picture."""
        return self._palettes

    @property
    def vram(self):
        """VRAM's 65536 bytes, tile n at n * 32."""
        return self._vram

    @property
    def sprites(self):
        """The sprites of the list, in link order from sprite 0 (as --screen
        draws them: at most 80, 64 in H32): Sprite records of x and y (the
        screen's pixel of its top left corner), size ((width, height) in
        tiles), tile (its first VRAM tile), flips ((horizontal, vertical)),
        palette (its line, 0 to 3) and priority."""
        return _state_sprites(self._video)

    def screen(self):
        """The screen as `zembrik --screen` draws it from the state: (width,
        height, rgb), rgb 3 bytes a pixel, row by row. Releases the GIL."""
        return _state_screen(self._video)

    def png(self):
        """The PNG file `zembrik --screen` writes for the state (indexed).
        Releases the GIL."""
        return _state_png(self._video)

    def __repr__(self):
        return f"<zembrik.State {self._format} {self._display[0]}x{self._display[1]}>"


def _made_state(video):
    """The State holding `video`, the video state _state read."""
    made = object.__new__(State)
    made._format, made._registers, made._palettes, made._vram, width, height = _state_facts(video)
    made._display = (width, height)
    made._video = video
    return made


# find and every palette argument take a State: the module is told which
# class that is.
_set_state_type(State)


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


def from_picture(picture, palette=None, per_row=None, sprite=None):
    """The tiles of a picture, as `zembrik --from-png` reads them: `picture`
    is a PNG file's bytes (any bytes-like object; read by zembrik's own
    reader, Pillow not needed) or a Pillow image (saved as a PNG first).
    The palette is `palette` (32 bytes of 16 Mega Drive colour words, the
    16 words, or a State: its line 0) when given, else the picture's own
    record's (as to_png and extract write it), else the 16 greys; the
    layout is `sprite` = (width, height) in tiles (per_row given alone:
    plain rows) when either is given, else the record's, else plain rows,
    the tiles a row taken from the picture's width. An indexed picture is
    read by its indices only when its palette is exactly those 16 colours
    in order (as zembrik writes it); any other (an editor's, whose palette
    holds only the colours used, in its own order, or antialiased colours)
    by each pixel's colour, which must be one of the 16. Trailing filler
    cells end the tiles. Raises PictureError with --from-png's reason
    otherwise, saying when the picture's palette differs from the one it
    is read in."""
    if not isinstance(picture, (bytes, bytearray, memoryview)) and hasattr(picture, "save"):
        if picture.mode not in ("1", "L", "LA", "I", "I;16", "P", "RGB", "RGBA"):
            picture = picture.convert("RGBA")
        file = _io.BytesIO()
        picture.save(file, "PNG")
        picture = file.getvalue()
    return _from_png(picture, palette, per_row, sprite)


_MANIFEST = "zembrik.toml"


def _in_folder(dir, name):
    """The path of the manifest's path `name` in the project's folder
    `dir`: '/' and '\\' both separate names, on every platform (a project
    edited on Windows builds elsewhere), and an absolute one (from '/' or
    '\\', or a drive "D:": a file on another drive) is itself."""
    import os

    parts = name.replace("\\", "/")
    if parts.startswith("/") or parts[1:2] == ":":
        return parts.replace("/", os.sep)
    return os.path.join(dir, *parts.split("/"))


def _manifest_name(file, dir):
    """How the manifest of the folder `dir` names `file`: the way from the
    folder with '/' between names, or, where none leads (another drive),
    its absolute path; and whether it is that. ProjectError for a name
    holding a '\\' where names may (the manifest reads it as a separator)."""
    import os

    try:
        name, absolute = os.path.relpath(file, dir), False
    except ValueError:  # Windows: another drive
        name, absolute = os.path.abspath(file), True
    if os.sep != "\\" and "\\" in name:
        raise ProjectError(
            f"{file!r} holds a \\, which a manifest reads as a separator between names (as Windows does); rename it "
            "(or its folder) without one"
        )
    return name.replace(os.sep, "/"), absolute


def _save(path, data):
    """Writes `data` to `path` in one step: a file beside it, then renamed."""
    import os

    folder = os.path.dirname(os.path.abspath(path))
    staging = os.path.join(folder, "." + os.path.basename(path) + ".zembrik-new")
    with open(staging, "wb") as f:
        f.write(data)
    os.replace(staging, path)


# The most bytes extract and build read of each file, as the command reads them.
_MAX_MANIFEST = 64 << 20
_MAX_IMAGE = 256 << 20  # an image, and a palette's file
_MAX_PICTURE = 128 << 20


def _not_a_file(path, mode):
    """The words for `path`, whose st_mode is `mode`, when it is no regular
    file, as the command says them."""
    import stat

    if stat.S_ISDIR(mode):
        return f"{path!r} is a folder; give the name of a file"
    kind = "not a regular file"
    if stat.S_ISFIFO(mode):
        kind = "a FIFO (a named pipe), not a regular file"
    elif stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        kind = "a device, not a regular file"
    elif stat.S_ISSOCK(mode):
        kind = "a socket, not a regular file"
    return (f"{path!r} is {kind}; a project names files that every build reads again: give the file itself, not "
            "a pipe or a device")


def _read_file(path, limit, too_long, where=""):
    """The bytes of the regular file `path`, for extract and build. Raises
    ProjectError (`where` in front) without reading a byte when `path` is
    missing, names no regular file (a folder, a FIFO, a device: their reads
    may wait or never end) or holds more than `limit` bytes (`too_long`
    says why); OSError when the file cannot be read."""
    import os
    import stat

    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        raise ProjectError(f"{where}cannot find {path!r}; check the name and the folder") from None
    if not stat.S_ISREG(mode):
        raise ProjectError(where + _not_a_file(path, mode))
    # Opened without waiting (a FIFO put in the file's place meanwhile would
    # hold a plain open until a writer came) and checked again as opened.
    flags = os.O_RDONLY | getattr(os, "O_BINARY", 0) | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
    with open(os.open(path, flags), "rb") as f:
        facts = os.fstat(f.fileno())
        if not stat.S_ISREG(facts.st_mode):
            raise ProjectError(where + _not_a_file(path, facts.st_mode))
        size = facts.st_size
        if size <= limit:
            data = f.read(size + 1)
            if len(data) > size:  # it grew since: on to the limit, no further
                data += f.read(limit - len(data) + 1)
            size = len(data)
        if size > limit:
            raise ProjectError(f"{where}{path!r} holds {size} bytes; {too_long}")
    return data


def _edited_pictures(dir, manifest, pictures, palette_words):
    """The names of `pictures` (an extraction's (name, png, tiles), of the
    manifest text `manifest`) that would replace a picture in `dir` whose
    tiles differ from the original's: a hacker's edits, when `dir` holds a
    project of the same original (its manifest's checksums the new one's).
    Each picture there is read as a build reads it (its entry's palette and
    layout; with no entry, the new extraction's); one that cannot be read
    counts as edited."""
    import os

    try:
        old = _read_file(os.path.join(dir, _MANIFEST), _MAX_MANIFEST, "a manifest is never that large")
        _, old_runs, old_original = _manifest(old)
    except (Error, OSError):
        return []
    new = manifest.encode("utf-8")
    if old_original != _manifest(new)[2]:
        return []
    entries = {picture: (palette_file, offset) for picture, _, palette_file, offset in old_runs}
    edited = []
    for name, _, tiles in pictures:
        path = _in_folder(dir, name)
        if not os.path.lexists(path):
            continue
        try:
            png = _read_file(path, _MAX_PICTURE, "the PNG of a run is never that large")
            if name in entries:
                palette_file, offset = entries[name]
                colours = None
                if palette_file is not None:
                    data = _read_file(_in_folder(dir, palette_file), _MAX_IMAGE, "a palette's file is never that large")
                    colours = _palette_in(data, offset, palette_file)
                read = _picture_tiles(old, name, png, colours)
            else:
                read = _picture_tiles(new, name, png, palette_words)
        except (Error, OSError):
            read = None
        if read != tiles:
            edited.append(name)
    return edited


def _write_project(dir, files):
    """Writes `files` ((name, bytes), the manifest last) as the project in
    `dir`: into a new folder beside it first, then put in place by renames,
    so that a full disk or any failure leaves nothing of them behind."""
    import os
    import shutil

    target = os.path.abspath(dir)
    os.makedirs(os.path.dirname(target), exist_ok=True)  # DIR's missing parent folders
    for k in range(100):
        staging = f"{target}.zembrik-new-{k}"
        try:
            os.mkdir(staging)
            break
        except FileExistsError:
            continue
    else:
        raise ProjectError(f"{dir!r}: no folder beside it to write the project into first; nothing was written")
    try:
        for name, data in files:
            with open(os.path.join(staging, name), "wb") as f:
                f.write(data)
        if not os.path.exists(target):
            os.rename(staging, target)
            return
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    # Into the folder there, file by file, the manifest last, so that a
    # folder whose renames stopped part way holds no new manifest.
    try:
        for name, _ in files:
            os.replace(os.path.join(staging, name), os.path.join(target, name))
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def _palette_in(data, offset, name, where=""):
    """The palette the bytes `data` of the file `name` give, as the command
    takes a palette file: a save state's palette line `offset` (0 when
    None), else the 32 bytes at `offset` (the whole file when None).
    ProjectError (`where` in front) when they give none."""
    if _is_state(data):
        line = 0 if offset is None else offset
        if line > 3:
            raise ProjectError(
                f"{where}{name!r} is a save state, whose palette lines are 0 to 3, not {line}; give a line from 0 to 3"
            )
        try:
            return _made_state(_state(data, name)).palettes[line]
        except StateError as e:
            raise ProjectError(where + str(e)) from None
    at = 0 if offset is None else offset
    if offset is not None and (at < 0 or at + 32 > len(data)):
        raise ProjectError(f"{where}the 32 bytes of a palette at {at:#x} run past the end of {name!r}")
    return data[at : at + 32] if offset is not None else data


def extract(image_path, dir, palette=None, palette_offset=None, per_row=16, sprite=None, force=False):
    """`zembrik --extract IMAGE DIR`: every run of blocks of the image file
    `image_path` (and every block alone) as a picture DIR/<OFFSET>.png, and
    the manifest DIR/zembrik.toml (docs/project.md). `palette` is a file
    of 16 Mega Drive colour words, or with `palette_offset` the file the 32
    bytes lie in at that offset (--palette IMAGE HEXOFFSET), or a save
    state, whose palette line `palette_offset` (0 to 3; None: 0) it is
    (--palette STATE N); None: 16 greys. `per_row` and `sprite` lay the tiles out as to_png does. `dir`
    is made; one that holds files is refused unless `force`, and even then
    a picture there of a project of the same image whose tiles differ from
    the original's (an edit not built yet) is never replaced: ProjectError
    names them, nothing written. The project is written beside `dir` first
    and put in place at the end, so a failure leaves nothing behind. Runs
    left out (skipped, or shortened by a weak last block) are each a
    warning (warnings.warn) in the words --extract prints. Returns the
    names of the pictures written. Raises ProjectError (or OSError) when
    it cannot: the image and the palette's file must be regular files of
    at most 256 MiB, refused before they are read otherwise."""
    import os
    import warnings as _warnings

    if os.path.exists(dir) and not os.path.isdir(dir):
        raise ProjectError(f"{dir!r} is no folder; give a new or empty folder for the project")
    if os.path.isdir(dir) and os.listdir(dir) and not force:
        raise ProjectError(f"{dir!r} is not empty; nothing was written. Give a new folder, or force=True")
    image = _read_file(image_path, _MAX_IMAGE, "images of at most 256 MiB (268435456 bytes) are taken")
    if not image:
        raise ProjectError(f"{image_path!r} is empty; it holds no blocks")
    words = None
    palette_file, palette_absolute = None, False
    if palette is not None:
        if not isinstance(palette, (str, os.PathLike)):
            raise TypeError(
                "extract's palette is a file's path, which the manifest records for every build: for a state's "
                "palette line N give the state's file as palette and N as palette_offset"
            )
        palette = os.fspath(palette)
        data = _read_file(palette, _MAX_IMAGE, "a palette is 32 bytes of a file of at most 256 MiB")
        words = _palette_in(data, palette_offset, palette)
        palette_file, palette_absolute = _manifest_name(palette, dir)
    relative, image_absolute = _manifest_name(image_path, dir)
    manifest, pictures, left_out = _extract(image, relative, words, palette_file, palette_offset, per_row, sprite)
    if force and os.path.isdir(dir):
        edited = _edited_pictures(dir, manifest, pictures, words)
        if edited:
            names = ", ".join(repr(os.path.join(dir, name)) for name in edited)
            raise ProjectError(
                f"{dir!r} holds a project of this image whose pictures {names} differ from the original's tiles "
                "(edits not built yet); force=True never replaces them, and nothing was written. Build them, or "
                "move them away, then extract again"
            )
    _write_project(dir, [(name, png) for name, png, _ in pictures] + [(_MANIFEST, manifest.encode("utf-8"))])
    for absolute, file in ((image_absolute, image_path), (palette_absolute, palette)):
        if absolute:
            _warnings.warn(
                f"{file!r} lies on another drive than {dir!r}: the manifest names it by its absolute path, so the "
                "project names this machine's drive",
                stacklevel=2,
            )
    for line in left_out:
        _warnings.warn(line, stacklevel=2)
    return [name for name, _, _ in pictures]


def _file_the_build_reads(out_path, dir, original_path, runs):
    """What `out_path` is of the files a build of the project in `dir` reads
    (the original, the manifest, each run's picture and palette), compared
    as files (another name of one, or a link to it, is it), in words; None
    when it is none of them."""
    import os

    def same(path):
        try:
            return os.path.samefile(out_path, path)
        except OSError:  # either missing
            return False

    if same(original_path):
        return "the original image"
    manifest = os.path.join(dir, _MANIFEST)
    if same(manifest):
        return f"the manifest {manifest!r}"
    for picture, line, palette_file, _ in runs:
        path = _in_folder(dir, picture)
        if same(path):
            return f"the picture of zembrik.toml line {line} ({path!r})"
        if palette_file is not None and same(_in_folder(dir, palette_file)):
            return f"the palette of zembrik.toml line {line} ({_in_folder(dir, palette_file)!r})"
    return None


def build(dir, out_path):
    """`zembrik --build DIR OUT`: the original image the manifest of `dir`
    names, with every picture that changed put back (in place, or moved
    with its references rewritten), saved as `out_path` in one step; the
    original is never written. Returns the lines --build prints (one a
    changed run, then the totals); a picture made from another run gives a
    warning (warnings.warn). `out_path` is never a file the build reads
    (the original, the manifest, a picture, a palette). Raises
    ProjectError, naming the manifest's line, when the manifest, a picture
    or the original do not allow it:
    the manifest's text must be UTF-8, and every file it names a regular
    file within the command's limits (the original and a palette's file
    256 MiB, a picture 128 MiB, the manifest 64 MiB), refused before it
    is read otherwise."""
    import os
    import warnings as _warnings

    text = _read_file(os.path.join(dir, _MANIFEST), _MAX_MANIFEST, "a manifest is never that large")
    original_name, runs, _ = _manifest(text)
    original_path = _in_folder(dir, original_name)
    read = _file_the_build_reads(out_path, dir, original_path, runs)
    if read:
        raise ProjectError(f"{out_path!r} is {read}, which a build reads and never writes; give another path")
    original = _read_file(original_path, _MAX_IMAGE, "images of at most 256 MiB (268435456 bytes) are taken")
    files = {}
    pictures = []
    palettes = []
    for picture, line, palette_file, palette_offset in runs:
        where = f"zembrik.toml line {line}: "
        path = _in_folder(dir, picture)
        if not os.path.lexists(path):
            raise ProjectError(
                f"{where}the picture {path!r} is missing; put it back (extract makes it) or remove the run's entry"
            )
        pictures.append(
            _read_file(path, _MAX_PICTURE, "the PNG of a run is never that large (at most 128 MiB are read)", where)
        )
        if palette_file is None:
            palettes.append(None)
            continue
        if palette_file not in files:
            files[palette_file] = _read_file(
                _in_folder(dir, palette_file), _MAX_IMAGE, "a palette is 32 bytes of a file of at most 256 MiB",
                where
            )
        palettes.append(_palette_in(files[palette_file], palette_offset, palette_file, where))
    image, lines, warned = _build(text, original, pictures, palettes)
    for warning in warned:
        _warnings.warn(warning, stacklevel=2)
    _save(out_path, image)
    return lines


def state(path_or_bytes):
    """`zembrik --state STATE`: the video state of an emulator's save state
    (GST: Gens, Kega Fusion, BlastEm's gst; BlastEm's own; Genesis Plus GX
    1.7.6, alone or in RetroArch's container), told by its signature, as a
    State: .format, .registers (24 ints), .palettes (4 tuples of 16 colour
    words, each a palette argument wherever one is taken), .vram (65536
    bytes), .sprites (Sprite records in link order), .screen() (width,
    height and RGB bytes, as --screen draws it) and .png() (--screen's
    file). `path_or_bytes` is a path (str or os.PathLike; read to its end,
    a pipe too, up to 16 MiB) or any bytes-like object. Raises StateError,
    naming the file, for anything else, in the words of --state."""
    import os

    if not isinstance(path_or_bytes, (str, os.PathLike)):
        return _made_state(_state(path_or_bytes))
    path = os.fspath(path_or_bytes)
    if isinstance(path, bytes):
        path = os.fsdecode(path)
    try:
        with open(path, "rb") as f:
            if os.fstat(f.fileno()).st_size > _MAX_STATE:  # a regular file's size: refused before it is read
                data = None
            else:
                data = f.read(_MAX_STATE + 1)
    except FileNotFoundError:
        raise StateError(f"cannot find {path!r}; check the name and the folder") from None
    except (IsADirectoryError, PermissionError):
        if not os.path.isdir(path):  # Windows says a folder cannot be opened so
            raise
        raise StateError(f"{path!r} is a folder; give the name of a file") from None
    if data is None or len(data) > _MAX_STATE:
        raise StateError(
            f"{path!r} holds more than {_MAX_STATE} bytes, which no save state does; zembrik reads GST, BlastEm "
            "and Genesis Plus GX states"
        )
    return _made_state(_state(data, path))
