// Mega Drive 4bpp tiles as pictures: 32 bytes a tile of 8 x 8 pixels, 4
// bytes a pixel row, the high nibble the left pixel of each pair, each
// nibble an index into a palette of 16 colours.
//
// A picture holds the tiles in rows of 16, left to right, top to bottom
// (fewer in its one row when there are fewer tiles). When the tile count
// is not a multiple of 16, the cells after the last tile are filled with
// a 17th colour, the filler, that is not among the 16: an indexed picture
// gives them index 16, and any picture whose trailing cells are wholly of
// the filler (index 16 or above, or the filler's colour) ends its tiles
// there. So the picture itself says where the tiles end, also after an
// image editor has saved it again without any of the writer's extra data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/png.h"

namespace zembrik::tiles {

inline constexpr std::size_t TileBytes = 32;
inline constexpr std::uint32_t TileSide = 8;
inline constexpr std::uint32_t TilesPerRow = 16;
inline constexpr std::size_t PaletteBytes = 32;

using Palette = std::array<png::Rgb, 16>;

// 16 greys from black (index 0) to white (index 15).
Palette GreyPalette();

// The 16 colour words of a Mega Drive palette as they lie in memory
// (`words` holds PaletteBytes bytes): big-endian, bits 1-3 red, 5-7 green,
// 9-11 blue, each 3-bit level v becoming round(v * 255 / 7).
Palette PaletteFromWords(std::span<const std::uint8_t> words);

// The filler: a colour that is none of the palette's.
png::Rgb FillerColour(const Palette& palette);

// The pixel sides of the picture of `count` (at least one) tiles.
struct PictureSize {
  std::uint32_t Width;
  std::uint32_t Height;
};
PictureSize PictureSizeFor(std::size_t count);

// The PNG of `tiles` (a whole number of tiles, at least one) in `palette`.
std::vector<std::uint8_t> TilesToPng(std::span<const std::uint8_t> tiles, const Palette& palette);

// The tiles of a picture read from a PNG, mapped to `palette` (colours
// exactly; an indexed picture by its indices). Nothing, with the reason in
// *error, when its sides are not multiples of 8 or a pixel is no palette
// entry (the first such pixel is named, with its colour).
std::optional<std::vector<std::uint8_t>> TilesFromPicture(const png::Picture& picture, const Palette& palette,
                                                          std::string* error);

}  // namespace zembrik::tiles
