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
#include <string_view>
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

// What is wrong with a layout, or with the picture it would make. Neutral:
// the front ends word it in their own terms (an option, an argument).
enum class LayoutFault {
  None,
  PerRow,        // PerRow is not 1 to MaxTiles
  SpriteSides,   // a sprite side is not 1 to 4 (or only one of them is given)
  NotMultiple,   // PerRow is no multiple of SpriteWidth
  TooManyCells,  // the picture would hold more than MaxTiles cells, tiles and filler
};

// What is wrong with `layout` as one to draw tiles in, LayoutFault::None
// when nothing is.
LayoutFault LayoutFaultOf(const Layout& layout);

// The same for a layout that reads a picture (TilesFromPicture): only its
// sprite sides count, since the tiles a row come from the picture's width.
LayoutFault ReadLayoutFaultOf(const Layout& layout);

// `fault` in words that name no option, e.g. "a sprite's width and height
// are 1 to 4 tiles each": for a front end with no words of its own.
std::string LayoutFaultText(LayoutFault fault, const Layout& layout);

// Whether LayoutFaultOf (CheckLayout) or ReadLayoutFaultOf (CheckReadLayout)
// finds nothing wrong; LayoutFaultText otherwise in *error.
bool CheckLayout(const Layout& layout, std::string* error);
bool CheckReadLayout(const Layout& layout, std::string* error);

// The picture of some tiles laid out: its sides in pixels and one palette
// index a pixel (16 = the filler), row by row.
struct Arranged {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::vector<std::uint8_t> Indices;
};

// `tiles` (CountTiles: Whole) laid out by `layout`. Nothing, with the
// reason in *error (words that name no option), for any other input, a
// layout that LayoutFaultOf refuses, or a picture of more than MaxTiles
// cells; then *fault (when given) says which of the last two it was
// (LayoutFault::None for tiles that are not whole).
std::optional<Arranged> ArrangeTiles(std::span<const std::uint8_t> tiles, const Layout& layout, std::string* error,
                                     LayoutFault* fault = nullptr);

// The indexed PNG of `count` tiles arranged in `picture` in `palette` (the
// filler's colour after the 16 when a filler cell is there).
std::vector<std::uint8_t> ArrangedToPng(const Arranged& picture, std::size_t count, const Palette& palette);

// The indexed PNG of `tiles` laid out by `layout` in `palette`: ArrangeTiles
// and ArrangedToPng. Empty, with ArrangeTiles's reason in *error, when
// ArrangeTiles refuses them.
std::vector<std::uint8_t> TilesToPng(std::span<const std::uint8_t> tiles, const Palette& palette,
                                     const Layout& layout = {}, std::string* error = nullptr);

// How a picture's pixels are read into palette indices.
enum class ReadBy {
  Index,   // an indexed picture whose palette's first 16 entries are the palette's colours in order
  Colour,  // every other picture: each pixel by its colour
};

// How TilesFromPicture reads `picture` against `palette`: by index only
// when the picture is indexed and the first 16 entries of its palette are
// exactly `palette`'s 16 colours in order (as --png and --extract write
// it, and as an editor keeps it when it keeps the indices); by colour for
// every other picture (an indexed one whose palette an editor cut to the
// colours used, reordered, recoloured or grew with antialiasing; RGB,
// RGBA, grey).
ReadBy ReadingOf(const png::Picture& picture, const Palette& palette);

// Why a picture's tiles cannot be read.
enum class PictureFault {
  None,
  Sides,           // a side is no multiple of 8 pixels
  SpriteSides,     // the sides do not hold whole sprites of the layout
  Layout,          // the layout's sprite sides are wrong (ReadLayoutFaultOf)
  FillerInside,    // the filler lies before the last tile
  NotInPalette,    // a pixel's colour is none of the palette's
  NoEntry,         // an indexed pixel's index lies past the picture's own palette
  Twice,           // a pixel read by colour has a colour the palette holds twice
  NotOpaque,       // a pixel is transparent
  NotExact,        // a 16-bit colour that 8 bits a channel do not hold
  TooManyColours,  // more distinct colours than png::Picture keeps
};

// What reading a picture's tiles came to.
struct PictureTiles {
  std::optional<std::vector<std::uint8_t>> Tiles;  // the tiles, when read
  ReadBy By = ReadBy::Index;
  PictureFault Fault = PictureFault::None;
  // The fault in words that name no option: the first pixel in reading
  // order (y * width + x) that fails, with its index or colour and why.
  std::string Message;
  std::uint32_t X = 0, Y = 0;  // that pixel
  // An indexed picture read by colour whose pixel has a colour the palette
  // lacks: its palette differs from the one it is read in (recoloured in an
  // editor, or grown with colours of its own). A front end says then where
  // a palette is changed, since a picture's palette never changes the
  // game's (PaletteDiffersText).
  bool PaletteDiffers = false;
  // Then, when the picture's palette has the writer's size (16 entries, or
  // 17 with the filler) so that it looks recoloured: the pixel's index.
  std::optional<std::uint8_t> Entry;
  png::Rgb EntryColour{};  // the failing pixel's colour
};

// For a read with PaletteDiffers, words naming no option: "the picture's
// palette differs from WHOSE" and, with Entry, "(its entry 3 is #FF0000,
// not #242424)"; `whose` names the palette it was read in, e.g. "the
// run's".
std::string PaletteDiffersText(const PictureTiles& read, const Palette& palette, std::string_view whose);

// The tiles of a picture read from a PNG, in the order `layout` lays them
// (the sprites a band and the tiles a row taken from the picture's width,
// so that any picture ArrangeTiles makes reads back exactly; layout.PerRow
// is not looked at), each pixel read as ReadingOf says: by index (0 to 15
// as they are; an entry past them by its colour, the filler's or a
// palette colour's), or by colour against `palette` (the filler's colour
// being the filler). The tiles end after the last cell, in the layout's
// order, that holds anything but the filler. Tiles empty, with the fault,
// when the sides do not fit the layout, a pixel is no palette colour nor
// the filler, the filler lies inside the tiles, or a pixel read by colour
// has a colour that `palette` holds twice (which of the two cannot be
// told). Does no I/O.
PictureTiles ReadTiles(const png::Picture& picture, const Palette& palette, const Layout& layout);

// ReadTiles's tiles; nothing, with its Message in *error, when it fails.
std::optional<std::vector<std::uint8_t>> TilesFromPicture(const png::Picture& picture, const Palette& palette,
                                                          const Layout& layout, std::string* error);

}  // namespace zembrik::tiles
