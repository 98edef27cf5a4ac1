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
#include <cstring>
#include <span>

#include "codec/format.h"
#include "codec/match_search.h"

namespace zembrik::internal {

// Words of one bitmap over a text of `textBytes` bytes (its slack included).
// A search reads words (Start + 63) / 64 + 16 at most, which this covers.
constexpr std::size_t ByteMapWords(std::size_t textBytes) { return (textBytes + 63) / 64 + 1; }

// Bytes of slack the text needs after its last byte for 8-byte comparisons.
inline constexpr std::size_t TextSlack = 8;
// Positions the encoder's text can hold: the fill, a piece and the slack,
// rounded up to whole bitmap words.
inline constexpr std::size_t BlockTextBytes = ByteMapWords(WindowSize + BlockSize + LookaheadSize + TextSlack) * 64;

// Fills a block text of BlockTextBytes for a piece of at most BlockSize
// bytes: WindowSize bytes of fill, the piece, zeros to the end.
inline void LoadBlockText(std::uint8_t* text, std::span<const std::uint8_t> piece) {
  std::memset(text, WindowFill, WindowSize);
  std::memcpy(text + WindowSize, piece.data(), piece.size());
  std::memset(text + WindowSize + piece.size(), 0, BlockTextBytes - WindowSize - piece.size());
}

// The newest fill position whose first MaxMatch bytes are all fill: it
// stands for every older one, being the nearest, as no copy can tell them
// apart.
inline constexpr std::size_t FillOnly = WindowSize - MaxMatch;

struct LinearText {
  // Bytes[Start .. Start + 1024) is the window from the write position on,
  // Bytes[Start + 1024 ..] the lookahead, readable TextSlack bytes past the
  // last lookahead byte that counts. Size, a multiple of 64, is the length
  // of Bytes that the bitmaps cover: at least (Start / 64 + 19) * 64 and
  // ByteMapWords(Start + 1024 + count + TextSlack) * 64.
  const std::uint8_t* Bytes;
  std::size_t Size;
  std::size_t Start;
  // One bitmap per byte value over Bytes[0 .. Size): Maps + b * (Size / 64)
  // is the one of value b (bit i set exactly when Bytes[i] == b), built by
  // the first search that reads it, which sets MapBuilt[b].
  std::uint64_t* Maps;
  bool* MapBuilt;
};

// The MatchResult FindMatch gives for this text, with `writePos` the cell of
// candidate 0 and `count` (0..64) lookahead bytes that count. Touches nothing.
// Runs the widest variant the processor has.
MatchResult FindMatchInText(const LinearText& text, std::uint16_t writePos, unsigned count);

// For a lookahead that opens with `length` (MinMatch..count) bytes `value`:
// the offset (0..1023) of the candidate in the lowest cell from which as
// many bytes `value` follow, cell 1023 left out when cell 1022 holds
// `value`, as FindMatchInText has it; -1 when there is none. Touches
// nothing but the bitmaps. Runs the widest variant the processor has.
int LowestRunInText(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length);

// For the smallest-block encoder, over a block text: WindowSize bytes of
// fill, then a piece of n (1..BlockSize) bytes, readable 8 bytes past it.
//
// LongestCopies sets longest[t] for t in 0..n-1 to the longest copy at
// piece position t: the longest common prefix, cut to MaxMatch and to the
// piece's end, of the text from WindowSize + t and the text from any
// candidate WindowSize + t - d, d = 1..1024 (0 or 1 when no copy exists).
// NearestCopy gives the least such d whose common prefix reaches `len`
// (2..longest[t]) bytes. Both read the text only; they run the widest
// variant the processor has and give the same results in every variant.
void LongestCopies(const std::uint8_t* text, std::size_t n, std::uint8_t* longest);
unsigned NearestCopy(const std::uint8_t* text, std::size_t t, unsigned len);

// One build of the search (the generic one, or one for wider instruction
// sets): its four entry points above. Each variant's file defines one,
// named Entry in the variant's namespace; the calls above go to the one
// chosen for the processor the first time any of them runs.
struct SearchVariant {
  MatchResult (*FindMatchInText)(const LinearText& text, std::uint16_t writePos, unsigned count);
  int (*LowestRunInText)(const LinearText& text, std::uint16_t writePos, std::uint8_t value, unsigned length);
  void (*LongestCopies)(const std::uint8_t* text, std::size_t n, std::uint8_t* longest);
  unsigned (*NearestCopy)(const std::uint8_t* text, std::size_t t, unsigned len);
};

// Whether a variant wider than the generic one runs on this processor.
bool HaveFastVariant();

// For the tests: with `generic` true every search, FindMatch's and the
// encoder's, runs the generic variant, so that both variants are held to
// the same results. Not for use while other threads search.
void UseGenericSearchOnly(bool generic);

}  // namespace zembrik::internal
