// Putting an edited piece back into a game image: the rules of --insert, in
// memory (an image in, the new image and the facts out), so that the tool,
// the C library, the web page and the Python module give the same bytes.
// Every write is checked against the image's map (rom/map.h).
//
// 1. The bytes at the offset must be a block: they end exactly at their size
//    word, lie inside the image, decode to as many bytes as the piece holds
//    (Force lifts this last check only) and lie in no other live region (the
//    header, another block).
// 2. When the piece's smallest block is not longer than the old block, the
//    new block is exactly as long as the old one, so that whatever follows
//    stays where the game expects it: the greedy block when it has that
//    length, else the smallest when it has, else the exact-length encoder's.
//    Where no block has that length, a block alone or the last of its run
//    gets the longest length below it (the rest of the space left as it
//    was); a block that the next block of its run follows does not fit. A
//    block that nothing reaches (no reference to it or to a block of its run
//    before it) is changed all the same, with Unreached set.
// 3. A block that does not fit moves, with Move: by the map's references (or
//    those given, which must be even, inside the image, outside the header
//    and every block, not overlapping, and hold the offset of a block of the
//    run). A block of a run moves alone only when every block of the run has
//    references of its own; otherwise the whole run moves, laid out in
//    order, and is refused when a block of it would be reached by nothing.
//    A block that nothing reaches never moves. The destination is At (the
//    map's free space, the padding that ends the image, or the image's end;
//    a fill of the map only with Force: its bytes may be the game's data),
//    or the padding at the end when it holds the moved bytes, or else the
//    image's end (after one 0xFF byte when its size is odd, and one after
//    the moved bytes when they end at an odd size), never past
//    MaxMovedImageSize. The old space of every block that moved is filled
//    with the image's padding byte, unless KeepOld (the map of the new image
//    then calls it a fill: the tool knows it is free only while it moves).
// 4. An image with a Mega Drive header ("SEGA" at 0x100) whose checksum word
//    at 0x18E held the sum of the words from 0x200 to the end gets its
//    checksum recomputed; one that did not is left alone. When the image
//    grew and the header's ROM end (the long at 0x1A4) was the old size - 1,
//    it becomes the new size - 1. These are written last.
// 5. The result is checked before it is returned: every live block not meant
//    to change holds its old bytes, a moved block its old bytes at its new
//    place, the edited block decodes to the piece, every rewritten reference
//    holds its block's new offset, the header is unchanged but checksum and
//    ROM end, and nothing else differs. A failed check is a fault of this
//    code (SelfCheck), and no image is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zembrik {

// The cartridge space the 68000 sees without bank switching: a move never
// grows an image past it.
inline constexpr std::uint64_t MaxMovedImageSize = 0x400000;
// The largest image InsertPiece takes (it holds the image and the new one
// in memory): 256 MiB, far above any cartridge.
inline constexpr std::uint64_t MaxInsertImageSize = std::uint64_t{256} << 20;

struct InsertOptions {
  bool Move = false;                    // a block that does not fit may move
  bool Force = false;                   // lifts the decoded-size check, and lets At name a fill
  std::optional<std::uint64_t> At;      // where a moved block goes (needs Move)
  std::vector<std::uint64_t> Pointers;  // the references to rewrite (needs Move); empty: the map's
  bool KeepOld = false;                 // a moved block's old space keeps its bytes
};

enum class InsertFailure {
  None,
  BadArgument,   // an argument the rules do not take (Reason says which)
  NotABlock,     // the bytes at the offset do not end at their size word, or run past the image's end
  SizeMismatch,  // the old block decodes to another number of bytes than the piece holds
  DoesNotFit,    // no block of the piece fits the old space and Move is not given
  NoReference,   // nothing that would move is referenced
  NoRoom,        // At is no free space (or a fill without Force), or the image would grow past MaxMovedImageSize
  InsideLive,    // the offset lies inside the header or inside another block
  Unreachable,   // a move would leave a block reached by nothing
  SelfCheck,     // the result failed its own check: a fault of this code
};

// Which rule a failure broke; the figures of InsertResult say by how much.
// Numbered in this order for good: the C interface publishes each number
// (include/zembrik.h's ZEMBRIK_INSERT_REASON_..., held to these by
// capi/c_api.cpp), so a new reason goes at the end, and ReasonGroup takes
// it into a group.
enum class InsertReason {
  None,
  PieceTooLong,         // Size: the piece's bytes (the limit is BlockSize)
  ImageTooLarge,        // Size: the image's bytes (the limit is MaxInsertImageSize)
  OffsetOutside,        // At: the offset; Size: the image's bytes
  AtWithoutMove,        // At given without Move
  PointersWithoutMove,  // Pointers given without Move
  AtOdd,                // At: the place
  PointerOdd,           // At: the pointer
  PointerOutside,       // At: the pointer; Size: the image's bytes
  PointerInHeader,      // At: the pointer
  PointerInBlock,       // At: the pointer; Value: the block's offset
  PointersOverlap,      // At: the pointer; Value: the one it overlaps
  PointerElsewhere,     // At: the pointer; Value: what it holds (no block of the run)
  NoSizeWordEnd,        // At: the offset; figures of the bytes there
  PastImageEnd,         // At: the offset; Size: the bytes from there to the end
  DecodedSize,          // At: the offset; Size: what the old block decodes to; Needed: the piece's bytes
  InHeader,             // At: the offset
  InsideBlock,          // At: the offset; Value: the block it lies in
  SmallestTooLong,      // Needed: the smallest block's bytes; Space: the old block's
  NoExactLength,        // Space: the old block's; Value: where the next block of its run starts
  NothingRefers,        // At: the offset; Value: the run's first block, RunBlocks: its blocks (1: alone)
  BlockUnreached,       // At: the block a move would leave reached by nothing
  AtPastEnd,            // At: the place; Size: the image's bytes
  AtNotFree,            // At: the place; Needed: the bytes to place; Value: the first byte not free
  GrowsPastLimit,       // Size: the size the image would grow to (the limit is MaxMovedImageSize)
  CheckBlock,           // At: a block that does not hold what it should after the write
  CheckReference,       // At: a rewritten reference that does not hold its block's new offset
  CheckHeader,          // At: a header byte changed other than checksum and ROM end
  CheckOther,           // At: a byte changed outside the stated changes
  OverlappingBlocks,    // At: a block of the region that overlaps the one before it (Value): it cannot move
  PointerInFree,        // At: the pointer; Value: the free space's first byte
  HoldsLive,            // At: the offset; Value: a listed block or a reference inside the old block's space
  AtInFill,             // At: the place; Needed: the bytes to place; Value: the fill's first byte (without Force)
};

// The reasons sorted by what the caller can do about them: what each front
// end words, in its own terms for its own options (an option of the tool, a
// keyword argument, a control of the page). Every front end switches on it
// with no default, so that a group added here is named by -Wswitch in each.
enum class InsertReasonGroup {
  None,           // None: not refused
  PieceTooLong,   // PieceTooLong: the piece must be split
  ImageTooLarge,  // ImageTooLarge
  OffsetOutside,  // OffsetOutside
  NeedsMove,      // AtWithoutMove, PointersWithoutMove: At or Pointers given without Move
  Place,          // AtOdd, AtPastEnd, AtNotFree, AtInFill: the place given in At is refused (AtInFill: Force
                  // lets it)
  Pointer,        // PointerOdd, PointerOutside, PointerInHeader, PointerInBlock, PointerInFree, PointersOverlap,
                  // PointerElsewhere: a reference given in Pointers is refused
  NoBlockThere,   // NoSizeWordEnd, PastImageEnd, InHeader, InsideBlock, HoldsLive: the offset is not that of a
                  // block to write over
  Overlapping,    // OverlappingBlocks: blocks overlap, so neither can be written or moved
  DecodedSize,    // DecodedSize: Force lifts it
  DoesNotFit,     // SmallestTooLong, NoExactLength: Move puts the block elsewhere
  Unreferenced,   // NothingRefers, BlockUnreached: the references the game uses must be given in Pointers
  NoRoom,         // GrowsPastLimit: free space must be given in At
  SelfCheck,      // CheckBlock, CheckReference, CheckHeader, CheckOther: a fault of this code, to be reported
};

// The group of `reason`.
InsertReasonGroup ReasonGroup(InsertReason reason);

// The block InsertPiece wrote.
enum class InsertEncoder { Greedy, Smallest, Length };

// "greedy", "optimal" (the smallest block) or "length".
const char* InsertEncoderName(InsertEncoder encoder);

struct InsertResult {
  InsertFailure Failure = InsertFailure::None;
  InsertReason Reason = InsertReason::None;
  std::uint64_t At = 0;  // the figures of a failure, by Reason
  std::uint64_t Value = 0;
  std::uint64_t Size = 0;
  std::uint64_t Needed = 0;
  std::size_t RunBlocks = 0;
  std::string Message;              // when failed: what and why with the figures, naming no file and no option
  std::vector<std::uint8_t> Image;  // when done: the whole new image
  InsertEncoder Encoder = InsertEncoder::Greedy;
  bool Unreached = false;  // the block changed in place is reached by nothing the map finds
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Freed;  // old spaces filled, first and last byte
  std::size_t PackedSize = 0;                                  // the new block's length, size word included
  std::size_t Space = 0;                                       // the old block's length
  std::size_t BytesLeft = 0;  // bytes of the old space after a shorter block, left as they were
  std::optional<std::uint64_t> MovedTo;
  std::vector<std::uint64_t> References;   // the references rewritten, in order
  std::optional<std::uint16_t> Checksum;   // the header's checksum, when recomputed
  std::optional<std::uint64_t> ImageSize;  // the new size, when the image grew
  std::vector<std::string> Lines;          // the facts as --insert prints them, one a line, no line ends
};

// Puts `piece` (at most BlockSize bytes) in place of the block whose size
// word is at `offset` of `image`, by the rules above. Never changes `image`;
// on failure Image is empty, Failure and Reason say why and the figures by
// how much (Message in words naming no option: each front end adds its
// own advice). Does no I/O. Thread-safe.
InsertResult InsertPiece(std::span<const std::uint8_t> image, std::uint64_t offset, std::span<const std::uint8_t> piece,
                         const InsertOptions& options);

// The Mega Drive header's checksum rule: the 16-bit sum of the image's
// big-endian words from 0x200 to the end, an odd last byte taken as the
// high byte of a word.
std::uint16_t HeaderChecksum(std::span<const std::uint8_t> image);

// Whether `image` has a header ("SEGA" at 0x100, 0x200 bytes at least)
// whose checksum word (0x18E) is its HeaderChecksum: the images whose
// checksum every write keeps right.
bool HeaderChecksumRight(std::span<const std::uint8_t> image);

// Writes HeaderChecksum(image) into the header's checksum word of `image`
// (at least 0x200 bytes); returns it.
std::uint16_t WriteHeaderChecksum(std::span<std::uint8_t> image);

}  // namespace zembrik
