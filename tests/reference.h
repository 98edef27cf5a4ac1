// The exhaustive match search and the block encoder exactly as the format's
// writers are described: the oracle the tool's fast search is held to.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/format.h"

namespace zembrik::reference {

// Every start position 0..1022 in order, a scan for the first lookahead
// byte, an evaluation with write-through and put-back in a fresh scratch
// area, the length rule and the final write.
MatchResult FindMatch(std::span<const std::uint8_t, LookaheadSize> lookahead,
                      std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos, std::uint8_t lookaheadCount);

// One block by the encoder's steps with the search above; an empty piece
// gives 00 00.
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece);

}  // namespace zembrik::reference
