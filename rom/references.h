// References to a block in a game image. The console maps the cartridge
// image from address 0, so a 68000 pointer to a block is the block's offset,
// a 32-bit big-endian value at an even offset.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zembrik {

// Every even offset R of `image` whose 4 bytes image[R .. R + 4), read
// big-endian, equal `value`, in ascending order. None for a value of 2^32
// or more. Does no I/O.
std::vector<std::uint64_t> FindReferences(std::span<const std::uint8_t> image, std::uint64_t value);

// The 32-bit big-endian value at `at` of `image` (at + 4 <= image.size()).
std::uint32_t ReadLong(std::span<const std::uint8_t> image, std::size_t at);

// Stores `value` big-endian at `at` of `image` (at + 4 <= image.size()).
void WriteLong(std::span<std::uint8_t> image, std::size_t at, std::uint32_t value);

}  // namespace zembrik
