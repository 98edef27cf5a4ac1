#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format.h"

namespace zembrik {

// Encodes one piece of at most BlockSize bytes as one packed block.
//
// `out` must hold at least MaxEncodedBlockSize bytes. The block starts from
// the fresh window; every token is the one FindMatch chooses against the
// window a reader holds at that point, so the block decodes back to exactly
// `piece`. Groups close after eight tokens and a flags byte is only written
// when a token follows it. An empty piece gives the two bytes 00 00, a size
// word of 0 that decodes to nothing.
//
// Returns the block's length, size word included: at most
// MaxEncodedBlockSize. A longer piece is cut to its first BlockSize bytes.
// Does no I/O. Works in memory kept per thread (about 140 KB, allocated on
// the thread's first call and reused): nothing of one call reaches the next,
// so a block's bytes and the path its search takes depend on the piece
// alone. Thread-safe.
std::size_t EncodeBlock(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out);

// EncodeBlock into a vector of exactly the block's length.
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> piece);

}  // namespace zembrik
