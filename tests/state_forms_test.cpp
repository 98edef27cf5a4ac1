// End-to-end runs of --state, --screen, --find IMAGE STATE, the raw places
// of --find and a palette taken from a state, on states the tests write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/png.h"
#include "state/save_state.h"
#include "state/screen.h"
#include "tests/data_gen.h"
#include "tests/md_image.h"
#include "tests/run_tool.h"
#include "tests/state_writer.h"

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A tile is 8 by 8 pixels of 4 bits each, two pixels to a byte.
constexpr std::size_t TileBytes = 32;
constexpr std::size_t Tiles40 = 40 * TileBytes;  // the scene's tiles

#ifdef _WIN32
// The tool's output is compared byte for byte, so the line end has to be the one that its text
// output has on this platform.
const std::string NL = "\r\n";
#else
const std::string NL = "\n";
#endif

// A colour word's channel as the tool shows it: round(v * 255 / 7).
std::uint8_t Level7(unsigned v) { return static_cast<std::uint8_t>((v * 255 + 3) / 7); }

std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  // The digits are a minimum width and not a limit: a value too large for them is printed whole.
  // 16 hex digits and the terminator fit the buffer.
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A screen of plane A's tiles 1-40 (from `tiles`, 40 tiles) in its first
// row, palette line 1 given its own colours.
testdata::VideoMemory Scene(const Bytes& tiles) {
  testdata::VideoMemory m;
  // These values put plane A at 0xC000 (0x30), plane B at 0xE000 (0x07), the sprites at 0xD800
  // (0x6C) and the hscroll table at 0xDC00 (0x37), on a 320x224 screen with 64x32 planes. The
  // lines expected from --state repeat them.
  m.Registers = {0x04, 0x44, 0x30, 0x2C, 0x07, 0x6C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x81, 0x37, 0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The mask keeps the three bits of each channel, so the greys start again after eight entries:
  // entry 7 is 0x0EEE, and entry 8 is 0x1110 & 0x0EEE = 0.
  for (std::size_t i = 0; i < 64; ++i) m.Cram[i] = static_cast<std::uint16_t>((i * 0x222) & 0x0EEE);
  // This overwrites entries 16 to 31 of the ramp above, so it must come second. The shift binds
  // tighter than the OR: entry 16 + 3 becomes 0x0E06.
  for (std::size_t i = 0; i < 16; ++i) m.Cram[16 + i] = static_cast<std::uint16_t>(0x0E00 | (i & 7) << 1);
  // The copy starts at tile 1 and leaves tile 0 blank, because the cells that the loop below does
  // not fill refer to tile 0.
  std::copy_n(tiles.begin(), Tiles40, m.Vram.begin() + TileBytes);
  for (std::uint16_t c = 0; c < 40; ++c) {
    m.Vram[0xC000 + c * 2] = static_cast<std::uint8_t>(0x20);  // palette line 1
    m.Vram[0xC000 + c * 2 + 1] = static_cast<std::uint8_t>(c + 1);
  }
  return m;
}

TEST(StateForms, StateSaysTheFactsOfEachFormat) {
  TempDir dir;
  const testdata::VideoMemory m = Scene(testdata::Generate(testdata::Kind::Random, Tiles40, 3));
  const std::pair<const char*, Bytes> files[] = {
      {"a.gs0", testdata::WriteGst(m)},
      {"b.state", testdata::WriteBlastEm(m)},
      {"c.state1", testdata::WriteRetroArch(testdata::WriteGenesisPlus(m))},
  };
  const char* formats[] = {"GST", "BlastEm", "Genesis Plus GX 1.7.6"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(files[i].first);
    WriteFileBytes(dir.Path / files[i].first, files[i].second);
    const RunResult run = RunTool(std::string("--state ") + files[i].first, dir.Path);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stderr, "");
    std::string head;
    // The sprite table is left at zeros, which puts sprite 0 at -128, -128. That is why the line
    // expected below says 0 on screen although the list has an entry.
    for (const std::string& line :
         {std::string("format: ") + formats[i], std::string("display: 320x224 (H40, V28)"),
          std::string("plane A: 0xC000 64x32"), std::string("plane B: 0xE000 64x32"), std::string("window: off"),
          std::string("sprites: 0xD800, 0 on screen"), std::string("hscroll: 0xDC00 whole"),
          std::string("vscroll: whole"), std::string("shadow/highlight: off")}) {
      head += line;
      head += NL;
    }
    head += "palette 0: 0000 0222 0444 0666 0888 0AAA 0CCC 0EEE";
    EXPECT_EQ(run.Stdout.substr(0, head.size()), head);
    // The line end in front ties the match to the start of a line. The ninth colour is 0E00 again
    // because Scene repeats its eight colours.
    EXPECT_NE(run.Stdout.find(NL + "palette 1: 0E00 0E02 0E04 0E06 0E08 0E0A 0E0C 0E0E 0E00 "), std::string::npos);
    // The 40 tiles and the three slots of plane A's entries.
    EXPECT_NE(run.Stdout.find("tiles: 43 of 2048 not blank" + NL), std::string::npos) << run.Stdout;
  }
}

TEST(StateForms, ScreenSavesThePictureTheLibraryDraws) {
  TempDir dir;
  const testdata::VideoMemory m = Scene(testdata::Generate(testdata::Kind::Random, Tiles40, 4));
  const Bytes gst = testdata::WriteGst(m);
  WriteFileBytes(dir.Path / "TT.gs0", gst);
  RunResult run = RunTool("--screen TT.gs0", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stdout, "picture: TT.screen.png" + NL + "width: 320" + NL + "height: 224" + NL);
  std::string why;
  const std::optional<png::Picture> picture = png::Read(ReadFileBytes(dir.Path / "TT.screen.png"), &why);
  ASSERT_TRUE(picture) << why;
  // The expected pixels come from the library reading the same bytes, so this test checks the
  // command and its PNG, not the drawing rules.
  const state::Screen screen = state::DrawScreen(*state::ReadState(gst).State);
  // Both sizes are asserted before the loop, since the picture's pixel number is used as the index
  // into the screen's RGB triples.
  ASSERT_EQ(picture->Width, 320u);
  ASSERT_EQ(picture->Height, 224u);
  for (std::size_t i = 0; i < picture->Indices.size(); ++i) {
    const png::Rgb c = picture->Colours[picture->Indices[i]].Value;
    ASSERT_EQ(c, (png::Rgb{screen.Rgb[i * 3], screen.Rgb[i * 3 + 1], screen.Rgb[i * 3 + 2]})) << i;
  }
  // OUT given; interlace said; the state itself never written.
  testdata::VideoMemory interlaced = m;
  // 0x87 is the scene's 0x81 with the interlace bits 1 and 2 set as well, so the screen stays 320
  // pixels wide.
  interlaced.Registers[12] = 0x87;
  WriteFileBytes(dir.Path / "i.gst", testdata::WriteGst(interlaced));
  run = RunTool("--screen i.gst shots/i.png", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);  // no folder shots
  fs::create_directory(dir.Path / "shots");
  run = RunTool("--screen i.gst shots/i.png", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("interlace: drawn as the non-interlaced frame" + NL), std::string::npos);
  EXPECT_TRUE(fs::exists(dir.Path / "shots" / "i.png"));
  run = RunTool("--screen TT.gs0 TT.gs0", dir.Path);
  // Naming the state itself as OUT gives exit code 2, where the missing folder above gave 1. The
  // comparison below shows that the file kept its bytes.
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(ReadFileBytes(dir.Path / "TT.gs0"), gst);
}

TEST(StateForms, WhatIsNoStateIsRefusedNamingWhatIsRead) {
  TempDir dir;
  const testdata::VideoMemory m = Scene(testdata::Generate(testdata::Kind::Random, Tiles40, 5));
  Bytes cut = testdata::WriteGst(m);
  cut.resize(1000);
  struct Case {
    const char* Name;
    Bytes File;
    const char* Words;
  };
  // The zeros are 0x22478 = 140408 bytes long, exactly the size at which a GST state's video
  // memory ends, so a reader that went by length alone would accept them.
  const Case cases[] = {
      {"zeros.gs0", Bytes(0x22478, 0), ""},
      {"cut.gs0", cut, "it begins as a GST state but ends at 1000 bytes, before its video memory ends at 140408"},
      {"sms.state", testdata::WriteBlastEm(m, 16), "16 KiB of video memory"},
      {"other.state", testdata::WriteGenesisPlus(m, "GENPLUS-GX 1.7.5"), "the tag \"GENPLUS-GX 1.7.5\""},
      {"empty.gs0", Bytes(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFileBytes(dir.Path / c.Name, c.File);
    for (const std::string form : {"--state ", "--screen "}) {
      const RunResult run = RunTool(form + c.Name, dir.Path);
      EXPECT_EQ(run.ExitCode, 1);
      EXPECT_EQ(run.Stdout, "");
      EXPECT_NE(run.Stderr.find("is no save state zembrik reads: it reads GST, BlastEm and Genesis Plus GX states"),
                std::string::npos)
          << run.Stderr;
      EXPECT_NE(run.Stderr.find(c.Words), std::string::npos) << run.Stderr;
    }
  }
  EXPECT_FALSE(fs::exists(dir.Path / "zeros.screen.png"));
#ifndef _WIN32
  // A 1 GiB file is refused before it is read whole (sparse: no disk taken).
  {
    // The file begins with GST and so passes for a state by its first bytes. Seeking to one byte
    // before 1 GiB and writing a single byte sets its full length.
    std::FILE* f = std::fopen((dir.Path / "huge.gs0").string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("GST", f);
    std::fseek(f, (1L << 30) - 1, SEEK_SET);
    std::fputc(0, f);
    std::fclose(f);
  }
  RunOptions limited;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The limit is half of the file's size, so a tool that loaded the whole file could not stay
  // under it.
  limited.MemoryLimit = std::uint64_t{512} << 20;  // the sanitizers reserve more address space than that
#endif
  limited.TimeoutSeconds = 20;
  // The third form reaches the state through --png, where it is given as the source of the
  // palette.
  for (const std::string form : {"--state huge.gs0", "--screen huge.gs0", "--png tiles.bin huge.gs0"}) {
    WriteFileBytes(dir.Path / "tiles.bin", Bytes(64, 0x12));
    const RunResult run = RunTool(form, dir.Path, limited);
    EXPECT_EQ(run.ExitCode, 1) << form << run.Stderr;
  }
#endif
}

TEST(StateForms, FindSaysWhereEachVramTileCameFrom) {
  const testdata::MdImage md = testdata::BuildMdImage();
  // BuildMdImage gives an empty image when there is no corpus. CorpusRequired decides whether that
  // counts as a failure or as a skipped test.
  if (md.Image.empty()) {
    if (testdata::CorpusRequired()) FAIL() << "the tile corpus is missing";
    GTEST_SKIP() << "the tile corpus is missing";
  }
  TempDir dir;
  WriteFileBytes(dir.Path / "rom.bin", md.Image);
  // VRAM tiles 1-40: the run's first piece's tiles 0-39.
  const Bytes& piece = md.Pieces[1];
  // Scene stores the piece's tile 0 in VRAM slot 1, which starts at 0x0020, hence the address that
  // the output must begin with.
  testdata::VideoMemory m = Scene(Bytes(piece.begin(), piece.begin() + Tiles40));
  WriteFileBytes(dir.Path / "TT.gs0", testdata::WriteGst(m));
  const RunResult run = RunTool("--find rom.bin TT.gs0", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  // Blank tiles of the piece make their own gaps: the first line names
  // the run and its first tiles.
  const std::string first = "VRAM 0x0020-";
  ASSERT_EQ(run.Stdout.substr(0, first.size()), first) << run.Stdout;
  // The end of the tile range is left open, because a blank tile in the piece ends the stretch
  // early.
  EXPECT_NE(run.Stdout.find("): run 0x" + Hex(md.Run[0], 4) + ", its tiles 0-"), std::string::npos) << run.Stdout;
  // The 40 tiles of the first row, and tile 0 (blank) of the rest.
  const std::size_t at = run.Stdout.find("on screen: 41 tiles, ");
  // The summary's position is the start of the two searches that follow, so text in the lines
  // before it cannot satisfy them. Their leading space matters too: without it, 10 raw would match
  // 0 raw.
  ASSERT_NE(at, std::string::npos) << run.Stdout;
  EXPECT_NE(run.Stdout.find(" 0 raw, ", at), std::string::npos);
  EXPECT_NE(run.Stdout.find(" 0 not found" + NL, at), std::string::npos) << run.Stdout;
}

TEST(StateForms, FindOfTilesSaysRawPlacesAndWhatItSearched) {
  TempDir dir;
  // An image of 64 KiB of noise with 100 tiles lying in it unpacked.
  Bytes image = testdata::Generate(testdata::Kind::Random, 0x10000, 11);
  const Bytes font = testdata::Generate(testdata::Kind::Random, std::size_t{100} * TileBytes, 12);
  // The tiles overwrite part of the noise, so the image keeps its 65536 bytes. 0x2230 is even but
  // no multiple of 32, so a search in steps of whole tiles from the image's start would miss them.
  std::copy(font.begin(), font.end(), image.begin() + 0x2230);
  WriteFileBytes(dir.Path / "rom.bin", image);
  WriteFileBytes(dir.Path / "font.bin", font);
  RunResult run = RunTool("--find rom.bin font.bin", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stdout, "raw 0x2230: 100 of 100 tiles" + NL);
  WriteFileBytes(dir.Path / "other.bin", testdata::Generate(testdata::Kind::Random, 64, 13));
  run = RunTool("--find rom.bin other.bin", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stdout.substr(0, 33), "nothing found: 2 tiles looked for");
  EXPECT_NE(run.Stdout.find("in the image's 65536 bytes, raw" + NL), std::string::npos) << run.Stdout;
}

TEST(StateForms, APaletteFromAStateWhereverAPaletteIsTaken) {
  TempDir dir;
  const testdata::VideoMemory m = Scene(testdata::Generate(testdata::Kind::Random, Tiles40, 6));
  WriteFileBytes(dir.Path / "TT.gs0", testdata::WriteGst(m));
  Bytes tiles(std::size_t{16} * TileBytes);
  // Tile n is filled with colour n, for example tile 3 with 0x33, so the 16 tiles use each index
  // of a palette line.
  for (std::size_t i = 0; i < tiles.size(); ++i) tiles[i] = static_cast<std::uint8_t>((i / 32) * 0x11);
  WriteFileBytes(dir.Path / "t.bin", tiles);
  // The colours of line N are the picture's palette.
  const auto paletteOf = [&](const std::string& command, unsigned line) {
    SCOPED_TRACE(command);
    const RunResult run = RunTool(command, dir.Path);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    std::string why;
    const std::optional<png::Picture> picture = png::Read(ReadFileBytes(dir.Path / "t.png"), &why);
    ASSERT_TRUE(picture) << why;
    for (unsigned i = 0; i < 16; ++i) {
      const std::uint16_t w = m.Cram[line * 16 + i];
      // The word holds red in bits 1 to 3, green in bits 5 to 7 and blue in bits 9 to 11.
      const png::Rgb want{Level7((w >> 1) & 7), Level7((w >> 5) & 7), Level7((w >> 9) & 7)};
      EXPECT_EQ(picture->Colours[i].Value, want) << i;
    }
  };
  paletteOf("--png t.bin TT.gs0 --force", 0);
  paletteOf("--png t.bin --palette TT.gs0 1 --force", 1);
  RunResult run = RunTool("--png t.bin --palette TT.gs0 4 --force", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("palette lines are 0 to 3"), std::string::npos) << run.Stderr;
  // --from-png reads the picture back in the same line's colours.
  run = RunTool("--from-png t.png --palette TT.gs0 1", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(dir.Path / "t.bin"), tiles);
  // Any other file keeps --palette IMAGE HEXOFFSET's meaning.
  Bytes words(0x40, 0);
  // The offset 20 is hexadecimal. The 32 bytes of a palette line from 0x20 end exactly at the
  // file's 0x40 bytes.
  words[0x21] = 0x0E;
  WriteFileBytes(dir.Path / "pal.bin", words);
  run = RunTool("--png t.bin --palette pal.bin 20 --force", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
}

TEST(StateForms, ExtractAndBuildWithAStatesPaletteLine) {
  const testdata::MdImage md = testdata::BuildMdImage();
  if (md.Image.empty()) {
    if (testdata::CorpusRequired()) FAIL() << "the tile corpus is missing";
    GTEST_SKIP() << "the tile corpus is missing";
  }
  TempDir dir;
  WriteFileBytes(dir.Path / "TT.bin", md.Image);
  WriteFileBytes(dir.Path / "TT.gs0",
                 testdata::WriteGst(Scene(testdata::Generate(testdata::Kind::Random, Tiles40, 7))));
  RunResult run = RunTool("--extract TT.bin tt --palette TT.gs0 1", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  run = RunTool("--build tt same.bin", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  // The palette affects only how the pictures look, so building from the extracted folder must
  // give the image back byte for byte.
  EXPECT_EQ(ReadFileBytes(dir.Path / "same.bin"), md.Image);
}

}  // namespace
}  // namespace zembrik::e2e
