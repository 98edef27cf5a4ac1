// Mega Drive 4bpp tiles as pictures: 32 bytes a tile of 8 x 8 pixels, 4
// bytes a pixel row, the high nibble the left pixel of each pair, each
// nibble an index into a palette of 16 colours.
//
// A picture holds the tiles in a Layout: in rows of N tiles (16 unless
// asked otherwise; fewer in its one row when there are fewer tiles), or in
// the console's sprite order (each sprite of W x H tiles column by column,
// sprites left to right in bands of H tile rows). The cells after the last
// tile (and the missing tiles of a last, incomplete sprite) are filled with
// a 17th colour, the filler, that is not among the 16: an indexed picture
// gives them index 16, and any picture whose trailing cells (in the
// layout's order) are wholly of the filler ends its tiles there. So the
// picture itself says where the tiles end, also after an image editor has
// saved it again without any of the writer's extra data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gfx/png.h"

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

// The most tiles a picture holds, and the most cells (tiles and filler):
// a tile file of 4 MiB, the cartridge's space.
inline constexpr std::size_t MaxTiles = 131072;

// How a count of bytes stands to the tiles a picture takes: 1 to MaxTiles
// whole tiles, or which of that fails. The one check of the rule; the front
// ends word its answer.
enum class TileCount { Whole, Empty, PartTile, TooMany };
constexpr TileCount CountTiles(std::size_t bytes) {
  if (bytes == 0) return TileCount::Empty;
  if (bytes % TileBytes != 0) return TileCount::PartTile;
  return bytes / TileBytes > MaxTiles ? TileCount::TooMany : TileCount::Whole;
}

// How the tiles lie in a picture.
struct Layout {
  std::uint32_t PerRow = TilesPerRow;  // tiles a row (1 to MaxTiles; a multiple of SpriteWidth)
  std::uint32_t SpriteWidth = 0;       // sprite order, in tiles (1 to 4 each); 0: plain rows
  std::uint32_t SpriteHeight = 0;
};

// Whether `layout` is one of the above; the reason in *error otherwise
// (naming the options --width and --sprite).
bool CheckLayout(const Layout& layout, std::string* error);

// The picture of some tiles laid out: its sides in pixels and one palette
// index a pixel (16 = the filler), row by row.
struct Arranged {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<std::uint8_t> Indices;
};

// `tiles` (CountTiles: Whole) laid out by `layout`. Nothing, with the
// reason in *error, for any other input, a layout that CheckLayout refuses,
// or a picture of more than MaxTiles cells.
std::optional<Arranged> ArrangeTiles(std::span<const std::uint8_t> tiles, const Layout& layout, std::string* error);

// The indexed PNG of `count` tiles arranged in `picture` in `palette` (the
// filler's colour after the 16 when a filler cell is there).
std::vector<std::uint8_t> ArrangedToPng(const Arranged& picture, std::size_t count, const Palette& palette);

// The indexed PNG of `tiles` laid out by `layout` in `palette`: ArrangeTiles
// and ArrangedToPng. Empty, with ArrangeTiles's reason in *error, when
// ArrangeTiles refuses them.
std::vector<std::uint8_t> TilesToPng(std::span<const std::uint8_t> tiles, const Palette& palette,
                                     const Layout& layout = {}, std::string* error = nullptr);

// The tiles of a picture read from a PNG, in the order `layout` lays them
// (the sprites a band and the tiles a row taken from the picture's width,
// so that any picture ArrangeTiles makes reads back exactly). An indexed
// picture is read by its indices (0 to 15; 16 the filler); but when
// `paletteGiven` and its palette is `palette`'s colours in another order
// (all 16 of them, or only some and no others), by colour. Any other
// picture is read by colour, exactly. Nothing, with the reason in *error
// (the first pixel in reading order that fails, with its index or colour),
// when its sides do not fit the layout, a pixel is no palette entry nor the
// filler, the filler lies inside the tiles, or a pixel read by colour has a
// colour that `palette` holds twice (which of the two cannot be told).
std::optional<std::vector<std::uint8_t>> TilesFromPicture(const png::Picture& picture, const Palette& palette,
                                                          bool paletteGiven, const Layout& layout, std::string* error);

}  // namespace zembrik::tiles
