// End-to-end runs of the extended forms (argument 1 begins with "--"): their
// output lines, their errors on standard error and their exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/insert.h"
#include "rom/references.h"
#include "tests/data_gen.h"
#include "tests/md_image.h"
#include "tests/run_tool.h"

namespace zembrik::e2e {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A whole block in seven bytes: a big-endian size word of 5, then the five bytes it counts.
// InfoDescribesTheBlockAtAnOffset expects a packed size of 7 (2 + 5) and a decoded size of 6 for
// it, so changing a byte here changes those expected lines too.
const Bytes Example = {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0};

// Repeatable noise from a linear congruential generator in 32-bit unsigned arithmetic, where
// overflow simply wraps. The same seed gives the same bytes on every platform, and a longer run
// begins with the shorter one: Pseudo(5000, 3) starts with Pseudo(600, 3). Tests rely on this when
// they build the same noise twice.
Bytes Pseudo(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of such a generator repeat after very short
    // periods, and repeats would let the noise pack.
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// Tile-like bytes that pack well: a few row patterns, varied.
Bytes Tiles(std::size_t n, unsigned seed) {
  Bytes b(n);
  const Bytes noise = Pseudo(n, seed);
  // The base repeats 00 11 22 33, and a noise byte below 24 is added, which alters roughly one
  // byte in eleven. For i = 6 with noise 10 the byte is 0x22 + 10 = 0x2C. The largest possible
  // value is 0x33 + 23 = 0x4A, so the cast loses nothing.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i % 4) * 0x11 + (noise[i] < 24 ? noise[i] : 0));
  return b;
}

// Upper-case digits without a prefix, so a caller adds "0x" itself. The buffer holds the longest
// result, 16 digits and the closing zero.
[[maybe_unused]] std::string HexText(std::uint64_t value) {  // used by the POSIX-only tests
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
  return text;
}

// Takes the first part by value, so the caller's bytes stay as they were and nested calls build an
// image from left to right.
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Extended, VersionAndHelp) {
  TempDir dir;
  RunResult run = RunTool("--version", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stdout, "zembrik " ZEMBRIK_VERSION_TEXT + NL);
  EXPECT_EQ(run.Stderr, "");
  run = RunTool("--help", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  for (const char* form :
       {"zembrik FILE HEXOFFSET", "zembrik FILE ", "--help", "--version", "--optimal FILE", "--info FILE HEXOFFSET",
        "--insert IMAGE HEXOFFSET PIECE", "--png FILE [PALETTE] [--width N] [--sprite WxH] [--force]",
        "--from-png PNG [PALETTE] [--width N] [--sprite WxH]", "--palette IMAGE HEXOFFSET"}) {
    // Looks for each form anywhere in the help text, so the order and the wording around the forms
    // may change without breaking the test.
    EXPECT_NE(run.Stdout.find(form), std::string::npos) << form;
  }
  EXPECT_EQ(run.Stdout.find("-----"), std::string::npos) << "no banner";
}

TEST(Extended, MalformedCommandLinesExitWithTwo) {
  TempDir dir;
  // The file named in most of the lines exists, so exit status 2 has to come from the command line
  // itself and not from a missing input, which other tests see as status 1.
  WriteFileBytes(dir.Path / "TT.bin", Example);
  // The lines cover an unknown form, surplus and missing arguments, bad offsets and bad option
  // values. 00000000000000001 has the value 1 but 17 digits, one more than 64 bits need. With
  // --sprite 2x2 a width of 3 tiles does not divide into whole sprites.
  for (const char* line : {"--bogus",
                           "--help extra",
                           "--version 1",
                           "--info TT.bin",
                           "--info TT.bin 0 1",
                           "--optimal",
                           "--insert TT.bin 0",
                           "--info TT.bin \"\"",
                           "--info TT.bin 12G",
                           "--info TT.bin 0x",
                           "--info TT.bin $",
                           "--info TT.bin -5",
                           "--info TT.bin $0x1",
                           "--info TT.bin 00000000000000001",
                           "--insert TT.bin xyz TT.bin",
                           "--png TT.bin --width 0",
                           "--png TT.bin --width",
                           "--png TT.bin --sprite 5x1",
                           "--png TT.bin --sprite 2x2 --width 3",
                           "--png TT.bin --palette TT.bin",
                           "--png TT.bin --palette TT.bin 0x",
                           "--png TT.bin TT.bin --palette TT.bin 0",
                           "--from-png TT.bin --force",
                           "--from-png TT.bin --sprite x2"}) {
    SCOPED_TRACE(line);
    const RunResult run = RunTool(line, dir.Path);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_EQ(run.Stdout, "");
    // rfind with position 0 can match at the very start only, so this is a test for the prefix.
    EXPECT_EQ(run.Stderr.rfind("zembrik: ", 0), 0u) << run.Stderr;
    EXPECT_NE(run.Stderr.find("zembrik --help"), std::string::npos) << run.Stderr;
  }
}

TEST(Extended, PicturesInSpriteOrderAndAnEditedPictureKept) {
  TempDir dir;
  // 37 tiles of 32 bytes each, a count that is not a multiple of the 8 tiles in a 2x4 sprite: four
  // sprites are full and the fifth holds the remaining 5 tiles.
  const Bytes tiles = Pseudo(std::size_t{37} * 32, 5);
  WriteFileBytes(dir.Path / "t.4bpp", tiles);
  // 5 sprites of 2x4 tiles, 4 a band in 8 tiles a row: two bands.
  RunResult run = RunTool("--png t.4bpp --sprite 2x4 --width 8", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  // The size is in pixels: 8 tiles of 8 pixels across, and two bands of 4 tiles of 8 pixels down,
  // both 64.
  EXPECT_EQ(run.Stdout, "picture: t.png" + NL + "tiles: 37" + NL + "width: 64" + NL + "height: 64" + NL);
  // The new name shows that the output is named after the picture, and it leaves t.png free for
  // the second half of the test.
  fs::rename(dir.Path / "t.png", dir.Path / "u.png");
  run = RunTool("--from-png u.png --sprite 2x4", dir.Path);
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr;
  // The picture has room for 64 tiles, yet exactly the 37 original ones come back, in their
  // original order.
  EXPECT_EQ(ReadFileBytes(dir.Path / "u.bin"), tiles);

  // Four bytes that are no picture at all stand for the user's edited file, so a rewrite by the
  // tool cannot go unnoticed.
  const Bytes edited = {'e', 'd', 'i', 't'};
  WriteFileBytes(dir.Path / "t.png", edited);
  run = RunTool("--png t.4bpp", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_NE(run.Stderr.find("\"t.png\" already exists"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find("--force"), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(dir.Path / "t.png"), edited);
  run = RunTool("--png t.4bpp --force", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(ReadFileBytes(dir.Path / "t.png"), edited);
}

TEST(Extended, InfoDescribesTheBlockAtAnOffset) {
  TempDir dir;
  // The 0x1F filler bytes put the block at an odd offset, 31, and the file ends right behind the
  // block at 0x26.
  WriteFileBytes(dir.Path / "TT.bin", Concat(Bytes(0x1F, 0x55), Example));
  // The size word 0x10 asks for 16 bytes after itself, 18 in all, but the file holds 5. The
  // expected packed size is therefore the 5 bytes that are there.
  WriteFileBytes(dir.Path / "past.bin", {0x00, 0x10, 0xFF, 'a', 'b'});
  // The size word counts one byte, the flags. The literal 0x5A it calls for comes after that, so
  // the packed size is 2 + 1 + 1 = 4, and the trailing 0x77 belongs to no block.
  WriteFileBytes(dir.Path / "behind.bin", {0x00, 0x01, 0x01, 0x5A, 0x77});
  struct Case {
    const char* line;
    std::string out;
  } cases[] = {
      {"--info TT.bin 1F", "size word: 5" + NL + "packed size: 7" + NL + "decoded size: 6" + NL +
                               "ends at its size word: yes" + NL + "runs past the end of the file: no" + NL},
      {"--info TT.bin 0x1f", "size word: 5" + NL + "packed size: 7" + NL + "decoded size: 6" + NL +
                                 "ends at its size word: yes" + NL + "runs past the end of the file: no" + NL},
      {"--info past.bin $0", "size word: 16" + NL + "packed size: 5" + NL + "decoded size: 11" + NL +
                                 "ends at its size word: yes" + NL + "runs past the end of the file: yes" + NL},
      // The flags byte is the last counted byte; its literal lies behind.
      {"--info behind.bin 0X0", "size word: 1" + NL + "packed size: 4" + NL + "decoded size: 1" + NL +
                                    "ends at its size word: no" + NL + "runs past the end of the file: no" + NL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const RunResult run = RunTool(c.line, dir.Path);
    // A block that runs past the end of the file is a finding to print and not an error, so that
    // case exits with 0 as well.
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Stdout, c.out);
    EXPECT_EQ(run.Stderr, "");
  }
  // Offset 26 is hexadecimal and equals the length of TT.bin (0x1F + 7), the first offset with no
  // byte behind it. The other two lines name a missing file and a folder.
  for (const char* line : {"--info TT.bin 26", "--info missing.bin 0", "--info . 0"}) {
    SCOPED_TRACE(line);
    const RunResult run = RunTool(line, dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "");
    EXPECT_EQ(run.Stderr.rfind("zembrik: ", 0), 0u) << run.Stderr;
  }
  // The three files written above are still the folder's only entries.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path), fs::directory_iterator()), 3) << "writes nothing";
}

TEST(Extended, OptimalWritesTheSmallestBlocksUnderTheEncodeModesNames) {
  TempDir dir;
  // 4396 bytes, which split into pieces of 2048, 2048 and 300, so both full pieces and a short
  // last one are covered.
  const Bytes input = Tiles(2 * 2048 + 300, 3);
  WriteFileBytes(dir.Path / "in.bin", input);
  const RunResult run = RunTool("--optimal in.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  std::string expected;
  for (std::size_t b = 0; b < 3; ++b) {
    // The last piece takes what is left: for b = 2 that is 4396 - 4096 = 300 bytes.
    const std::span<const std::uint8_t> piece(input.data() + 2048 * b,
                                              std::min<std::size_t>(2048, input.size() - 2048 * b));
    const std::string name = "in.0" + std::to_string(b + 1) + ".cmp.bin";
    const Bytes block = ReadFileBytes(dir.Path / name);
    EXPECT_EQ(block, EncodeBlockOptimal(piece)) << name;
    // Strictly smaller than the greedy block. Without this, an input that both encoders pack alike
    // would let a tool that ran the greedy encoder pass.
    EXPECT_LT(block.size(), EncodeBlock(piece).size()) << name;
    expected += name;
    expected += ": packed size " + std::to_string(block.size());
    expected += ", piece size " + std::to_string(piece.size()) + NL;
  }
  EXPECT_EQ(run.Stdout, expected);
  // Three pieces must give three files; a fourth would mean an extra piece past the end of the
  // input.
  EXPECT_FALSE(fs::exists(dir.Path / "in.04.cmp.bin"));

  WriteFileBytes(dir.Path / "empty.bin", {});
  // An empty input has no piece to encode and is refused with the same status as a missing one.
  for (const char* line : {"--optimal empty.bin", "--optimal nothing.bin"}) {
    const RunResult refused = RunTool(line, dir.Path);
    EXPECT_EQ(refused.ExitCode, 1) << line;
    EXPECT_EQ(refused.Stderr.rfind("zembrik: ", 0), 0u) << refused.Stderr;
  }
}

TEST(Extended, InsertRefusesAPictureForThePieceNamingFromPng) {
  TempDir dir;
  const Bytes oldPiece = Tiles(2048, 4);
  const Bytes image = Concat(Concat(Pseudo(0x8000, 1), EncodeBlock(oldPiece)), Pseudo(500, 2));
  WriteFileBytes(dir.Path / "TT.bin", image);
  // The signature and anything after it, small enough for a piece and not.
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 608 bytes in all, below the 2048 of a full piece, so the length alone gives no cause to refuse
  // it.
  WriteFileBytes(dir.Path / "TT_8000.png", Concat(signature, Pseudo(600, 3)));
  // 5008 bytes, too long for a piece; the message must still speak of the picture and not of the
  // length.
  WriteFileBytes(dir.Path / "big.png", Concat(signature, Pseudo(5000, 3)));
  // Neither --force nor --move may override the refusal.
  for (const char* line : {"--insert TT.bin 0x8000 TT_8000.png", "--insert TT.bin 0x8000 TT_8000.png --force",
                           "--insert TT.bin 0x8000 big.png --move"}) {
    SCOPED_TRACE(line);
    const RunResult run = RunTool(line, dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "");
    // The text starts at the end of the file name, so one string serves for both pictures.
    EXPECT_NE(run.Stderr.find(".png\" is a PNG picture, not the bytes of a piece; make its tiles with zembrik "
                              "--from-png"),
              std::string::npos)
        << run.Stderr;
    EXPECT_EQ(ReadFileBytes(dir.Path / "TT.bin"), image);
  }
  EXPECT_NE(RunTool("--help", dir.Path).Stdout.find("a PNG picture there is refused"), std::string::npos);
}

#ifndef _WIN32
TEST(Extended, InsertThroughASymbolicLinkChangesTheFileItNames) {
  TempDir dir;
  const Bytes oldPiece = Tiles(2048, 4);
  const Bytes image = Concat(Concat(Pseudo(0x8000, 1), EncodeBlock(oldPiece)), Pseudo(500, 2));
  Bytes edited = oldPiece;
  // Changes a single byte of the piece, and so the block, while the piece keeps its 2048 bytes and
  // needs no --force.
  edited[7] ^= 0x11;
  fs::create_directories(dir.Path / "game");
  fs::create_directories(dir.Path / "work");
  WriteFileBytes(dir.Path / "game" / "TT.bin", image);
  WriteFileBytes(dir.Path / "copy.bin", image);
  WriteFileBytes(dir.Path / "edited.bin", edited);
  // An insert into a plain copy gives the bytes that the inserts through links must produce.
  ASSERT_EQ(RunTool("--insert copy.bin 0x8000 edited.bin", dir.Path).ExitCode, 0);
  const Bytes expected = ReadFileBytes(dir.Path / "copy.bin");
  // If the insert changed nothing, the comparisons in the loop would hold even for a tool that
  // never wrote.
  ASSERT_NE(expected, image);
  // A link in another folder, and a link to that link.
  fs::create_symlink("../game/TT.bin", dir.Path / "work" / "TT.bin");
  // A relative target is resolved from the folder of the link itself: chain.bin leads to
  // work/TT.bin, and from work the path ../game/TT.bin leads to the image.
  fs::create_symlink("work/TT.bin", dir.Path / "chain.bin");
  for (const char* link : {"work/TT.bin", "chain.bin"}) {
    SCOPED_TRACE(link);
    // Puts the original back, so the second round cannot pass on the result of the first.
    WriteFileBytes(dir.Path / "game" / "TT.bin", image);
    const RunResult run = RunTool(std::string("--insert ") + link + " 0x8000 edited.bin", dir.Path);
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(dir.Path / "game" / "TT.bin"), expected);
    // A save that renames a new file onto the given name would replace the link by a regular file
    // and leave the real image unchanged. Both links must survive, with the target text as it was.
    EXPECT_TRUE(fs::is_symlink(dir.Path / "work" / "TT.bin"));
    EXPECT_TRUE(fs::is_symlink(dir.Path / "chain.bin"));
    EXPECT_EQ(fs::read_symlink(dir.Path / "work" / "TT.bin"), fs::path("../game/TT.bin"));
    std::vector<std::string> names;
    // The folder of the real image is listed, since that is where a save by renaming needs its
    // temporary file.
    for (const auto& entry : fs::directory_iterator(dir.Path / "game")) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"TT.bin"}) << "no staging file is left";
  }
  // A link that leads nowhere is refused before any work, naming the link.
  fs::create_symlink("game/none.bin", dir.Path / "dangling.bin");
  const RunResult run = RunTool("--insert dangling.bin 0x8000 edited.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("\"dangling.bin\""), std::string::npos) << run.Stderr;
  EXPECT_TRUE(fs::is_symlink(dir.Path / "dangling.bin"));
  // Opening a dangling link for writing can create the file it names, so the absence of that file
  // is checked too.
  EXPECT_FALSE(fs::exists(dir.Path / "game" / "none.bin"));
}
#endif

TEST(Extended, InsertPutsTheBlockBackInTheOldSpace) {
  TempDir dir;
  // The block starts at 0x333, an odd offset, with bytes on both sides of it that must not change.
  const Bytes before = Pseudo(0x333, 1);
  const Bytes after = Pseudo(500, 2);
  const Bytes oldPiece = Tiles(2048, 4);
  const Bytes oldBlock = EncodeBlock(oldPiece);
  const Bytes image = Concat(Concat(before, oldBlock), after);
  const fs::path imagePath = dir.Path / "TT.bin";

  // The block's own piece comes back as the very same block.
  WriteFileBytes(imagePath, image);
  WriteFileBytes(dir.Path / "same.bin", oldPiece);
  RunResult run = RunTool("--insert TT.bin 0x333 same.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  // The space is the length of the old block, and the same piece fills it exactly, so nothing is
  // left over.
  EXPECT_EQ(run.Stdout, "encoder: greedy" + NL + "packed size: " + std::to_string(oldBlock.size()) + NL +
                            "space: " + std::to_string(oldBlock.size()) + NL + "bytes left: 0" + NL);
  EXPECT_EQ(ReadFileBytes(imagePath), image);

  // A shorter piece only with --force; the block keeps the old length where
  // one of that length exists, and nothing outside its space changes.
  Bytes newPiece = oldPiece;
  // 1500 bytes instead of 2048: it would fit, but it decodes to less than the old block did, which
  // is what --force has to allow.
  newPiece.resize(1500);
  WriteFileBytes(dir.Path / "piece.bin", newPiece);
  run = RunTool("--insert TT.bin 0x333 piece.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("--force"), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(imagePath), image);
  run = RunTool("--insert TT.bin 0x333 piece.bin --force", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  const Bytes written = ReadFileBytes(imagePath);
  // Checked with ASSERT because the iterator arithmetic below takes both images to be of the same
  // length.
  ASSERT_EQ(written.size(), image.size());
  EXPECT_TRUE(std::equal(written.begin(), written.begin() + 0x333, image.begin()));
  EXPECT_TRUE(std::equal(written.end() - 500, written.end(), image.end() - 500));
  // The decoder gets everything from 0x333 to the end of the image and has to stop by the block's
  // own size word, so bytes behind the block must not show in the piece.
  EXPECT_EQ(DecodeBlock(std::span<const std::uint8_t>(written).subspan(0x333)).Bytes, newPiece);

  // A piece that fits only as its smallest block: the space is exactly that.
  const Bytes tight = {0, 1, 2, 3, 4, 5, 6, 0, 1};
  const Bytes optimal = EncodeBlockOptimal(tight);
  // The case depends on the two encoders differing here. With equal sizes the greedy block would
  // fit as well, and the fallback to the optimal encoder would go untested.
  ASSERT_LT(optimal.size(), EncodeBlock(tight).size());
  const Bytes small = Concat(Concat(before, optimal), after);
  WriteFileBytes(imagePath, small);
  WriteFileBytes(dir.Path / "tight.bin", tight);
  // The $ prefix marks a hexadecimal offset just as 0x does.
  run = RunTool("--insert TT.bin $333 tight.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stdout.rfind("encoder: optimal" + NL, 0), 0u) << run.Stdout;
  EXPECT_NE(run.Stdout.find("bytes left: 0" + NL), std::string::npos) << run.Stdout;
  EXPECT_EQ(ReadFileBytes(imagePath), small);

  // Refusals leave the image byte for byte as it was.
  WriteFileBytes(dir.Path / "noise.bin", Pseudo(2000, 9));
  // One byte more than the 2048 of a full piece.
  WriteFileBytes(dir.Path / "long.bin", Pseudo(2049, 9));
  // The noise cannot shrink into the few bytes of the tight block, and --force does not make room
  // for it. 0x5000 lies far past the end of this image. The last two lines name a missing piece
  // and a missing image.
  for (const char* line : {"--insert TT.bin 0x333 noise.bin", "--insert TT.bin 0x333 noise.bin --force",
                           "--insert TT.bin 0x5000 tight.bin", "--insert TT.bin 0x333 long.bin",
                           "--insert TT.bin 0x333 none.bin", "--insert none.bin 0x333 tight.bin"}) {
    SCOPED_TRACE(line);
    run = RunTool(line, dir.Path);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "");
    EXPECT_EQ(run.Stderr.rfind("zembrik: ", 0), 0u) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(imagePath), small);
  }
  // Run once more for its message, which has to name the space there is, the space needed and the
  // option that helps.
  run = RunTool("--insert TT.bin 0x333 noise.bin --force", dir.Path);
  EXPECT_NE(run.Stderr.find(std::to_string(optimal.size())), std::string::npos) << "gives the space: " << run.Stderr;
  // Pseudo is repeatable, so this is the size for the very bytes in noise.bin.
  EXPECT_NE(run.Stderr.find(std::to_string(EncodeBlockOptimal(Pseudo(2000, 9)).size())), std::string::npos)
      << "gives the size needed: " << run.Stderr;
  EXPECT_NE(run.Stderr.find("--move"), std::string::npos) << run.Stderr;

  // A read-only image is not written.
  fs::permissions(imagePath, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  run = RunTool("--insert TT.bin 0x333 tight.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Stderr.find("read-only"), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(imagePath), small);
#ifndef _WIN32
  // A writable image keeps its permission bits.
  fs::permissions(imagePath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(RunTool("--insert TT.bin 0x333 tight.bin", dir.Path).ExitCode, 0);
  EXPECT_EQ(fs::status(imagePath).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

}  // namespace
}  // namespace zembrik::e2e

namespace zembrik::e2e {
namespace {

TEST(Extended, ScanListsThePlacedBlocksAndNothingElse) {
  TempDir dir;
  // Filler, then at an odd offset a run of three blocks (two full pieces
  // and a short one), and further on a short piece packed alone.
  Bytes image = Pseudo(300000, 11);
  // 4736 bytes, cut below into pieces of 2048, 2048 and 640.
  const Bytes tiles = Tiles(2 * 2048 + 640, 5);
  std::vector<std::pair<std::size_t, Bytes>> placed;
  // Both this offset and 200001 further down are odd, so a scan that tried even offsets only would
  // miss blocks.
  std::size_t at = 12345;
  for (std::size_t from = 0; from < tiles.size(); from += 2048) {
    const std::span<const std::uint8_t> piece(tiles.data() + from, std::min<std::size_t>(2048, tiles.size() - from));
    placed.emplace_back(at, EncodeBlock(piece));
    // The next block starts right where this one ends; that is what makes the three a run.
    at += placed.back().second.size();
  }
  // 96 bytes packed alone, far behind the end of the run, so it must not be counted as a fourth
  // block of it.
  placed.emplace_back(200001, EncodeBlock(std::span<const std::uint8_t>(tiles.data(), 96)));
  for (const auto& [offset, block] : placed) {
    // Overwrites filler without changing the image's length, so the offsets of the other blocks
    // stay valid.
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  WriteFileBytes(dir.Path / "game.bin", image);
  const RunResult run = RunTool("--scan game.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Stderr, "");
  const auto hex = [](std::size_t v) {
    char text[16];
    // At least four digits, more where needed: 12345 gives 3039 and 200001 gives 30D41.
    std::snprintf(text, sizeof text, "%04zX", v);
    return std::string(text);
  };
  const std::string evidence = ", no copy shorter than 3, exactly the greedy encoder's block";
  std::string expected;
  // Appends one expected line: offset, packed size, decoded size, the reason and the shared
  // evidence. It writes to the string captured by reference, so the calls must be made in order of
  // offset.
  const auto line = [&](std::size_t i, const std::string& decoded, const std::string& why) {
    expected.append(hex(placed[i].first)).append(" ").append(std::to_string(placed[i].second.size()));
    expected.append(" ").append(decoded).append(" ").append(why).append(evidence).append(NL);
  };
  for (std::size_t i = 0; i < 3; ++i) {
    line(i, i < 2 ? "2048" : "640", "block " + std::to_string(i + 1) + " of a run of 3");
  }
  line(3, "96", "a block alone");
  // The whole output is compared, so a false find anywhere in the noise fails the test as surely
  // as a missed block.
  EXPECT_EQ(run.Stdout, expected);

  // A missing file is a failed run (1); a wrong number of arguments is a malformed command line
  // (2).
  EXPECT_EQ(RunTool("--scan missing.bin", dir.Path).ExitCode, 1);
  EXPECT_EQ(RunTool("--scan", dir.Path).ExitCode, 2);
  EXPECT_EQ(RunTool("--scan game.bin more", dir.Path).ExitCode, 2);
}

// The command line of a move: the lines it prints, and the image it saves
// is the library's, byte for byte.
TEST(Extended, InsertMovesABlockThatDoesNotFit) {
  TempDir dir;
  const testdata::MdImage md = testdata::BuildMdImage();
  ASSERT_FALSE(md.Image.empty()) << "no piece fits the fixture";
  Bytes piece = md.Pieces[0];
  // Noise over the first 1024 bytes makes half of the piece nearly impossible to pack, so its
  // block outgrows the old space.
  const Bytes noise = Pseudo(1024, 5);
  std::copy(noise.begin(), noise.end(), piece.begin());
  WriteFileBytes(dir.Path / "rom.bin", md.Image);
  WriteFileBytes(dir.Path / "piece.bin", piece);

  RunResult run = RunTool("--insert rom.bin 0x2000 piece.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_NE(run.Stderr.find("--move"), std::string::npos) << run.Stderr;
  EXPECT_NE(run.Stderr.find(std::to_string(EncodeBlockOptimal(piece).size())), std::string::npos) << run.Stderr;
  EXPECT_EQ(ReadFileBytes(dir.Path / "rom.bin"), md.Image);

  InsertOptions move;
  move.Move = true;
  // The library gets the same image, offset and piece as the command line below, and its result
  // supplies the expected sizes, checksum and image.
  const InsertResult expected = InsertPiece(md.Image, md.Alone, piece, move);
  ASSERT_EQ(expected.Failure, InsertFailure::None) << expected.Message;
  run = RunTool("--insert rom.bin 0x2000 piece.bin --move", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
  char checksum[8];
  // Four digits with leading zeros; the checksum is dereferenced, so it must be set, as it is
  // expected to be after a move.
  std::snprintf(checksum, sizeof checksum, "%04X", static_cast<unsigned>(*expected.Checksum));
  // The new place and the reference are written out as fixed numbers, so a mistake shared by
  // library and tool would still show. Lines[6] is the seventh line, after the six spelled out
  // before it, and its beginning is checked below.
  EXPECT_EQ(run.Stdout, "encoder: optimal" + NL + "packed size: " + std::to_string(expected.PackedSize) + NL +
                            "space: " + std::to_string(expected.Space) + NL + "bytes left: 0" + NL +
                            "moved to: 0x8010" + NL + "reference: 0x1000" + NL + expected.Lines[6] + NL +
                            "checksum: 0x" + checksum + NL);
  EXPECT_EQ(expected.Lines[6].rfind("freed: 0x2000-0x", 0), 0u) << expected.Lines[6];
  EXPECT_EQ(ReadFileBytes(dir.Path / "rom.bin"), expected.Image);

  // Options in any place after the form's name; malformed ones exit 2 and
  // change nothing.
  WriteFileBytes(dir.Path / "rom.bin", md.Image);
  // The value 1000 without a prefix is hexadecimal too, the same reference as 0x1000 above. With
  // --at the block goes to 0x9000 and not to the place the tool chose itself.
  run = RunTool("--insert --move rom.bin --at 0x9000 0x2000 --pointer 1000 piece.bin", dir.Path);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_NE(run.Stdout.find("moved to: 0x9000" + NL), std::string::npos) << run.Stdout;
  // In turn: --at without --move, --at without a value, a value that is no number, --move given
  // twice, an unknown option, and --pointer without --move.
  for (const char* line :
       {"--insert rom.bin 0x2000 piece.bin --at 0x9000", "--insert rom.bin 0x2000 piece.bin --move --at",
        "--insert rom.bin 0x2000 piece.bin --move --at zz", "--insert rom.bin 0x2000 piece.bin --move --move",
        "--insert rom.bin 0x2000 piece.bin --bogus", "--insert rom.bin 0x2000 piece.bin --pointer 1000"}) {
    SCOPED_TRACE(line);
    WriteFileBytes(dir.Path / "rom.bin", md.Image);
    run = RunTool(line, dir.Path);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Stderr.find("zembrik --help"), std::string::npos) << run.Stderr;
    EXPECT_EQ(ReadFileBytes(dir.Path / "rom.bin"), md.Image);
  }
}

#ifndef _WIN32
// Two inserts into one image at once, each into its own block: the image
// is held for the whole read, change and save, so both edits are kept.
TEST(Extended, TwoInsertsAtOnceKeepBothEdits) {
  TempDir dir;
  const testdata::MdImage md = testdata::BuildMdImage(0x100000);
  ASSERT_FALSE(md.Image.empty()) << "no piece fits the fixture";
  // Pieces that fit their old space: each piece's own greedy block with the
  // first tile's bytes swapped pairwise, kept only where it fits.
  const auto edit = [](Bytes piece, std::size_t space) {
    for (std::size_t i = 0; i + 1 < piece.size() && EncodeBlockOptimal(piece).size() <= space; i += 2) {
      Bytes next = piece;
      std::swap(next[i], next[i + 1]);
      // Swapping two equal bytes changes nothing, and an edit that is no edit could not be seen to
      // get lost.
      if (next == piece) continue;
      if (EncodeBlockOptimal(next).size() <= space) return next;
    }
    return Bytes{};
  };
  const std::uint64_t offsets[] = {md.Alone, md.Run[1]};
  Bytes pieces[2];
  for (int k = 0; k < 2; ++k) {
    // The bytes the decoder consumed are the old block's length, and so the space the edited piece
    // must fit.
    const std::size_t space = DecodeBlock(std::span<const std::uint8_t>(md.Image).subspan(offsets[k])).Consumed;
    // The lone block belongs to Pieces[0] and the second block of the run to Pieces[2].
    pieces[k] = edit(md.Pieces[k == 0 ? 0 : 2], space);
    ASSERT_FALSE(pieces[k].empty());
    WriteFileBytes(dir.Path / ("piece" + std::to_string(k) + ".bin"), pieces[k]);
  }
  // Whether the two runs collide is a matter of timing, so the race gets 20 chances, each from a
  // fresh image.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    WriteFileBytes(dir.Path / "rom.bin", md.Image);
    // Both runs are started before either is waited for; waiting for the first one here would
    // remove the overlap under test. The offset 0x2000 must stay equal to md.Alone.
    const int a = StartTool("--insert rom.bin 0x2000 piece0.bin", dir.Path);
    const int b = StartTool("--insert rom.bin 0x" + HexText(md.Run[1]) + " piece1.bin", dir.Path);
    EXPECT_EQ(WaitTool(a), 0);
    EXPECT_EQ(WaitTool(b), 0);
    const Bytes image = ReadFileBytes(dir.Path / "rom.bin");
    for (int k = 0; k < 2; ++k) {
      // Had one run saved over the other's work, one of the two offsets would decode to its old
      // piece.
      EXPECT_EQ(DecodeBlock(std::span<const std::uint8_t>(image).subspan(offsets[k])).Bytes, pieces[k])
          << "edit " << k << " kept";
    }
  }
}

// PIECE read to its end whatever it is: a FIFO whose writer comes late.
TEST(Extended, InsertReadsAPieceFromAPipe) {
  TempDir dir;
  const Bytes piece = Tiles(2048, 4);
  const Bytes block = EncodeBlock(piece);
  // The image already holds the greedy block of this very piece, so a complete read leaves it
  // unchanged, while a piece cut short would not.
  const Bytes image = Concat(Concat(Pseudo(0x40, 1), block), Pseudo(64, 2));
  WriteFileBytes(dir.Path / "TT.bin", image);
  const fs::path fifo = dir.Path / "piece.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own thread
  // while RunTool waits for the tool.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    // 2048 bytes go out as four writes of 500 and one of 48. A reader that stops after its first
    // short read would get part of the piece.
    for (std::size_t at = 0; at < piece.size(); at += 500) {
      const std::size_t n = std::min<std::size_t>(500, piece.size() - at);
      if (write(fd, piece.data() + at, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Closing the only writing end is what gives the reader its end of file.
    close(fd);
  });
  const RunResult run = RunTool("--insert TT.bin 0x40 piece.fifo", dir.Path);
  // The thread refers to local variables, and a thread destroyed without a join ends the program,
  // so this comes before any assertion that could leave the test.
  writer.join();
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
  EXPECT_EQ(run.Stdout.rfind("encoder: greedy" + NL + "packed size: " + std::to_string(block.size()) + NL, 0), 0u)
      << run.Stdout;
  EXPECT_EQ(ReadFileBytes(dir.Path / "TT.bin"), image);
  // The image itself must be a regular file.
  const fs::path imageFifo = dir.Path / "image.fifo";
  ASSERT_EQ(mkfifo(imageFifo.c_str(), 0600), 0);
  WriteFileBytes(dir.Path / "piece.bin", piece);
  RunOptions bounded;
  // Nobody writes to this FIFO, so a tool that opened it for a plain read would wait without end;
  // the time limit turns that into a failure.
  bounded.TimeoutSeconds = 10;
  const RunResult refused = RunTool("--insert image.fifo 0x40 piece.bin", dir.Path, bounded);
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_NE(refused.Stderr.find("regular file"), std::string::npos) << refused.Stderr;
}

// A command line run by bash, as a user types it (<(...) is bash's),
// the tool's name first: its exit status and standard output.
struct Shell {
  int ExitCode;
  std::string Stdout;
};
// popen starts sh, which need not know <(...), so the line is handed on to bash in single quotes.
// Neither the folder nor the arguments may therefore contain a single quote. Standard error goes
// to stderr.txt in the folder and is overwritten by the next call, so read it before that.
Shell RunInBash(const std::string& arguments, const fs::path& dir) {
  const std::string line = "cd '" + dir.string() + "' && timeout 20 bash -c '\"" + std::string(ZEMBRIK_EXE) + "\" " +
                           arguments + "' 2>stderr.txt";
  // -1 is no exit status a program can return, so it marks a shell that could not be started or a
  // run ended by a signal.
  Shell out{-1, {}};
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Reads until the pipe is empty and closed; a tool with more output than the pipe holds would
  // otherwise block before it could exit.
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.Stdout.append(buffer, n);
  const int status = pclose(pipe);
  out.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The new forms read an input given as a pipe to its end: the same lines
// and files as from the file itself.
TEST(Extended, TheNewFormsReadPipesToTheirEnd) {
  TempDir dir;
  const Bytes piece = Tiles(2048, 4);
  // A block, a palette beside a zero fill, noise.
  Bytes palette(32);
  // Sets the low byte of 15 big-endian colour words and leaves the first word and all the high
  // bytes zero. The mask 0xEE clears the lowest bit of each nibble: i = 2 gives 14, kept as 0x0E,
  // and i = 4 gives 0x1C, masked to 0x0C.
  for (std::size_t i = 2; i < 32; i += 2) palette[i + 1] = static_cast<std::uint8_t>(i * 7 & 0xEE);
  const Bytes image =
      Concat(Concat(Concat(Pseudo(0x40, 1), EncodeBlock(piece)), Concat(Bytes(64, 0), palette)), Pseudo(0x8000, 2));
  Bytes changed = image;
  // 0x5000 falls into the noise behind the block and the palette, so the two images differ in a
  // single byte there.
  changed[0x5000] ^= 0xFF;
  WriteFileBytes(dir.Path / "TT.bin", image);
  WriteFileBytes(dir.Path / "changed.bin", changed);
  WriteFileBytes(dir.Path / "piece.bin", Bytes(piece.begin(), piece.begin() + 256));
  // The --apply case reads this patch, so the test stops if it cannot be made.
  ASSERT_EQ(RunInBash("--patch TT.bin changed.bin made.bps", dir.Path).ExitCode, 0);
  struct Case {
    std::string Files, Pipes;  // the arguments, with files and with pipes
    const char* Output;        // a file the form writes, compared too
  };
  const std::vector<Case> cases = {
      {"--map TT.bin", "--map <(cat TT.bin)", nullptr},
      {"--scan TT.bin", "--scan <(cat TT.bin)", nullptr},
      {"--palettes TT.bin", "--palettes <(cat TT.bin)", nullptr},
      {"--find TT.bin piece.bin", "--find <(cat TT.bin) <(cat piece.bin)", nullptr},
      {"--patch TT.bin changed.bin out.bps", "--patch <(cat TT.bin) <(cat changed.bin) out.bps", "out.bps"},
      {"--apply made.bps TT.bin out.bin", "--apply <(cat made.bps) <(cat TT.bin) out.bin", "out.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pipes);
    const Shell files = RunInBash(c.Files, dir.Path);
    ASSERT_EQ(files.ExitCode, 0) << ReadFileBytes(dir.Path / "stderr.txt").size();
    // Two empty outputs would compare equal and prove nothing.
    ASSERT_FALSE(files.Stdout.empty());
    const Bytes written = c.Output ? ReadFileBytes(dir.Path / c.Output) : Bytes{};
    // The result from the files is kept in memory and removed from the folder, so the piped run
    // has to write its own.
    if (c.Output) fs::remove(dir.Path / c.Output);
    const Shell pipes = RunInBash(c.Pipes, dir.Path);
    EXPECT_EQ(pipes.ExitCode, 0);
    EXPECT_EQ(pipes.Stdout, files.Stdout);
    if (c.Output) {
      EXPECT_EQ(ReadFileBytes(dir.Path / c.Output), written);
    }
  }
  // out.bin was last written by the piped --apply, so this checks the patched bytes themselves and
  // not just that both runs agree.
  EXPECT_EQ(ReadFileBytes(dir.Path / "out.bin"), changed);
  // Beyond a form's limit, refused in words: /dev/zero has no end.
  const Shell endless = RunInBash("--palettes /dev/zero", dir.Path);
  EXPECT_EQ(endless.ExitCode, 1);
  const Bytes words = ReadFileBytes(dir.Path / "stderr.txt");
  EXPECT_NE(std::string(words.begin(), words.end()).find("holds more than 268435456 bytes"), std::string::npos);
  // A project names files that builds read again: a pipe is refused.
  const Shell extract = RunInBash("--extract <(cat TT.bin) proj", dir.Path);
  EXPECT_EQ(extract.ExitCode, 1);
  const Bytes refused = ReadFileBytes(dir.Path / "stderr.txt");
  EXPECT_NE(std::string(refused.begin(), refused.end()).find("is not a regular file"), std::string::npos);
  // The refusal has to come before the project folder is made.
  EXPECT_FALSE(fs::exists(dir.Path / "proj"));
}
#endif

}  // namespace
}  // namespace zembrik::e2e
