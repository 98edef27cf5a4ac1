// The project forms end to end: a stand-in cartridge image generated here
// (a header with a right checksum, a pointer table, runs and blocks alone,
// 0xFF padding), extracted with --extract, its pictures edited in code as
// an editor would save them, built with --build and the result checked
// on its own terms: each run followed from its pointer and decoded by the
// reference decoder, the checksum summed here, the rest byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "gfx/png.h"
#include "gfx/png_text.h"
#include "gfx/tiles.h"
#include "rom/crc32.h"
#include "rom/project.h"
#include "tests/md_image.h"
#include "tests/reference.h"
#include "tests/run_tool.h"
#include "text/hex_text.h"
#include "text/number_text.h"

namespace zembrik {
namespace {

namespace fs = std::filesystem;
using e2e::ReadFileBytes;
using e2e::RunTool;
using e2e::TempDir;
using e2e::WriteFileBytes;
using testdata::NoiseBytes;
using testdata::TileBytes;

constexpr std::size_t ImageSize = 0x10000;
constexpr std::size_t TableAt = 0x200;
constexpr std::size_t DataAt = 0x400;
constexpr std::size_t PaddingAt = 0x8000;

std::uint32_t Long(const std::vector<std::uint8_t>& image, std::size_t at) {
  return std::uint32_t{image[at]} << 24 | std::uint32_t{image[at + 1]} << 16 | std::uint32_t{image[at + 2]} << 8 |
         image[at + 3];
}

void PutLong(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The stand-in image: run A of three blocks (only its first referenced),
// block B alone, run C of two blocks (both referenced), block D alone; the
// table holds A, B, C[0], C[1], D and then a zero long.
struct StandIn {
  std::vector<std::uint8_t> Image;
  std::map<char, std::vector<std::uint8_t>> Tiles;  // each run's tiles joined
  std::map<char, std::uint64_t> Offset;
  std::map<char, std::size_t> Packed;  // each run's bytes, all its blocks
};

StandIn MakeStandIn() {
  StandIn s;
  s.Image.assign(ImageSize, 0x00);
  std::memcpy(s.Image.data() + 0x100, "SEGA MEGA DRIVE ", 16);
  PutLong(s.Image, 0x1A4, ImageSize - 1);
  std::fill(s.Image.begin() + PaddingAt, s.Image.end(), 0xFF);
  const std::vector<std::pair<char, std::vector<std::size_t>>> runs = {
      {'A', {2048, 2048, 1024}}, {'B', {512}}, {'C', {2048, 640}}, {'D', {256}}};
  std::size_t at = DataAt;
  std::uint32_t seed = 1;
  std::vector<std::uint32_t> table;
  for (const auto& [name, pieces] : runs) {
    s.Offset[name] = at;
    std::size_t start = at;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const std::vector<std::uint8_t> piece = TileBytes(pieces[k], seed++);
      const std::vector<std::uint8_t> block = EncodeBlock(piece);
      std::copy(block.begin(), block.end(), s.Image.begin() + static_cast<std::ptrdiff_t>(at));
      if (k == 0 || name == 'C') table.push_back(static_cast<std::uint32_t>(at));
      s.Tiles[name].insert(s.Tiles[name].end(), piece.begin(), piece.end());
      at += block.size();
    }
    s.Packed[name] = at - start;
    at += 0x20;  // a gap of zero bytes between runs
    at += at % 2;
  }
  for (std::size_t i = 0; i < table.size(); ++i) PutLong(s.Image, TableAt + 4 * i, table[i]);
  const std::uint16_t sum = testdata::ExpectedChecksum(s.Image);
  s.Image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
  s.Image[0x18F] = static_cast<std::uint8_t>(sum);
  return s;
}

// The run whose first block the table's entry `index` points at, decoded
// by the reference decoder: `blocks` blocks from there, each following the
// one before. Also the bytes it spans.
struct Followed {
  std::vector<std::uint8_t> Tiles;
  std::uint64_t From = 0;
  std::size_t Bytes = 0;
};

Followed Follow(const std::vector<std::uint8_t>& image, std::size_t index, std::size_t blocks) {
  Followed f;
  f.From = Long(image, TableAt + 4 * index);
  std::size_t at = static_cast<std::size_t>(f.From);
  for (std::size_t k = 0; k < blocks; ++k) {
    const auto [bytes, consumed] = reference::DecodeBlock(std::span(image).subspan(at));
    f.Tiles.insert(f.Tiles.end(), bytes.begin(), bytes.end());
    at += consumed;
  }
  f.Bytes = at - static_cast<std::size_t>(f.From);
  return f;
}

// A PNG of 8 bits a sample written here from the PNG format, not by the
// library: `colourType` 2 (RGB, `raw` 3 bytes a pixel) or 3 (indexed,
// `raw` an index a pixel into `palette`).
std::vector<std::uint8_t> PngByHand(std::uint32_t width, std::uint32_t height, std::uint8_t colourType,
                                    const std::vector<png::Rgb>& palette, const std::vector<std::uint8_t>& pixels) {
  const std::size_t rowBytes = pixels.size() / height;
  std::vector<std::uint8_t> raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * rowBytes),
               pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * rowBytes));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(packedSize);
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(data.size() >> (24 - 8 * i)));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  };
  std::vector<std::uint8_t> header(13, 0);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = 8;
  header[9] = colourType;
  chunk("IHDR", header);
  if (colourType == 3) {
    std::vector<std::uint8_t> plte;
    for (const png::Rgb& c : palette) plte.insert(plte.end(), {c.R, c.G, c.B});
    chunk("PLTE", plte);
  }
  chunk("IDAT", packed);
  chunk("IEND", {});
  return out;
}

// An RGB PNG, as an editor saves a picture it took in as indexed.
std::vector<std::uint8_t> RgbPng(const png::Picture& picture) {
  std::vector<std::uint8_t> rgb;
  for (const std::uint8_t i : picture.Indices) {
    const png::Rgb c = picture.Colours[i].Value;
    rgb.insert(rgb.end(), {c.R, c.G, c.B});
  }
  return PngByHand(picture.Width, picture.Height, 2, {}, rgb);
}

// A picture as ImageMagick writes an indexed PNG: the palette only the
// colours the pixels use (`colours`, one a pixel), most used first, the
// rest in the order of their value; `extra` colours put after them.
std::vector<std::uint8_t> EditorsPng(std::uint32_t width, std::uint32_t height, const std::vector<png::Rgb>& colours,
                                     const std::vector<png::Rgb>& extra = {}) {
  std::map<std::uint32_t, std::size_t> count;
  const auto key = [](const png::Rgb& c) { return std::uint32_t{c.R} << 16 | std::uint32_t{c.G} << 8 | c.B; };
  for (const png::Rgb& c : colours) ++count[key(c)];
  std::vector<std::pair<std::size_t, std::uint32_t>> order;
  order.reserve(count.size());
  for (const auto& [k, n] : count) order.emplace_back(n, k);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  std::vector<png::Rgb> palette;
  std::map<std::uint32_t, std::uint8_t> index;
  for (const auto& [n, k] : order) {
    index[k] = static_cast<std::uint8_t>(palette.size());
    palette.push_back(
        png::Rgb{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)});
  }
  palette.insert(palette.end(), extra.begin(), extra.end());
  std::vector<std::uint8_t> pixels;
  pixels.reserve(colours.size());
  for (const png::Rgb& c : colours) pixels.push_back(index[key(c)]);
  return PngByHand(width, height, 3, palette, pixels);
}

// Each pixel's colour of a picture file.
std::vector<png::Rgb> ColoursOf(const std::vector<std::uint8_t>& file, std::uint32_t* width, std::uint32_t* height) {
  const std::optional<png::Picture> picture = png::Read(file, nullptr);
  EXPECT_TRUE(picture);
  std::vector<png::Rgb> out;
  if (!picture) return out;
  for (const std::uint8_t i : picture->Indices) out.push_back(picture->Colours[i].Value);
  *width = picture->Width;
  *height = picture->Height;
  return out;
}

// The indexed picture of `tiles` as the extraction draws it (greys), its
// palette entries then reordered by `order` (new entry i is old order[i])
// and its indices changed to match: the same colours at every pixel.
std::vector<std::uint8_t> ReorderedPng(const std::vector<std::uint8_t>& tilesBytes, const std::vector<int>& order) {
  const std::optional<png::Picture> drawn = png::Read(tiles::TilesToPng(tilesBytes, tiles::GreyPalette()), nullptr);
  EXPECT_TRUE(drawn);
  std::vector<png::Rgb> palette;
  std::vector<std::uint8_t> where(drawn->Colours.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    palette.push_back(drawn->Colours[static_cast<std::size_t>(order[i])].Value);
    where[static_cast<std::size_t>(order[i])] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t i = order.size(); i < drawn->Colours.size(); ++i) {
    palette.push_back(drawn->Colours[i].Value);
    where[i] = static_cast<std::uint8_t>(i);
  }
  std::vector<std::uint8_t> indices = drawn->Indices;
  for (auto& v : indices) v = where[v];
  return png::WriteIndexed(drawn->Width, drawn->Height, indices, palette);
}

// An offset as the manifest and the messages write it: upper-case digits.
std::string HexOf(std::uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

std::string Text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Project {
  TempDir Dir;
  StandIn Source = MakeStandIn();
  fs::path Folder() const { return Dir.Path / "proj"; }
  fs::path PictureOf(char run) const { return Folder() / project::PictureName(Source.Offset.at(run)); }
};

void Extract(Project& p) {
  WriteFileBytes(p.Dir.Path / "game.bin", p.Source.Image);
  const e2e::RunResult run = RunTool("--extract game.bin proj", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("pictures: 4"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("blocks: 7"), std::string::npos) << run.Stdout;
}

TEST(Project, TheManifestsChecksumsAreTheStandardOnes) {
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  const std::pair<std::vector<std::uint8_t>, const char*> cases[] = {
      {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::vector<std::uint8_t>(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::vector<std::uint8_t>(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::vector<std::uint8_t>(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::vector<std::uint8_t>(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::vector<std::uint8_t>(1000, 'x'), "44f8354494a5ba03ba1792a8d3e9c534c47a9181980fde7a3f44b06ef2ae7c7f"},
  };
  for (const auto& [input, digest] : cases) EXPECT_EQ(project::Sha256Hex(input), digest) << input.size();
  EXPECT_EQ(Crc32(bytes("123456789")), 0xCBF43926u);
}

TEST(Project, AnUnchangedProjectBuildsTheOriginalByteForByte) {
  Project p;
  Extract(p);
  const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "out.bin"), p.Source.Image);
  EXPECT_NE(run.Stdout.find("changed: 0"), std::string::npos) << run.Stdout;
  // The manifest names every run with its pieces and references.
  const std::string manifest = Text(ReadFileBytes(p.Folder() / "zembrik.toml"));
  EXPECT_NE(manifest.find("format = 1"), std::string::npos);
  EXPECT_NE(manifest.find("pieces = [ 2048, 2048, 1024 ]"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("references = [ [ 0x208 ], [ 0x20C ] ]"), std::string::npos) << manifest;
  // Each picture carries its own record.
  const std::optional<std::string> record = png::FindText(ReadFileBytes(p.PictureOf('C')), project::PictureKeyword);
  ASSERT_TRUE(record);
  const std::optional<project::PictureRecord> parsed = project::ParsePictureRecord(*record);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Offset, p.Source.Offset['C']);
  EXPECT_EQ(parsed->Layout.PerRow, 16u);
}

TEST(Project, EditedPicturesGoBackInPlaceOrMovedAndTheRestStays) {
  Project p;
  Extract(p);
  std::map<char, std::vector<std::uint8_t>> want = p.Source.Tiles;
  // B: one pixel changed, which fits in place.
  want['B'][100] ^= 0x01;
  WriteFileBytes(p.PictureOf('B'), tiles::TilesToPng(want['B'], tiles::GreyPalette()));
  // A: a member of the run (its second block) changed, saved by an editor
  // that reordered the palette.
  want['A'][2048 + 300] ^= 0x10;
  WriteFileBytes(p.PictureOf('A'), ReorderedPng(want['A'], {5, 3, 0, 15, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  // C: noise, which no block of the old length holds: the run moves.
  want['C'] = NoiseBytes(want['C'].size(), 7);
  WriteFileBytes(p.PictureOf('C'), tiles::TilesToPng(want['C'], tiles::GreyPalette()));
  // D: saved again as RGB, the same tiles.
  {
    const std::optional<png::Picture> drawn = png::Read(ReadFileBytes(p.PictureOf('D')), nullptr);
    ASSERT_TRUE(drawn);
    WriteFileBytes(p.PictureOf('D'), RgbPng(*drawn));
  }
  const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("changed: 3"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("moved: 1"), std::string::npos) << run.Stdout;
  const std::vector<std::uint8_t> out = ReadFileBytes(p.Dir.Path / "out.bin");
  ASSERT_EQ(out.size(), p.Source.Image.size());

  // Each run followed from its pointer and decoded.
  const Followed a = Follow(out, 0, 3), b = Follow(out, 1, 1), c = Follow(out, 2, 2), d = Follow(out, 4, 1);
  EXPECT_EQ(a.Tiles, want['A']);
  EXPECT_EQ(b.Tiles, want['B']);
  EXPECT_EQ(c.Tiles, want['C']);
  EXPECT_EQ(d.Tiles, want['D']);
  EXPECT_EQ(a.From, p.Source.Offset['A']);
  EXPECT_EQ(b.From, p.Source.Offset['B']);
  EXPECT_EQ(d.From, p.Source.Offset['D']);
  EXPECT_GE(c.From, PaddingAt);
  EXPECT_EQ(Long(out, TableAt + 12), c.From + Follow(out, 2, 1).Bytes);  // C's second block's own pointer
  // The checksum, summed here.
  EXPECT_EQ(out[0x18E] << 8 | out[0x18F], testdata::ExpectedChecksum(out));
  // The rest byte for byte: everything but the runs A and B (in place, at
  // their old lengths), C's old and new places, C's two pointers and the
  // checksum.
  std::vector<bool> may(out.size(), false);
  const auto mark = [&](std::uint64_t from, std::size_t count) {
    std::fill(may.begin() + static_cast<std::ptrdiff_t>(from), may.begin() + static_cast<std::ptrdiff_t>(from + count),
              true);
  };
  mark(p.Source.Offset['A'], p.Source.Packed['A']);
  mark(p.Source.Offset['B'], p.Source.Packed['B']);
  mark(p.Source.Offset['C'], p.Source.Packed['C']);
  mark(c.From, c.Bytes);
  mark(TableAt + 8, 8);
  mark(0x18E, 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!may[i]) {
      ASSERT_EQ(out[i], p.Source.Image[i]) << "at " << i;
    }
  }
  // C's old space is free: the padding byte.
  for (std::size_t i = 0; i < p.Source.Packed['C']; ++i) ASSERT_EQ(out[p.Source.Offset['C'] + i], 0xFF);

  // Built twice, the same bytes.
  const e2e::RunResult again = RunTool("--build proj again.bin", p.Dir.Path);
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "again.bin"), out);
  EXPECT_EQ(again.Stdout, run.Stdout);
}

TEST(Project, SpaceAnEarlierRunLeftTakesALaterOne) {
  Project p;
  Extract(p);
  // A moves (noise), then C, a little larger than it was, goes into A's
  // old space, the first free space that holds it.
  const std::vector<std::uint8_t> noise = NoiseBytes(p.Source.Tiles['A'].size(), 3);
  WriteFileBytes(p.PictureOf('A'), tiles::TilesToPng(noise, tiles::GreyPalette()));
  std::vector<std::uint8_t> c = p.Source.Tiles['C'];
  const std::vector<std::uint8_t> bits = NoiseBytes(96, 5);
  std::copy(bits.begin(), bits.end(), c.begin() + 64);
  WriteFileBytes(p.PictureOf('C'), tiles::TilesToPng(c, tiles::GreyPalette()));
  const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  const std::vector<std::uint8_t> out = ReadFileBytes(p.Dir.Path / "out.bin");
  EXPECT_EQ(Follow(out, 0, 3).Tiles, noise);
  EXPECT_EQ(Follow(out, 2, 2).Tiles, c);
  EXPECT_EQ(Long(out, TableAt + 8), p.Source.Offset['A']) << run.Stdout;
  EXPECT_EQ(out[0x18E] << 8 | out[0x18F], testdata::ExpectedChecksum(out));
}

TEST(Project, ThePictureMustKeepItsTileCountUnlessItsEntryAllowsIt) {
  Project p;
  Extract(p);
  std::vector<std::uint8_t> d = p.Source.Tiles['D'];
  d.resize(d.size() + 64, 0x11);
  WriteFileBytes(p.PictureOf('D'), tiles::TilesToPng(d, tiles::GreyPalette()));
  e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find(project::PictureName(p.Source.Offset['D'])), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("resize = true"), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
  // With resize = true in D's entry the block grows (and moves).
  std::string manifest = Text(ReadFileBytes(p.Folder() / "zembrik.toml"));
  const std::string entry = "picture = \"" + project::PictureName(p.Source.Offset['D']) + "\"";
  const std::size_t at = manifest.find(entry);
  ASSERT_NE(at, std::string::npos);
  manifest.insert(at, "resize = true\n");
  WriteFileBytes(p.Folder() / "zembrik.toml", std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
  run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(Follow(ReadFileBytes(p.Dir.Path / "out.bin"), 4, 1).Tiles, d);
}

TEST(Project, AChangedOriginalIsRefusedAndNothingIsWritten) {
  Project p;
  Extract(p);
  std::vector<std::uint8_t> changed = p.Source.Image;
  changed[0x7000] ^= 1;
  WriteFileBytes(p.Dir.Path / "game.bin", changed);
  const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("has changed since it was extracted"), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
}

TEST(Project, APictureFromAnotherRunIsBuiltWithAWarning) {
  Project p;
  Extract(p);
  // B's picture file put in D's place: the same tile count would not hold,
  // so a picture of D's size with B's record.
  std::vector<std::uint8_t> picture = tiles::TilesToPng(p.Source.Tiles['D'], tiles::GreyPalette());
  picture =
      png::WithText(picture, project::PictureKeyword, project::PictureRecordText(p.Source.Offset['B'], {}, nullptr));
  WriteFileBytes(p.PictureOf('D'), picture);
  const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stderr.find("warning"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("made from the run at 0x" + HexDigits(p.Source.Offset['B'], 4)), std::string::npos)
      << run.Stderr;
}

// A picture --extract wrote reads back with --from-png alone in its own
// layout and colours, also after an editor reordered its palette.
TEST(Project, APictureReadsBackInItsOwnLayoutAndColours) {
  Project p;
  std::vector<std::uint8_t> words(32);
  for (std::size_t i = 0; i < 16; ++i) {
    words[2 * i] = static_cast<std::uint8_t>((i * 3) & 0x0E);
    words[2 * i + 1] = static_cast<std::uint8_t>(((i & 7) << 5) | ((i >> 3) << 1 | (i & 1) << 3));
  }
  std::set<std::uint32_t> distinct;
  for (const png::Rgb& c : tiles::PaletteFromWords(words)) distinct.insert(c.R << 16 | c.G << 8 | c.B);
  ASSERT_EQ(distinct.size(), 16u);
  WriteFileBytes(p.Dir.Path / "game.bin", p.Source.Image);
  WriteFileBytes(p.Dir.Path / "pal.bin", words);
  e2e::RunResult run = RunTool("--extract game.bin proj pal.bin --sprite 2x2 --width 4", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  const fs::path picture = p.PictureOf('A');
  run = RunTool("--from-png proj/" + picture.filename().string(), p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("made from: 0x" + HexDigits(p.Source.Offset['A'], 4)), std::string::npos) << run.Stdout;
  fs::path bin = picture;
  bin.replace_extension(".bin");
  EXPECT_EQ(ReadFileBytes(bin), p.Source.Tiles['A']);
  // Its palette reordered (indices changed to match), the record kept.
  const std::vector<std::uint8_t> file = ReadFileBytes(picture);
  const std::optional<png::Picture> drawn = png::Read(file, nullptr);
  ASSERT_TRUE(drawn);
  std::vector<png::Rgb> colours;
  for (const png::Colour& c : drawn->Colours) colours.push_back(c.Value);
  std::swap(colours[0], colours[9]);
  std::vector<std::uint8_t> indices = drawn->Indices;
  for (auto& v : indices) v = v == 0 ? 9 : v == 9 ? 0 : v;
  WriteFileBytes(picture, png::WithText(png::WriteIndexed(drawn->Width, drawn->Height, indices, colours),
                                        project::PictureKeyword, *png::FindText(file, project::PictureKeyword)));
  fs::remove(bin);
  run = RunTool("--from-png proj/" + picture.filename().string(), p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(bin), p.Source.Tiles['A']);
  // And the build reads it so too: nothing changed.
  run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "out.bin"), p.Source.Image);
}

// Pictures an outside editor saved: ImageMagick writes an indexed PNG
// whose palette holds only the colours used, in its own order, and
// antialiasing adds colours; an editor's palette dialog recolours entries
// and keeps the indices. Each is read by its colours.
struct Edited {
  std::uint32_t Width = 0, Height = 0;
  std::vector<png::Rgb> Colours;    // each pixel's
  std::vector<std::uint8_t> Tiles;  // what the colours show
};

// Run A's picture with a rectangle of grey 7 drawn over (x 10-40, y 5-30).
Edited RectangleOnA(const Project& p) {
  Edited e;
  e.Colours = ColoursOf(ReadFileBytes(p.PictureOf('A')), &e.Width, &e.Height);
  e.Tiles = p.Source.Tiles.at('A');
  for (std::uint32_t y = 5; y <= 30; ++y) {
    for (std::uint32_t x = 10; x <= 40; ++x) {
      e.Colours[y * e.Width + x] = png::Rgb{0x77, 0x77, 0x77};
      const std::size_t tile = (y / 8) * 16 + x / 8;
      std::uint8_t& pair = e.Tiles[tile * 32 + std::size_t{y % 8} * 4 + (x % 8) / 2];
      pair = static_cast<std::uint8_t>(x % 2 == 0 ? (pair & 0x0F) | 0x70 : (pair & 0xF0) | 0x07);
    }
  }
  return e;
}

TEST(Project, APictureInAnEditorsPaletteIsReadByItsColours) {
  Project p;
  Extract(p);
  const Edited e = RectangleOnA(p);
  // Only the colours used, most used first: --from-png without a palette
  // reads it in the greys it shows.
  WriteFileBytes(p.Dir.Path / "drawn.png", EditorsPng(e.Width, e.Height, e.Colours));
  e2e::RunResult run = RunTool("--from-png drawn.png", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "drawn.bin"), e.Tiles);
  // And the build so: exactly the rectangle's pixels changed.
  WriteFileBytes(p.PictureOf('A'), EditorsPng(e.Width, e.Height, e.Colours));
  run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(Follow(ReadFileBytes(p.Dir.Path / "out.bin"), 0, 3).Tiles, e.Tiles);
}

TEST(Project, AColourOfNoPaletteIsRefusedNamingThePixelAndTheColour) {
  Project p;
  Extract(p);
  Edited e = RectangleOnA(p);
  struct Case {
    const char* Name;
    std::vector<std::uint8_t> Picture;
    const char* Words;  // in the message
  };
  std::vector<Case> cases;
  {
    // The rectangle in a colour the greys lack.
    std::vector<png::Rgb> red = e.Colours;
    for (png::Rgb& c : red) c = c == png::Rgb{0x77, 0x77, 0x77} ? png::Rgb{0xFF, 0, 0} : c;
    cases.push_back({"a colour of its own", EditorsPng(e.Width, e.Height, red), "pixel (10, 5) has index "});
  }
  {
    // Antialiased: the rectangle's edge in two blends, and seven greys on
    // a pixel each after it, so that the palette's entry 16 is a grey.
    std::vector<png::Rgb> soft = e.Colours;
    for (std::uint32_t x = 10; x <= 40; ++x) soft[4 * e.Width + x] = png::Rgb{0x7A, 0x7A, 0x7A};
    for (std::uint32_t x = 10; x <= 40; ++x) soft[31 * e.Width + x] = png::Rgb{0x74, 0x74, 0x74};
    const unsigned singles[] = {6, 8, 9, 12, 13, 14, 15};
    for (std::size_t k = 0; k < 7; ++k) {
      const auto v = static_cast<std::uint8_t>(17 * singles[k]);
      soft[std::size_t{40} * e.Width + 2 * k] = png::Rgb{v, v, v};
    }
    cases.push_back({"antialiased", EditorsPng(e.Width, e.Height, soft), "pixel (10, 4) has index "});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(p.PictureOf('A'), c.Picture);
    const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    EXPECT_NE(run.Stderr.find(c.Words), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("which is not in the palette"), std::string::npos) << run.Stderr;
    EXPECT_EQ(run.Stderr.find("filler"), std::string::npos) << run.Stderr;
    EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
  }
}

TEST(Project, ARecolouredPictureSaysWhereTheRunsPaletteIsChanged) {
  Project p;
  Extract(p);
  // Entry 3 recoloured in an editor's palette dialog, the indices kept.
  const std::optional<png::Picture> drawn = png::Read(ReadFileBytes(p.PictureOf('A')), nullptr);
  ASSERT_TRUE(drawn);
  std::vector<png::Rgb> palette;
  for (const png::Colour& c : drawn->Colours) palette.push_back(c.Value);
  palette[3] = png::Rgb{0xFF, 0x00, 0x00};
  WriteFileBytes(p.PictureOf('A'), PngByHand(drawn->Width, drawn->Height, 3, palette, drawn->Indices));
  e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
  EXPECT_NE(run.Stderr.find("has index 3 (#FF0000), which is not in the palette"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("the picture's palette differs from the run's (its entry 3 is #FF0000, not #333333)"),
            std::string::npos)
      << run.Stderr;
  EXPECT_NE(run.Stderr.find("\"palette\" in the manifest"), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
  // --from-png says where a palette is given.
  fs::copy_file(p.PictureOf('A'), p.Dir.Path / "recoloured.png");
  run = RunTool("--from-png recoloured.png", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
  EXPECT_NE(run.Stderr.find("differs from the 16 greys"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("--palette"), std::string::npos) << run.Stderr;
}

// The stand-in with two more runs in its zero bytes, each a block of 2048
// bytes and a block of 190 (no whole tiles): at 0x6000 the second block is
// weak (three copies of the window's fill from cells no encoder picks), at
// 0x7000 it is the greedy encoder's.
constexpr std::size_t WeakRunAt = 0x6000, PartRunAt = 0x7000;
std::vector<std::uint8_t> WithPartTileRuns(std::vector<std::uint8_t> image, std::size_t* weakAt) {
  const std::vector<std::uint8_t> first = EncodeBlock(TileBytes(2048, 40));
  // Size word 7, a flags byte of three copies: 64 bytes from cell 5, 64
  // from cell 509, 62 from cell 1000.
  const std::vector<std::uint8_t> weak = {0x00, 0x07, 0x00, 0xFC, 0x05, 0xFD, 0xFD, 0xF7, 0xE8};
  std::copy(first.begin(), first.end(), image.begin() + WeakRunAt);
  std::copy(weak.begin(), weak.end(), image.begin() + static_cast<std::ptrdiff_t>(WeakRunAt + first.size()));
  *weakAt = WeakRunAt + first.size();
  const std::vector<std::uint8_t> second = EncodeBlock(TileBytes(2048, 41));
  std::vector<std::uint8_t> piece = TileBytes(192, 42);
  piece.resize(190);
  const std::vector<std::uint8_t> tail = EncodeBlock(piece);
  std::copy(second.begin(), second.end(), image.begin() + PartRunAt);
  std::copy(tail.begin(), tail.end(), image.begin() + static_cast<std::ptrdiff_t>(PartRunAt + second.size()));
  const std::uint16_t sum = testdata::ExpectedChecksum(image);
  image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
  image[0x18F] = static_cast<std::uint8_t>(sum);
  return image;
}

TEST(Project, ExtractNamesWhatItLeavesOut) {
  Project p;
  std::size_t weakAt = 0;
  const std::vector<std::uint8_t> image = WithPartTileRuns(p.Source.Image, &weakAt);
  WriteFileBytes(p.Dir.Path / "game.bin", image);
  const e2e::RunResult run = RunTool("--extract game.bin proj", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("pictures: 5"), std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find("shortened: 0x6000, its last block 0x" + HexOf(weakAt) + " left out (190 bytes"),
            std::string::npos)
      << run.Stdout;
  EXPECT_NE(run.Stdout.find("skipped: 0x7000, decodes to 2238 bytes, no whole tiles"), std::string::npos) << run.Stdout;
  // The run without its weak block is a picture of its 64 tiles; the whole
  // image builds back byte for byte, the weak block where it was.
  fs::path bin = p.Folder() / project::PictureName(WeakRunAt);
  ASSERT_TRUE(fs::exists(bin));
  const e2e::RunResult back = RunTool("--from-png proj/" + bin.filename().string(), p.Dir.Path);
  ASSERT_EQ(back.ExitCode, 0) << back.Stderr;
  bin.replace_extension(".bin");
  EXPECT_EQ(ReadFileBytes(bin), TileBytes(2048, 40));
  fs::remove(bin);
  const e2e::RunResult built = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(built.ExitCode, 0) << built.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "out.bin"), image);
}

TEST(Project, ExtractWithForceKeepsPicturesThatHoldEdits) {
  Project p;
  Extract(p);
  std::vector<std::uint8_t> b = p.Source.Tiles['B'];
  b[10] ^= 0x11;
  const std::vector<std::uint8_t> edited = tiles::TilesToPng(b, tiles::GreyPalette());
  WriteFileBytes(p.PictureOf('B'), edited);
  const std::vector<std::uint8_t> manifest = ReadFileBytes(p.Folder() / "zembrik.toml");
  e2e::RunResult run = RunTool("--extract game.bin proj --force", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
  EXPECT_NE(run.Stderr.find(project::PictureName(p.Source.Offset['B'])), std::string::npos) << run.Stderr;
  EXPECT_EQ(run.Stderr.find(project::PictureName(p.Source.Offset['A'])), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("nothing was written"), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(p.PictureOf('B')), edited);
  EXPECT_EQ(ReadFileBytes(p.Folder() / "zembrik.toml"), manifest);
  // Once built (here: the edit undone) --force writes the project again.
  WriteFileBytes(p.PictureOf('B'), tiles::TilesToPng(p.Source.Tiles['B'], tiles::GreyPalette()));
  run = RunTool("--extract game.bin proj --force", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  // A project of another original is replaced as --force says.
  WriteFileBytes(p.PictureOf('B'), edited);
  std::vector<std::uint8_t> other = p.Source.Image;
  other[0x7F00] ^= 1;
  WriteFileBytes(p.Dir.Path / "other.bin", other);
  run = RunTool("--extract other.bin proj --force", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(ReadFileBytes(p.PictureOf('B')), edited);
}

#ifndef _WIN32
// The files a manifest names are read by every build: a FIFO or a device
// in their place is refused at once, in words, never waited for.
TEST(Project, ABuildRefusesAPipeWhereTheManifestNamesAFile) {
  Project p;
  Extract(p);
  fs::remove(p.Dir.Path / "game.bin");
  ASSERT_EQ(mkfifo((p.Dir.Path / "game.bin").c_str(), 0600), 0);
  e2e::RunOptions bounded;
  bounded.TimeoutSeconds = 10;
  const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path, bounded);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("game.bin\" is not a regular file"), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
}
#endif

#ifdef __linux__
// A full disk: a small file system in memory (tmpfs, mounted where the
// tests run as root) that holds the first pictures but not the project.
TEST(Project, ExtractOntoAFullDiskLeavesNothingBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Project p;
  WriteFileBytes(p.Dir.Path / "game.bin", p.Source.Image);
  const fs::path disk = p.Dir.Path / "disk";
  fs::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=12k") != 0) GTEST_SKIP() << "no tmpfs can be mounted here";
  struct Unmount {
    fs::path Path;
    ~Unmount() { umount2(Path.c_str(), MNT_DETACH); }
  } unmount{disk};
  // The tool's output is captured in the folder it runs in: outside the disk.
  e2e::RunResult run = RunTool("--extract game.bin disk/proj", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
  EXPECT_NE(run.Stderr.find("No space left on device"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("nothing was written"), std::string::npos) << run.Stderr;
  EXPECT_TRUE(fs::is_empty(disk)) << "left behind: " << fs::directory_iterator(disk)->path();
  // Space freed: the same command works, no --force needed.
  ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0);
  run = RunTool("--extract game.bin disk/proj", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  run = RunTool("--build disk/proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "out.bin"), p.Source.Image);
}
#endif

TEST(Project, ExtractRefusesAFolderInUse) {
  Project p;
  Extract(p);
  e2e::RunResult run = RunTool("--extract game.bin proj", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("--force"), std::string::npos) << run.Stderr;
  run = RunTool("--extract game.bin proj --force", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
}

// A bad manifest: exit 1, the file, the line and what to do; nothing
// written.
TEST(Project, BadManifestsAreRefusedWithTheirLine) {
  Project p;
  Extract(p);
  const std::string good = Text(ReadFileBytes(p.Folder() / "zembrik.toml"));
  const auto replace = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const std::string b = project::PictureName(p.Source.Offset['B']);
  const std::string offsetA = "offset = 0x" + HexOf(p.Source.Offset['A']);
  const std::string offsetB = "offset = 0x" + HexOf(p.Source.Offset['B']);
  // The line of the [[run]] whose offset line is `offset`.
  const auto runLine = [&](const std::string& text, const std::string& offset) {
    const std::size_t header = text.rfind("[[run]]", text.find(offset));
    return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(header), '\n') + 1;
  };
  const auto lineOf = [&](const std::string& text, const std::string& what) {
    return std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(what)), '\n') + 1;
  };
  struct Case {
    const char* Name;
    std::string Text;
    std::ptrdiff_t Line;  // the line the message names
    const char* Words;    // in the message
  };
  const std::string noToml = replace("format = 1", "format = = 1");
  const std::string other = replace("format = 1", "format = 2");
  const std::string unknown = replace("width = 16", "widht = 16");
  const std::string missing = replace("picture = \"" + b + "\"", "picture = 'gone.png'");
  const std::string layout = replace("references = [ [ 0x204 ] ]\n", "references = [ [ 0x204 ] ]\nsprite = '2x2'\n");
  const std::string duplicate = replace(offsetB, offsetA);
  const std::string outside = replace(offsetA, "offset = 0x10000");
  const std::string beyondAscii = replace("width = 16", "width = 16 \xC3\xA9");
  const std::string freeOutside = replace("free = [ [ 0x8010, 0x10000 ] ]", "free = [ [ 0x8010, 0x10002 ] ]");
  const std::vector<Case> cases = {
      {"no TOML", noToml, lineOf(noToml, "format = = 1"), "no TOML"},
      {"another format", other, lineOf(other, "format = 2"), "another format"},
      {"an unknown key", unknown, lineOf(unknown, "widht = 16"), "unknown key \"widht\""},
      {"a missing picture", missing, runLine(missing, offsetB), "is missing"},
      {"a picture of another layout", layout, runLine(layout, offsetB), "layout"},
      {"a duplicate offset", duplicate, runLine(good, offsetB), "second run"},
      {"an offset outside the image", outside, lineOf(outside, "offset = 0x10000"), "outside the original image"},
      {"a character this TOML reader cannot take", beyondAscii, lineOf(beyondAscii, "width = 16 \xC3\xA9"),
       "this TOML reader cannot take"},
      {"free space outside the image", freeOutside, lineOf(freeOutside, "free = "), "inside the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(p.Dir.Path / "out.bin");
    WriteFileBytes(p.Folder() / "zembrik.toml", std::vector<std::uint8_t>(c.Text.begin(), c.Text.end()));
    const e2e::RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
    EXPECT_EQ(run.ExitCode, 1) << run.Stderr;
    EXPECT_NE(run.Stderr.find("zembrik.toml\" line " + std::to_string(c.Line) + ":"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.Words), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("Nothing was written"), std::string::npos) << run.Stderr;
    EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
  }
}

}  // namespace
}  // namespace zembrik
