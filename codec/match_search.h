#pragma once

#include <cstdint>
#include <span>

#include "codec/format.h"

namespace zembrik {

// The token chosen by the match search.
struct MatchResult {
  std::uint16_t Pos;  // window cell where the copy starts
  std::uint8_t Len;   // 1 for a literal token, MinMatch..MaxMatch for a copy
  friend bool operator==(const MatchResult&, const MatchResult&) = default;
};

// Finds the token a writer emits next and stores its bytes in the window.
//
// `lookahead` holds LookaheadSize bytes; the first `lookaheadCount` are the
// next input bytes and no byte after them is ever compared. `window` is the
// writer's ring window (WindowSize cells) and `writePos` the cell that takes
// the next produced byte. Preconditions: lookaheadCount <= LookaheadSize and
// writePos <= WindowMask.
//
// The result is the longest copy that, decoded with the write position at
// writePos, reproduces the first lookahead bytes (a copy may read the bytes it
// produces itself), judged over every cell that holds the first lookahead
// byte; among equally long copies the lowest cell wins, and cell 1023 counts
// only when cell 1022 does not hold that byte. Lengths 0 and 2 become 1: then
// Pos is the best candidate's cell, or writePos when no cell matched a byte
// (always so when lookaheadCount is 0).
//
// Afterwards the Len cells from writePos on hold the first Len lookahead bytes
// (modulo WindowSize), no other cell has changed, and writePos has advanced by
// Len modulo WindowSize. Never allocates and never fails.
MatchResult FindMatch(std::span<const std::uint8_t, LookaheadSize> lookahead,
                      std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos, std::uint8_t lookaheadCount);

}  // namespace zembrik
