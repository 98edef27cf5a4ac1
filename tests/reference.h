// The exhaustive match search and the block encoder exactly as the format's
// writers are described: the oracle the tool's fast search is held to.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "codec/format.h"
#include "codec/match_search.h"

namespace zembrik::reference {

// Every start position 0..1022 in order, a scan for the first lookahead
// byte, an evaluation with write-through and put-back in a fresh scratch
// area, the length rule and the final write.
MatchResult FindMatch(std::span<const std::uint8_t, LookaheadSize> lookahead,
                      std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos, std::uint8_t lookaheadCount);

// One block by the encoder's steps with the search above; an empty piece
// gives 00 00.
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece);

// The same rule as FindMatch, written straight: each cell that holds the
// first lookahead byte (cell 1023 only when cell 1022 does not) is
// evaluated once, in ascending order, on the window read from the write
// position on with the lookahead behind it; no scans, no scratch areas, no
// allocation. Some twenty times faster, for the fuzzers; the unit tests
// hold it to FindMatch.
MatchResult FindMatchLinear(std::span<const std::uint8_t, LookaheadSize> lookahead,
                            std::span<std::uint8_t, WindowSize> window, std::uint16_t& writePos,
                            std::uint8_t lookaheadCount);

// EncodeBlock with FindMatchLinear.
std::vector<std::uint8_t> EncodeBlockLinear(std::span<const std::uint8_t> piece);

// The size of the smallest block that decodes back to `piece`, size word
// included, by a direct dynamic program: at every position every copy of
// every length from every one of the 1024 cells, each tried in a ring
// window byte by byte, and the literal; a flags byte for every eight tokens.
std::size_t SmallestBlockSize(std::span<const std::uint8_t> piece);

// One block read field by field into a ring window, zero standing in for
// bytes past the end of `data`: the produced bytes and the bytes of `data`
// read.
std::pair<std::vector<std::uint8_t>, std::size_t> DecodeBlock(std::span<const std::uint8_t> data);

// The CRC-32 of `bytes` bit by bit, as its polynomial (reflected,
// 0xEDB88320) defines it: what the library's CRC-32 is held to.
std::uint32_t Crc32BitByBit(std::span<const std::uint8_t> bytes);

}  // namespace zembrik::reference
