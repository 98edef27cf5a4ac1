// The picture library: tiles laid out in rows and in sprite order, PNG
// files read back through png::Read, and what the reader refuses.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/png.h"
#include "gfx/tiles.h"

namespace zembrik::tiles {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `count` tiles, tile k wholly of index k % 16.
Bytes PlainTiles(std::size_t count) {
  Bytes bytes(count * TileBytes);
  // Writing k % 16 into both nibbles gives each pixel of a tile that one index: tile 5 is all
  // 0x55, tile 17 all 0x11 again. Tiles 16 apart are therefore alike, and a test of tile order
  // must stay within 16.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i / TileBytes % 16) * 0x11);
  return bytes;
}

TEST(Tiles, SpritesLieColumnByColumnAndMissingTilesAreFiller) {
  // Five tiles in 2x2 sprites, two sprites a band of 4 tiles a row.
  std::string error;
  // The layout is tiles a row, then a sprite's width and height in tiles.
  const std::optional<Arranged> picture = ArrangeTiles(PlainTiles(5), Layout{4, 2, 2}, &error);
  ASSERT_TRUE(picture) << error;
  EXPECT_EQ(picture->Width, 32u);
  EXPECT_EQ(picture->Height, 16u);
  // One sample pixel stands for its whole cell, as PlainTiles fills tiles evenly. The 32 is the
  // picture's width in pixels, so cell(1, 1) reads Indices[(8 + 3) * 32 + 8 + 5], which is 365.
  const auto cell = [&](unsigned column, unsigned row) {
    return picture->Indices[(row * 8 + 3) * 32 + column * 8 + 5];
  };
  // Tiles 0 and 1 go down the first sprite's left column, 2 and 3 down its right. Tile 4 opens the
  // second sprite, whose other three cells hold 16, the filler's index, one past the sixteen
  // palette colours.
  const unsigned want[2][4] = {{0, 2, 4, 16}, {1, 3, 16, 16}};
  for (unsigned row = 0; row < 2; ++row) {
    for (unsigned column = 0; column < 4; ++column) EXPECT_EQ(cell(column, row), want[row][column]) << column << row;
  }
}

TEST(Tiles, LayoutsRoundTripThroughAPng) {
  struct Case {
    std::size_t Count;
    Layout Shape;
    std::uint32_t Width, Height;
  };
  // A picture is no wider than its tiles need: one tile gives 8 pixels, not the default row of 16
  // tiles. Heights go by whole bands: 37 tiles in 2x4 sprites, 8 tiles a row, fill one band of 32
  // and begin a second, so 2 * 4 * 8 = 64 pixels.
  for (const Case& c : {Case{1, {}, 8, 8}, Case{17, {}, 128, 16}, Case{40, {8, 0, 0}, 64, 40},
                        Case{37, {8, 2, 4}, 64, 64}, Case{5, {4, 4, 4}, 32, 32}, Case{7, {2, 2, 1}, 16, 32}}) {
    SCOPED_TRACE(c.Count);
    Bytes tiles(c.Count * TileBytes);
    // The i / 7 keeps the bytes from repeating every 256. Without it tile 8 would equal tile 0,
    // and a reader that swapped the two would pass.
    for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i] = static_cast<std::uint8_t>(i * 37 + i / 7);
    const Bytes file = TilesToPng(tiles, GreyPalette(), c.Shape);
    std::string error;
    const std::optional<png::Picture> picture = png::Read(file, &error);
    ASSERT_TRUE(picture) << error;
    EXPECT_EQ(picture->Width, c.Width);
    EXPECT_EQ(picture->Height, c.Height);
    const std::optional<Bytes> back = TilesFromPicture(*picture, GreyPalette(), c.Shape, &error);
    ASSERT_TRUE(back) << error;
    // Vector equality compares the length too, so filler cells must be dropped on reading: 17
    // tiles lie in a picture of 32 cells, yet 17 come back.
    EXPECT_EQ(*back, tiles);
  }
}

TEST(Tiles, LayoutsRefused) {
  // In turn: an empty row, a row too long, a sprite too wide, a sprite width without a height, and
  // a row of 3 that sprites 2 wide cannot fill. Both sprite sizes 0 is the plain layout and is
  // accepted elsewhere.
  for (const Layout& layout :
       {Layout{0, 0, 0}, Layout{131073, 0, 0}, Layout{4, 5, 1}, Layout{4, 2, 0}, Layout{3, 2, 2}}) {
    std::string error;
    EXPECT_FALSE(CheckLayout(layout, &error));
    EXPECT_FALSE(error.empty());
    // ArrangeTiles must refuse these layouts by itself, and with no place given for a message.
    EXPECT_FALSE(ArrangeTiles(PlainTiles(2), layout, nullptr));
  }
  // The limit is inclusive: MaxTiles passes, one more does not.
  EXPECT_FALSE(ArrangeTiles(PlainTiles(MaxTiles + 1), Layout{}, nullptr));
  EXPECT_TRUE(ArrangeTiles(PlainTiles(MaxTiles), Layout{}, nullptr));
}

// The chunks of a PNG (after its signature) as type and data.
struct Chunk {
  // The length and checksum are not kept, since FileOf works them out again. A test can thus
  // change Data or the order of chunks and still get a file with correct checksums.
  std::string Type;
  Bytes Data;
};

// Expects a well-formed PNG, such as TilesToPng returns; the checksums are passed over unread.
std::vector<Chunk> ChunksOf(const Bytes& file) {
  std::vector<Chunk> chunks;
  // The signature takes 8 bytes, and a chunk takes 12 besides its data: length, type and checksum,
  // 4 each. A chunk without data, such as IEND, is just 12 long and is still taken.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length =
        (std::size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
    const std::uint8_t* p = file.data() + at;
    chunks.push_back({std::string(p + 4, p + 8), Bytes(p + 8, p + 8 + length)});
    // A header of 13 data bytes moves `at` from 8 to 33.
    at += length + 12;
  }
  return chunks;
}

// The inverse of ChunksOf. It writes the chunks in the order given, however wrong, so that
// png::Read refuses a file for that order and not for a bad checksum.
Bytes FileOf(const std::vector<Chunk>& chunks) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (const Chunk& c : chunks) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(c.Data.size() >> shift));
    // The checksum covers type and data but not the length, so its start is marked after the
    // length. An offset is kept because the inserts may move the buffer.
    const std::size_t typeAt = file.size();
    file.insert(file.end(), c.Type.begin(), c.Type.end());
    file.insert(file.end(), c.Data.begin(), c.Data.end());
    const uLong crc = crc32(0, file.data() + typeAt, static_cast<uInt>(file.size() - typeAt));
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(crc >> shift));
  }
  return file;
}

TEST(Png, HeaderFirstAndOnce) {
  const std::vector<Chunk> good = ChunksOf(TilesToPng(PlainTiles(2), GreyPalette()));
  ASSERT_EQ(good.front().Type, "IHDR");
  std::string error;
  // The file taken apart and rebuilt must read before anything is changed; otherwise the refusals
  // below would prove nothing.
  ASSERT_TRUE(png::Read(FileOf(good), &error)) << error;
  std::vector<Chunk> twice = good;
  Chunk other = good.front();
  // Byte 3 is the low byte of the big-endian width, 16 for two tiles side by side. The second
  // header thus contradicts the first.
  other.Data[3] = 8;  // 8 pixels wide
  twice.insert(twice.begin() + 1, other);
  EXPECT_FALSE(png::Read(FileOf(twice), &error));
  EXPECT_NE(error.find("second header"), std::string::npos) << error;
  std::vector<Chunk> late = good;
  // A proper text chunk (keyword, zero byte, text), so only its place before the header is wrong.
  late.insert(late.begin(), Chunk{"tEXt", {'a', 0, 'b'}});
  EXPECT_FALSE(png::Read(FileOf(late), &error));
  EXPECT_NE(error.find("does not begin with its header"), std::string::npos) << error;
}

TEST(Png, ColourPicturesKeepAByteAPixel) {
  // An RGB picture of 16 x 8 with one pixel that tRNS makes transparent.
  std::vector<Chunk> chunks = {{"IHDR", {0, 0, 0, 16, 0, 0, 0, 8, 8, 2, 0, 0, 0}}, {"tRNS", {0, 0, 0, 0, 0, 0}}};
  Bytes raw;
  for (int y = 0; y < 8; ++y) {
    // Each row of PNG data begins with a filter type; 0 means the bytes are stored as they are.
    raw.push_back(0);
    for (int x = 0; x < 16; ++x) {
      // The other pixels run over 17 to 255, with x = 15 back at 17, so none is black. The tRNS
      // chunk names black, and it must match the pixel at (5, 2) alone.
      const auto v = static_cast<std::uint8_t>(x == 5 && y == 2 ? 0 : 17 * (x % 15 + 1));
      raw.insert(raw.end(), {v, v, v});
    }
  }
  // `size` goes in as the buffer's capacity and comes out as the packed length. The resize below
  // then keeps unused bytes out of the IDAT chunk.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  ASSERT_EQ(compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(size);
  chunks.push_back({"IDAT", packed});
  chunks.push_back({"IEND", {}});
  std::string error;
  const std::optional<png::Picture> picture = png::Read(FileOf(chunks), &error);
  ASSERT_TRUE(picture) << error;
  EXPECT_FALSE(picture->Indexed);
  ASSERT_EQ(picture->Indices.size(), 128u);
  // The reader gathers an RGB picture's distinct colours into a table: fifteen greys and the
  // transparent black.
  EXPECT_EQ(picture->Colours.size(), 16u);
  EXPECT_FALSE(picture->Colours[picture->Indices[2 * 16 + 5]].Opaque);
  // Black is in the grey palette, so it is the transparency that refuses the picture.
  EXPECT_FALSE(TilesFromPicture(*picture, GreyPalette(), Layout{}, &error));
  EXPECT_NE(error.find("pixel (5, 2) has colour #000000 (not opaque)"), std::string::npos) << error;
}

}  // namespace
}  // namespace zembrik::tiles

namespace zembrik::tiles {
namespace {

// A picture as png::Read gives it, of RGBA colours given a pixel.
png::Picture ColourPicture(std::uint32_t width, std::uint32_t height, const png::Colour& colour) {
  png::Picture picture;
  picture.Width = width;
  picture.Height = height;
  picture.Colours = {colour};
  // The product is widened first, so it cannot overflow 32 bits.
  picture.Indices.assign(std::size_t{width} * height, 0);
  return picture;
}

TEST(Tiles, ATransparentPixelIsNamedForItsTransparency) {
  struct Case {
    png::Rgb Colour;
    const char* Words;
  };
  // #777777 is grey 7: in the palette, but not opaque.
  for (const Case& c :
       {Case{{0x77, 0x77, 0x77}, "has colour #777777 (not opaque), a palette colour, but transparent"},
        Case{{1, 2, 3}, "has colour #010203 (not opaque), which is not in the palette and transparent"}}) {
    std::string error;
    // The false marks the colour as not opaque. Both cases must fail, whether or not the palette
    // has the colour, and with the same advice.
    EXPECT_FALSE(
        TilesFromPicture(ColourPicture(8, 8, png::Colour{c.Colour, false, true}), GreyPalette(), Layout{}, &error));
    EXPECT_NE(error.find(c.Words), std::string::npos) << error;
    EXPECT_NE(error.find("save the picture with every pixel opaque"), std::string::npos) << error;
  }
}

TEST(Tiles, ReadingTakesTheTilesARowFromThePictureWhateverTheWidth) {
  // Sprites of 3 x 4 tiles: 16 tiles a row (the default) is no multiple of
  // 3, but a picture 3 tiles wide says the row itself.
  for (const Layout& layout : {Layout{16, 3, 4}, Layout{5, 3, 4}}) {
    // Twelve tiles make exactly one 3 x 4 sprite, without filler, and all differ, so a wrong order
    // would show.
    const std::optional<Arranged> arranged = ArrangeTiles(PlainTiles(12), Layout{3, 3, 4}, nullptr);
    ASSERT_TRUE(arranged);
    std::string error;
    const std::optional<png::Picture> picture =
        png::Read(TilesToPng(PlainTiles(12), GreyPalette(), Layout{3, 3, 4}), &error);
    ASSERT_TRUE(picture) << error;
    const std::optional<Bytes> back = TilesFromPicture(*picture, GreyPalette(), layout, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(*back, PlainTiles(12));
    // The two checks differ on purpose. Reading takes the row from the picture, 24 pixels or 3
    // tiles, and overlooks the layout's; writing has only the layout's, and neither 16 nor 5 is a
    // multiple of 3.
    EXPECT_TRUE(CheckReadLayout(layout, &error)) << error;
    EXPECT_FALSE(CheckLayout(layout, &error));
  }
  std::string error;
  // The sprite's own size cannot be told from the picture, so reading still checks it.
  EXPECT_FALSE(CheckReadLayout(Layout{16, 5, 4}, &error));
  EXPECT_NE(error.find("a sprite's width and height are 1 to 4 tiles each"), std::string::npos) << error;
  EXPECT_EQ(error.find("--"), std::string::npos) << error;
}

}  // namespace
}  // namespace zembrik::tiles

namespace zembrik::tiles {
namespace {

// An indexed picture of one 8 x 8 tile: pixel k has colour `pixels[k % size]`
// (an index into `colours`), as an outside editor writes one.
png::Picture IndexedPicture(const std::vector<png::Rgb>& colours, const std::vector<std::uint8_t>& pixels) {
  png::Picture picture;
  picture.Width = 8;
  picture.Height = 8;
  picture.Indexed = true;
  for (const png::Rgb& c : colours) picture.Colours.push_back(png::Colour{c, true, true});
  // `pixels` repeats over the 64 pixels and must not be empty, as its size is the divisor.
  for (std::size_t k = 0; k < 64; ++k) picture.Indices.push_back(pixels[k % pixels.size()]);
  return picture;
}

// For i from 0 to 15: 17 * 3 is 0x33 and 17 * 15 is 0xFF; a larger i would wrap in the byte.
png::Rgb Grey(unsigned i) {
  return png::Rgb{static_cast<std::uint8_t>(17 * i), static_cast<std::uint8_t>(17 * i),
                  static_cast<std::uint8_t>(17 * i)};
}

// The rule: by index only for a palette that is the one read in, in
// order; by each pixel's colour for every other, the tiles then the
// colours the pixels show.
TEST(Tiles, AnIndexedPictureReadsByIndexOnlyInItsPalettesOrder) {
  std::vector<png::Rgb> greys;
  for (unsigned i = 0; i < 16; ++i) greys.push_back(Grey(i));
  std::vector<png::Rgb> withFiller = greys;
  // The filler lands at index 16, right after the greys.
  withFiller.push_back(FillerColour(GreyPalette()));
  const png::Rgb aside{1, 2, 3};  // in no palette
  struct Case {
    const char* Name;
    std::vector<png::Rgb> Colours;
    std::vector<std::uint8_t> Pixels;
    ReadBy By;
    std::uint8_t First, Second;  // the first two pixels' palette indices, as read
  };
  // Where order differs, the expected indices are the palette's, not the picture's: with entries
  // Grey(9), Grey(3), the pixels 1, 0 read as 3, 9.
  const std::vector<Case> cases = {
      {"the 16 greys in order", greys, {3, 9}, ReadBy::Index, 3, 9},
      {"the greys and the filler, as --png writes them", withFiller, {15, 0}, ReadBy::Index, 15, 0},
      {"only the colours used, in another order", {Grey(9), Grey(3)}, {1, 0}, ReadBy::Colour, 3, 9},
      {"the greys reordered",
       {Grey(1), Grey(0), Grey(2), Grey(3), Grey(4), Grey(5), Grey(6), Grey(7), Grey(8), Grey(9), Grey(10), Grey(11),
        Grey(12), Grey(13), Grey(14), Grey(15)},
       {0, 1},
       ReadBy::Colour,
       1,
       0},
      {"more entries than 17, a palette colour at 16",
       [&] {
         std::vector<png::Rgb> c = {Grey(5), Grey(6), aside};
         // Padding to 16 entries puts Grey(12) at index 16, the filler's usual place. No pixel
         // shows the padding colour, so its absence from the palette does no harm.
         c.resize(16, aside);
         c.push_back(Grey(12));
         return c;
       }(),
       {16, 0},
       ReadBy::Colour,
       12,
       5},
      {"the greys in order, then a palette colour past them",
       [&] {
         std::vector<png::Rgb> c = greys;
         // The first sixteen entries match, so the reading is by index. Index 16 is past the
         // palette and is resolved by its colour, grey 4.
         c.push_back(Grey(4));
         return c;
       }(),
       {16, 2},
       ReadBy::Index,
       4,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const png::Picture picture = IndexedPicture(c.Colours, c.Pixels);
    EXPECT_EQ(ReadingOf(picture, GreyPalette()), c.By);
    const PictureTiles read = ReadTiles(picture, GreyPalette(), Layout{});
    ASSERT_TRUE(read.Tiles) << read.Message;
    EXPECT_EQ(read.By, c.By);
    // The first pixel is the high nibble: 3 and 9 make 0x39.
    EXPECT_EQ((*read.Tiles)[0], c.First << 4 | c.Second);
  }
}

TEST(Tiles, AColourThePaletteLacksIsNamedWithItsPixel) {
  std::vector<png::Rgb> recoloured;
  for (unsigned i = 0; i < 16; ++i) recoloured.push_back(Grey(i));
  recoloured[3] = png::Rgb{255, 0, 0};  // entry 3 recoloured, the indices kept
  struct Case {
    const char* Name;
    png::Picture Picture;
    const char* Words;
    // True where the picture has a palette of its own that departs from the one read in; an RGB
    // picture has none to compare.
    bool Differs;
    // Set when one recoloured entry explains the difference, empty when the palette is another
    // altogether.
    std::optional<std::uint8_t> Entry;
  };
  // The first offending pixel is the one named: in {0, 1, 3, 3, 2} index 2 first appears at k = 4,
  // hence (4, 0). The colour 0x4B is 75, between greys 4 (68) and 5 (85).
  const std::vector<Case> cases = {
      {"recoloured", IndexedPicture(recoloured, {0, 1, 3}),
       "pixel (2, 0) has index 3 (#FF0000), which is not in the palette", true, 3},
      {"antialiased, in an editor's palette",
       IndexedPicture({Grey(4), Grey(5), png::Rgb{0x4B, 0x4B, 0x4B}, Grey(6)}, {0, 1, 3, 3, 2}),
       "pixel (4, 0) has index 2 (#4B4B4B), which is not in the palette", true, std::nullopt},
      {"RGB", ColourPicture(8, 8, png::Colour{{0x4B, 0x4B, 0x4B}, true, true}),
       "pixel (0, 0) has colour #4B4B4B, which is not in the palette", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const PictureTiles read = ReadTiles(c.Picture, GreyPalette(), Layout{});
    EXPECT_FALSE(read.Tiles);
    EXPECT_EQ(read.Fault, PictureFault::NotInPalette);
    EXPECT_NE(read.Message.find(c.Words), std::string::npos) << read.Message;
    EXPECT_EQ(read.PaletteDiffers, c.Differs);
    EXPECT_EQ(read.Entry, c.Entry);
    // The text needs a single entry to name. It sets the picture's colour against the palette's
    // own grey 3, #333333.
    if (c.Entry) {
      EXPECT_EQ(PaletteDiffersText(read, GreyPalette(), "the run's"),
                "the picture's palette differs from the run's (its entry 3 is #FF0000, not #333333)");
    }
  }
}

}  // namespace
}  // namespace zembrik::tiles
