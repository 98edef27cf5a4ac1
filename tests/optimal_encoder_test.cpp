#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/match_internal.h"
#include "codec/optimal_encoder.h"
#include "tests/data_gen.h"
#include "tests/reference.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The block of `piece` with the copies found each way, by each variant of
// the search: all must be the same bytes.
Bytes EncodeEveryWay(std::span<const std::uint8_t> piece, const std::string& what) {
  using internal::CopyFinder;
  Bytes block = EncodeBlockOptimal(piece);
  for (bool generic : {false, true}) {
    internal::UseGenericSearchOnly(generic);
    for (CopyFinder finder : {CopyFinder::Chosen, CopyFinder::Chains, CopyFinder::Lanes}) {
      internal::UseCopyFinder(finder);
      EXPECT_EQ(EncodeBlockOptimal(piece), block) << what << ", copies found "
                                                  << (finder == CopyFinder::Chains  ? "by chains"
                                                      : finder == CopyFinder::Lanes ? "by lanes"
                                                                                    : "either way")
                                                  << (generic ? ", generic search" : "");
    }
  }
  internal::UseGenericSearchOnly(false);
  internal::UseCopyFinder(CopyFinder::Chosen);
  return block;
}

// The optimal block of `piece`: the same whichever way its copies are
// found, as small as the exhaustive minimum, never larger than the greedy
// block, ending at its size word, decoding back.
void VerifyOptimal(std::span<const std::uint8_t> piece, const std::string& what, bool withReference = true) {
  const Bytes block = EncodeEveryWay(piece, what);
  ASSERT_GE(block.size(), SizeWordBytes) << what;
  ASSERT_EQ((std::size_t{block[0]} << 8 | block[1]) + SizeWordBytes, block.size()) << what;
  ASSERT_LE(block.size(), EncodeBlock(piece).size()) << what;
  if (withReference) {
    ASSERT_EQ(block.size(), reference::SmallestBlockSize(piece)) << what;
  }
  const DecodedBlock decoded = DecodeBlock(block);
  ASSERT_EQ(decoded.Consumed, block.size()) << what;
  ASSERT_TRUE(std::equal(decoded.Bytes.begin(), decoded.Bytes.end(), piece.begin(), piece.end())) << what;
  // The same reader, field by field, stops exactly at the size word's count.
  ASSERT_EQ(reference::DecodeBlock(block).second, block.size()) << what;
}

TEST(EncodeBlockOptimal, HandWrittenPieces) {
  struct Case {
    const char* name;
    Bytes piece;
    Bytes block;
  } cases[] = {
      {"empty piece", {}, {0x00, 0x00}},
      {"one byte", {0x41}, {0x00, 0x02, 0x01, 0x41}},
      // Nine literals would open a second group; a copy of two makes it eight
      // tokens under one flags byte: 12 bytes against the greedy 13.
      {"a copy of two bytes saves a flags byte",
       {0, 1, 2, 3, 4, 5, 6, 0, 1},
       {0x00, 0x0A,           // size word: 10 counted bytes
        0x7F,                 // flags: seven literals, then a copy
        0, 1, 2, 3, 4, 5, 6,  // literals into cells 960..966
        0x07, 0xC0}},         // copy of 2 from cell 960: 00 01
      // Every cell holds fill; the nearest behind the write position is 959,
      // where the greedy encoder takes the lowest, cell 0.
      {"64 spaces: one copy of the fill from the nearest cell",
       Bytes(64, 0x20),
       {0x00, 0x03,    // size word
        0x00,          // flags: a copy
        0xFF, 0xBF}},  // copy of 64 from cell 959
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerifyOptimal(c.piece, c.name);
    EXPECT_EQ(EncodeBlockOptimal(c.piece), c.block);
  }
}

TEST(EncodeBlockOptimal, EqualsTheExhaustiveMinimumOnGeneratedData) {
  const std::uint64_t seed = testdata::TestSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  using testdata::Kind;
  for (Kind kind : {Kind::Text, Kind::Random, Kind::Zeros, Kind::Pattern, Kind::FewValues, Kind::Runs, Kind::Tiles}) {
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{65}, std::size_t{300},
                             std::size_t{1000}, BlockSize}) {
      const Bytes piece = testdata::Generate(kind, size, seed + size);
      VerifyOptimal(piece, std::string(testdata::KindName(kind)) + " " + std::to_string(size));
    }
  }
}

TEST(EncodeBlockOptimal, RunsOfTheFillByteAtEveryOffset) {
  // Spaces, the window's fill, match the fill cells nearest the write
  // position further than the older ones: at each offset the copies that
  // reach into the fill must be found whatever the position's place among
  // the rows the lanes take together.
  for (std::size_t lead = 0; lead < 12; ++lead) {
    for (std::size_t run : {std::size_t{2}, std::size_t{30}, std::size_t{63}, std::size_t{64}, std::size_t{70}}) {
      Bytes piece(lead, 0x00);
      piece.insert(piece.end(), run, WindowFill);
      piece.insert(piece.end(), {0x01, 0x0E, 0x20, 0x20, 0x60});
      piece.insert(piece.end(), run, WindowFill);
      piece.insert(piece.end(), 20, 0x00);
      VerifyOptimal(piece, "lead " + std::to_string(lead) + ", run " + std::to_string(run));
    }
  }
}

TEST(EncodeBlockOptimal, EqualsTheExhaustiveMinimumOnTheTileCorpus) {
  const Bytes tiles = testdata::CorpusTiles();
  if (tiles.empty()) {
    if (testdata::CorpusRequired()) FAIL() << "corpus not found, and a CI run needs it";
    GTEST_SKIP() << "corpus not found";
  }
  // Every tenth piece against the exhaustive minimum, every piece by round trip.
  for (std::size_t at = 0, i = 0; at < tiles.size(); at += BlockSize, ++i) {
    const std::span<const std::uint8_t> piece(tiles.data() + at, std::min(BlockSize, tiles.size() - at));
    VerifyOptimal(piece, "corpus piece " + std::to_string(i), i % 10 == 0);
  }
}

}  // namespace
}  // namespace zembrik
