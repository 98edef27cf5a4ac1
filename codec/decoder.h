#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format.h"

namespace zembrik {

struct DecodedBlock {
  std::vector<std::uint8_t> Bytes;  // everything the block's tokens produced
  std::size_t Consumed;             // bytes of the input read, size word included
  std::size_t Extent;               // bytes the block spans, size word included, also past the input's end
  std::uint16_t SizeWord;           // the counted bytes the size word gives
};

// The number of bytes a decoder can look at for the block at offset `at` of
// data `size` bytes long (at <= size): MaxBlockReach, or the rest of the
// data when less is left. The one window every reader of a block takes.
constexpr std::size_t BlockReachAt(std::uint64_t size, std::uint64_t at) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(MaxBlockReach, size - at));
}

// The bytes of `data` a decoder can look at for the block at `at`
// (at <= data.size()).
inline std::span<const std::uint8_t> BlockBytesAt(std::span<const std::uint8_t> data, std::size_t at) {
  return data.subspan(at, BlockReachAt(data.size(), at));
}

// Decodes the packed block whose size word is the first byte of `data`.
//
// `data` holds the bytes from the block on; at most MaxBlockReach of them are
// ever looked at. Where the block asks for bytes beyond the end of `data`, a
// zero byte stands in for each missing one and decoding goes on, so decoding
// always ends once the counted bytes reach the size word. A flags byte that is
// the last counted byte is still followed by the token its bit 0 announces.
//
// Returns the produced bytes and the number of bytes of `data` read, which is
// at most `data.size()` and at most size word + 4. Extent is that number
// before it is cut to `data.size()`: the block runs past the end of `data`
// when Extent exceeds it, and its last token lies behind the counted bytes
// when Extent exceeds SizeWord + 2. Nothing in the block is
// rejected: every byte sequence is a valid block. Never reads outside `data`
// and does no I/O. Works in a buffer kept per thread, which grows to the
// largest block the thread has decoded (about 2 MB at most) and is reused.
DecodedBlock DecodeBlock(std::span<const std::uint8_t> data);

// Decodes the same block as DecodeBlock straight into `out`, which must
// have room for every byte it produces (DecodedSize in
// codec/token_reader.h gives their number); returns that number and sets
// *extent to DecodedBlock::Extent. Writes nothing outside `out` (bytes of
// `out` past the produced ones may change), reads nothing outside `data`,
// allocates nothing and does no I/O.
std::size_t DecodeBlockInto(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t* extent);

// The most bytes a block with size word `n` can produce: 32 per counted byte,
// counting the two bytes a last flags byte may add.
constexpr std::size_t MaxDecodedSize(std::uint16_t n) { return 32 * (std::size_t{n} + 2); }

}  // namespace zembrik
