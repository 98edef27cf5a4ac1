#include "tests/md_image.h"

#include <algorithm>
#include <cstring>

#include "codec/encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/insert.h"
#include "rom/references.h"
#include "tests/data_gen.h"

namespace zembrik::testdata {

std::uint16_t ExpectedChecksum(const std::vector<std::uint8_t>& image) {
  // The words' high bytes and low bytes summed apart, the image made even
  // with a zero byte first.
  std::vector<std::uint8_t> words(
      image.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(0x200, image.size())), image.end());
  if (words.size() % 2 != 0) words.push_back(0);
  std::uint32_t high = 0, low = 0;
  for (std::size_t i = 0; i < words.size(); i += 2) {
    high += words[i];
    low += words[i + 1];
  }
  return static_cast<std::uint16_t>(high * 256 + low);
}

void FixChecksum(std::vector<std::uint8_t>& image) {
  const std::uint16_t sum = ExpectedChecksum(image);
  image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
  image[0x18F] = static_cast<std::uint8_t>(sum);
}

std::vector<std::uint8_t> EditPixels(std::vector<std::uint8_t> piece, std::size_t count, std::uint64_t seed) {
  Rng rng{seed};
  for (std::size_t k = 0; k < count && !piece.empty(); ++k) {
    std::uint8_t& b = piece[rng.Below(static_cast<std::uint32_t>(piece.size()))];
    const unsigned shift = rng.Below(2) * 4;
    const unsigned old = (b >> shift) & 0xF;
    // Adds 1 to 15 modulo 16, so a single edit cannot leave the nibble as it was: 0xF with a draw
    // of 0 becomes 0, with a draw of 14 it becomes 0xE.
    const unsigned now = (old + 1 + rng.Below(15)) & 0xF;
    b = static_cast<std::uint8_t>((b & ~(0xF << shift)) | (now << shift));
  }
  return piece;
}

MdImage BuildMdImage(std::size_t size, bool padding) {
  MdImage md;
  std::vector<std::uint8_t> tiles = CorpusTiles();
  // Without the corpus, generated pieces: the insert rules take any bytes,
  // and nearly every piece of generated text has the greedy block 20 bytes
  // above the smallest that the fixture needs (generated tiles rarely do).
  if (tiles.size() < std::size_t{4} * 2048) tiles = Generate(Kind::Text, std::size_t{16} * 2048, 31);
  // Code and data that is no block: random bytes.
  md.Image = Generate(Kind::Random, size, 77);
  std::vector<std::uint8_t>& img = md.Image;
  std::fill(img.begin(), img.begin() + 0x200, 0x00);
  std::memcpy(img.data() + 0x100, "SEGA MEGA DRIVE ", 16);
  WriteLong(img, 0x1A0, 0);
  WriteLong(img, 0x1A4, static_cast<std::uint32_t>(size - 1));
  md.Table = 0x1000;
  md.Alone = 0x2000;
  // Pieces whose greedy block is some bytes longer than their smallest, so
  // that an edit of a few pixels can still fit the old space.
  const std::size_t pieceSize[] = {2048, 2048, 2048, 1024};
  std::size_t from = 0;
  for (const std::size_t n : pieceSize) {
    for (; from + n <= tiles.size(); from += 2048) {
      const std::span<const std::uint8_t> piece(tiles.data() + from, n);
      if (EncodeBlock(piece).size() >= EncodeBlockOptimal(piece).size() + 20) break;
    }
    if (from + n > tiles.size()) return {};
    md.Pieces.emplace_back(tiles.begin() + static_cast<std::ptrdiff_t>(from),
                           tiles.begin() + static_cast<std::ptrdiff_t>(from + n));
    from += 2048;
  }
  const auto place = [&](std::uint64_t at, const std::vector<std::uint8_t>& piece) {
    const std::vector<std::uint8_t> block = EncodeBlock(piece);
    std::copy(block.begin(), block.end(), img.begin() + static_cast<std::ptrdiff_t>(at));
    return at + block.size();
  };
  place(md.Alone, md.Pieces[0]);
  std::uint64_t at = 0x4000;
  for (int k = 1; k < 4; ++k) {
    md.Run.push_back(at);
    at = place(at, md.Pieces[static_cast<std::size_t>(k)]);
  }
  WriteLong(img, md.Table, static_cast<std::uint32_t>(md.Alone));
  WriteLong(img, md.Table + 4, static_cast<std::uint32_t>(md.Run[0]));
  WriteLong(img, md.Table + 8, 0);
  md.PaddingStart = padding ? 0x8000 : size;
  std::fill(img.begin() + static_cast<std::ptrdiff_t>(md.PaddingStart), img.end(), 0xFF);
  FixChecksum(img);
  return md;
}

std::vector<std::uint8_t> TileBytes(std::size_t size, std::uint32_t seed) {
  static constexpr std::uint8_t Pairs[] = {0x00, 0x11, 0x12, 0x21, 0x34, 0x43, 0x55, 0xAB};
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    x = x * 1103515245u + 12345u;
    const bool repeat = i >= 4 && (x >> 16) % 3 != 0;
    for (std::size_t j = 0; j < 4; ++j) out[i + j] = repeat ? out[i + j - 4] : Pairs[(x >> (j * 3 + 8)) % 8];
  }
  return out;
}

std::vector<std::uint8_t> NoiseBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

}  // namespace zembrik::testdata
