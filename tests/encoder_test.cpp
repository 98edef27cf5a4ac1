#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "tests/data_gen.h"
#include "tests/reference.h"
#include "tests/variants.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Iota(std::uint8_t count) {
  Bytes b(count);
  for (std::uint8_t i = 0; i < count; ++i) b[i] = i;
  return b;
}

TEST(EncodeBlock, WritesTheDescribedBlocks) {
  struct Case {
    const char* name;
    Bytes piece;
    Bytes block;
  } cases[] = {
      {"worked example ABC x4",
       {'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C', 'A', 'B', 'C'},
       {0x00, 0x06,     // size word
        0x07,           // flags: three literals, then a copy
        'A', 'B', 'C',  // literals into cells 960..962
        0x23, 0xC0}},   // copy of 9 from cell 960, reading its own output
      {"one byte", {0x41}, {0x00, 0x02, 0x01, 0x41}},
      {"two bytes are two literals", {0x41, 0x42}, {0x00, 0x03, 0x03, 0x41, 0x42}},
      {"eight spaces copy the fill", Bytes(8, 0x20), {0x00, 0x03, 0x00, 0x1C, 0x00}},
      {"64 spaces", Bytes(64, 0x20), {0x00, 0x03, 0x00, 0xFC, 0x00}},
      {"65 spaces: a copy of 64 and a literal", Bytes(65, 0x20), {0x00, 0x04, 0x02, 0xFC, 0x00, 0x20}},
      {"ten zeros: a literal and a copy of 9", Bytes(10, 0x00), {0x00, 0x04, 0x01, 0x00, 0x23, 0xC0}},
      {"eight literals and no flags byte after them", Iota(8), {0x00, 0x09, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7}},
      {"nine literals open a second group", Iota(9), {0x00, 0x0B, 0xFF, 0, 1, 2, 3, 4, 5, 6, 7, 0x01, 8}},
      {"empty piece: a size word of 0", {}, {0x00, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBlock(c.piece), c.block) << c.name;
    EXPECT_EQ(reference::EncodeBlock(c.piece), c.block) << "reference: " << c.name;
    EXPECT_EQ(DecodeBlock(c.block).Bytes, c.piece) << c.name;
  }
}

TEST(EncodeBlock, AllLiteralPieceGivesTheLargestBlock) {
  // The first seed whose 2048 random bytes hold no match of three bytes (a
  // few dozen are tried; a regression fails rather than searching on).
  bool found = false;
  for (std::uint64_t seed = 1; seed <= 1000 && !found; ++seed) {
    const Bytes piece = testdata::Generate(testdata::Kind::Random, BlockSize, seed);
    const Bytes block = EncodeBlock(piece);
    if (block.size() != MaxEncodedBlockSize) continue;
    EXPECT_EQ(block[0], 0x09);
    EXPECT_EQ(block[1], 0x00);
    for (std::size_t g = 0; g < 256; ++g) EXPECT_EQ(block[2 + g * 9], 0xFF) << "group " << g;
    EXPECT_EQ(block, reference::EncodeBlock(piece)) << "seed " << seed;
    EXPECT_EQ(DecodeBlock(block).Bytes, piece);
    found = true;
  }
  EXPECT_TRUE(found) << "no seed up to 1000 gave an all-literal block";
}

// The encoder against the exhaustive one, and every block back to its piece.
void VerifyPieces(const Bytes& input, const char* what, std::size_t maxPieces) {
  std::size_t pieces = 0;
  for (std::size_t at = 0; at < input.size() && pieces < maxPieces; at += BlockSize, ++pieces) {
    const std::span<const std::uint8_t> piece(input.data() + at, std::min(BlockSize, input.size() - at));
    const Bytes expected = reference::EncodeBlock(piece);
    testing_variants::ForEachSearchVariant(
        [&] { EXPECT_EQ(EncodeBlock(piece), expected) << what << " piece " << pieces; });
    if (::testing::Test::HasFailure()) return;
    const Bytes block = EncodeBlock(piece);
    ASSERT_LE(block.size(), MaxEncodedBlockSize) << what << " piece " << pieces;
    const DecodedBlock decoded = DecodeBlock(block);
    ASSERT_EQ(decoded.Consumed, block.size()) << what << " piece " << pieces;
    ASSERT_TRUE(std::equal(decoded.Bytes.begin(), decoded.Bytes.end(), piece.begin(), piece.end()))
        << what << " piece " << pieces;
  }
}

TEST(EncodeBlock, EqualsTheExhaustiveEncoderOnGeneratedData) {
  const std::uint64_t seed = testdata::TestSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  using testdata::Kind;
  for (Kind kind : {Kind::Text, Kind::Random, Kind::Zeros, Kind::Pattern, Kind::FewValues, Kind::Runs, Kind::Tiles}) {
    // Lengths around the group and block edges.
    for (std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{65}, std::size_t{1000},
                             BlockSize - 1, 2 * BlockSize + 5}) {
      VerifyPieces(testdata::Generate(kind, size, seed + size), testdata::KindName(kind), 3);
    }
  }
}

TEST(EncodeBlock, EqualsTheExhaustiveEncoderWhereCell1023IsShadowed) {
  // Cell 1023 holds piece byte 63 (while t < 1088) or 1087 (after), cell
  // 1022 the byte before it. The longest copy for the lookahead at `look`
  // starts at cell 1023; a shorter one lies 300 bytes further on. When cell
  // 1022 holds the lookahead's first byte, cell 1023 is no candidate.
  const Bytes word = {'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z'};
  for (const auto& [cellByte, look] : {std::pair<std::size_t, std::size_t>{63, 1000}, {1087, 2000}}) {
    for (const bool shadowed : {true, false}) {
      Bytes piece = testdata::Generate(testdata::Kind::Random, BlockSize, 7 + cellByte);
      piece[cellByte - 1] = shadowed ? 'Q' : 'P';
      std::copy(word.begin(), word.end(), piece.begin() + static_cast<std::ptrdiff_t>(cellByte));
      std::copy(word.begin(), word.begin() + 5, piece.begin() + static_cast<std::ptrdiff_t>(cellByte + 300));
      std::copy(word.begin(), word.end(), piece.begin() + static_cast<std::ptrdiff_t>(look));
      VerifyPieces(piece, shadowed ? "shadowed" : "not shadowed", 1);
    }
  }
  // The same for a lookahead that opens with a run of zeros, whose chain
  // is crowded by many runs: the copy from cell 1023 goes past its run.
  for (const bool shadowed : {true, false}) {
    Bytes piece = testdata::Generate(testdata::Kind::Random, BlockSize, 11);
    const Bytes opening = {0, 0, 0, 0, 0, 0, 'Q', 'R', 'S', 'T', 'U', 'V'};  // five zeros at cell 1023 on
    std::copy(opening.begin(), opening.end(), piece.begin() + 62);
    if (!shadowed) piece[62] = 0x99;
    for (std::size_t at = 200; at < 900; at += 10) {
      // A few of the runs are followed as the lookahead's is, for shorter copies.
      const std::uint8_t next = at % 100 == 0 ? 'Q' : 'P';
      const Bytes run = {0, 0, 0, 0, 0, next, 'R'};
      std::copy(run.begin(), run.end(), piece.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // A byte found nowhere else ends the token before the lookahead.
    std::replace(piece.begin(), piece.end(), std::uint8_t{0xEE}, std::uint8_t{0xEF});
    piece[999] = 0xEE;
    std::copy(opening.begin() + 1, opening.end(), piece.begin() + 1000);
    VerifyPieces(piece, shadowed ? "run, shadowed" : "run, not shadowed", 1);
  }
}

TEST(EncodeBlock, EqualsTheExhaustiveEncoderOnRunsOfOneValue) {
  // Runs of zeros of 1 to 24 bytes, each followed by one of three bytes:
  // the chains of 00 00 00 are crowded, and the best copies end in a run's
  // last byte, go on past it, or stop at it.
  const std::uint64_t seed = testdata::TestSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  testdata::Rng rng{seed};
  Bytes input;
  while (input.size() < 4 * BlockSize) {
    input.insert(input.end(), 1 + rng.Below(24), 0x00);
    input.push_back(static_cast<std::uint8_t>(0x11 * (1 + rng.Below(3))));
  }
  VerifyPieces(input, "runs of zeros", 4);
}

TEST(EncodeBlock, EqualsTheExhaustiveEncoderOnAnExecutable) {
  const Bytes exe = testdata::ExecutableBytes(6 * BlockSize);
  if (exe.empty()) GTEST_SKIP() << "no executable to read";
  VerifyPieces(exe, "executable", 6);
}

TEST(EncodeBlock, EqualsTheExhaustiveEncoderOnTheTileCorpus) {
  const auto files = testdata::CorpusFiles();
  if (files.empty()) {
    if (testdata::CorpusRequired()) FAIL() << "corpus not found, and a CI run needs it";
    GTEST_SKIP() << "corpus not found";
  }
  for (const auto& [name, bytes] : files) VerifyPieces(bytes, name.c_str(), SIZE_MAX);
}

}  // namespace
}  // namespace zembrik
