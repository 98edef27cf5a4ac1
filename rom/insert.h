// Putting an edited piece back into a game image: the rules of --insert, in
// memory (an image in, the new image and the facts out), so that the tool,
// the C library, the web page and the Python module give the same bytes.
//
// 1. The bytes at the offset must be a block: they end exactly at their size
//    word, lie inside the image and decode to as many bytes as the piece
//    holds (Force lifts this last check only).
// 2. When the piece's smallest block is not longer than the old block, the
//    new block is exactly as long as the old one, so that whatever follows
//    stays where the game expects it: the greedy block when it has that
//    length, else the smallest when it has, else the exact-length encoder's.
//    Where no block has that length, a block alone or the last of its run
//    gets the longest length below it (the rest of the space left as it
//    was); a block that the next block of its run follows does not fit.
// 3. A block that does not fit moves, with Move: by its references (even
//    offsets holding its offset as a big-endian long; the console maps the
//    cartridge from address 0), or those given. A block of a run moves alone
//    only when every block of the run has references of its own; otherwise
//    the whole run moves, laid out in order. The destination is At, or the
//    padding that ends the image (the run of 0x00 or 0xFF bytes reaching its
//    end, from its first multiple of 0x10 at least 0x10 bytes past the run's
//    start), or else the image's end (after one 0xFF byte when its size is
//    odd), never past MaxMovedImageSize. The old space is left as it was.
// 4. An image with a Mega Drive header ("SEGA" at 0x100) whose checksum word
//    at 0x18E held the sum of the words from 0x200 to the end gets its
//    checksum recomputed; one that did not is left alone. When the image
//    grew and the header's ROM end (the long at 0x1A4) was the old size - 1,
//    it becomes the new size - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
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
  bool Force = false;                   // lifts the decoded-size check only
  std::optional<std::uint64_t> At;      // where a moved block goes
  std::vector<std::uint64_t> Pointers;  // the references to rewrite; empty: those found
};

enum class InsertFailure {
  None,
  BadArgument,   // the piece is over BlockSize bytes, the offset outside the image, the image too large,
                 // --at odd, a --pointer outside the image or not pointing at a block that moves
  NotABlock,     // the bytes at the offset do not end at their size word, or run past the image's end
  SizeMismatch,  // the old block decodes to another number of bytes than the piece holds
  DoesNotFit,    // no block of the piece fits the old space and Move is not given
  NoReference,   // nothing that would move is referenced
  NoRoom,        // At is no free space, or the image would grow past MaxMovedImageSize
};

struct InsertResult {
  InsertFailure Failure = InsertFailure::None;
  std::string Message;              // when failed: what and why, naming no file
  std::vector<std::uint8_t> Image;  // when done: the whole new image
  std::string Encoder;              // "greedy", "optimal" (the smallest block) or "length"
  std::size_t PackedSize = 0;       // the new block's length, size word included
  std::size_t Space = 0;            // the old block's length
  std::size_t BytesLeft = 0;        // bytes of the old space after a shorter block, left as they were
  std::optional<std::uint64_t> MovedTo;
  std::vector<std::uint64_t> References;   // the references rewritten, in order
  std::optional<std::uint16_t> Checksum;   // the header's checksum, when recomputed
  std::optional<std::uint64_t> ImageSize;  // the new size, when the image grew
  std::vector<std::string> Lines;          // the facts as --insert prints them, one a line, no line ends
};

// Puts `piece` (at most BlockSize bytes) in place of the block whose size
// word is at `offset` of `image`, by the rules above. Never changes `image`;
// on failure Image is empty and Message says why, with the figures. Does no
// I/O. Thread-safe.
InsertResult InsertPiece(std::span<const std::uint8_t> image, std::uint64_t offset, std::span<const std::uint8_t> piece,
                         const InsertOptions& options);

// The Mega Drive header's checksum rule: the 16-bit sum of the image's
// big-endian words from 0x200 to the end, an odd last byte taken as the
// high byte of a word.
std::uint16_t HeaderChecksum(std::span<const std::uint8_t> image);

}  // namespace zembrik
