// The scan: which blocks it lists with which evidence, the same hits when
// the image comes in windows, and the lines it prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/scan.h"
#include "tests/data_gen.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testdata::Generate;
using testdata::Kind;

// The expected value comes from measuring the placed block by itself, so a hit's ShortCopies is
// compared with the block's own bytes and not with another answer of the scan.
bool HoldsShortCopy(const Bytes& block) { return MeasureBlock(block).ShortCopies; }

// Offset counts from the start of the whole image, and Block is a complete encoded block with its
// size word in front, so its size is also the packed size that a hit must report.
struct Placed {
  std::uint64_t Offset;
  Bytes Block;
};

// Random filler with `blocks` put at their offsets.
Bytes ImageWith(std::size_t size, const std::vector<Placed>& blocks) {
  Bytes image = Generate(Kind::Random, size, 41);
  // The copy has no bounds check, so the caller must choose a size that holds each offset plus its
  // block. Where two blocks overlap, the later one in the list overwrites the earlier.
  for (const Placed& p : blocks) std::copy(p.Block.begin(), p.Block.end(), image.begin() + static_cast<long>(p.Offset));
  return image;
}

// Runs of consecutive blocks of tiles, greedy and smallest ones, the second
// of them crossing many window edges below.
std::vector<Placed> PlacedRuns() {
  // Three full pieces and a rest of 640 bytes make four blocks per run. The test's sums i / 4 and
  // i % 4 depend on that number and must change with it.
  const Bytes tiles = Generate(Kind::Tiles, 3 * BlockSize + 640, 5);
  std::vector<Placed> placed;
  // The odd start means that a scan trying even offsets only would miss the first block.
  std::uint64_t at = 1001;
  for (const bool optimal : {false, true, false}) {
    for (std::size_t from = 0; from < tiles.size(); from += BlockSize) {
      const std::span<const std::uint8_t> piece(tiles.data() + from, std::min(BlockSize, tiles.size() - from));
      placed.push_back(Placed{at, optimal ? EncodeBlockOptimal(piece) : EncodeBlock(piece)});
      // The next block starts on the byte behind this one, which is what makes the four of them
      // one run.
      at += placed.back().Block.size();
    }
    // The filler between runs keeps the next run from following directly. Written as literals
    // alone a run would take 7640 bytes, so three runs and their gaps would end near 39500, well
    // inside the 60000 bytes the tests allow.
    at += 7777;
  }
  return placed;
}

TEST(Scan, ListsEveryPlacedRunWithItsEvidence) {
  const std::vector<Placed> placed = PlacedRuns();
  const Bytes image = ImageWith(60000, placed);
  const std::vector<ScanHit> hits = ScanImage(image);
  // This has to be an ASSERT: the loop indexes placed by the hit's number, and a longer list of
  // hits would read past its end.
  ASSERT_EQ(hits.size(), placed.size());
  bool shortCopies = false;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].Offset, placed[i].Offset);
    EXPECT_EQ(hits[i].Packed, placed[i].Block.size());
    // For i = 5 this gives 5 % 4 + 1 = 2, the second block of its run, and 5 / 4 = 1 below picks
    // the run that EncodeBlockOptimal wrote.
    EXPECT_EQ(hits[i].RunIndex, i % 4 + 1);
    EXPECT_EQ(hits[i].RunLength, 4u);
    const bool optimal = i / 4 == 1;
    EXPECT_EQ(hits[i].Greedy, !optimal) << i;
    EXPECT_EQ(hits[i].Smallest, optimal) << i;
    EXPECT_EQ(hits[i].ShortCopies, HoldsShortCopy(placed[i].Block));
    // Collected over the whole list because the comparison above would also hold if none of the
    // blocks had a short copy.
    shortCopies = shortCopies || hits[i].ShortCopies;
  }
  // The smallest blocks of tiles use 2-byte copies: the case that was missed.
  EXPECT_TRUE(shortCopies);
}

TEST(Scan, TheSameHitsInAnyWindows) {
  const std::vector<Placed> placed = PlacedRuns();
  const Bytes image = ImageWith(60000, placed);
  const std::vector<ScanHit> whole = ScanImage(image);
  for (const std::size_t window : {ScanReach() + 1, ScanReach() + 977, std::size_t{8192}, std::size_t{30011}}) {
    // One state is carried through the windows of a pass, since a run can start in one window and
    // go on in the next. It is made anew for each window size so that nothing leaks between
    // passes.
    ScanState state;
    std::vector<ScanHit> hits;
    const auto keep = [&](const ScanHit& hit) {
      hits.push_back(hit);
      return true;
    };
    std::uint64_t base = 0;
    for (;;) {
      const std::size_t count = std::min<std::size_t>(window, image.size() - base);
      // The last window is the one that touches the image's end. Telling the scan so lets it
      // settle a run that is still open, as no further window will come.
      const bool last = base + count == image.size();
      ASSERT_TRUE(ScanWindow(state, std::span(image).subspan(base, count), base, last, keep));
      if (last) break;
      ASSERT_GT(state.Next, base) << "no progress with a window of " << window;
      // The next window starts where the scan stopped and not where the window ended, so windows
      // may overlap. Next must not pass the image's end, or image.size() - base would wrap around.
      base = state.Next;
    }
    ASSERT_EQ(hits.size(), whole.size()) << "window " << window;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_EQ(ScanLine(hits[i]), ScanLine(whole[i])) << "window " << window;
    }
    // Only the open run's hits are held: nothing is left at the end.
    EXPECT_TRUE(state.Open.empty());
    EXPECT_TRUE(state.Settled.empty());
  }
}

TEST(Scan, StopsWhenTheReceiverDoes) {
  const Bytes image = ImageWith(60000, PlacedRuns());
  ScanState state;
  int taken = 0;
  // The receiver answers true, true and then false. The first run alone has four blocks, so the
  // stop falls inside a run, and one more call after the false would leave taken at 4.
  EXPECT_FALSE(ScanWindow(state, image, 0, true, [&](const ScanHit&) { return ++taken < 3; }));
  EXPECT_EQ(taken, 3);
}

TEST(Scan, ShortCopiesCountOnlyAsAnEncodersBlock) {
  const Bytes piece = Generate(Kind::Tiles, 1024, 8);
  // All literals but for the first byte, a 1-byte copy of the window's
  // filler: plausible, but no encoder of this tool writes it unless the
  // exact-length one chooses exactly it at that length.
  Bytes odd{0, 0};
  Bytes spaced = piece;
  // The first byte is made equal to the window's filler, so the 1-byte copy decodes to exactly
  // this byte and the odd block stands for spaced.
  spaced[0] = WindowFill;
  for (std::size_t i = 0; i < spaced.size(); i += 8) {
    // The flags are used from the lowest bit up, 1 for a literal and 0 for a copy, so 0xFE means
    // one copy and then seven literals. As that copy is 1 byte long, each group still covers eight
    // decoded bytes.
    odd.push_back(i == 0 ? 0xFE : 0xFF);
    for (std::size_t k = i; k < i + 8 && k < spaced.size(); ++k) {
      if (k == 0) {
        const std::uint16_t word = CopyWord(1, WindowStart - 1);
        odd.push_back(static_cast<std::uint8_t>(word >> 8));
        odd.push_back(static_cast<std::uint8_t>(word));
      } else {
        odd.push_back(spaced[k]);
      }
    }
  }
  // The size word counts the bytes behind it, high byte first, and is filled in last because the
  // length is known only now. Here 128 flags bytes, 1023 literals and one 2-byte copy word make
  // 1153, which is 0x0481.
  const std::size_t n = odd.size() - SizeWordBytes;
  odd[0] = static_cast<std::uint8_t>(n >> 8);
  odd[1] = static_cast<std::uint8_t>(n);
  const BlockShape shape = MeasureBlock(odd);
  ASSERT_TRUE(shape.Plausible);
  ASSERT_TRUE(shape.ShortCopies);
  ASSERT_EQ(shape.Decoded, piece.size());  // whole tiles, alone: listed if an encoder's
  std::array<std::uint8_t, MaxEncodedBlockSize> out;
  const std::size_t length = EncodeBlockToLength(spaced, odd.size(), out);
  // Whether the odd block should be listed is decided here by asking the exact-length encoder for
  // the same bytes at the same length. Only an identical result makes it an encoder's block, so
  // the test holds in both cases.
  const bool lengths = length == odd.size() && std::equal(odd.begin(), odd.end(), out.begin());
  // It follows a full greedy block directly, where a block without short
  // copies would end the run.
  const Bytes first = EncodeBlock(Generate(Kind::Tiles, BlockSize, 9));
  const Bytes image = ImageWith(20000, {{5001, first}, {5001 + first.size(), odd}});
  const std::vector<ScanHit> hits = ScanImage(image);
  ASSERT_EQ(hits.size(), lengths ? 2u : 1u) << ScanLine(hits.back());
  EXPECT_EQ(hits[0].Offset, 5001u);
  EXPECT_EQ(hits[0].RunLength, hits.size());
  if (lengths) {
    EXPECT_TRUE(hits[1].ExactLength);
  }
}

TEST(Scan, ListsTheExactLengthEncodersBlocks) {
  const Bytes tiles = Generate(Kind::Tiles, BlockSize + 512, 3);
  const std::span<const std::uint8_t> pieces[] = {std::span(tiles).first(BlockSize),
                                                  std::span(tiles).subspan(BlockSize)};
  std::vector<Placed> placed;
  std::uint64_t at = 3001;
  for (const auto piece : pieces) {
    // A length between the smallest block's and the greedy one's: always
    // reachable, and neither of theirs.
    const std::size_t length = (EncodeBlockOptimal(piece).size() + EncodeBlock(piece).size()) / 2;
    Bytes block(MaxEncodedBlockSize);
    // The buffer starts at the largest size because the encoder writes into it, and is then cut to
    // the length returned. A length of 0 leaves it empty, which the next line takes as the encoder
    // being absent.
    block.resize(EncodeBlockToLength(piece, length, block));
    if (block.empty()) GTEST_SKIP() << "no exact-length encoder in this build";
    placed.push_back(Placed{at, block});
    at += block.size() + 9001;  // alone: the second is a short piece of whole tiles
  }
  const std::vector<ScanHit> hits = ScanImage(ImageWith(30000, placed));
  ASSERT_EQ(hits.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(hits[i].Offset, placed[i].Offset);
    if (!hits[i].Greedy && !hits[i].Smallest) {
      EXPECT_TRUE(hits[i].ExactLength);
    }
    EXPECT_NE(ScanLine(hits[i]).find("length"), std::string::npos) << ScanLine(hits[i]);
  }
}

TEST(Scan, EmptyBlocksAndEmptyImagesListNothing) {
  EXPECT_TRUE(ScanImage(Bytes{}).empty());
  EXPECT_TRUE(ScanImage(Bytes{0}).empty());
  // In a field of zeros the size word reads 0 at any offset, an empty block, so this would give
  // thousands of hits if empty blocks counted.
  EXPECT_TRUE(ScanImage(Bytes(4096, 0)).empty());
}

TEST(Scan, Lines) {
  struct Case {
    ScanHit Hit;
    const char* Line;
  };
  // The flags at the end are Greedy, Smallest, ExactLength and ShortCopies in that order, and
  // those left out are false. Offsets are padded to at least four hex digits, so 0x12 prints as
  // 0012 while 0xABCDE keeps its five.
  const Case cases[] = {
      {{0x1F3A, 1396, 2048, 1, 3, true, false},
       "1F3A 1396 2048 block 1 of a run of 3, no copy shorter than 3, "
       "exactly the greedy encoder's block"},
      {{0x12, 61, 768, 3, 3, false, false}, "0012 61 768 block 3 of a run of 3, no copy shorter than 3"},
      {{0x123456, 300, 2048, 1, 1, false, false}, "123456 300 2048 a block alone, no copy shorter than 3 (weak)"},
      {{0xABCDE, 304, 768, 1, 1, false, true, false, true},
       "ABCDE 304 768 a block alone, copies shorter than 3, exactly the smallest block"},
      {{0x400, 500, 2048, 2, 2, false, false, true, true},
       "0400 500 2048 block 2 of a run of 2, copies shorter than 3, exactly the exact-length encoder's block"},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanLine(c.Hit), c.Line);
}

TEST(MeasureBlock, AcceptsOnlyBlocksThatEndAtTheirSizeWord) {
  // In the worked example the flags 0x03 give two literals and then the copy word 0x0FC0. Its top
  // six bits hold 3, the length less one, so the copy is 4 bytes long and the block decodes to 2 +
  // 4 = 6.
  const struct {
    const char* what;
    Bytes data;
    bool plausible;
    std::size_t packed;
    std::size_t decoded;
  } cases[] = {
      {"the worked example", {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0}, true, 7, 6},
      {"a 1-byte copy", {0x00, 0x03, 0x00, 0x00, 0x00}, true, 5, 1},
      {"a flags byte as the last counted byte", {0x00, 0x01, 0x00, 0x0F, 0xC0}, false, 0, 0},
      {"a literal behind the last flags byte", {0x00, 0x01, 0x01, 0x41}, false, 0, 0},
      {"a copy word cut by the count", {0x00, 0x02, 0x00, 0x0F, 0xC0}, false, 0, 0},
      {"the counted bytes past the data", {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F}, false, 0, 0},
      {"an empty block", {0x00, 0x00, 0x41}, false, 0, 0},
      {"three copies of 64", {0x00, 0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, 9, 192},
  };
  for (const auto& c : cases) {
    const BlockShape shape = MeasureBlock(c.data);
    EXPECT_EQ(shape.Plausible, c.plausible) << c.what;
    if (!c.plausible) continue;
    EXPECT_EQ(shape.Packed, c.packed) << c.what;
    EXPECT_EQ(shape.Decoded, c.decoded) << c.what;
  }
  // 40 copies of 64 bytes: 2560 bytes, more than a piece.
  Bytes tooLong{0x00, 0x00};
  for (int group = 0; group < 5; ++group) {
    tooLong.push_back(0x00);
    for (int copy = 0; copy < 8; ++copy) tooLong.insert(tooLong.end(), {0xFF, 0xFF});
  }
  // Five groups of one flags byte and eight copy words are 5 * 17 = 85 bytes, so the low byte of
  // the size word is enough and the high one stays 0. The block is well formed and must be refused
  // for its decoded size alone.
  tooLong[1] = static_cast<std::uint8_t>(tooLong.size() - 2);
  EXPECT_FALSE(MeasureBlock(tooLong).Plausible) << "40 copies of 64 bytes";
}

}  // namespace
}  // namespace zembrik
