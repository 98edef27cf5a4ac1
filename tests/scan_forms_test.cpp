// End-to-end runs of the forms that read a file through a window: --scan,
// --refs and --info, with blocks and references across the window's edges,
// and their ends when standard output fails or memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/scan.h"
#include "tests/run_tool.h"

namespace zembrik::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t MiB = std::size_t{1} << 20;

// Tile-like bytes: a few row patterns, varied by a seeded generator.
Bytes Tiles(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const auto noise = static_cast<std::uint8_t>(x >> 24);
    b[i] = static_cast<std::uint8_t>((i % 4) * 0x11 + (noise < 24 ? noise : 0));
  }
  return b;
}

// Puts a run of blocks of `pieces` pieces of tiles at `at`; returns where
// each block starts.
std::vector<std::size_t> PlaceRun(Bytes& image, std::size_t at, std::size_t pieces, bool optimal, std::uint32_t seed) {
  const Bytes tiles = Tiles(pieces * 2048 - 1024, seed);
  std::vector<std::size_t> starts;
  for (std::size_t from = 0; from < tiles.size(); from += 2048) {
    const std::span<const std::uint8_t> piece(tiles.data() + from, std::min<std::size_t>(2048, tiles.size() - from));
    const Bytes block = optimal ? EncodeBlockOptimal(piece) : EncodeBlock(piece);
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    starts.push_back(at);
    at += block.size();
  }
  return starts;
}

std::string ExpectedScan(const Bytes& image) {
  std::string text;
  for (const ScanHit& hit : ScanImage(image)) text += ScanLine(hit) + NL;
  return text;
}

TEST(ScanForms, ScanListsTheSmallestBlocksWithTheirShortCopies) {
  // Five blocks of --optimal placed alone: the smallest blocks of tiles use
  // copies of 2 bytes, and --scan once listed none of them.
  TempDir dir;
  Bytes image(400000, 0xFF);
  std::vector<std::size_t> placed;
  for (std::uint32_t i = 0; i < 5; ++i) {
    placed.push_back(PlaceRun(image, 1001 + i * 60001, 1, true, 20 + i).front());
  }
  WriteFileBytes(dir.Path / "game.bin", image);
  const RunResult run = RunTool("--scan game.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  EXPECT_EQ(run.Stdout, ExpectedScan(image));
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = run.Stdout.find("exactly the smallest block", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, placed.size()) << run.Stdout;
}

TEST(ScanForms, ScanFindsRunsAcrossTheWindowsEdges) {
  // 8.5 MiB: three windows. Runs start before and end after each edge,
  // greedy and smallest, in zeros and in pseudo-random filler.
  TempDir dir;
  Bytes image(8 * MiB + MiB / 2, 0);
  std::uint32_t x = 7;
  for (std::size_t i = 7 * MiB + MiB / 2; i < image.size(); ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<std::uint8_t>(x >> 24);
  }
  // The windows: [0, 4 MiB) judges the offsets below 4 MiB - ScanReach() + 1;
  // the next starts there, ends at 8 MiB - ScanReach() + 1 and judges those
  // below 8 MiB - 2 ScanReach() + 2. A run crosses each of these points: it
  // has blocks before and after, one of them across a window's end or
  // starting in the tail that the next window judges. The blocks of these
  // tiles take some 300 to 500 bytes.
  const std::size_t points[] = {4 * MiB - ScanReach() + 1, 4 * MiB, 8 * MiB - 2 * ScanReach() + 2,
                                8 * MiB - ScanReach() + 1};
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<std::size_t> run = PlaceRun(image, points[i] - 701, 4, i % 2 == 1, 40 + i);
    ASSERT_LT(run.front(), points[i]);
    ASSERT_GE(run.back(), points[i]) << "the run must cross the point";
    starts.push_back(run.front());
  }
  WriteFileBytes(dir.Path / "big.bin", image);
  const RunResult run = RunTool("--scan big.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  EXPECT_EQ(run.Stdout, ExpectedScan(image));
  for (const std::size_t at : starts) {
    char head[32];
    std::snprintf(head, sizeof head, "%zX ", at);
    const std::size_t line = run.Stdout.find(head);
    ASSERT_NE(line, std::string::npos) << head;
    EXPECT_NE(run.Stdout.find("block 1 of a run of 4", line), std::string::npos) << run.Stdout;
  }
}

TEST(ScanForms, RefsListsEveryEvenOffsetOnce) {
  TempDir dir;
  // 12 34 repeated across the first window's edge at 4 MiB: 0x12341234 at
  // five even offsets there, none at the odd ones; one more near the start,
  // one at an odd offset.
  Bytes image(4 * MiB + 64, 0);
  for (std::size_t i = 4 * MiB - 6; i < 4 * MiB + 6; i += 2) {
    image[i] = 0x12;
    image[i + 1] = 0x34;
  }
  const Bytes value = {0x12, 0x34, 0x12, 0x34};
  std::copy(value.begin(), value.end(), image.begin() + 0x100);
  std::copy(value.begin(), value.end(), image.begin() + 0x201);
  WriteFileBytes(dir.Path / "game.bin", image);
  RunResult run = RunTool("--refs game.bin 0x12341234", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  EXPECT_EQ(run.Stdout,
            "0x0100" + NL + "0x3FFFFA" + NL + "0x3FFFFC" + NL + "0x3FFFFE" + NL + "0x400000" + NL + "0x400002" + NL);

  struct Case {
    const char* Args;
    int Exit;
  };
  const Case cases[] = {
      {"--refs game.bin 0x00ABCDEF", 0},  // none: no line, done
      {"--refs game.bin $100000000", 2},  // no 32-bit value
      {"--refs game.bin zz", 2},         {"--refs game.bin", 2},
      {"--refs game.bin 1 2", 2},        {"--refs missing.bin 0x100", 1},
  };
  for (const Case& c : cases) {
    run = RunTool(c.Args, dir.Path);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args;
    EXPECT_EQ(run.Stdout, "") << c.Args;
    EXPECT_EQ(run.Stderr.empty(), c.Exit == 0) << c.Args << ": " << run.Stderr;
  }
}

TEST(ScanForms, PalettesPrintsEachCandidateWithItsRun) {
  TempDir dir;
  // Code, a run of two palettes at 0x10, code, one palette alone at 0x60.
  Bytes image(0x90, 0x4E);
  for (std::size_t i = 0; i < 48; ++i) {
    const std::size_t at = i < 32 ? 0x10 + 2 * i : 0x60 + 2 * (i - 32);
    const auto word = static_cast<std::uint16_t>((i % 8) * 0x0222);  // greys 0 to 7
    image[at] = static_cast<std::uint8_t>(word >> 8);
    image[at + 1] = static_cast<std::uint8_t>(word);
  }
  WriteFileBytes(dir.Path / "game.bin", image);
  RunResult run = RunTool("--palettes game.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  const std::string greys = " 0000 0222 0444 0666 0888 0AAA 0CCC 0EEE 0000 0222 0444 0666 0888 0AAA 0CCC 0EEE";
  EXPECT_EQ(run.Stdout, "0x0010" + greys + " palette 1 of a run of 2" + NL + "0x0030" + greys +
                            " palette 2 of a run of 2" + NL + "0x0060" + greys + NL);
  struct Case {
    const char* Args;
    int Exit;
  };
  const Case cases[] = {{"--palettes", 2}, {"--palettes game.bin more", 2}, {"--palettes missing.bin", 1}};
  for (const Case& c : cases) {
    run = RunTool(c.Args, dir.Path);
    EXPECT_EQ(run.ExitCode, c.Exit) << c.Args;
    EXPECT_EQ(run.Stdout, "") << c.Args;
    EXPECT_NE(run.Stderr, "") << c.Args;
  }
}

#ifndef _WIN32
TEST(ScanForms, AFailedStandardOutputIsAnErrorAndAGoneReaderIsNot) {
  TempDir dir;
  Bytes image(300000, 0);
  PlaceRun(image, 1001, 3, false, 3);
  WriteFileBytes(dir.Path / "game.bin", image);
  for (const char* args : {"--scan game.bin", "--refs game.bin 0", "--info game.bin 0x3E9"}) {
    RunOptions full;
    full.StdoutPath = "/dev/full";
    RunResult run = RunTool(args, dir.Path, full);
    EXPECT_EQ(run.ExitCode, 1) << args;
    EXPECT_EQ(run.Stderr.rfind("zembrik: ", 0), 0u) << args << ": " << run.Stderr;
    EXPECT_NE(run.Stderr.find("No space left on device"), std::string::npos) << args << ": " << run.Stderr;

    RunOptions gone;
    gone.ClosedStdout = true;
    run = RunTool(args, dir.Path, gone);
    EXPECT_EQ(run.ExitCode, 0) << args;
    EXPECT_EQ(run.Stderr, "") << args;
  }
}

TEST(ScanForms, RunningOutOfMemoryNamesTheFile) {
  // Under shrinking limits of address space a run either does the job or
  // exits 1 naming the file; it never aborts. The release build only: the
  // sanitizers reserve address space of their own.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer build";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "sanitizer build";
#endif
#endif
  TempDir dir;
  Bytes image(6 * MiB, 0);
  PlaceRun(image, 4 * MiB - 3001, 3, false, 5);
  WriteFileBytes(dir.Path / "game.bin", image);
  int refused = 0;
  for (const char* args : {"--scan game.bin", "--refs game.bin 0x100", "--info game.bin 0x3FF447"}) {
    for (const std::uint64_t limit : {64 * MiB, 16 * MiB, 10 * MiB, 8 * MiB, 7 * MiB, 6 * MiB, 5 * MiB, 4 * MiB}) {
      RunOptions little;
      little.MemoryLimit = limit;
      const RunResult run = RunTool(args, dir.Path, little);
      if (run.ExitCode == 122) break;  // the limit could not be set
      // Too little for the program to be loaded at all: no run of it.
      if (run.Stderr.find("error while loading shared libraries") != std::string::npos) break;
      ASSERT_TRUE(run.ExitCode == 0 || run.ExitCode == 1)
          << args << " at " << limit << ": " << run.ExitCode << " " << run.Stderr;
      if (run.ExitCode == 1) {
        ++refused;
        EXPECT_NE(run.Stderr.find("\"game.bin\""), std::string::npos) << args << ": " << run.Stderr;
        EXPECT_NE(run.Stderr.find("memory"), std::string::npos) << args << ": " << run.Stderr;
      }
    }
  }
  EXPECT_GT(refused, 0) << "no limit was low enough to refuse";
}
#endif

}  // namespace
}  // namespace zembrik::e2e
