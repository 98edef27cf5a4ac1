// The CRC-32 of BPS patches, PNG chunks and the project's record of its
// image: the reflected polynomial 0xEDB88320, as zlib's crc32() computes it.
#pragma once

#include <cstdint>
#include <span>

namespace zembrik {

// The CRC-32 of `bytes`, through zlib's crc32() (sliced, several times the
// speed of a table a byte at a time). The page's build, which has no zlib,
// takes the table-driven crc32() of its own web/zlib/ in its place; the
// tests hold both to the same CRC. Thread-safe; does no I/O.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

}  // namespace zembrik
