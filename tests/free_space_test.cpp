// Free space is what the tool knows is free: on a stand-in cartridge image
// built like a real game's (code that hands a sound sample's address to
// the sound chip, the sample's long silence of zero bytes, raw tiles with
// blank ones, zero padding at the end), the map calls the runs of zeros
// inside the image fills, --insert and --build never write them unless
// told to, a manifest's free space is checked against the original, and
// --build writes no file it reads. Each result is checked here on its own
// terms: the bytes of the sample and the tiles compared with the
// original's, the runs followed from their pointers and decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "gfx/tiles.h"
#include "rom/map.h"
#include "rom/project.h"
#include "tests/md_image.h"
#include "tests/run_tool.h"
#include "text/hex_text.h"

namespace zembrik {
namespace {

namespace fs = std::filesystem;
using e2e::ReadFileBytes;
using e2e::RunResult;
using e2e::RunTool;
using e2e::TempDir;
using e2e::WriteFileBytes;
using Bytes = std::vector<std::uint8_t>;
using testdata::NoiseBytes;
using testdata::TileBytes;

#ifdef _WIN32
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

// The stand-in's layout.
constexpr std::uint64_t CodeAt = 0x200;
constexpr std::uint64_t TableAt = 0x300;  // pointers to run A and block B
constexpr std::uint64_t RunAAt = 0x400;   // two blocks: 2048 and 1024 bytes of tiles
constexpr std::uint64_t SampleAt = 0x2000;
constexpr std::uint64_t SilenceAt = SampleAt + 0x100;  // zeros inside the sample
constexpr std::uint64_t SilenceEnd = SilenceAt + 0x1000;
constexpr std::uint64_t SampleEnd = SilenceEnd + 0x100;
constexpr std::uint64_t RawTilesAt = 0x4000;  // 64 tiles, 16 to 31 blank
constexpr std::uint64_t TileBytesEach = 32;
constexpr std::uint64_t BlankAt = RawTilesAt + 16 * TileBytesEach;
constexpr std::uint64_t BlankEnd = RawTilesAt + 32 * TileBytesEach;
constexpr std::uint64_t RawTilesEnd = RawTilesAt + 64 * TileBytesEach;
constexpr std::uint64_t PaddingAt = 0x8000;  // zeros to the end
constexpr std::uint64_t GameSize = 0x20000;

void PutLong(Bytes& b, std::uint64_t at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t Long(const Bytes& b, std::uint64_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Game {
  Bytes Image;
  Bytes PieceA1, PieceA2, PieceB;
  std::uint64_t BAt = 0;
  std::size_t PackedA = 0, PackedB = 0;
};

// The stand-in: the 68000's vectors (every one at the code but one, which
// happens to hold run A's offset), the Mega
// Drive header with a right checksum, code that loads the sample's and the
// raw tiles' addresses (lea $2000,a0; lea $4000,a1; jsr; rts), the table
// of the blocks' pointers, run A and block B, the sample (its silence zero
// bytes), the raw tiles, other data (bytes that read as no block and no
// pointer), zero padding from 0x8000 to `size`.
Game MakeGame(std::uint64_t size = GameSize) {
  Game g;
  g.Image.resize(size);
  for (std::size_t i = 0; i < PaddingAt; ++i) g.Image[i] = static_cast<std::uint8_t>(i % 251 + 1);
  for (std::uint64_t v = 0; v < 0x100; v += 4) PutLong(g.Image, v, CodeAt);
  PutLong(g.Image, 0, 0x00FFFE00);
  PutLong(g.Image, 0x70, RunAAt);  // a vector that happens to hold a block's offset
  std::memcpy(g.Image.data() + 0x100, "SEGA MEGA DRIVE (C)ZMBK 2026.JAN ", 33);
  const Bytes code = {0x41, 0xF9, 0x00, 0x00, 0x20, 0x00, 0x43, 0xF9, 0x00, 0x00,
                      0x40, 0x00, 0x4E, 0xB9, 0x00, 0x00, 0x02, 0x40, 0x4E, 0x75};
  std::copy(code.begin(), code.end(), g.Image.begin() + CodeAt);
  g.PieceA1 = TileBytes(2048, 1);
  g.PieceA2 = TileBytes(1024, 2);
  g.PieceB = TileBytes(512, 3);
  const Bytes a1 = EncodeBlock(g.PieceA1), a2 = EncodeBlock(g.PieceA2), b = EncodeBlock(g.PieceB);
  std::copy(a1.begin(), a1.end(), g.Image.begin() + RunAAt);
  std::copy(a2.begin(), a2.end(), g.Image.begin() + static_cast<std::ptrdiff_t>(RunAAt + a1.size()));
  g.PackedA = a1.size() + a2.size();
  g.BAt = (RunAAt + g.PackedA + 0x21) & ~std::uint64_t{1};
  std::copy(b.begin(), b.end(), g.Image.begin() + static_cast<std::ptrdiff_t>(g.BAt));
  g.PackedB = b.size();
  PutLong(g.Image, TableAt, RunAAt);
  PutLong(g.Image, TableAt + 4, g.BAt);
  for (std::uint64_t i = SampleAt; i < SampleEnd; ++i) {
    g.Image[i] = i >= SilenceAt && i < SilenceEnd ? 0x00 : static_cast<std::uint8_t>(0x80 + (i * 37 % 64) - 32);
  }
  const Bytes tiles = TileBytes(RawTilesEnd - RawTilesAt, 9);
  for (std::uint64_t i = RawTilesAt; i < RawTilesEnd; ++i) {
    g.Image[i] = i >= BlankAt && i < BlankEnd ? 0x00 : static_cast<std::uint8_t>(tiles[i - RawTilesAt] | 0x01);
  }
  PutLong(g.Image, 0x1A0, 0);
  PutLong(g.Image, 0x1A4, size - 1);
  const std::uint16_t sum = testdata::ExpectedChecksum(g.Image);
  g.Image[0x18E] = static_cast<std::uint8_t>(sum >> 8);
  g.Image[0x18F] = static_cast<std::uint8_t>(sum);
  return g;
}

// Whether bytes [from, to) of `after` are those of `before`.
bool Same(const Bytes& before, const Bytes& after, std::uint64_t from, std::uint64_t to) {
  return after.size() >= to && std::equal(before.begin() + static_cast<std::ptrdiff_t>(from),
                                          before.begin() + static_cast<std::ptrdiff_t>(to),
                                          after.begin() + static_cast<std::ptrdiff_t>(from));
}

Bytes DecodeAt(const Bytes& image, std::uint64_t at) {
  return DecodeBlock(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(at))).Bytes;
}

std::string Hex6(std::uint64_t v) { return "0x" + HexDigits(v, 6); }

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(FreeSpace, TheStandInIsWhatItSeems) {
  const Game g = MakeGame();
  const std::vector<ScanHit> hits = ScanImage(g.Image);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].Offset, RunAAt);
  EXPECT_EQ(hits[2].Offset, g.BAt);
  EXPECT_EQ(DecodeAt(g.Image, Long(g.Image, TableAt + 4)), g.PieceB);
}

// The runs of zeros inside the image are fills, the zeros that end it the
// only free space: in the library's map and as --map prints it.
TEST(FreeSpace, InnerRunsOfThePaddingByteAreFills) {
  const Game g = MakeGame();
  const ImageMap map = BuildMap(g.Image);
  EXPECT_EQ(map.PaddingByte, 0x00);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> fills, free;
  for (const Region& r : map.Regions) {
    if (r.Kind == RegionKind::Fill) fills.emplace_back(r.Start, r.End);
    if (r.Kind == RegionKind::Free) free.emplace_back(r.Start, r.End);
  }
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> wantFills = {{SilenceAt + 0x10, SilenceEnd - 0x11},
                                                                          {BlankAt + 0x10, BlankEnd - 0x11}};
  EXPECT_EQ(fills, wantFills);
  EXPECT_EQ(free, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{PaddingAt + 0x10, GameSize - 1}}));
  EXPECT_STREQ(RegionKindName(RegionKind::Fill), "fill");

  TempDir dir;
  WriteFileBytes(dir.Path / "game.bin", g.Image);
  const RunResult run = RunTool("--map game.bin", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find(Hex6(SilenceAt + 0x10) + " " + Hex6(SilenceEnd - 0x11) + " fill" + NL), std::string::npos)
      << run.Stdout;
  EXPECT_NE(run.Stdout.find(Hex6(BlankAt + 0x10) + " " + Hex6(BlankEnd - 0x11) + " fill" + NL), std::string::npos)
      << run.Stdout;
  EXPECT_NE(run.Stdout.find(Hex6(PaddingAt + 0x10) + " 0x01FFFF free" + NL), std::string::npos) << run.Stdout;
}

// A block that moves goes to the padding at the end or past the end, never
// into the sample's silence; --at there is refused in words unless --force.
TEST(FreeSpace, AMoveNeverTakesAFillUnlessForced) {
  TempDir dir;
  // Only 0x40 bytes of padding at the end: the moved block does not fit
  // there.
  const Game g = MakeGame(PaddingAt + 0x40);
  const Bytes noise = NoiseBytes(g.PieceB.size(), 5);
  WriteFileBytes(dir.Path / "noise.bin", noise);
  const std::string b = HexNumber(g.BAt);

  WriteFileBytes(dir.Path / "game.bin", g.Image);
  RunResult run = RunTool("--insert game.bin " + b + " noise.bin --move", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  Bytes after = ReadFileBytes(dir.Path / "game.bin");
  EXPECT_GE(Long(after, TableAt + 4), g.Image.size()) << "the image grows: " << run.Stdout;
  EXPECT_EQ(DecodeAt(after, Long(after, TableAt + 4)), noise);
  EXPECT_TRUE(Same(g.Image, after, SampleAt, PaddingAt)) << "the sample and the raw tiles are as they were";

  for (const std::uint64_t at : {SilenceAt + 0x100, BlankAt + 0x20}) {
    SCOPED_TRACE(at);
    WriteFileBytes(dir.Path / "game.bin", g.Image);
    run = RunTool("--insert game.bin " + b + " noise.bin --move --at " + HexNumber(at), dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Stderr.find("--at: "), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("may be the game's data"), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("--force"), std::string::npos) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(dir.Path / "game.bin"), g.Image);
  }
  // Told that the silence is free, the block goes there.
  WriteFileBytes(dir.Path / "game.bin", g.Image);
  run = RunTool("--insert game.bin " + b + " noise.bin --move --at " + HexNumber(SilenceAt + 0x100) + " --force",
                dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  after = ReadFileBytes(dir.Path / "game.bin");
  EXPECT_EQ(Long(after, TableAt + 4), SilenceAt + 0x100);
  EXPECT_EQ(DecodeAt(after, SilenceAt + 0x100), noise);
  // A move the fill does not hold is refused all the same.
  WriteFileBytes(dir.Path / "game.bin", g.Image);
  run =
      RunTool("--insert game.bin " + b + " noise.bin --move --at " + HexNumber(BlankEnd - 0x40) + " --force", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("no free space"), std::string::npos) << run.Stderr;
}

struct Project {
  TempDir Dir;
  Game Source = MakeGame();
  fs::path Folder() const { return Dir.Path / "proj"; }
  fs::path Manifest() const { return Folder() / "zembrik.toml"; }
  std::string ManifestText() const { return Text(ReadFileBytes(Manifest())); }
};

void Extract(Project& p, const std::string& options = "") {
  WriteFileBytes(p.Dir.Path / "game.bin", p.Source.Image);
  const RunResult run = RunTool("--extract game.bin proj" + options, p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  ASSERT_NE(run.Stdout.find("pictures: 2"), std::string::npos) << run.Stdout;
}

void Draw(const Project& p, std::uint64_t run, const Bytes& tiles) {
  WriteFileBytes(p.Folder() / project::PictureName(run), tiles::TilesToPng(tiles, tiles::GreyPalette()));
}

// A run that moves goes to the padding at the end, lowest offset first but
// never into the sample's silence nor the blank tiles: the manifest records
// the end padding as the only free space.
TEST(FreeSpace, ABuildLeavesTheSampleAndTheTilesAlone) {
  Project p;
  Extract(p);
  EXPECT_NE(p.ManifestText().find("free = [ [ 0x8010, 0x20000 ] ]"), std::string::npos) << p.ManifestText();
  const Bytes noise = NoiseBytes(3072, 7);
  Draw(p, RunAAt, noise);
  const RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  const Bytes out = ReadFileBytes(p.Dir.Path / "out.bin");
  ASSERT_EQ(out.size(), GameSize);
  const std::uint64_t to = Long(out, TableAt);
  EXPECT_GE(to, PaddingAt) << run.Stdout;
  Bytes joined = DecodeAt(out, to);
  const Bytes second = DecodeAt(out, to + DecodeBlock(std::span<const std::uint8_t>(out).subspan(to)).Extent);
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(joined, noise);
  EXPECT_TRUE(Same(p.Source.Image, out, p.Source.BAt, PaddingAt)) << "B, the sample, the tiles and the data";
  EXPECT_TRUE(Same(p.Source.Image, out, 0x200, TableAt)) << "the code";
  EXPECT_EQ(out[0x18E] << 8 | out[0x18F], testdata::ExpectedChecksum(out));
}

// The manifest's free space, checked against the original before anything
// is written: a span over the header, a run or block, a reference or bytes
// that are not the padding byte is refused naming its line; a span over
// the silence, which the user says is free, is taken.
TEST(FreeSpace, TheManifestsFreeSpaceIsChecked) {
  Project p;
  Extract(p);
  const std::string good = p.ManifestText();
  // The line of the free space as extracted, whatever it holds.
  const std::size_t freeAt = good.find("free = [");
  ASSERT_NE(freeAt, std::string::npos) << good;
  const std::size_t freeLength = good.find('\n', freeAt) - freeAt;
  Draw(p, RunAAt, NoiseBytes(3072, 7));  // A moves
  const std::string b = HexNumber(p.Source.BAt, 1);
  const std::string bEnd = HexNumber(p.Source.BAt + p.Source.PackedB, 1);
  // B's entry, from its [[run]] to the end.
  const std::string bEntry = good.substr(good.rfind("[[run]]"));
  ASSERT_NE(bEntry.find("offset = 0x" + HexDigits(p.Source.BAt, 1)), std::string::npos) << bEntry;
  struct Case {
    const char* Name;
    std::string Span;      // a span on a line of its own, before the extracted one
    std::string From, To;  // a change elsewhere in the manifest
    const char* Words;     // in the message; nullptr: the build is done
  };
  const std::vector<Case> cases = {
      {"over the header", "[ 0x100, 0x180 ]", "", "", "header"},
      {"over the header's last bytes and past it", "[ 0x1F0, 0x210 ]", "", "", "header"},
      {"over another run", "[ " + b + ", " + bEnd + " ]", "", "", "the run at 0x"},
      {"over the pointer table", "[ 0x2F0, 0x304 ]", "", "", "the reference at 0x0300"},
      {"over data", "[ 0x7000, 0x7100 ]", "", "", "not the padding byte"},
      {"over the blank tiles and the tiles after them",
       "[ " + HexNumber(BlankAt, 1) + ", " + HexNumber(BlankEnd + 2, 1) + " ]", "", "", "not the padding byte"},
      {"over a block the manifest does not list", "[ " + b + ", " + bEnd + " ]", bEntry, "", "block at 0x"},
      {"over a reference the manifest does not list", "[ 0x300, 0x308 ]", "references = [ [ 0x300 ], [] ]",
       "references = [ [], [] ]", "the reference at 0x0300"},
      {"over the silence, said to be free", "[ " + HexNumber(SilenceAt, 1) + ", " + HexNumber(SilenceEnd, 1) + " ]", "",
       "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = good;
    text.replace(freeAt, freeLength, "free = [\n  " + c.Span + ",\n  [ 0x8010, 0x20000 ],\n]");
    if (!c.From.empty()) {
      ASSERT_NE(text.find(c.From), std::string::npos) << c.From;
      text.replace(text.find(c.From), c.From.size(), c.To);
    }
    const std::ptrdiff_t line =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.find(c.Span)), '\n') + 1;
    WriteFileBytes(p.Manifest(), BytesOf(text));
    fs::remove(p.Dir.Path / "out.bin");
    const RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
    if (c.Words == nullptr) {
      ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
      const Bytes out = ReadFileBytes(p.Dir.Path / "out.bin");
      EXPECT_EQ(Long(out, TableAt), SilenceAt) << run.Stdout;
      continue;
    }
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    EXPECT_NE(run.Stderr.find("zembrik.toml\" line " + std::to_string(line) + ": "), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.Words), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("Nothing was written"), std::string::npos) << run.Stderr;
    EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
  }
}

// Every reference the manifest lists is checked on every build, a run that
// stays in place as much as one that moves.
TEST(FreeSpace, TheManifestsReferencesAreCheckedOnEveryBuild) {
  Project p;
  Extract(p);
  const std::string good = p.ManifestText();
  struct Case {
    const char* Name;
    std::string From, To;
    const char* Words;
  };
  const std::vector<Case> cases = {
      {"a reference that holds another block's offset", "references = [ [ 0x300 ], [] ]",
       "references = [ [ 0x304 ], [] ]", "does not hold"},
      {"a reference in the header", "references = [ [ 0x300 ], [] ]", "references = [ [ 0x300, 0x70 ], [] ]",
       "lies in the header"},
      {"a reference listed twice", "references = [ [ 0x300 ], [] ]", "references = [ [ 0x300, 0x300 ], [] ]",
       "the reference at 0x0300 is listed twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string text = good;
    ASSERT_NE(text.find(c.From), std::string::npos) << text;
    text.replace(text.find(c.From), c.From.size(), c.To);
    const std::ptrdiff_t line =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(text.rfind("[[run]]", text.find(c.To))),
                   '\n') +
        1;
    WriteFileBytes(p.Manifest(), BytesOf(text));
    fs::remove(p.Dir.Path / "out.bin");
    const RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    EXPECT_NE(run.Stderr.find("zembrik.toml\" line " + std::to_string(line) + ": "), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find(c.Words), std::string::npos) << run.Stderr;
    EXPECT_FALSE(fs::exists(p.Dir.Path / "out.bin"));
  }
}

// --build refuses an OUT that is a file it reads, by whatever name: the
// manifest, a picture, a palette, the original; the file stays as it was.
TEST(FreeSpace, ABuildWritesNoFileItReads) {
  Project p;
  WriteFileBytes(p.Dir.Path / "pal.bin",
                 Bytes{0x00, 0x00, 0x0E, 0xEE, 0x00, 0x0E, 0x00, 0xE0, 0x0E, 0x00, 0x02, 0x22, 0x04, 0x44, 0x06, 0x66,
                       0x08, 0x88, 0x0A, 0xAA, 0x0C, 0xCC, 0x00, 0x2E, 0x02, 0xE0, 0x0E, 0x20, 0x0E, 0xE0, 0x00, 0xEE});
  Extract(p, " pal.bin");
  const std::string picture = "proj/" + project::PictureName(p.Source.BAt);
  std::error_code error;
  fs::create_hard_link(p.Manifest(), p.Dir.Path / "hard.toml", error);
  const bool hardLink = !error;
  fs::create_symlink(fs::absolute(p.Manifest()), p.Dir.Path / "soft.toml", error);
  const bool softLink = !error;
  fs::create_symlink(fs::absolute(p.Dir.Path / "game.bin"), p.Dir.Path / "soft.bin", error);
  const bool softOriginal = !error;
  struct Case {
    std::string Out;
    const char* Words;
    bool Possible;
  };
  const std::vector<Case> cases = {
      {"proj/zembrik.toml", "the manifest", true},     {"proj/../proj/./zembrik.toml", "the manifest", true},
      {"hard.toml", "the manifest", hardLink},         {"soft.toml", "the manifest", softLink},
      {picture, "the picture of the run at 0x", true}, {"pal.bin", "the palette of the run at 0x", true},
      {"game.bin", "the original image", true},        {"soft.bin", "the original image", softOriginal},
  };
  const auto snapshot = [&] {
    return std::vector<Bytes>{ReadFileBytes(p.Manifest()), ReadFileBytes(p.Dir.Path / picture),
                              ReadFileBytes(p.Dir.Path / "pal.bin"), ReadFileBytes(p.Dir.Path / "game.bin")};
  };
  const std::vector<Bytes> before = snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Out);
    if (!c.Possible) continue;  // links this file system cannot make
    const RunResult run = RunTool("--build proj " + c.Out, p.Dir.Path);
    EXPECT_EQ(run.ExitCode, 1) << run.Stdout;
    EXPECT_NE(run.Stderr.find(c.Words), std::string::npos) << run.Stderr;
    EXPECT_NE(run.Stderr.find("give another OUT"), std::string::npos) << run.Stderr;
    EXPECT_EQ(snapshot(), before);
  }
  const RunResult run = RunTool("--build proj out.bin", p.Dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(p.Dir.Path / "out.bin"), p.Source.Image);
}

}  // namespace
}  // namespace zembrik
