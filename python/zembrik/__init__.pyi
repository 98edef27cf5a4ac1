import os
from typing import Any, NamedTuple, Optional, Sequence, Union, overload

# Any object with a C-contiguous buffer: bytes, bytearray, memoryview, mmap.
Buffer = Union[bytes, bytearray, memoryview, Any]

__version__: str
PIECE_SIZE: int
ENCODE_BOUND: int

class BlockInfo(NamedTuple):
    size_word: int
    packed_size: int
    decoded_size: int
    ends_at_size_word: bool
    runs_past_end: bool

class ScanHit(NamedTuple):
    offset: int
    packed_size: int
    decoded_size: int
    run: tuple[int, int]
    evidence: str
    greedy: bool
    smallest: bool
    length: bool
    short_copies: bool
    line: str

class Palette(NamedTuple):
    offset: int
    words: tuple[int, ...]
    run: tuple[int, int]
    game_run: bool

class InsertFacts(NamedTuple):
    encoder: str
    length: int
    packed_size: int
    space: int
    bytes_left: int
    moved_to: Optional[int]
    references: list[int]
    checksum: Optional[int]
    image_size: Optional[int]
    lines: list[str]
    unreached: bool
    freed: list[tuple[int, int]]

class MapRegion(NamedTuple):
    start: int
    end: int
    kind: str
    blocks: list[int]
    packed_size: int
    decoded_size: int
    references: list[int]
    targets: list[int]
    reached: list[bool]
    line: str

class TileMatch(NamedTuple):
    offset: int
    blocks: int
    first_tile: int
    held: int
    wanted: int
    line: str

class Sprite(NamedTuple):
    x: int
    y: int
    size: tuple[int, int]
    tile: int
    flips: tuple[bool, bool]
    palette: int
    priority: bool

class VramStretch(NamedTuple):
    first_tile: int
    count: int
    kind: str
    offset: int
    tile: int
    flipped: Optional[str]
    line: str

class OnScreen(NamedTuple):
    tiles: int
    from_blocks: int
    raw: int
    blank: int
    not_found: int

class StateTrace(NamedTuple):
    stretches: list[VramStretch]
    on_screen: OnScreen
    lines: list[str]

class State:
    @property
    def format(self) -> str: ...
    @property
    def registers(self) -> tuple[int, ...]: ...
    @property
    def palettes(self) -> tuple[tuple[int, ...], tuple[int, ...], tuple[int, ...], tuple[int, ...]]: ...
    @property
    def vram(self) -> bytes: ...
    @property
    def sprites(self) -> list[Sprite]: ...
    def screen(self) -> tuple[int, int, bytes]: ...
    def png(self) -> bytes: ...

# A palette: 32 bytes of 16 Mega Drive colour words, the 16 words themselves
# (a State's palettes[n]), or a State (its line 0).
PaletteArgument = Union[Buffer, Sequence[int], State]

class Error(Exception): ...
class PastEndError(Error): ...
class OffsetError(Error, ValueError): ...
class PieceTooLongError(Error, ValueError): ...
class LengthError(Error): ...
class PictureError(Error, ValueError): ...
class NotABlockError(Error): ...
class SizeMismatchError(Error): ...
class DoesNotFitError(Error): ...
class NoReferenceError(Error): ...
class NoRoomError(Error): ...
class ArgumentError(Error, ValueError): ...
class PatchError(Error): ...
class WrongSourceError(PatchError): ...
class ProjectError(Error): ...
class StateError(Error): ...

def decode(data: Buffer, offset: int = 0, *, strict: bool = True) -> bytes: ...
def info(data: Buffer, offset: int = 0) -> BlockInfo: ...
def encode(piece: Buffer, *, optimal: bool = False, length: Optional[int] = None) -> bytes: ...
def encode_pieces(data: Buffer, *, optimal: bool = False) -> list[bytes]: ...
def scan(image: Buffer) -> list[ScanHit]: ...
def palettes(image: Buffer) -> list[Palette]: ...
def refs(image: Buffer, offset: int) -> list[int]: ...
def insert(
    image: Buffer,
    offset: int,
    piece: Buffer,
    *,
    move: bool = False,
    at: Optional[int] = None,
    force: bool = False,
    pointers: Optional[Sequence[int]] = None,
    keep_old: bool = False,
) -> tuple[bytes, InsertFacts]: ...
def map(image: Buffer) -> list[MapRegion]: ...
def to_png(
    tiles: Buffer, palette: Optional[PaletteArgument] = None, per_row: int = 16, sprite: Optional[tuple[int, int]] = None
) -> bytes: ...
def to_picture(
    tiles: Buffer, palette: Optional[PaletteArgument] = None, per_row: int = 16, sprite: Optional[tuple[int, int]] = None
) -> Any: ...
def from_picture(
    picture: Any,
    palette: Optional[PaletteArgument] = None,
    per_row: Optional[int] = None,
    sprite: Optional[tuple[int, int]] = None,
) -> bytes: ...
def make_patch(original: Buffer, changed: Buffer, kind: str = "bps") -> bytes: ...
def apply_patch(patch: Buffer, data: Buffer) -> bytes: ...
@overload
def find(image: Buffer, tiles: State) -> StateTrace: ...
@overload
def find(image: Buffer, tiles: Buffer) -> list[TileMatch]: ...
def extract(
    image_path: str,
    dir: str,
    palette: Optional[str] = None,
    palette_offset: Optional[int] = None,
    per_row: int = 16,
    sprite: Optional[tuple[int, int]] = None,
    force: bool = False,
) -> list[str]: ...
def build(dir: str, out_path: str) -> list[str]: ...
def state(path_or_bytes: Union[str, os.PathLike[str], Buffer]) -> State: ...
