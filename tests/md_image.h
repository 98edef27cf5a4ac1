// A small Mega Drive image for the insert tests: a header with its
// checksum, a pointer table, blocks packed from the tile corpus (one alone,
// a run of three) and 0xFF padding to the end. Also the generated tiles
// that the project tests build their stand-in images from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zembrik::testdata {

struct MdImage {
  std::vector<std::uint8_t> Image;
  std::uint64_t Table = 0;                        // the pointer table: Alone, then Run[0], then 0
  std::uint64_t Alone = 0;                        // a block alone
  std::vector<std::uint64_t> Run;                 // a run of three consecutive blocks (2048, 2048, 1024 bytes)
  std::vector<std::vector<std::uint8_t>> Pieces;  // the pieces of Alone, Run[0], Run[1], Run[2]
  std::uint64_t PaddingStart = 0;                 // the first byte of the 0xFF padding that ends the image
};

// The image, `size` bytes (at least 0x10000; without padding when
// `padding` is false, so that a moved block must grow it). Its pieces are
// the tile corpus's, or generated text when the corpus is missing. Empty
// only when no piece fits the fixture's needs.
MdImage BuildMdImage(std::size_t size = 0x20000, bool padding = true);

// The piece with `count` pixels changed (each a nibble set to another
// value), spread over it; the same piece and count give the same edit.
std::vector<std::uint8_t> EditPixels(std::vector<std::uint8_t> piece, std::size_t count, std::uint64_t seed = 1);

// The header checksum of `image` as the console's rule gives it, written
// apart from the library's HeaderChecksum so that the tests do not take it
// as their own oracle: the 16-bit sum of the big-endian words from 0x200
// on, an odd last byte the high byte of a last word.
std::uint16_t ExpectedChecksum(const std::vector<std::uint8_t>& image);

// The image's header checksum made right (ExpectedChecksum).
void FixChecksum(std::vector<std::uint8_t>& image);

// `size` bytes (a multiple of 4) of tiles that pack well: rows of a few
// nibble pairs, often repeated; the same size and seed give the same bytes.
std::vector<std::uint8_t> TileBytes(std::size_t size, std::uint32_t seed);

// `size` bytes of tiles that pack badly: every byte drawn anew.
std::vector<std::uint8_t> NoiseBytes(std::size_t size, std::uint32_t seed);

}  // namespace zembrik::testdata
