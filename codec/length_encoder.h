// Blocks of an exact length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zembrik {

// The block of exactly `length` bytes (size word included) that decodes to
// `piece` (at most BlockSize bytes); 0 when no such block exists. `out`
// holds at least `length` bytes (MaxEncodedBlockSize always suffices). The
// choice among blocks of one length is fixed: the same bytes everywhere.
std::size_t EncodeBlockToLength(std::span<const std::uint8_t> piece, std::size_t length, std::span<std::uint8_t> out);

// The longest length at most `length` that a block of `piece` can have; 0
// when `length` is below the smallest block's length.
std::size_t LongestReachableLength(std::span<const std::uint8_t> piece, std::size_t length);

}  // namespace zembrik
