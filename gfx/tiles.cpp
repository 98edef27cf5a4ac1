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

std::string ColourText(const png::Rgb& c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.R, c.G, c.B);
  return text;
}

// Where tiles lie: sprites of W x H tiles, their tiles column by column,
// PerBand sprites left to right in each band of H tile rows (plain rows are
// sprites of one tile).
struct Grid {
  std::size_t W, H, PerBand;
};

struct Cell {
  std::size_t Column, Row;
};

// The cell of the k-th tile.
Cell CellOf(std::size_t k, const Grid& g) {
  const std::size_t sprite = k / (g.W * g.H), inside = k % (g.W * g.H);
  return Cell{(sprite % g.PerBand) * g.W + inside / g.H, (sprite / g.PerBand) * g.H + inside % g.H};
}

// Which tile the cell holds (the inverse of CellOf).
std::size_t TileAt(const Cell& cell, const Grid& g) {
  const std::size_t sprite = (cell.Row / g.H) * g.PerBand + cell.Column / g.W;
  return sprite * g.W * g.H + (cell.Column % g.W) * g.H + cell.Row % g.H;
}

bool Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// What a picture's byte stands for: a palette index (0 to 15), the filler,
// or the reason it is neither.
enum class Meaning : std::uint8_t {
  Filler = 16,
  AboveFifteen,
  NotInPalette,
  Twice,
  NotOpaque,
  NotExact,
  NoEntry,
  TooMany
};

}  // namespace

Palette GreyPalette() {
  Palette palette;
  for (unsigned i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 17);
    palette[i] = png::Rgb{v, v, v};
  }
  return palette;
}

Palette PaletteFromWords(std::span<const std::uint8_t> words) {
  Palette palette;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned word = (unsigned{words[std::size_t{2} * i]} << 8) | words[std::size_t{2} * i + 1];
    palette[i] = png::Rgb{Level((word >> 1) & 7), Level((word >> 5) & 7), Level((word >> 9) & 7)};
  }
  return palette;
}

png::Rgb FillerColour(const Palette& palette) {
  // Magenta-ish first (no Mega Drive level is 254), then any other.
  for (unsigned g = 0;; ++g) {
    const png::Rgb candidate{255, static_cast<std::uint8_t>(g), 254};
    if (std::find(palette.begin(), palette.end(), candidate) == palette.end()) return candidate;
  }
}

bool CheckLayout(const Layout& layout, std::string* error) {
  if (layout.PerRow < 1 || layout.PerRow > MaxTiles) {
    return Fail(error, "--width takes 1 to " + std::to_string(MaxTiles) + " tiles a row");
  }
  const bool sprites = layout.SpriteWidth != 0 || layout.SpriteHeight != 0;
  if (sprites &&
      (layout.SpriteWidth < 1 || layout.SpriteWidth > 4 || layout.SpriteHeight < 1 || layout.SpriteHeight > 4)) {
    return Fail(error, "--sprite takes WxH, a sprite's width and height in tiles, each 1 to 4 (as 2x4)");
  }
  if (sprites && layout.PerRow % layout.SpriteWidth != 0) {
    return Fail(error, "--width " + std::to_string(layout.PerRow) + " is not a multiple of the sprite's width (" +
                           std::to_string(layout.SpriteWidth) + " tiles)");
  }
  return true;
}

std::optional<Arranged> ArrangeTiles(std::span<const std::uint8_t> tiles, const Layout& layout, std::string* error) {
  if (!CheckLayout(layout, error)) return std::nullopt;
  const std::size_t count = tiles.size() / TileBytes;
  if (CountTiles(tiles.size()) != TileCount::Whole) {
    Fail(error, "a tile file holds 1 to " + std::to_string(MaxTiles) + " whole tiles of 32 bytes");
    return std::nullopt;
  }
  const std::size_t w = layout.SpriteWidth ? layout.SpriteWidth : 1;
  const std::size_t h = layout.SpriteWidth ? layout.SpriteHeight : 1;
  const std::size_t sprites = (count + w * h - 1) / (w * h);
  const std::size_t perBand = layout.PerRow / w;
  const std::size_t inBand = std::min(sprites, perBand);
  const std::size_t columns = inBand * w;
  const std::size_t rows = (sprites + perBand - 1) / perBand * h;
  if (columns * rows > MaxTiles) {
    Fail(error, "the picture would hold " + std::to_string(columns * rows) + " cells, tiles and filler, more than " +
                    std::to_string(MaxTiles) + "; give a --width that wastes fewer cells");
    return std::nullopt;
  }
  const Grid grid{w, h, inBand};
  Arranged picture;
  picture.Width = static_cast<std::uint32_t>(columns * TileSide);
  picture.Height = static_cast<std::uint32_t>(rows * TileSide);
  picture.Indices.assign(std::size_t{picture.Width} * picture.Height, FillerIndex);
  for (std::size_t t = 0; t < count; ++t) {
    const Cell cell = CellOf(t, grid);
    for (std::size_t y = 0; y < TileSide; ++y) {
      for (std::size_t b = 0; b < 4; ++b) {
        const std::uint8_t pair = tiles[t * TileBytes + y * 4 + b];
        std::uint8_t* at = &picture.Indices[(cell.Row * TileSide + y) * picture.Width + cell.Column * TileSide + 2 * b];
        at[0] = pair >> 4;
        at[1] = pair & 0x0F;
      }
    }
  }
  return picture;
}

std::vector<std::uint8_t> ArrangedToPng(const Arranged& picture, std::size_t count, const Palette& palette) {
  std::vector<png::Rgb> colours(palette.begin(), palette.end());
  const std::size_t cells = std::size_t{picture.Width} * picture.Height / (std::size_t{TileSide} * TileSide);
  if (cells > count) colours.push_back(FillerColour(palette));
  return png::WriteIndexed(picture.Width, picture.Height, picture.Indices, colours);
}

std::vector<std::uint8_t> TilesToPng(std::span<const std::uint8_t> tiles, const Palette& palette, const Layout& layout,
                                     std::string* error) {
  const std::optional<Arranged> picture = ArrangeTiles(tiles, layout, error);
  if (!picture) return {};
  return ArrangedToPng(*picture, tiles.size() / TileBytes, palette);
}

std::optional<std::vector<std::uint8_t>> TilesFromPicture(const png::Picture& picture, const Palette& palette,
                                                          bool paletteGiven, const Layout& layout, std::string* error) {
  const auto fail = [&](std::string why) -> std::optional<std::vector<std::uint8_t>> {
    Fail(error, std::move(why));
    return std::nullopt;
  };
  if (picture.Width % TileSide != 0 || picture.Height % TileSide != 0) {
    return fail("the picture is " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) +
                " pixels; both sides must be multiples of 8");
  }
  std::string why;
  if (!CheckLayout(layout, &why)) return fail(why);
  const std::size_t w = layout.SpriteWidth ? layout.SpriteWidth : 1;
  const std::size_t h = layout.SpriteWidth ? layout.SpriteHeight : 1;
  const std::size_t columns = picture.Width / TileSide, rows = picture.Height / TileSide;
  if (columns % w != 0 || rows % h != 0) {
    return fail("the picture is " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) +
                " pixels; in sprites of " + std::to_string(w) + "x" + std::to_string(h) +
                " tiles its width must be a multiple of " + std::to_string(w * TileSide) + " and its height of " +
                std::to_string(h * TileSide));
  }
  const Grid grid{w, h, columns / w};
  const png::Rgb filler = FillerColour(palette);

  // What each byte of the picture stands for.
  const auto byColour = [&](const png::Rgb& c) -> std::uint8_t {
    const auto n = std::count(palette.begin(), palette.end(), c);
    if (n == 1) return static_cast<std::uint8_t>(std::find(palette.begin(), palette.end(), c) - palette.begin());
    if (n > 1) return static_cast<std::uint8_t>(Meaning::Twice);
    return static_cast<std::uint8_t>(c == filler ? Meaning::Filler : Meaning::NotInPalette);
  };
  const std::vector<png::Colour>& colours = picture.Colours;
  bool readByColour = !picture.Indexed;
  if (picture.Indexed && paletteGiven) {
    bool inOrder = true, allSixteen = true, onlyKnown = true;
    for (std::size_t i = 0; i < colours.size(); ++i) {
      if (i < 16 && !(colours[i].Value == palette[i])) inOrder = false;
      if (byColour(colours[i].Value) == static_cast<std::uint8_t>(Meaning::NotInPalette)) onlyKnown = false;
    }
    for (const png::Rgb& c : palette) {
      allSixteen = allSixteen && std::any_of(colours.begin(), colours.end(),
                                             [&](const png::Colour& entry) { return entry.Value == c; });
    }
    readByColour = !inOrder && (allSixteen || onlyKnown);
  }
  std::array<std::uint8_t, 256> meaning{};
  for (std::size_t b = 0; b < 256; ++b) {
    std::uint8_t& m = meaning[b];
    if (picture.Indexed && !readByColour) {
      m = b < 16 ? static_cast<std::uint8_t>(b)
                 : static_cast<std::uint8_t>(b == 16 ? Meaning::Filler : Meaning::AboveFifteen);
    } else if (picture.Indexed) {
      m = b < colours.size() ? byColour(colours[b].Value) : static_cast<std::uint8_t>(Meaning::NoEntry);
    } else {
      const bool overflow = b == png::Overflow;
      if (!overflow && b >= colours.size()) continue;  // no pixel has it
      const png::Colour& c = overflow ? picture.OverflowColour : colours[b];
      m = static_cast<std::uint8_t>(!c.Opaque  ? Meaning::NotOpaque
                                    : !c.Exact ? Meaning::NotExact
                                               : Meaning{byColour(c.Value)});
      if (overflow && m <= static_cast<std::uint8_t>(Meaning::Filler)) m = static_cast<std::uint8_t>(Meaning::TooMany);
    }
  }

  // The tiles end after the last cell, in the layout's order, that holds
  // anything but the filler.
  const std::size_t width = picture.Width;
  std::size_t tilesEnd = 0;
  for (std::size_t y = 0; y < picture.Height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (meaning[picture.Indices[y * width + x]] != static_cast<std::uint8_t>(Meaning::Filler)) {
        tilesEnd = std::max(tilesEnd, TileAt(Cell{x / TileSide, y / TileSide}, grid) + 1);
        x = (x / TileSide + 1) * TileSide - 1;  // the rest of this cell's row changes nothing
      }
    }
  }
  // Every pixel of those tiles is a palette entry; the first that is not,
  // in reading order, is named.
  std::vector<std::uint8_t> bytes(tilesEnd * TileBytes);
  for (std::size_t y = 0; y < picture.Height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t t = TileAt(Cell{x / TileSide, y / TileSide}, grid);
      if (t >= tilesEnd) continue;
      const std::uint8_t b = picture.Indices[y * width + x];
      const std::uint8_t index = meaning[b];
      if (index < 16) {
        std::uint8_t& pair = bytes[t * TileBytes + (y % TileSide) * 4 + (x % TileSide) / 2];
        pair = static_cast<std::uint8_t>(x % 2 == 0 ? (pair & 0x0F) | (index << 4) : (pair & 0xF0) | index);
        continue;
      }
      const png::Rgb colour = picture.Indexed      ? (b < colours.size() ? colours[b].Value : png::Rgb{})
                              : b == png::Overflow ? picture.OverflowColour.Value
                                                   : colours[b].Value;
      std::string what = picture.Indexed ? "index " + std::to_string(b) : "colour " + ColourText(colour);
      if (readByColour && picture.Indexed && b < colours.size()) what += " (" + ColourText(colour) + ")";
      std::string message = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") ";
      switch (static_cast<Meaning>(index)) {
        case Meaning::Filler:
          message += "has " + what + ", the filler, before the last tile; the filler may only follow the tiles";
          break;
        case Meaning::AboveFifteen:
          message += "has " + what + ", above 15; an index is 0 to 15, or 16 for the filler after the tiles";
          break;
        case Meaning::Twice: {
          const auto first = std::find(palette.begin(), palette.end(), colour) - palette.begin();
          const auto second = std::find(palette.begin() + first + 1, palette.end(), colour) - palette.begin();
          message += "has " + what + ", which the palette holds twice (indices " + std::to_string(first) + " and " +
                     std::to_string(second) +
                     "), so its index cannot be told; save the picture indexed in the palette's order, or give a "
                     "palette whose colours differ";
          break;
        }
        case Meaning::NotOpaque:
          message += "has colour " + ColourText(colour) + " (not opaque), which is not in the palette";
          break;
        case Meaning::NotExact:
          message += "has a 16-bit colour (about " + ColourText(colour) +
                     ") that 8 bits a channel do not hold, which is not in the palette";
          break;
        case Meaning::NoEntry:
          message += "has " + what + ", which the picture's palette does not hold";
          break;
        case Meaning::TooMany:
          message += "has one of more than 255 colours; a picture of tiles has at most 17";
          break;
        default:
          message += "has " + what + ", which is not in the palette";
          break;
      }
      return fail(message);
    }
  }
  return bytes;
}

}  // namespace zembrik::tiles
