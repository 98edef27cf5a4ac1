// The match search over a contiguous text, shared by FindMatch and the block
// encoder, and exposed here for the tests.
//
// Reading the ring window from the write position W on (oldest byte first)
// and appending the lookahead gives one text: candidate j (0..1023) starts at
// text offset j, lies in cell (W + j) mod 1024, and a copy from it reproduces
// exactly the common prefix of the text from j and the text from 1024 (the
// lookahead), since the bytes a copy reads past the window's newest byte are
// the ones it has just produced. The encoder keeps its whole block as such a
// text, the window fill in front of the piece, so it never rotates anything.
//
// The index is one bitmap per byte value over the text's positions. The
// search narrows the 1024-bit set of candidates byte by byte with a shifted
// AND of the bitmap of the next lookahead byte, and switches to plain
// word-wise comparison once few candidates are left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format.h"

namespace zembrik::internal {

// Words of one bitmap over a text of `textBytes` bytes (its slack included).
// A search reads words (Start + 63) / 64 + 16 at most, which this covers.
constexpr std::size_t ByteMapWords(std::size_t textBytes) { return (textBytes + 63) / 64 + 1; }

// Bytes of slack the text needs after its last byte for 8-byte comparisons.
inline constexpr std::size_t TextSlack = 8;

struct LinearText {
  // Bytes[Start .. Start + 1024) is the window from the write position on,
  // Bytes[Start + 1024 ..] the lookahead, readable TextSlack bytes past the
  // last lookahead byte that counts.
  const std::uint8_t* Bytes;
  // Maps + b * MapWords is the bitmap of byte value b: bit i (word i / 64,
  // bit i % 64) is set exactly when Bytes[i] == b. Only the bitmaps of the
  // first `count` lookahead bytes are read, and of those only the bits from
  // Start up to Start + 1024 + count.
  const std::uint64_t* Maps;
  std::size_t MapWords;
  std::size_t Start;
};

// Builds the byte bitmaps of `text` into `maps` (256 * mapWords words, all
// zero on entry; mapWords >= ByteMapWords(text.size())).
void BuildByteMaps(std::span<const std::uint8_t> text, std::uint64_t* maps, std::size_t mapWords);

// Clears what BuildByteMaps set, so that `maps` is all zero again.
void ClearByteMaps(std::span<const std::uint8_t> text, std::uint64_t* maps, std::size_t mapWords);

// The MatchResult FindMatch gives for this text, with `writePos` the cell of
// candidate 0 and `count` (0..64) lookahead bytes that count. Touches nothing.
MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count);

// Hash chains over the three-byte prefixes of a block's text: the encoder's
// way to its copies. A token needs no cell when no copy of MinMatch bytes or
// more exists (it goes out as a literal), so the chains only look for those,
// and leave crowded prefixes (runs, the window fill) to FindMatchInText.
inline constexpr unsigned ChainHashBits = 13;
inline constexpr std::uint16_t ChainEnd = 0xFFFF;
// Positions the encoder's text can hold: the fill, a piece and the slack.
inline constexpr std::size_t BlockTextBytes = WindowSize + BlockSize + LookaheadSize + TextSlack;
// Chain members looked at before a prefix counts as crowded.
inline constexpr unsigned ChainLimit = 32;

struct PrefixChains {
  std::uint16_t Head[std::size_t{1} << ChainHashBits];  // newest position per hash, or ChainEnd
  std::uint16_t Prev[BlockTextBytes];                   // the next older one with the same hash
  std::size_t Linked;                                   // positions below this are linked
};

// Empties the chains for a new text.
void ResetPrefixChains(PrefixChains& chains);

// Links the positions from chains.Linked up to `end` (exclusive) of `text`;
// every linked position needs three readable bytes.
void LinkPrefixes(PrefixChains& chains, const std::uint8_t* text, std::size_t end);

// Links the window fill in front of a piece (positions 0 to 1021, whose
// prefixes are all three fill bytes) in one go; the chains must be empty.
void LinkFill(PrefixChains& chains);

// The encoder's token for this text: with every position below
// Start + 1024 linked, returns the MatchResult of FindMatchInText when that
// is a copy (Len 3 or more), and Len 1 with no meaning in Pos when it is a
// literal. Returns Len 0 when the prefix is too crowded to walk; then
// FindMatchInText gives the token. Never reads the byte bitmaps.
MatchResult FindCopyInText(const LinearText& text, const PrefixChains& chains, std::uint16_t writePos,
                           unsigned count);

}  // namespace zembrik::internal
