// zembrik_encode_to_length through the C interface alone.
#include <gtest/gtest.h>
#include <zembrik.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Pieces of 0x20 and 0x41 ('_' and 'A' here).
Bytes Spaced(const std::string& text) {
  Bytes piece;
  for (char c : text) piece.push_back(c == '_' ? 0x20 : 0x41);
  return piece;
}

TEST(CEncodeToLength, EveryLengthDecodesBack) {
  const std::string text = "It was the best of times, it was the worst of times, it was the age of wisdom.";
  const Bytes piece(text.begin(), text.end());
  Bytes smallest(ZEMBRIK_ENCODE_BOUND);
  const std::size_t low = zembrik_encode(piece.data(), piece.size(), smallest.data(), smallest.size(), 1);
  const std::size_t high = 2 + piece.size() + (piece.size() + 7) / 8;
  ASSERT_LT(low, high);
  for (std::size_t length = low; length <= high; ++length) {
    Bytes block(length + 4, 0xAB);
    ASSERT_EQ(zembrik_encode_to_length(piece.data(), piece.size(), length, block.data(), length), length) << length;
    ASSERT_TRUE(std::all_of(block.begin() + static_cast<std::ptrdiff_t>(length), block.end(),
                            [](unsigned char b) { return b == 0xAB; }));
    Bytes back(piece.size());
    std::size_t consumed = 0;
    ASSERT_EQ(zembrik_decode(block.data(), length, back.data(), back.size(), &consumed), piece.size()) << length;
    EXPECT_EQ(consumed, length);
    EXPECT_EQ(back, piece) << length;
  }
}

TEST(CEncodeToLength, Errors) {
  const Bytes text = Spaced("A_AA__AAA___AAAA____");
  const Bytes hole = Spaced("AAAA__A__AAAAAA_AAA__AAA___A__");  // its smallest block is 18 bytes; none has 19
  const Bytes tooLong(ZEMBRIK_PIECE_SIZE + 1, 0x41);
  Bytes out(ZEMBRIK_ENCODE_BOUND, 0xAB);
  struct Case {
    const char* What;
    const unsigned char* Piece;
    std::size_t PieceSize;
    std::size_t Length;
    unsigned char* Out;
    std::size_t Capacity;
  };
  const std::size_t textAll = 2 + text.size() + (text.size() + 7) / 8;
  const Case cases[] = {
      {"piece NULL", nullptr, 5, 8, out.data(), out.size()},
      {"out NULL", text.data(), text.size(), textAll, nullptr, 100},
      {"piece too long", tooLong.data(), tooLong.size(), 2400, out.data(), out.size()},
      {"capacity below the length", text.data(), text.size(), textAll, out.data(), textAll - 1},
      {"above the all-literal length", text.data(), text.size(), textAll + 1, out.data(), out.size()},
      {"below the smallest block", hole.data(), hole.size(), 17, out.data(), out.size()},
      {"a hole", hole.data(), hole.size(), 19, out.data(), out.size()},
      {"length 0", text.data(), text.size(), 0, out.data(), out.size()},
      {"length 1", text.data(), text.size(), 1, out.data(), out.size()},
      {"empty piece, length 3", nullptr, 0, 3, out.data(), out.size()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zembrik_encode_to_length(c.Piece, c.PieceSize, c.Length, c.Out, c.Capacity), ZEMBRIK_ERROR) << c.What;
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAB; })) << c.What;
  }
  EXPECT_EQ(zembrik_encode_to_length(hole.data(), hole.size(), 18, out.data(), 18), 18u);
  EXPECT_EQ(zembrik_encode_to_length(hole.data(), hole.size(), 20, out.data(), 20), 20u);
  EXPECT_EQ(zembrik_encode_to_length(text.data(), text.size(), textAll, out.data(), textAll), textAll);
  EXPECT_EQ(zembrik_encode_to_length(nullptr, 0, 2, out.data(), 2), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
}

}  // namespace
