// Arbitrary bytes as a PNG file, read and turned into tiles. The signature
// and every chunk's checksum are set right first, so that mutations reach
// the chunks and the picture data. The input's last byte picks the layout
// and the palette, and whether the caller gives them or the picture's own
// record does. What comes out is held to the limits and to the reading
// rule (by index only for a palette that is the one given, in order; else
// every pixel's colour the palette's colour of its index), and tiles that
// come out are written as a picture and read back to the same bytes.
#include <zlib.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "gfx/picture.h"
#include "gfx/png.h"
#include "gfx/tiles.h"

namespace {

std::uint32_t WordAt(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void FixChecksums(std::vector<std::uint8_t>& file) {
  static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (std::size_t i = 0; i < 8 && i < file.size(); ++i) file[i] = Signature[i];
  std::size_t at = 8;
  while (file.size() >= at + 12) {
    const std::uint32_t length = WordAt(file.data() + at);
    if (length > file.size() - at - 12) break;
    const uLong crc = crc32(0, file.data() + at + 4, length + 4);
    for (int k = 0; k < 4; ++k) file[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    at += std::size_t{length} + 12;
  }
}

// The picture data inflated as the page has the browser do it: the whole
// stream at once, stopped once it passes `most` bytes.
zembrik::png::Inflated InflateAll(const std::vector<std::uint8_t>& stream, std::uint64_t most,
                                  std::vector<std::uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return zembrik::png::Inflated::Broken;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t buffer[4096];
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    if (out.size() > most) {
      inflateEnd(&z);
      return zembrik::png::Inflated::TooLong;
    }
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? zembrik::png::Inflated::Whole : zembrik::png::Inflated::Broken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zembrik;
  std::vector<std::uint8_t> file(data, data + size);
  FixChecksums(file);
  const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
  tiles::Layout layout;
  if (pick & 0x10) {
    layout.SpriteWidth = (pick & 3) + 1;
    layout.SpriteHeight = ((pick >> 2) & 3) + 1;
    layout.PerRow = layout.SpriteWidth * 4;
  }
  // A palette with a colour twice, so that pictures read by colour can meet it.
  tiles::Palette palette = tiles::GreyPalette();
  const bool given = (pick & 0x20) != 0;
  if (pick & 0x40) palette[9] = palette[3];

  std::string error;
  const std::optional<png::Picture> picture = png::Read(file, &error);
  // The page's way (its own inflater, the library's checks) gives the same answer.
  std::string pageError;
  std::optional<png::Picture> pagePicture;
  if (const std::optional<png::PictureData> stream = png::DataOf(file, &pageError)) {
    std::vector<std::uint8_t> inflated;
    const png::Inflated outcome = InflateAll(stream->Stream, stream->RowBytes, inflated);
    pagePicture = png::ReadInflated(file, inflated, outcome, &pageError);
  }
  FUZZ_CHECK(pagePicture.has_value() == picture.has_value());
  FUZZ_CHECK(picture ? pagePicture->Indices == picture->Indices && pagePicture->Colours == picture->Colours
                     : pageError == error);
  if (!picture) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(picture->Width >= 1 && picture->Height >= 1);
  FUZZ_CHECK(std::uint64_t{picture->Width} * picture->Height <= png::MaxPixels);
  FUZZ_CHECK(picture->Indices.size() == std::size_t{picture->Width} * picture->Height);
  FUZZ_CHECK(picture->Colours.size() <= 256);
  if (!picture->Indexed) {
    FUZZ_CHECK(picture->Colours.size() <= png::Overflow);
    for (const std::uint8_t b : picture->Indices) FUZZ_CHECK(b < picture->Colours.size() || b == png::Overflow);
    // Each colour once: the pixels' colours, nothing else.
    for (std::size_t i = 0; i < picture->Colours.size(); ++i) {
      for (std::size_t j = i + 1; j < picture->Colours.size(); ++j) {
        FUZZ_CHECK(!(picture->Colours[i] == picture->Colours[j]));
      }
    }
  }
  // The file reader in the caller's palette and layout reads the pixels
  // as the pixel reader does; without them, in its record's or the defaults.
  const tiles::PictureRead read =
      tiles::ReadPicture(file, given ? tiles::PictureGiven{palette, layout} : tiles::PictureGiven{});
  FUZZ_CHECK(!read.Unreadable);
  palette = read.Colours;
  layout = read.Shape;
  const tiles::PictureTiles pixels = tiles::ReadTiles(*picture, palette, layout);
  FUZZ_CHECK(pixels.Tiles == read.Tiles);
  FUZZ_CHECK(pixels.Message == read.Message);
  FUZZ_CHECK(pixels.By == tiles::ReadingOf(*picture, palette));
  FUZZ_CHECK(pixels.Tiles.has_value() == (pixels.Fault == tiles::PictureFault::None));
  const std::optional<std::vector<std::uint8_t>>& bytes = pixels.Tiles;
  if (!bytes) {
    FUZZ_CHECK(!pixels.Message.empty());
    FUZZ_CHECK(!pixels.PaletteDiffers || (picture->Indexed && pixels.Fault == tiles::PictureFault::NotInPalette));
    return 0;
  }
  // Read by colour, each pixel of the tiles has its nibble's colour.
  if (pixels.By == tiles::ReadBy::Colour) {
    const tiles::Layout plain{picture->Width / 8, layout.SpriteWidth, layout.SpriteHeight};
    const std::optional<tiles::Arranged> drawn = tiles::ArrangeTiles(*bytes, plain, nullptr);
    FUZZ_CHECK(drawn.has_value() || bytes->empty());
    // Drawn as wide as the picture, when its tiles fill a row, pixel for pixel.
    const bool alike = drawn && drawn->Width == picture->Width && drawn->Height <= picture->Height;
    for (std::size_t i = 0; alike && i < drawn->Indices.size(); ++i) {
      const std::uint8_t v = drawn->Indices[i];
      const std::uint8_t b = picture->Indices[i];
      if (v >= 16) continue;
      const png::Rgb seen = picture->Indexed || b != png::Overflow ? picture->Colours[b].Value : png::Rgb{};
      FUZZ_CHECK(seen == palette[v]);
    }
  }
  const std::size_t cells = std::size_t{picture->Width} * picture->Height / 64;
  FUZZ_CHECK(bytes->size() % tiles::TileBytes == 0);
  FUZZ_CHECK(bytes->size() <= cells * tiles::TileBytes);
  if (bytes->empty()) return 0;
  // Back as a picture of the same width, and read again: the same tiles.
  layout.PerRow = picture->Width / 8;
  const std::vector<std::uint8_t> again = tiles::TilesToPng(*bytes, palette, layout);
  FUZZ_CHECK(!again.empty());
  const std::optional<png::Picture> reread = png::Read(again, &error);
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(reread->Width == picture->Width);
  FUZZ_CHECK(tiles::ReadingOf(*reread, palette) == tiles::ReadBy::Index);
  const std::optional<std::vector<std::uint8_t>> back = tiles::TilesFromPicture(*reread, palette, layout, &error);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(*back == *bytes);
  return 0;
}
