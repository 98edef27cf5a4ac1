/*
 * Turns tile data (4 bits a pixel, 32 bytes a tile) into an indexed picture and a picture back
 * into tile data. Both directions share Grid: CellOf places a tile when writing and TileAt finds
 * it again when reading, so the two must stay exact inverses. Cells left over after the last tile
 * hold a filler colour derived from the palette, which the reader derives again to learn where the
 * tiles end. Reading first gives each of the 256 byte values a meaning, then finds the end, then
 * packs; the first pixel that fails is put into words.
 */
#include "gfx/tiles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace zembrik::tiles {
namespace {

// The filler's index in an indexed picture: the first after the palette.
constexpr std::uint8_t FillerIndex = 16;

// round(level * 255 / 7) for a 3-bit level.
std::uint8_t Level(unsigned level) { return static_cast<std::uint8_t>((level * 255 * 2 + 7) / 14); }

// Seven characters and the closing zero, so the buffer has room to spare.
std::string ColourText(const png::Rgb& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.R, c.G, c.B);
  return text;
}

// Where tiles lie: sprites of W x H tiles, their tiles column by column,
// PerBand sprites left to right in each band of H tile rows (plain rows are
// sprites of one tile).
struct Grid {
  // W and H are at least 1 and PerBand is the count of sprites, not tiles, in a band; CellOf and
  // TileAt divide by all or some of them.
  std::size_t W, H, PerBand;
};

// Counted in tiles from the top left, not in pixels.
struct Cell {
  std::size_t Column, Row;
};

// The cell of the k-th tile.
Cell CellOf(std::size_t k, const Grid& g) {
  // With sprites of 2 x 2 and two a band, tile 6 is sprite 1, inside 2: column 1 * 2 + 2 / 2 = 3,
  // row 0 + 2 % 2 = 0.
  const std::size_t sprite = k / (g.W * g.H), inside = k % (g.W * g.H);
  return Cell{(sprite % g.PerBand) * g.W + inside / g.H, (sprite / g.PerBand) * g.H + inside % g.H};
}

// Which tile the cell holds (the inverse of CellOf).
std::size_t TileAt(const Cell& cell, const Grid& g) {
  // The same example backwards: cell (3, 0) is in sprite 0 * 2 + 3 / 2 = 1, so the tile is 1 * 4 +
  // (3 % 2) * 2 + 0 = 6.
  const std::size_t sprite = (cell.Row / g.H) * g.PerBand + cell.Column / g.W;
  return sprite * g.W * g.H + (cell.Column % g.W) * g.H + cell.Row % g.H;
}

// Returns false so that a check can set its message and give its result in one expression; a
// caller that wants no message passes null.
bool Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// What a picture's byte stands for: a palette index (0 to 15), the filler,
// or the reason it is neither.
enum class Meaning : std::uint8_t { Filler = 16, NotInPalette, Twice, NotOpaque, NotExact, NoEntry, TooMany };

}  // namespace

// Steps of 17 spread the 16 indices over the full range (15 * 17 = 255) and keep all the greys
// distinct, so each one can be told back to its index by colour.
Palette GreyPalette() {
  Palette palette;
  for (unsigned i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 17);
    palette[i] = png::Rgb{v, v, v};
  }
  return palette;
}

// Needs at least 32 bytes: 16 words, high byte first, read without a look at the span's size. The
// levels are bits 1 to 3 for red, 5 to 7 for green and 9 to 11 for blue, so 0x000E gives pure red.
// The other bits are dropped, so different words can give the same colour, which ReadTiles then
// cannot tell apart by colour.
Palette PaletteFromWords(std::span<const std::uint8_t> words) {
  Palette palette;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned word = (unsigned{words[std::size_t{2} * i]} << 8) | words[std::size_t{2} * i + 1];
    palette[i] = png::Rgb{Level((word >> 1) & 7), Level((word >> 5) & 7), Level((word >> 9) & 7)};
  }
  return palette;
}

// Depends on the palette alone, so writer and reader agree on the filler without storing it. The
// loop ends by the 17th candidate at the latest, as the palette has 16 entries: if it holds (255,
// 0, 254), the next tried is (255, 1, 254).
png::Rgb FillerColour(const Palette& palette) {
  // Magenta-ish first (no Mega Drive level is 254), then any other.
  for (unsigned g = 0;; ++g) {
    const png::Rgb candidate{255, static_cast<std::uint8_t>(g), 254};
    if (std::find(palette.begin(), palette.end(), candidate) == palette.end()) return candidate;
  }
}

// Both sprite sides zero means plain rows; one zero alone is a SpriteSides fault. The sides are
// judged before the remainder is taken, so the divisor there is 1 to 4. Ten tiles a row with
// sprites 4 wide is NotMultiple.
LayoutFault LayoutFaultOf(const Layout& layout) {
  if (layout.PerRow < 1 || layout.PerRow > MaxTiles) return LayoutFault::PerRow;
  const bool sprites = layout.SpriteWidth != 0 || layout.SpriteHeight != 0;
  if (sprites &&
      (layout.SpriteWidth < 1 || layout.SpriteWidth > 4 || layout.SpriteHeight < 1 || layout.SpriteHeight > 4)) {
    return LayoutFault::SpriteSides;
  }
  if (sprites && layout.PerRow % layout.SpriteWidth != 0) return LayoutFault::NotMultiple;
  return LayoutFault::None;
}

// When reading, the tiles a row come from the picture, so PerRow must not cause a fault. It is
// replaced by the sprite's width, a multiple of itself, or by 1 when that width is out of range,
// which leaves just the sprite's sides to be judged.
LayoutFault ReadLayoutFaultOf(const Layout& layout) {
  Layout sprite = layout;
  sprite.PerRow = layout.SpriteWidth >= 1 && layout.SpriteWidth <= 4 ? layout.SpriteWidth : 1;
  return LayoutFaultOf(sprite);
}

std::string LayoutFaultText(LayoutFault fault, const Layout& layout) {
  switch (fault) {
    case LayoutFault::None:
      return {};
    case LayoutFault::PerRow:
      return "a picture holds 1 to " + std::to_string(MaxTiles) + " tiles a row";
    case LayoutFault::SpriteSides:
      return "a sprite's width and height are 1 to 4 tiles each (as 2x4)";
    case LayoutFault::NotMultiple:
      return std::to_string(layout.PerRow) + " tiles a row is not a multiple of the sprite's width (" +
             std::to_string(layout.SpriteWidth) + " tiles)";
    case LayoutFault::TooManyCells:
      return "the picture would hold more than " + std::to_string(MaxTiles) + " cells, tiles and filler";
  }
  return {};
}

// *error is written on a fault only; a good layout leaves it as it was.
bool CheckLayout(const Layout& layout, std::string* error) {
  const LayoutFault fault = LayoutFaultOf(layout);
  return fault == LayoutFault::None || Fail(error, LayoutFaultText(fault, layout));
}

// As CheckLayout, but a layout's PerRow plays no part.
bool CheckReadLayout(const Layout& layout, std::string* error) {
  const LayoutFault fault = ReadLayoutFaultOf(layout);
  return fault == LayoutFault::None || Fail(error, LayoutFaultText(fault, layout));
}

// *fault tells of the layout only: when the tile data's size is what fails, it stays None and
// *error alone has the reason.
std::optional<Arranged> ArrangeTiles(std::span<const std::uint8_t> tiles, const Layout& layout, std::string* error,
                                     LayoutFault* fault) {
  if (fault) *fault = LayoutFaultOf(layout);
  if (!CheckLayout(layout, error)) return std::nullopt;
  const std::size_t count = tiles.size() / TileBytes;
  if (CountTiles(tiles.size()) != TileCount::Whole) {
    Fail(error, "a tile file holds 1 to " + std::to_string(MaxTiles) + " whole tiles of 32 bytes");
    return std::nullopt;
  }
  // Plain rows become sprites of 1 x 1, so the rest needs no second path.
  const std::size_t w = layout.SpriteWidth ? layout.SpriteWidth : 1;
  const std::size_t h = layout.SpriteWidth ? layout.SpriteHeight : 1;
  // Rounded up, so a last sprite that is only partly filled still gets its cells. Ten tiles in 2 x
  // 2 sprites, 8 tiles a row: 3 sprites, 4 a band at most, 3 in the one band, 6 columns by 2 rows,
  // thus 12 cells of which 2 are filler.
  const std::size_t sprites = (count + w * h - 1) / (w * h);
  const std::size_t perBand = layout.PerRow / w;
  // Fewer sprites than one band holds make the picture narrower instead of padding it with filler.
  const std::size_t inBand = std::min(sprites, perBand);
  const std::size_t columns = inBand * w;
  // The division comes first, on purpose: it rounds up to whole bands, which are then h rows each.
  const std::size_t rows = (sprites + perBand - 1) / perBand * h;
  // The tile count alone was within the limit, but a partly filled last band or sprite can push
  // the cells over it. Tested before the pixels are allocated.
  if (columns * rows > MaxTiles) {
    if (fault) *fault = LayoutFault::TooManyCells;
    Fail(error, "the picture would hold " + std::to_string(columns * rows) + " cells, tiles and filler, more than " +
                    std::to_string(MaxTiles));
    return std::nullopt;
  }
  // Takes inBand, not perBand, as GridOf gets the same number back from the picture's width.
  const Grid grid{w, h, inBand};
  Arranged picture;
  picture.Width = static_cast<std::uint32_t>(columns * TileSide);
  picture.Height = static_cast<std::uint32_t>(rows * TileSide);
  // Tiles overwrite their cells with 0 to 15 below, so what still holds the filler afterwards
  // belongs to no tile.
  picture.Indices.assign(std::size_t{picture.Width} * picture.Height, FillerIndex);
  for (std::size_t t = 0; t < count; ++t) {
    const Cell cell = CellOf(t, grid);
    for (std::size_t y = 0; y < TileSide; ++y) {
      for (std::size_t b = 0; b < 4; ++b) {
        // Four bytes make a row of 8 pixels, the left pixel in the high half: 0x3A is 3, then 10.
        const std::uint8_t pair = tiles[t * TileBytes + y * 4 + b];
        std::uint8_t* at = &picture.Indices[(cell.Row * TileSide + y) * picture.Width + cell.Column * TileSide + 2 * b];
        at[0] = pair >> 4;
        at[1] = pair & 0x0F;
      }
    }
  }
  return picture;
}

// `count` must be the number of tiles the picture was arranged from. The filler joins the palette,
// as entry 16, only when some cell is left over: 12 cells for 10 tiles give 17 colours, while 12
// for 12 give 16 and no pixel has the byte 16.
std::vector<std::uint8_t> ArrangedToPng(const Arranged& picture, std::size_t count, const Palette& palette) {
  std::vector<png::Rgb> colours(palette.begin(), palette.end());
  const std::size_t cells = std::size_t{picture.Width} * picture.Height / (std::size_t{TileSide} * TileSide);
  if (cells > count) colours.push_back(FillerColour(palette));
  return png::WriteIndexed(picture.Width, picture.Height, picture.Indices, colours);
}

// An empty result means failure, with the reason from ArrangeTiles in *error.
std::vector<std::uint8_t> TilesToPng(std::span<const std::uint8_t> tiles, const Palette& palette, const Layout& layout,
                                     std::string* error) {
  const std::optional<Arranged> picture = ArrangeTiles(tiles, layout, error);
  if (!picture) return {};
  return ArrangedToPng(*picture, tiles.size() / TileBytes, palette);
}

// Index needs the picture's first 16 entries to equal the palette in order; entries after them,
// such as the filler, do not matter. Reading by index is what lets a palette with equal colours
// come back exactly, since the stored byte tells them apart.
ReadBy ReadingOf(const png::Picture& picture, const Palette& palette) {
  if (!picture.Indexed || picture.Colours.size() < palette.size()) return ReadBy::Colour;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    if (!(picture.Colours[i].Value == palette[i])) return ReadBy::Colour;
  }
  return ReadBy::Index;
}

namespace {

// The steps of ReadTiles: the grid the picture's sides give, what each of
// its bytes stands for, where its tiles end, the pixels packed into tiles,
// and the first pixel that fails in words.

// The grid of `picture`'s cells in `layout`'s sprites; nothing, with the
// fault in `out`, when its sides do not hold whole sprites.
std::optional<Grid> GridOf(const png::Picture& picture, const Layout& layout, PictureTiles& out) {
  const auto fail = [&](PictureFault fault, std::string why) -> std::optional<Grid> {
    out.Fault = fault;
    out.Message = std::move(why);
    return std::nullopt;
  };
  const std::string sides =
      "the picture is " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) + " pixels; ";
  // Tested before the sides are divided into cells, so no pixels are lost to rounding below.
  if (picture.Width % TileSide != 0 || picture.Height % TileSide != 0) {
    return fail(PictureFault::Sides, sides + "both sides must be multiples of 8");
  }
  if (const LayoutFault fault = ReadLayoutFaultOf(layout); fault != LayoutFault::None) {
    return fail(PictureFault::Layout, LayoutFaultText(fault, layout));
  }
  const std::size_t w = layout.SpriteWidth ? layout.SpriteWidth : 1;
  const std::size_t h = layout.SpriteWidth ? layout.SpriteHeight : 1;
  const std::size_t columns = picture.Width / TileSide, rows = picture.Height / TileSide;
  // A picture 40 pixels wide has 5 columns, which sprites 2 wide cannot fill, so it is refused:
  // its width must be a multiple of 16.
  if (columns % w != 0 || rows % h != 0) {
    return fail(PictureFault::SpriteSides, sides + "in sprites of " + std::to_string(w) + "x" + std::to_string(h) +
                                               " tiles its width must be a multiple of " +
                                               std::to_string(w * TileSide) + " and its height of " +
                                               std::to_string(h * TileSide));
  }
  // The sprites a band follow from the picture's width; layout.PerRow is not used.
  return Grid{w, h, columns / w};
}

// A colour's meaning in `palette`: its index when it holds it once, Twice,
// the filler, or NotInPalette.
std::uint8_t ByColour(const png::Rgb& c, const Palette& palette, const png::Rgb& filler) {
  const auto n = std::count(palette.begin(), palette.end(), c);
  if (n == 1) return static_cast<std::uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
  if (n > 1) return static_cast<std::uint8_t>(Meaning::Twice);
  return static_cast<std::uint8_t>(c == filler ? Meaning::Filler : Meaning::NotInPalette);
}

// What each byte of the picture stands for: a palette index (0 to 15), the
// filler, or why it is neither.
std::array<std::uint8_t, 256> MeaningsOf(const png::Picture& picture, const Palette& palette, ReadBy by) {
  const png::Rgb filler = FillerColour(palette);
  const std::vector<png::Colour>& colours = picture.Colours;
  std::array<std::uint8_t, 256> meaning{};
  for (std::size_t b = 0; b < meaning.size(); ++b) {
    std::uint8_t& m = meaning[b];
    if (picture.Indexed) {
      // The byte is taken as it is, with no look at its colour. Bytes from 16 up still go by
      // colour, so an entry of the filler's colour is the filler wherever it stands, and one
      // repeating a palette colour gets that colour's index.
      if (by == ReadBy::Index && b < palette.size()) {
        m = static_cast<std::uint8_t>(b);
      } else {
        m = b < colours.size() ? ByColour(colours[b].Value, palette, filler)
                               : static_cast<std::uint8_t>(Meaning::NoEntry);
      }
      continue;
    }
    const bool overflow = b == png::Overflow;
    // Its meaning stays 0, which nothing looks up.
    if (!overflow && b >= colours.size()) continue;  // no pixel has it
    const png::Colour& c = overflow ? picture.OverflowColour : colours[b];
    // Transparency is judged first, then exactness: Value is compared with the palette only when
    // it is the pixel's whole colour.
    m = static_cast<std::uint8_t>(!c.Opaque  ? Meaning::NotOpaque
                                  : !c.Exact ? Meaning::NotExact
                                             : Meaning{ByColour(c.Value, palette, filler)});
    // Overflow stands for any number of colours, of which only the first is known. Even if that
    // one is in the palette, the byte cannot mean one index, so it must fail.
    if (overflow && m <= static_cast<std::uint8_t>(Meaning::Filler)) m = static_cast<std::uint8_t>(Meaning::TooMany);
  }
  return meaning;
}

constexpr auto FillerMeaning = static_cast<std::uint8_t>(Meaning::Filler);

// The tiles end after the last cell, in the layout's order, that holds
// anything but the filler.
std::size_t TilesEnd(const png::Picture& picture, const std::array<std::uint8_t, 256>& meaning, const Grid& grid) {
  const std::size_t width = picture.Width;
  std::size_t tilesEnd = 0;
  for (std::size_t y = 0; y < picture.Height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (meaning[picture.Indices[y * width + x]] != FillerMeaning) {
        // The maximum is needed because cells are not met in tile order: in a 2 x 2 sprite, cell
        // (1, 0) is tile 2 but cell (0, 1), met later, is tile 1. Adding 1 turns the last tile's
        // number into a count.
        tilesEnd = std::max(tilesEnd, TileAt(Cell{x / TileSide, y / TileSide}, grid) + 1);
        // Stops one short of the next cell, as the loop's own step follows: from x = 3 it goes to
        // 7, then 8.
        x = (x / TileSide + 1) * TileSide - 1;  // the rest of this cell's row changes nothing
      }
    }
  }
  return tilesEnd;
}

// The pixels of the first `count` tiles packed into `bytes`; the first
// pixel in reading order (y * width + x) that is no palette index, or
// nothing when every one is.
std::optional<std::size_t> PackPixels(const png::Picture& picture, const std::array<std::uint8_t, 256>& meaning,
                                      const Grid& grid, std::size_t count, std::vector<std::uint8_t>& bytes) {
  const std::size_t width = picture.Width;
  bytes.assign(count * TileBytes, 0);
  for (std::size_t y = 0; y < picture.Height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t t = TileAt(Cell{x / TileSide, y / TileSide}, grid);
      // From here on there is only filler, which has no place in the tile data.
      if (t >= count) continue;
      const std::uint8_t index = meaning[picture.Indices[y * width + x]];
      // Catches the filler (16) as well as the reasons above it: inside the counted tiles a filler
      // pixel is a fault.
      if (index >= 16) return y * width + x;
      std::uint8_t& pair = bytes[t * TileBytes + (y % TileSide) * 4 + (x % TileSide) / 2];
      // Each write keeps the other half of the byte: 3 at an even x gives 0x30, then 10 at the
      // next x gives 0x3A. The picture's x will do in place of the tile's, as a tile's side is
      // even.
      pair = static_cast<std::uint8_t>(x % 2 == 0 ? (pair & 0x0F) | (index << 4) : (pair & 0xF0) | index);
    }
  }
  return std::nullopt;
}

// Why the pixel at `at` (in reading order) fails, set into `out`.
void DescribePixel(const png::Picture& picture, const Palette& palette, const std::array<std::uint8_t, 256>& meaning,
                   std::size_t at, PictureTiles& out) {
  const std::vector<png::Colour>& colours = picture.Colours;
  const std::uint8_t b = picture.Indices[at];
  out.X = static_cast<std::uint32_t>(at % picture.Width);
  out.Y = static_cast<std::uint32_t>(at / picture.Width);
  // An index beyond the picture's palette has no colour, so black stands in and the message gives
  // the index alone. OverflowColour is right for this pixel: every Overflow byte fails, so the
  // first one in reading order is the one reported.
  const png::Rgb colour = picture.Indexed      ? (b < colours.size() ? colours[b].Value : png::Rgb{})
                          : b == png::Overflow ? picture.OverflowColour.Value
                                               : colours[b].Value;
  out.EntryColour = colour;
  std::string what = picture.Indexed ? "index " + std::to_string(b) : "colour " + ColourText(colour);
  if (picture.Indexed && b < colours.size()) what += " (" + ColourText(colour) + ")";
  std::string message = "pixel (" + std::to_string(out.X) + ", " + std::to_string(out.Y) + ") ";
  switch (static_cast<Meaning>(meaning[b])) {
    case Meaning::Filler:
      out.Fault = PictureFault::FillerInside;
      message += "has " + what + ", the filler, before the last tile; the filler may only follow the tiles";
      break;
    case Meaning::Twice: {
      out.Fault = PictureFault::Twice;
      const auto first = std::find(palette.begin(), palette.end(), colour) - palette.begin();
      // The search starts after the first match and must succeed, since Twice means at least two
      // entries are equal.
      const auto second = std::find(palette.begin() + first + 1, palette.end(), colour) - palette.begin();
      message += "has " + what + ", which the palette holds twice (indices " + std::to_string(first) + " and " +
                 std::to_string(second) +
                 "), so its index cannot be told; save the picture indexed in the palette's order, or give a "
                 "palette whose colours differ";
      break;
    }
    case Meaning::NotOpaque: {
      out.Fault = PictureFault::NotOpaque;
      // Its colour may well be a palette colour: the transparency is what is wrong.
      const std::uint8_t known = ByColour(colour, palette, FillerColour(palette));
      // The meaning says only that the pixel is not opaque, so its colour is looked up again here;
      // the filler's colour counts as not in the palette.
      const bool inPalette = known < 16 || known == static_cast<std::uint8_t>(Meaning::Twice);
      message += "has colour " + ColourText(colour) + " (not opaque), " +
                 (inPalette ? "a palette colour, but transparent" : "which is not in the palette and transparent") +
                 "; tiles have no transparency: save the picture with every pixel opaque (no alpha below full, "
                 "no tRNS)";
      break;
    }
    case Meaning::NotExact:
      out.Fault = PictureFault::NotExact;
      message += "has a 16-bit colour (about " + ColourText(colour) +
                 ") that 8 bits a channel do not hold, which is not in the palette";
      break;
    case Meaning::NoEntry:
      out.Fault = PictureFault::NoEntry;
      message += "has " + what + ", which the picture's palette does not hold";
      break;
    case Meaning::TooMany:
      out.Fault = PictureFault::TooManyColours;
      message += "has one of more than 255 colours; a picture of tiles has at most 17";
      break;
    default:
      out.Fault = PictureFault::NotInPalette;
      message += "has " + what + ", which is not in the palette";
      if (picture.Indexed) {
        // Recoloured in an editor, its indices kept, or grown with colours
        // of its own: either way its colours are not those it is read in.
        out.PaletteDiffers = true;
        // An entry is named only when the picture's palette has 16 or 17 colours, so that it can
        // be matched entry by entry with the expected one, a filler perhaps following. With other
        // sizes the same position need not mean the same colour.
        if (b < palette.size() && colours.size() >= palette.size() && colours.size() <= palette.size() + 1)
          out.Entry = b;
      }
      break;
  }
  out.Message = std::move(message);
}

}  // namespace

// Entry, when set, is below 16, so it is a valid place in `palette`, which must be the one
// ReadTiles was given.
std::string PaletteDiffersText(const PictureTiles& read, const Palette& palette, std::string_view whose) {
  std::string text = "the picture's palette differs from " + std::string(whose);
  if (read.Entry) {
    text += " (its entry " + std::to_string(*read.Entry) + " is " + ColourText(read.EntryColour) + ", not " +
            ColourText(palette[*read.Entry]) + ")";
  }
  return text;
}

// By is set before anything can fail, so it is there beside a fault too. Tiles is set only on
// success; a picture of filler alone succeeds with an empty vector, so test whether Tiles is
// present, not its size.
PictureTiles ReadTiles(const png::Picture& picture, const Palette& palette, const Layout& layout) {
  PictureTiles out;
  out.By = ReadingOf(picture, palette);
  const std::optional<Grid> grid = GridOf(picture, layout, out);
  if (!grid) return out;
  const std::array<std::uint8_t, 256> meaning = MeaningsOf(picture, palette, out.By);
  std::vector<std::uint8_t> bytes;
  if (const std::optional<std::size_t> bad =
          PackPixels(picture, meaning, *grid, TilesEnd(picture, meaning, *grid), bytes)) {
    DescribePixel(picture, palette, meaning, *bad, out);
    return out;
  }
  out.Tiles = std::move(bytes);
  return out;
}

std::optional<std::vector<std::uint8_t>> TilesFromPicture(const png::Picture& picture, const Palette& palette,
                                                          const Layout& layout, std::string* error) {
  PictureTiles read = ReadTiles(picture, palette, layout);
  // The message is moved only on failure; on success *error is left alone.
  if (!read.Tiles && error) *error = std::move(read.Message);
  return std::move(read.Tiles);
}

}  // namespace zembrik::tiles
