/*
 * Converts packed 4-bit tiles to indexed pictures and back, keeping no state between calls. On the
 * way out, PictureSizeFor sets the canvas, which starts as filler and has tiles unpacked over it.
 * On the way back, trailing filler cells are cut off first, then the remaining pixels are matched
 * to the palette and repacked. Both directions derive the filler colour from the palette they are
 * given, so a picture that is not indexed must be read with the palette it was written with.
 */
#include "util/tiles.h"

#include <algorithm>
#include <cstdio>

namespace zembrik::tiles {
namespace {

// The filler's index in an indexed picture: the first after the palette.
constexpr std::uint8_t FillerIndex = 16;

// round(level * 255 / 7) for a 3-bit level.
std::uint8_t Level(unsigned level) { return static_cast<std::uint8_t>((level * 255 * 2 + 7) / 14); }

std::string ColourText(const png::Pixel& px) {
  char text[40];
  std::snprintf(text, sizeof text, "#%02X%02X%02X%s", px.Colour.R, px.Colour.G, px.Colour.B,
                px.Opaque ? "" : " (not opaque)");
  return text;
}

}  // namespace

Palette GreyPalette() {
  Palette palette;
  for (unsigned i = 0; i < 16; ++i) {
    // 15 * 17 is 255, so the last grey is full white.
    const auto v = static_cast<std::uint8_t>(i * 17);
    palette[i] = png::Rgb{v, v, v};
  }
  return palette;
}

Palette PaletteFromWords(std::span<const std::uint8_t> words) {
  Palette palette;
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned word = (unsigned{words[std::size_t{2} * i]} << 8) | words[std::size_t{2} * i + 1];
    // The word 0x0EEE has all three levels at 7 and gives 255, 255, 255; 0x0002 has red level 1
    // and gives 36, 0, 0.
    palette[i] = png::Rgb{Level((word >> 1) & 7), Level((word >> 5) & 7), Level((word >> 9) & 7)};
  }
  return palette;
}

// Ends by the 17th candidate at the latest, since the palette holds 16 colours, so g stays within
// a byte. The same palette gives the same filler each time, which the reader relies on.
png::Rgb FillerColour(const Palette& palette) {
  // Magenta-ish first (no Mega Drive level is 254), then any other.
  for (unsigned g = 0;; ++g) {
    const png::Rgb candidate{255, static_cast<std::uint8_t>(g), 254};
    if (std::find(palette.begin(), palette.end(), candidate) == palette.end()) return candidate;
  }
}

PictureSize PictureSizeFor(std::size_t count) {
  // 5 tiles give 40 x 8 pixels; 20 tiles give 16 columns and 2 rows, 128 x 16.
  const auto columns = static_cast<std::uint32_t>(std::min<std::size_t>(count, TilesPerRow));
  const auto rows = static_cast<std::uint32_t>((count + TilesPerRow - 1) / TilesPerRow);
  return PictureSize{columns * TileSide, rows * TileSide};
}

std::vector<std::uint8_t> TilesToPng(std::span<const std::uint8_t> tiles, const Palette& palette) {
  const std::size_t count = tiles.size() / TileBytes;
  const auto [width, height] = PictureSizeFor(count);
  std::vector<std::uint8_t> pixels(std::size_t{width} * height, FillerIndex);
  for (std::size_t t = 0; t < count; ++t) {
    const std::size_t x0 = (t % TilesPerRow) * TileSide;
    const std::size_t y0 = (t / TilesPerRow) * TileSide;
    for (std::size_t y = 0; y < TileSide; ++y) {
      for (std::size_t b = 0; b < 4; ++b) {
        const std::uint8_t pair = tiles[t * TileBytes + y * 4 + b];
        std::uint8_t* at = &pixels[(y0 + y) * width + x0 + 2 * b];
        at[0] = pair >> 4;
        at[1] = pair & 0x0F;
      }
    }
  }
  std::vector<png::Rgb> colours(palette.begin(), palette.end());
  // 20 tiles leave 12 filler cells in the second row, so index 16 needs a colour. 5 or 32 tiles
  // leave none, and the palette stays at 16.
  if (count % TilesPerRow != 0 && count > TilesPerRow) colours.push_back(FillerColour(palette));
  return png::WriteIndexed(width, height, pixels, colours);
}

std::optional<std::vector<std::uint8_t>> TilesFromPicture(const png::Picture& picture, const Palette& palette,
                                                          std::string* error) {
  if (picture.Width % TileSide != 0 || picture.Height % TileSide != 0) {
    if (error) {
      *error = "the picture is " + std::to_string(picture.Width) + " x " + std::to_string(picture.Height) +
               " pixels; both sides must be multiples of 8";
    }
    return std::nullopt;
  }
  const png::Rgb filler = FillerColour(palette);
  const auto isFiller = [&](const png::Pixel& px) {
    return picture.Indexed ? px.Index >= FillerIndex : px.Opaque && px.Exact && px.Colour == filler;
  };
  // Taken from the picture's own width, not from TilesPerRow, so a picture of another width is
  // read in its own rows. A width of 0 gives no cells, and pixelOf, which divides by columns, is
  // then not called.
  const std::size_t columns = picture.Width / TileSide;
  const std::size_t count = columns * (picture.Height / TileSide);
  const auto pixelOf = [&](std::size_t t, std::size_t x, std::size_t y) -> const png::Pixel& {
    return picture.Pixels[((t / columns) * TileSide + y) * picture.Width + (t % columns) * TileSide + x];
  };
  // The tiles end where every cell from there on is wholly filler.
  std::size_t tilesEnd = count;
  // Goes backwards from the last cell, so a filler cell with a tile after it is kept and later
  // refused as no palette entry. A picture wholly of filler gives an empty result, not a refusal.
  while (tilesEnd > 0) {
    bool filled = true;
    for (std::size_t y = 0; y < TileSide && filled; ++y) {
      for (std::size_t x = 0; x < TileSide && filled; ++x) filled = isFiller(pixelOf(tilesEnd - 1, x, y));
    }
    if (!filled) break;
    --tilesEnd;
  }
  // Every pixel of those tiles is a palette entry; the first that is not,
  // in reading order, is named.
  const auto indexOf = [&](const png::Pixel& px) -> int {
    if (picture.Indexed) return px.Index < 16 ? px.Index : -1;
    if (!px.Opaque || !px.Exact) return -1;
    const auto found = std::find(palette.begin(), palette.end(), px.Colour);
    // Where palette entries share a colour the lowest index wins; only an indexed picture keeps
    // them apart.
    return found == palette.end() ? -1 : static_cast<int>(found - palette.begin());
  };
  std::vector<std::uint8_t> bytes(tilesEnd * TileBytes);
  // Goes by picture rows rather than tile by tile, so that the pixel refused is the first in
  // reading order.
  for (std::size_t py = 0; py < picture.Height; ++py) {
    for (std::size_t px = 0; px < picture.Width; ++px) {
      const std::size_t t = (py / TileSide) * columns + px / TileSide;
      if (t >= tilesEnd) continue;
      const png::Pixel& pixel = picture.Pixels[py * picture.Width + px];
      const int index = indexOf(pixel);
      if (index < 0) {
        if (error) {
          *error = "pixel (" + std::to_string(px) + ", " + std::to_string(py) + ") has " +
                   (picture.Indexed ? "index " + std::to_string(pixel.Index) + ", above 15"
                                    : "colour " + ColourText(pixel) + ", which is not in the palette");
        }
        return std::nullopt;
      }
      std::uint8_t& pair = bytes[t * TileBytes + (py % TileSide) * 4 + (px % TileSide) / 2];
      // Each write keeps the other nibble: index 10 at an even px makes 0xA0, then 5 at the next
      // makes 0xA5.
      pair = static_cast<std::uint8_t>(px % 2 == 0 ? (pair & 0x0F) | (index << 4) : (pair & 0xF0) | index);
    }
  }
  return bytes;
}

}  // namespace zembrik::tiles
