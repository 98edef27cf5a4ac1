// PNG pictures in memory: an indexed writer, and a reader of every kind a
// PNG file can be (grey, RGB, indexed, with alpha; 1 to 16 bits; interlaced
// or not). zlib does the compression; the rest is written here because the
// reader must keep an indexed picture's indices as they are (a general
// image library turns them into colours), and no PNG library that Debian
// ships for Linux also ships for the Windows build.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zembrik::png {

struct Rgb {
  std::uint8_t R, G, B;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Writes an indexed PNG (8 bits a pixel, no filters beyond "none") of
// `width` x `height` pixels, row by row in `indices`, each an index into
// `palette` (1 to 256 colours). Never fails for such input.
std::vector<std::uint8_t> WriteIndexed(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> indices,
                                       std::span<const Rgb> palette);

// One pixel of a picture read: for an indexed picture its index, else its
// colour, with a flag for a colour that 8 bits a channel cannot hold
// exactly (16-bit samples that are not multiples of 257) or a pixel that is
// not opaque.
struct Pixel {
  std::uint16_t Index;
  Rgb Colour;
  bool Opaque;  // alpha at its full value (always, where the picture has no alpha)
  bool Exact;   // the colour is exactly 8 bits a channel
};

struct Picture {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  bool Indexed = false;
  std::vector<Pixel> Pixels;  // row by row
};

// Limits of what Read accepts, against pictures that would need more
// memory than any tile set.
inline constexpr std::uint32_t MaxSide = 1u << 16;
inline constexpr std::uint64_t MaxPixels = std::uint64_t{1} << 26;

// Reads a PNG file's bytes. Nothing, with a message in *error, when they
// are not a PNG this reader takes (a bad signature, chunk or checksum, a
// broken deflate stream, a picture over the limits).
std::optional<Picture> Read(std::span<const std::uint8_t> file, std::string* error);

}  // namespace zembrik::png
