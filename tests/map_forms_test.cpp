// --map and --insert's words on generated images: the lines of the map, the
// warning for a block nothing reaches, --keep-old, and refusals that leave
// the image as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "tests/data_gen.h"
#include "tests/run_tool.h"

namespace zembrik {
namespace {

using namespace e2e;

using Bytes = std::vector<std::uint8_t>;

void PutLong(Bytes& b, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Data with a pointer at 0x300 to a block at 0x400, then 0xFF padding.
struct Built {
  Bytes Image;
  Bytes Piece;
  std::size_t Packed = 0;
};

Built Build() {
  Built b;
  b.Image.assign(0x4000, 0xFF);
  for (std::size_t i = 0; i < 0x400; ++i) b.Image[i] = static_cast<std::uint8_t>(i % 7 + 1);
  b.Piece = testdata::Generate(testdata::Kind::Tiles, 2048, 3);
  const Bytes block = EncodeBlock(b.Piece);
  b.Packed = block.size();
  std::copy(block.begin(), block.end(), b.Image.begin() + 0x400);
  PutLong(b.Image, 0x300, 0x400);
  return b;
}

std::string Hex6(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%06llX", static_cast<unsigned long long>(v));
  return text;
}

TEST(MapForm, TheRegionsOfABuiltImage) {
  TempDir dir;
  const Built b = Build();
  WriteFileBytes(dir.Path / "rom.bin", b.Image);
  const RunResult run = RunTool("--map rom.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
  const std::uint64_t end = 0x400 + b.Packed;
  const std::uint64_t free = (end + 0x10 + 0xF) / 0x10 * 0x10;
  EXPECT_EQ(run.Stdout, "0x000000 0x0003FF data" + NL + "0x000400 " + Hex6(end - 1) + " block blocks 1 packed " +
                            std::to_string(b.Packed) + " decoded 2048 references 0x000300" + NL + Hex6(end) + " " +
                            Hex6(free - 1) + " data" + NL + Hex6(free) + " 0x003FFF free" + NL);
  EXPECT_EQ(RunTool("--map", dir.Path).ExitCode, 2);
  EXPECT_EQ(RunTool("--map missing.bin", dir.Path).ExitCode, 1);
}

TEST(InsertForm, WordsWarningsAndTheOldSpace) {
  TempDir dir;
  Built b = Build();
  const Bytes large = testdata::Generate(testdata::Kind::Random, 2048, 9);
  WriteFileBytes(dir.Path / "large.bin", large);

  // Refusals name the command's options and leave the image as it was.
  WriteFileBytes(dir.Path / "rom.bin", b.Image);
  RunResult run = RunTool("--insert rom.bin 0x400 large.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("use --move"), std::string::npos) << run.Stderr;
  run = RunTool("--insert rom.bin 0x400 large.bin --move --at 0x200", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("--at: "), std::string::npos) << run.Stderr;
  run = RunTool("--insert rom.bin 0x400 large.bin --move --pointer FFFFFFFFFFFFFFFE", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("--pointer: "), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(dir.Path / "rom.bin"), b.Image);

  // A move frees the old space; --keep-old keeps it.
  run = RunTool("--insert rom.bin 0x400 large.bin --move", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("freed: 0x0400-"), std::string::npos) << run.Stdout;
  Bytes after = ReadFileBytes(dir.Path / "rom.bin");
  EXPECT_EQ(after[0x400], 0xFF);
  WriteFileBytes(dir.Path / "rom.bin", b.Image);
  run = RunTool("--insert rom.bin 0x400 large.bin --move --keep-old", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stdout.find("freed:"), std::string::npos) << run.Stdout;
  after = ReadFileBytes(dir.Path / "rom.bin");
  EXPECT_TRUE(std::equal(b.Image.begin() + 0x400, b.Image.begin() + 0x400 + static_cast<std::ptrdiff_t>(b.Packed),
                         after.begin() + 0x400));

  // A block nothing refers to: changed in place with a warning.
  PutLong(b.Image, 0x300, 0x12345678);
  WriteFileBytes(dir.Path / "rom.bin", b.Image);
  WriteFileBytes(dir.Path / "same.bin", b.Piece);
  run = RunTool("--insert rom.bin 0x400 same.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr,
            "zembrik: warning: nothing in \"rom.bin\" refers to the block at 0x0400 or to its run; the "
            "game may not read it" +
                NL);
}

}  // namespace
}  // namespace zembrik
