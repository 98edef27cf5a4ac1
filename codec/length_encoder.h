#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format.h"

namespace zembrik {

// The block of exactly `length` bytes, size word included, that decodes to
// `piece` (at most BlockSize bytes), written to the start of `out`; returns
// `length`, or 0 when no such block exists. The lengths a piece can have run
// from its smallest block (EncodeBlockOptimal's) to its all-literal block
// (2 + n + ceil(n / 8) for n bytes, 2306 for 2048), with rare single holes;
// an empty piece has only the length 2 (00 00). Every token the decoder
// reads may be used, copies of 1 and 2 bytes included.
//
// `out` holds at least `length` bytes (MaxEncodedBlockSize always
// suffices); nothing is written past them, and nothing at all when 0 is
// returned (also when `out` is shorter than `length` or the piece longer
// than BlockSize). The choice among blocks of one length is fixed, so the
// same piece and length give the same bytes on every platform and build.
// Does no I/O; works in memory kept per thread and reused.
std::size_t EncodeBlockToLength(std::span<const std::uint8_t> piece, std::size_t length, std::span<std::uint8_t> out);

// The longest length at most `length` that a block of `piece` can have (the
// all-literal length when `length` is above it); 0 when `length` is below
// the smallest block's length or the piece is longer than BlockSize.
std::size_t LongestReachableLength(std::span<const std::uint8_t> piece, std::size_t length);

namespace internal {
// For the tests and measurements: how many times this thread's calls have
// had to run the exact search for a length (see length_encoder.cpp).
std::size_t ExactLengthSearches();
}  // namespace internal

}  // namespace zembrik
