#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/decoder.h"
#include "codec/format.h"
#include "tests/data_gen.h"
#include "tests/reference.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

struct DecodeCase {
  const char* name;
  Bytes block;
  Bytes expected;
  std::size_t consumed;
};

TEST(DecodeBlock, DecodesHandWrittenBlocks) {
  const DecodeCase cases[] = {
      {"worked example: two literals and a copy that reads its own output",
       {0x00, 0x05,   // size word: 5 counted bytes
        0x03,         // flags: literal, literal, copy
        0x41, 0x42,   // A, B into cells 960 and 961
        0x0F, 0xC0},  // copy word: length 4 from cell 960
       {'A', 'B', 'A', 'B', 'A', 'B'},
       7},
      {"copy of the untouched fill", {0x00, 0x03, 0x00, 0x08, 0x00}, Repeat(0x20, 3), 5},
      {"size word 0 reads no flags byte", {0x00, 0x00, 0xFF, 0x41}, {}, 2},
      {"flags byte as the last counted byte still gets its token",
       {0x00, 0x01,  // one counted byte
        0x01,        // flags: literal
        0x5A},       // read from behind the block
       {0x5A},
       4},
      {"copy two cells behind the write position repeats the last two bytes",
       {0x00, 0x04, 0x01, 0x07,  // literal 07 into cell 960, write position 961
        0x3F, 0xBF},             // length 16 from cell 959 (fill), then 960, ...
       [] {
         Bytes b{0x07};
         for (int i = 0; i < 8; ++i) b.insert(b.end(), {0x20, 0x07});
         return b;
       }(),
       6},
      {"copy from the cell just written repeats it",
       {0x00, 0x04, 0x01, 0x07,  // literal 07 into cell 960, write position 961
        0x3F, 0xC0},             // length 16 from cell 960
       Repeat(0x07, 17),
       6},
      {"length 64 two cells behind repeats a pair 32 times",
       {0x00, 0x05, 0x03, 0x31, 0x32,  // '1' '2' into cells 960, 961
        0xFF, 0xC0},                   // length 64 from cell 960
       [] {
         Bytes b;
         for (int i = 0; i < 33; ++i) b.insert(b.end(), {'1', '2'});
         return b;
       }(),
       7},
      {"copy from cell 1023 reads on at cell 0", {0x00, 0x03, 0x00, 0x0B, 0xFF}, Repeat(0x20, 3), 5},
      {"length fields 0 and 1 decode as copies of 1 and 2",
       {0x00, 0x06, 0x01, 0x41,  // A into cell 960
        0x03, 0xC0,              // length 1 from 960
        0x07, 0xC0},             // length 2 from 960
       {'A', 'A', 'A', 'A'},
       8},
      {"big-endian copy word: 0F C0 is length 4 at cell 960, not 49 at 15",
       {0x00, 0x03, 0x00, 0x0F, 0xC0},
       Repeat(0x20, 4),
       5},
      {"eight literals under FF, then a second flags byte",
       {0x00, 0x0B, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0x01, 9},
       {1, 2, 3, 4, 5, 6, 7, 8, 9},
       13},
      {"three literals and a copy under 07",
       {0x00, 0x06, 0x07, 'x', 'y', 'z', 0x0B, 0xC0},
       {'x', 'y', 'z', 'x', 'y', 'z'},
       8},
  };
  for (const auto& c : cases) {
    const DecodedBlock got = DecodeBlock(c.block);
    EXPECT_EQ(got.Bytes, c.expected) << c.name;
    EXPECT_EQ(got.Consumed, c.consumed) << c.name;
  }
}

TEST(DecodeBlock, StandsZeroBytesInPastTheEndOfTheData) {
  struct Case {
    const char* name;
    Bytes data;
    Bytes expected;
    std::size_t consumed;
  } cases[] = {
      // The size word's low byte is missing: zero stands in, N = 0.
      {"one byte", {0x00}, {}, 1},
      // N = 2: the zero flags byte announces a copy word 00 00, length 1
      // from cell 0.
      {"size word only", {0x00, 0x02}, Repeat(0x20, 1), 2},
      {"size word larger than the data",
       {0x00, 0x10, 0xFF, 'a', 'b'},  // five literals are missing: zeros stand in
       [] {
         Bytes b{'a', 'b', 0, 0, 0, 0, 0, 0};
         // then a zero flags byte announces copies of length 1 from cell 0
         // (still fill) for the remaining counted bytes: 16 - 9 - 1 = 6 -> 3
         for (int i = 0; i < 3; ++i) b.push_back(0x20);
         return b;
       }(),
       5},
      {"flags byte last, its token past the end", {0x00, 0x01, 0x01}, {0x00}, 3},
  };
  for (const auto& c : cases) {
    const DecodedBlock got = DecodeBlock(c.data);
    EXPECT_EQ(got.Bytes, c.expected) << c.name;
    EXPECT_EQ(got.Consumed, c.consumed) << c.name;
  }
}

TEST(DecodeBlock, EmptyDataDecodesToNothing) {
  const DecodedBlock got = DecodeBlock({});
  EXPECT_TRUE(got.Bytes.empty());
  EXPECT_EQ(got.Consumed, 0u);
}

TEST(DecodeBlock, LargestOutputStaysWithinItsBound) {
  // 65535 counted bytes of zero: flags bytes of 0 and copy words 00 00 would
  // be length 1; use FC 00 (length 64 from cell 0) to produce the most.
  Bytes block{0xFF, 0xFF};
  while (block.size() < 2 + 0xFFFF + 2) {
    block.push_back(0x00);  // flags: eight copies
    for (int i = 0; i < 8; ++i) block.insert(block.end(), {0xFC, 0x00});
  }
  const DecodedBlock got = DecodeBlock(block);
  EXPECT_GT(got.Bytes.size(), 65536u * 30);
  EXPECT_LE(got.Bytes.size(), MaxDecodedSize(0xFFFF));
  EXPECT_LE(got.Consumed, 2u + 0xFFFF + 2);
}

TEST(DecodeBlock, CopiesFromEveryShortDistanceAtEveryLength) {
  // Short distances repeat a period, made in chunks larger than the period;
  // the copy sits among whole groups, so that the bytes after it, written
  // over what its chunks may have left past its end, are checked too.
  for (unsigned distance = 1; distance <= 20; ++distance) {
    for (unsigned length = MinMatch; length <= MaxMatch; ++length) {
      Bytes block{0x00, 0x00};
      for (std::uint8_t g = 0; g < 3; ++g) {
        block.push_back(0xFF);  // flags: eight literals
        for (std::uint8_t i = 0; i < 8; ++i) block.push_back(static_cast<std::uint8_t>(0x40 + 8 * g + i));
      }
      // 24 literals made: the write position is cell 984.
      const std::uint16_t word =
          CopyWord(static_cast<std::uint8_t>(length), static_cast<std::uint16_t>(984 - distance));
      block.insert(block.end(), {0xFE, static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)});
      for (unsigned i = 0; i < 7 + 9 * 3; ++i) block.push_back(i % 9 == 7 ? 0xFF : static_cast<std::uint8_t>(0x80 + i));
      block[1] = static_cast<std::uint8_t>(block.size() - 2);
      const auto [bytes, consumed] = reference::DecodeBlock(block);
      const DecodedBlock got = DecodeBlock(block);
      ASSERT_EQ(got.Bytes, bytes) << "distance " << distance << " length " << length;
      ASSERT_EQ(got.Consumed, consumed) << "distance " << distance << " length " << length;
    }
  }
}

TEST(DecodeBlock, ArbitraryBytesAtEveryOffsetDecodeAsTheFieldByFieldReader) {
  const std::uint64_t seed = testdata::TestSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  for (auto kind : {testdata::Kind::Random, testdata::Kind::FewValues, testdata::Kind::Runs}) {
    const Bytes data = testdata::Generate(kind, 4096, seed);
    for (std::size_t offset = 0; offset < data.size(); offset += 7) {
      const std::span<const std::uint8_t> from(data.data() + offset, data.size() - offset);
      const DecodedBlock got = DecodeBlock(from);
      const std::size_t n = from.size() >= 2 ? (std::size_t{from[0]} << 8 | from[1]) : from[0] << 8;
      ASSERT_LE(got.Consumed, from.size());
      ASSERT_LE(got.Consumed, n + 4);
      ASSERT_LE(got.Bytes.size(), MaxDecodedSize(static_cast<std::uint16_t>(n)));
      const auto [bytes, consumed] = reference::DecodeBlock(from);
      ASSERT_EQ(got.Bytes, bytes) << "offset " << offset;
      ASSERT_EQ(got.Consumed, consumed) << "offset " << offset;
    }
  }
}

}  // namespace
}  // namespace zembrik
