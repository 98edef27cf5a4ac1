#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format.h"

namespace zembrik {

// Encodes one piece of at most BlockSize bytes as the smallest block that
// decodes back to exactly `piece`: fewest bytes, size word included, with
// its last token ending at the size word's count. Every token the decoder
// accepts may be used: literals, and copies of 2 to MaxMatch bytes from any
// window cell, cell 1023 included.
//
// Among blocks of that size the choice is fixed, so that the same piece
// gives the same bytes on every platform and build: token by token, the
// longest copy that keeps the block smallest is taken, else the literal,
// and a copy reads from the cell nearest behind the write position (the
// most recently written one) that reproduces its bytes.
//
// `out` must hold at least MaxEncodedBlockSize bytes. An empty piece gives
// 00 00. Returns the block's length, never more than EncodeBlock's for the
// same piece; a longer piece is cut to its first BlockSize bytes. Does no
// I/O and never fails. Works in about 40 KB of memory kept per thread and
// reused, so a block costs no allocation once the thread has encoded one.
std::size_t EncodeBlockOptimal(std::span<const std::uint8_t> piece, std::span<std::uint8_t> out);

// EncodeBlockOptimal into a vector of exactly the block's length.
std::vector<std::uint8_t> EncodeBlockOptimal(std::span<const std::uint8_t> piece);

namespace internal {
// For the tests: the way EncodeBlockOptimal finds each position's longest
// copy, chosen per piece (the default) or always the one named, so that
// both are held to the same blocks. Not for use while other threads encode.
enum class CopyFinder { Chosen, Chains, Lanes };
void UseCopyFinder(CopyFinder finder);
}  // namespace internal

}  // namespace zembrik
