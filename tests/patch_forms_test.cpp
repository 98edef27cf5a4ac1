// End-to-end runs of --patch, --apply and --find on a generated cartridge
// image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "rom/insert.h"
#include "tests/data_gen.h"
#include "tests/md_image.h"
#include "tests/run_tool.h"

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Upper-case digits, padded with zeros to `digits` but never cut to it: Hex(0xABC, 4) gives
// "0ABC". The tests compare the result with the tool's output letter for letter.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A linear congruential generator, so the same seed gives the same bytes. Only the top byte of the
// state is used, because the low bits of such a generator repeat after short periods.
Bytes Noise(std::size_t n, std::uint32_t x) {
  Bytes b(n);
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// The value of the line "key: value" of `out`.
std::string Fact(const std::string& out, const std::string& key) {
  // The first match anywhere in the text counts, also inside a longer key: "size" would find
  // "patch size: ". So callers pass the whole key. A missing key gives an empty string, which
  // fails the caller's comparison instead of throwing.
  const std::size_t at = out.find(key + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + key.size() + 2;
  return out.substr(from, out.find(NL, from) - from);
}

// The stand-in image, and the same with a run member edited so that the
// whole run of three moves to the padding: a build's typical change.
struct Images {
  testdata::MdImage Md;
  Bytes Changed;
  std::size_t NewBlock = 0;  // the edited member's packed size
  std::size_t Kept = 0;      // the other members' packed sizes, the bytes that only moved
};

// Gives the original alone when there is no image to edit; each test must then leave through
// NEED_CORPUS before it uses Changed.
Images MakeImages() {
  Images images{testdata::BuildMdImage(), {}};
  if (images.Md.Image.empty()) return images;
  Bytes piece = images.Md.Pieces[2];
  const Bytes noise = Noise(1024, 9);
  // Pieces starts with the block that stands alone, so Pieces[2] is the block at Run[1]. Noise
  // over the first 1024 of its 2048 bytes makes it pack worse, so that it outgrows its old place.
  std::copy(noise.begin(), noise.end(), piece.begin());
  InsertOptions move;
  move.Move = true;
  const InsertResult moved = InsertPiece(images.Md.Image, images.Md.Run[1], piece, move);
  // An EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
  // function that returns one.
  EXPECT_EQ(moved.Failure, InsertFailure::None) << moved.Message;
  images.Changed = moved.Image;
  images.NewBlock = moved.PackedSize;
  const testdata::MdImage& md = images.Md;
  // The blocks are consecutive, so the distance from Run[0] to Run[1] is the first one's packed
  // size. No address follows the third, so its piece is packed again to learn its size.
  images.Kept = (md.Run[1] - md.Run[0]) + EncodeBlock(md.Pieces[3]).size();
  return images;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in:
// in a helper they would leave only the helper, and the test would go on with an empty image.
#define NEED_CORPUS(images)                                                 \
  if ((images).Md.Image.empty()) {                                          \
    if (testdata::CorpusRequired()) FAIL() << "the tile corpus is missing"; \
    GTEST_SKIP() << "the tile corpus is missing";                           \
  }

TEST(PatchForms, PatchAndApplyRoundTrip) {
  const Images images = MakeImages();
  NEED_CORPUS(images);
  TempDir dir;
  WriteFileBytes(dir.Path / "rom.bin", images.Md.Image);
  WriteFileBytes(dir.Path / "hack.bin", images.Changed);
  std::size_t sizes[2] = {};
  int k = 0;
  // The order matters: `k` takes the BPS as 0 and the IPS as 1, for the kind expected and for
  // `sizes`. The upper-case ending checks that the letters' case does not change the format
  // chosen.
  for (const char* name : {"hack.bps", "hack.IPS"}) {
    SCOPED_TRACE(name);
    RunResult run = RunTool(std::string("--patch rom.bin hack.bin ") + name, dir.Path);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stderr, "");
    const Bytes patch = ReadFileBytes(dir.Path / name);
    EXPECT_EQ(Fact(run.Stdout, "patch size"), std::to_string(patch.size()));
    EXPECT_EQ(Fact(run.Stdout, "kind"), k == 0 ? "BPS" : "IPS");
    EXPECT_EQ(Fact(run.Stdout, "target size"), std::to_string(images.Changed.size()));
    sizes[k++] = patch.size();
    run = RunTool(std::string("--apply ") + name + " rom.bin out.bin", dir.Path);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(dir.Path / "out.bin"), images.Changed);
    EXPECT_EQ(ReadFileBytes(dir.Path / "rom.bin"), images.Md.Image);
    // Without this, the second round could pass on the file that the first one left.
    fs::remove(dir.Path / "out.bin");
  }
  // The run moved: the BPS holds the new block and copies the others from
  // their old place; the IPS holds them all.
  EXPECT_LE(sizes[0], sizes[1] + 64);
  // The 64 bytes leave room for the header, the copy actions, the small edits elsewhere and the
  // checksums, but not for the other two blocks.
  EXPECT_LT(sizes[0], images.NewBlock + 64) << "the moved members' bytes are in the patch";
  // An IPS record can only carry bytes, not point at the source, so all three moved blocks are in
  // it.
  EXPECT_GT(sizes[1], images.NewBlock + images.Kept);
  // The BPS's checksums: the CRC32s printed are the ones the patch holds.
  const RunResult run = RunTool("--patch rom.bin hack.bin again.bps", dir.Path);
  const Bytes bps = ReadFileBytes(dir.Path / "again.bps");
  // Below 12 bytes the subtractions that follow would wrap round to huge offsets.
  ASSERT_GE(bps.size(), 12u);
  // The last 12 bytes of a BPS are the CRC32s of source, target and patch, each low byte first: 78
  // 56 34 12 reads as "12345678".
  const auto le32 = [&](std::size_t at) {
    return Hex(std::uint32_t{bps[at]} | (std::uint32_t{bps[at + 1]} << 8) | (std::uint32_t{bps[at + 2]} << 16) |
                   (std::uint32_t{bps[at + 3]} << 24),
               8);
  };
  EXPECT_EQ(Fact(run.Stdout, "source CRC32"), le32(bps.size() - 12));
  EXPECT_EQ(Fact(run.Stdout, "target CRC32"), le32(bps.size() - 8));
  EXPECT_EQ(Fact(run.Stdout, "patch CRC32"), le32(bps.size() - 4));
  EXPECT_EQ(ReadFileBytes(dir.Path / "hack.bps"), bps) << "the same files gave another patch";
}

TEST(PatchForms, BadPatchesExitOneAndWriteNothing) {
  const Images images = MakeImages();
  NEED_CORPUS(images);
  TempDir dir;
  WriteFileBytes(dir.Path / "rom.bin", images.Md.Image);
  WriteFileBytes(dir.Path / "hack.bin", images.Changed);
  ASSERT_EQ(RunTool("--patch rom.bin hack.bin hack.bps", dir.Path).ExitCode, 0);
  ASSERT_EQ(RunTool("--patch rom.bin hack.bin hack.ips", dir.Path).ExitCode, 0);
  const Bytes bps = ReadFileBytes(dir.Path / "hack.bps");
  const Bytes ips = ReadFileBytes(dir.Path / "hack.ips");
  // Both cut files keep their magic, so they are known for patches and refused for their length.
  // The zip below is as long as the cut BPS, so there it is the content that is refused, whatever
  // the name's ending.
  WriteFileBytes(dir.Path / "cut.bps", Bytes(bps.begin(), bps.begin() + 20));
  WriteFileBytes(dir.Path / "cut.ips", Bytes(ips.begin(), ips.begin() + 100));
  WriteFileBytes(dir.Path / "zip.bps", {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes damaged = bps;
  // This is a bit of the stored source CRC32. The patch's own CRC32 covers it, so the answer must
  // be "damaged" and not that rom.bin is the wrong file.
  damaged[bps.size() - 12] ^= 1;
  WriteFileBytes(dir.Path / "damaged.bps", damaged);
  struct Case {
    const char* Line;
    std::vector<std::string> Words;
  };
  // Eight hex digits and the closing zero. The second patch is made the other way round, so that
  // its source CRC32 is that of hack.bin.
  char romCrc[9], otherCrc[9];
  std::snprintf(romCrc, sizeof romCrc, "%s",
                Fact(RunTool("--patch rom.bin hack.bin x.bps", dir.Path).Stdout, "source CRC32").c_str());
  std::snprintf(otherCrc, sizeof otherCrc, "%s",
                Fact(RunTool("--patch hack.bin rom.bin y.bps", dir.Path).Stdout, "source CRC32").c_str());
  // hack.bin is as long as rom.bin, since the run moved into padding, so only the CRC32 can tell
  // them apart and both values must be named. hack.ips has another length, and the message speaks
  // of sizes instead.
  const std::vector<Case> cases = {
      {"--apply cut.bps rom.bin out.bin", {"cut short"}},
      {"--apply cut.ips rom.bin out.bin", {"cut short"}},
      {"--apply zip.bps rom.bin out.bin", {"no BPS or IPS patch"}},
      {"--apply damaged.bps rom.bin out.bin", {"damaged"}},
      {"--apply hack.bps hack.bin out.bin", {"\"hack.bin\" has CRC32 ", otherCrc, romCrc}},
      {"--apply hack.bps hack.ips out.bin", {"bytes, but \"hack.bps\" is for a file of"}},
      {"--apply missing.bps rom.bin out.bin", {"missing.bps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    const RunResult run = RunTool(c.Line, dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "");
    for (const std::string& words : c.Words) EXPECT_NE(run.Stderr.find(words), std::string::npos) << run.Stderr;
    // The cases share one directory, so a file left by one of them would fail the later ones too.
    EXPECT_FALSE(fs::exists(dir.Path / "out.bin"));
  }
  EXPECT_EQ(ReadFileBytes(dir.Path / "rom.bin"), images.Md.Image);
}

TEST(PatchForms, MalformedCommandLinesExitTwo) {
  TempDir dir;
  WriteFileBytes(dir.Path / "a.bin", Bytes(64, 1));
  WriteFileBytes(dir.Path / "b.bin", Bytes(64, 2));
  // p.bps is never written, yet its line must exit with 2 and not 1: a wrong command line is
  // refused as such before a missing file counts.
  for (const char* line :
       {"--patch a.bin b.bin hack.zip", "--patch a.bin b.bin hack", "--patch a.bin b.bin", "--apply a.bin b.bin",
        "--apply p.bps a.bin a.bin", "--patch a.bin b.bin b.bin", "--find a.bin", "--find a.bin b.bin c.bin"}) {
    SCOPED_TRACE(line);
    const RunResult run = RunTool(line, dir.Path);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Stderr.find("zembrik --help"), std::string::npos) << run.Stderr;
  }
  const RunResult run = RunTool("--patch a.bin b.bin hack.zip", dir.Path);
  EXPECT_NE(run.Stderr.find("\"hack.zip\""), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(dir.Path / "b.bin"), Bytes(64, 2));
  EXPECT_FALSE(fs::exists(dir.Path / "hack.zip"));
}

TEST(PatchForms, IpsPast16MiBIsRefusedInWords) {
  TempDir dir;
  const Bytes original((std::size_t{16} << 20) + 0x100, 0xFF);
  Bytes changed = original;
  // An IPS offset has three bytes and ends at 0xFFFFFF. The one changed byte lies 0x10 past 16
  // MiB, at the 0x1000010 that the message must name. BPS numbers have no fixed width, so the same
  // change then passes as a BPS.
  changed[(std::size_t{16} << 20) + 0x10] = 0;
  WriteFileBytes(dir.Path / "a.bin", original);
  WriteFileBytes(dir.Path / "b.bin", changed);
  RunResult run = RunTool("--patch a.bin b.bin hack.ips", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("at 0x1000010, at 16 MiB or beyond"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find(".bps"), std::string::npos) << run.Stderr;
  EXPECT_FALSE(fs::exists(dir.Path / "hack.ips"));
  run = RunTool("--patch a.bin b.bin hack.bps", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
}

TEST(PatchForms, FindNamesTheRunHoldingTheTiles) {
  const Images images = MakeImages();
  NEED_CORPUS(images);
  const testdata::MdImage& md = images.Md;
  TempDir dir;
  WriteFileBytes(dir.Path / "rom.bin", md.Image);
  // Ten tiles from the run's second piece and one blank tile, which counts
  // for nothing.
  const Bytes& piece = md.Pieces[2];
  // A tile is 8 by 8 pixels of 4 bits. The type is signed because it goes into iterator
  // arithmetic.
  constexpr std::ptrdiff_t Tile = 32;
  Bytes wanted(piece.begin() + Tile * 20, piece.begin() + Tile * 30);
  wanted.insert(wanted.end(), 32, 0x00);
  WriteFileBytes(dir.Path / "vram.bin", wanted);
  // What the run holds, found by hand: its pieces joined, tile by tile.
  Bytes run = md.Pieces[1];
  run.insert(run.end(), md.Pieces[2].begin(), md.Pieces[2].end());
  run.insert(run.end(), md.Pieces[3].begin(), md.Pieces[3].end());
  std::size_t first = SIZE_MAX;
  // Holds indexes into `wanted`, so a tile that occurs several times in the run counts once. The
  // inner loop stops at 10 and leaves out the blank tile, hence "10 of 10" below.
  std::set<std::size_t> held;
  // The first piece fills 2048 bytes, 64 tiles, so tile 20 of the second is tile 84 of the run.
  // The search may still end lower, when an equal tile comes earlier.
  for (std::ptrdiff_t t = 0; static_cast<std::size_t>(t * Tile) < run.size(); ++t) {
    for (std::ptrdiff_t w = 0; w < 10; ++w) {
      if (std::equal(run.begin() + t * Tile, run.begin() + (t + 1) * Tile, wanted.begin() + w * Tile)) {
        first = std::min(first, static_cast<std::size_t>(t));
        held.insert(static_cast<std::size_t>(w));
      }
    }
  }
  ASSERT_EQ(held.size(), 10u);
  const std::string line =
      Hex(md.Run[0], 4) + " run of 3 blocks: 10 of 10 tiles, the first at tile " + std::to_string(first) + NL;
  RunResult result = RunTool("--find rom.bin vram.bin", dir.Path);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  // Only the start is compared, since lines for other places may follow; the run must come first.
  EXPECT_EQ(result.Stdout.substr(0, line.size()), line);
  // The same tiles as a picture, as --png draws them.
  ASSERT_EQ(RunTool("--png vram.bin", dir.Path).ExitCode, 0);
  result = RunTool("--find rom.bin vram.png", dir.Path);
  ASSERT_EQ(result.ExitCode, 0) << result.Stderr;
  EXPECT_EQ(result.Stdout.substr(0, line.size()), line);
  // Only blank tiles: nothing to go by.
  WriteFileBytes(dir.Path / "blank.bin", Bytes(64, 0x11));
  result = RunTool("--find rom.bin blank.bin", dir.Path);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Stderr.find("one colour"), std::string::npos) << result.Stderr;
  // 33 bytes are no whole number of tiles. 0x12 holds two different pixels, so the file cannot be
  // refused for being of one colour.
  WriteFileBytes(dir.Path / "odd.bin", Bytes(33, 0x12));
  EXPECT_EQ(RunTool("--find rom.bin odd.bin", dir.Path).ExitCode, 1);
}

}  // namespace
}  // namespace zembrik::e2e
