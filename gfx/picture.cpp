/*
 * Turns a picture's record into text and back, and reads a PNG file into tiles with the colours
 * and layout that text may supply. The writer and the parser must agree on field names, separators
 * and digits, or a written record no longer reads back. ReadPicture decodes the pixels first, then
 * looks for the record in the same file, settles colours and layout separately and passes both to
 * ReadTiles. A missing or malformed record is no failure there; the defaults take its place.
 */
#include "gfx/picture.h"

#include <array>
#include <utility>

#include "gfx/png.h"
#include "gfx/png_text.h"
#include "text/hex_text.h"

namespace zembrik::tiles {
namespace {

std::string LayoutText(const Layout& layout) {
  std::string text = "width=" + std::to_string(layout.PerRow);
  if (layout.SpriteWidth != 0) {
    text += " sprite=" + std::to_string(layout.SpriteWidth) + "x" + std::to_string(layout.SpriteHeight);
  }
  return text;
}

// A Mega Drive colour word nearest to an 8-bit colour (the inverse of
// PaletteFromWords for the colours it makes).
std::uint16_t ColourWord(const png::Rgb& c) {
  // Adding 127 before the division rounds to the nearest of the levels 0 to 7: 18 gives 253 / 255
  // = 0, 19 gives 260 / 255 = 1.
  const auto level = [](std::uint8_t v) { return static_cast<std::uint16_t>((v * 7 + 127) / 255); };
  return static_cast<std::uint16_t>(level(c.R) << 1 | level(c.G) << 5 | level(c.B) << 9);
}

// 1 to 16 digits of `base` (upper-case), at most `most`.
std::optional<std::uint64_t> Number(std::string_view digits, int base, std::uint64_t most) {
  // Sixteen digits fit 64 bits even in base 16, so the sum below cannot wrap before it is compared
  // with `most`.
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : digits) {
    // 99 is above either base in use, so one comparison refuses both foreign characters and A to F
    // in a decimal number.
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 99;
    if (d >= base) return std::nullopt;
    n = n * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
  }
  if (n > most) return std::nullopt;
  return n;
}

}  // namespace

std::string PictureRecordText(std::uint64_t offset, const Layout& layout, const Palette* colours) {
  std::string text = "offset=" + HexNumber(offset) + " " + LayoutText(layout) + " palette=";
  if (colours == nullptr) return text + "greys";
  for (std::size_t i = 0; i < colours->size(); ++i) {
    if (i > 0) text += ',';
    text += HexDigits(ColourWord((*colours)[i]), 4);
  }
  return text;
}

std::optional<PictureRecord> ParsePictureRecord(std::string_view text) {
  PictureRecord record;
  bool haveOffset = false;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view field = text.substr(0, space);
    // Two spaces in a row leave an empty field, which is refused for want of '='; one trailing
    // space is accepted. Unknown keys are skipped, and a repeated key overwrites the earlier
    // value.
    text = space == std::string_view::npos ? std::string_view{} : text.substr(space + 1);
    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = field.substr(eq + 1);
    if (key == "offset") {
      if (value.substr(0, 2) != "0x") return std::nullopt;
      // The prefix test above guarantees two characters, without which substr(2) would throw.
      const auto n = Number(value.substr(2), 16, UINT32_MAX);
      if (!n) return std::nullopt;
      record.Offset = *n;
      haveOffset = true;
    } else if (key == "width") {
      const auto n = Number(value, 10, MaxTiles);
      if (!n || *n == 0) return std::nullopt;
      record.Layout.PerRow = static_cast<std::uint32_t>(*n);
    } else if (key == "sprite") {
      if (value.size() != 3 || value[1] != 'x') return std::nullopt;
      const auto w = Number(value.substr(0, 1), 10, 4);
      const auto h = Number(value.substr(2, 1), 10, 4);
      if (!w || !h || *w == 0 || *h == 0) return std::nullopt;
      record.Layout.SpriteWidth = static_cast<std::uint32_t>(*w);
      record.Layout.SpriteHeight = static_cast<std::uint32_t>(*h);
    } else if (key == "palette" && value == "greys") {
      record.Colours = GreyPalette();
    } else if (key == "palette") {
      // Sixteen words of 4 digits and 15 commas make 79 characters; word i starts at 5 * i, its
      // comma just before.
      if (value.size() != 16 * 5 - 1) return std::nullopt;
      std::array<std::uint8_t, PaletteBytes> words{};
      for (std::size_t i = 0; i < 16; ++i) {
        if (i > 0 && value[5 * i - 1] != ',') return std::nullopt;
        const auto n = Number(value.substr(5 * i, 4), 16, 0xFFFF);
        if (!n) return std::nullopt;
        words[2 * i] = static_cast<std::uint8_t>(*n >> 8);
        words[2 * i + 1] = static_cast<std::uint8_t>(*n);
      }
      record.Colours = PaletteFromWords(words);
    }
  }
  // The layout is judged only here because its fields may come in any order.
  if (!haveOffset || LayoutFaultOf(record.Layout) != LayoutFault::None) return std::nullopt;
  return record;
}

std::optional<PictureRecord> PictureRecordOf(std::span<const std::uint8_t> file) {
  const std::optional<std::string> text = png::FindText(file, PictureKeyword);
  return text ? ParsePictureRecord(*text) : std::nullopt;
}

PictureRead ReadPicture(std::span<const std::uint8_t> file, const PictureGiven& given) {
  PictureRead out;
  const std::optional<png::Picture> picture = png::Read(file, &out.Message);
  if (!picture) {
    out.Unreadable = true;
    return out;
  }
  out.Record = PictureRecordOf(file);
  // Settled before the next line, which relies on it to dereference the record's colours.
  out.ColoursFromRecord = !given.Colours && out.Record && out.Record->Colours;
  out.Colours = given.Colours ? *given.Colours : out.ColoursFromRecord ? *out.Record->Colours : GreyPalette();
  out.Shape = given.Shape ? *given.Shape : out.Record ? out.Record->Layout : Layout{};
  out.Pixels = ReadTiles(*picture, out.Colours, out.Shape);
  out.Message = out.Pixels.Message;
  out.Tiles = std::move(out.Pixels.Tiles);
  // A moved-from optional still holds a value, so without the reset Pixels would seem to have
  // tiles.
  out.Pixels.Tiles.reset();
  return out;
}

}  // namespace zembrik::tiles
