// The packed block format of the game's graphics archives.
//
// A block is a big-endian 16-bit size word N followed by N bytes of token
// groups. A group is a flags byte (bit 0 first; 1 = literal, 0 = copy) and
// the one to eight tokens it announces. A literal token is one byte; a copy
// token is a big-endian word whose bits 15..10 hold length - 1 and bits 9..0
// an absolute cell of a 1024-byte ring window. Reader and writer start every
// block with all cells 0x20 and the write position at cell 960, and store
// every produced byte at the write position, advancing it modulo 1024.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace zembrik {

// The codec reads several bytes at once as one number with the first byte
// lowest; every processor it is built for is little-endian.
static_assert(std::endian::native == std::endian::little, "zembrik's codec needs a little-endian processor");

// Ring window.
inline constexpr std::size_t WindowSize = 1024;
inline constexpr std::uint16_t WindowMask = 0x3FF;
inline constexpr std::uint8_t WindowFill = 0x20;
inline constexpr std::uint16_t WindowStart = 0x3C0;

// Copies: the shortest a writer emits, the longest a copy word can hold, and
// the input bytes a writer examines for one token.
inline constexpr std::size_t MinMatch = 3;
inline constexpr std::size_t MaxMatch = 64;
inline constexpr std::size_t LookaheadSize = 64;

// Blocks: input bytes per encoded block, and the byte counts that bound them.
inline constexpr std::size_t BlockSize = 2048;
inline constexpr std::size_t SizeWordBytes = 2;
inline constexpr std::size_t MaxTokenStream = 0xFFFF;
// Every byte a decoder can read from a block's first byte: the size word, the
// counted bytes and the copy word announced by a flags byte that is the last
// counted byte.
inline constexpr std::size_t MaxBlockReach = SizeWordBytes + MaxTokenStream + 2;
// The largest block the encoder writes: 2048 literals under 256 flags bytes.
inline constexpr std::size_t MaxEncodedBlockSize = SizeWordBytes + BlockSize + BlockSize / 8;

// Copy word fields.
inline constexpr std::uint16_t CopyWord(std::uint8_t len, std::uint16_t pos) {
  return static_cast<std::uint16_t>(((len - 1u) << 10) | (pos & WindowMask));
}
inline constexpr unsigned CopyLength(std::uint16_t word) { return (word >> 10) + 1u; }
inline constexpr unsigned CopyPosition(std::uint16_t word) { return word & WindowMask; }

}  // namespace zembrik
