#include "codec/length_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "tests/data_gen.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t AllLiteral(std::size_t n) { return 2 + n + (n + 7) / 8; }

// Every block length some choice of tokens gives `piece` (at most 64
// bytes), up to the all-literal block's: at each position the literal and
// every copy of every length from each of the 1024 cells that reproduces
// the next bytes, tried in a ring window byte by byte. The window at a
// position holds the fill and the bytes before it whatever tokens made them,
// so the bit totals reachable from each position cover every tokenization.
std::set<std::size_t> ReachableLengths(const Bytes& piece) {
  const std::size_t n = piece.size();
  constexpr std::size_t MaxBits = 17 * 64 + 1;
  std::vector<std::bitset<MaxBits>> reach(n + 1);
  reach[n].set(0);
  for (std::size_t t = n; t-- > 0;) {
    std::array<std::uint8_t, WindowSize> window;
    window.fill(WindowFill);
    for (std::size_t i = 0; i < t; ++i) window[(WindowStart + i) & WindowMask] = piece[i];
    std::size_t longest = 0;
    const unsigned writeStart = (WindowStart + t) & WindowMask;
    for (unsigned cell = 0; cell < WindowSize; ++cell) {
      // A cell the copy has already written holds the byte it produced there.
      std::size_t len = 0;
      while (t + len < n && len < MaxMatch) {
        const unsigned from = (cell + len) & WindowMask;
        const unsigned written = (from + WindowSize - writeStart) & WindowMask;
        const std::uint8_t b = written < len ? piece[t + written] : window[from];
        if (b != piece[t + len]) break;
        ++len;
      }
      longest = std::max(longest, len);
    }
    reach[t] = reach[t + 1] << 9;
    for (std::size_t len = 1; len <= longest; ++len) reach[t] |= reach[t + len] << 17;
  }
  std::set<std::size_t> lengths;
  for (std::size_t bits = 0; bits < MaxBits; ++bits) {
    const std::size_t length = 2 + (bits + 7) / 8;
    if (reach[0].test(bits) && length <= AllLiteral(n)) lengths.insert(length);
  }
  return lengths;
}

// The block of `length` bytes: decodes to `piece`, ends at its size word,
// nothing written past it; with `again`, the same bytes a second time.
void VerifyBlock(const Bytes& piece, std::size_t length, const std::string& what, bool again = true) {
  Bytes out(length + 16, 0xAB);
  ASSERT_EQ(EncodeBlockToLength(piece, length, std::span(out).first(length)), length) << what;
  ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(length), out.end(), [](std::uint8_t b) {
    return b == 0xAB;
  })) << what;
  out.resize(length);
  const DecodedBlock decoded = DecodeBlock(out);
  ASSERT_EQ(std::size_t{decoded.SizeWord} + SizeWordBytes, length) << what;
  ASSERT_EQ(decoded.Extent, length) << what;
  ASSERT_EQ(decoded.Bytes, piece) << what;
  if (!again) return;
  Bytes second(MaxEncodedBlockSize);
  ASSERT_EQ(EncodeBlockToLength(piece, length, second), length) << what;
  second.resize(length);
  ASSERT_EQ(second, out) << what << ": not the same bytes twice";
}

std::string Hex(const Bytes& piece) {
  std::string text;
  for (std::uint8_t b : piece) {
    static const char digits[] = "0123456789ABCDEF";
    text += digits[b >> 4];
    text += digits[b & 15];
    text += ' ';
  }
  return text;
}

// The lengths EncodeBlockToLength builds and LongestReachableLength reports
// are exactly the reachable ones.
void VerifyAgainstSearch(const Bytes& piece) {
  const std::set<std::size_t> reachable = ReachableLengths(piece);
  const std::string what = "piece " + Hex(piece);
  for (std::size_t length = 0; length <= AllLiteral(piece.size()) + 3; ++length) {
    const std::string at = what + "at length " + std::to_string(length);
    Bytes out(MaxEncodedBlockSize, 0xAB);
    const std::size_t built = EncodeBlockToLength(piece, length, out);
    if (reachable.count(length) != 0) {
      ASSERT_EQ(built, length) << at;
      VerifyBlock(piece, length, at);
    } else {
      ASSERT_EQ(built, 0u) << at;
      ASSERT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAB; })) << at;
    }
    const auto below = reachable.upper_bound(length);
    const std::size_t longest = below == reachable.begin() ? 0 : *std::prev(below);
    ASSERT_EQ(LongestReachableLength(piece, length), longest) << at;
  }
}

TEST(EncodeBlockToLength, HandWrittenPiecesAgainstTheExhaustiveSearch) {
  const std::vector<Bytes> pieces = {
      {},
      {0x20},
      {0x41},
      {0x20, 0x20, 0x20},
      {0x41, 0x42, 0x41, 0x42, 0x41, 0x42},
      // Reaches 12, 14 and 15 with copies of 2 bytes and more, 13 only with a
      // 1-byte copy.
      {0x41, 0x20, 0x20, 0x41, 0x20, 0x42, 0x42, 0x20, 0x00, 0x41, 0x42},
      {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B},
      {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
  };
  for (const Bytes& piece : pieces) VerifyAgainstSearch(piece);
  const std::set<std::size_t> example = ReachableLengths(pieces[5]);
  EXPECT_EQ(example, (std::set<std::size_t>{12, 13, 14, 15}));
}

// Pieces of 0x20 and 0x41 ('_' and 'A' here) whose smallest block, 18 bytes
// of one literal and seven copies, is a step of 2 short of 19 with no
// literal to turn into a 1-byte copy: the exact search decides 19.
Bytes Spaced(const std::string& text) {
  Bytes piece;
  for (char c : text) piece.push_back(c == '_' ? 0x20 : 0x41);
  return piece;
}

TEST(EncodeBlockToLength, TheSmallestPlusOneByTheExactSearch) {
  const std::size_t before = internal::ExactLengthSearches();
  const Bytes reached = Spaced("__A_AAA_A_AA_A___AA__");
  VerifyAgainstSearch(reached);
  EXPECT_EQ(ReachableLengths(reached).count(19), 1u);
  const Bytes hole = Spaced("AAAA__A__AAAAAA_AAA__AAA___A__");
  VerifyAgainstSearch(hole);
  EXPECT_EQ(ReachableLengths(hole).count(19), 0u);
  EXPECT_EQ(*ReachableLengths(hole).begin(), 18u);
  EXPECT_GT(internal::ExactLengthSearches(), before);
}

TEST(EncodeBlockToLength, RandomSmallPiecesAgainstTheExhaustiveSearch) {
  const std::uint64_t seed = testdata::TestSeed();
  testdata::Rng rng{seed};
  const std::size_t searchesBefore = internal::ExactLengthSearches();
  for (int i = 0; i < 2000; ++i) {
    static const std::uint8_t alphabet[] = {0x20, 0x41, 0x42, 0x00};
    // Short pieces over two to four values, and longer ones of two, which
    // more often need the exact search.
    const bool longer = i % 4 == 0;
    const std::size_t n = 1 + rng.Below(longer ? 48 : 12);
    const std::uint32_t values = longer ? 2 : 2 + rng.Below(3);
    Bytes piece(n);
    for (std::uint8_t& b : piece) b = alphabet[rng.Below(values)];
    SCOPED_TRACE("seed " + std::to_string(seed) + ", piece " + std::to_string(i));
    VerifyAgainstSearch(piece);
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Some of these pieces need the exact search, so it is held to the
  // exhaustive one too.
  EXPECT_GT(internal::ExactLengthSearches(), searchesBefore);
}

// Every `stride`-th length from the smallest block's to the all-literal
// one's, and the ten at each end, each block checked; only the smallest + 1
// may be missing. Every 16th length is also built twice and asked of
// LongestReachableLength (which the exhaustive search holds on small
// pieces), to keep the sanitizers' builds quick.
void VerifyEveryLength(const Bytes& piece, const std::string& what, std::size_t stride = 1) {
  const std::size_t smallest = EncodeBlockOptimal(piece).size();
  const std::size_t all = AllLiteral(piece.size());
  for (std::size_t length = smallest, k = 0; length <= all; ++length) {
    if ((length - smallest) % stride != 0 && length > smallest + 10 && length + 10 < all) continue;
    const std::string at = what + " at length " + std::to_string(length);
    const bool sample = k++ % 16 == 0 || length == smallest + 1;
    if (sample) {
      const std::size_t reachable = LongestReachableLength(piece, length);
      if (reachable != length) {
        ASSERT_EQ(length, smallest + 1) << at;
        ASSERT_EQ(reachable, smallest) << at;
        Bytes out(MaxEncodedBlockSize);
        ASSERT_EQ(EncodeBlockToLength(piece, length, out), 0u) << at;
        continue;
      }
    }
    VerifyBlock(piece, length, at, sample);
    if (::testing::Test::HasFatalFailure()) return;
  }
  Bytes out(MaxEncodedBlockSize);
  EXPECT_EQ(EncodeBlockToLength(piece, smallest - 1, out), 0u) << what;
  EXPECT_EQ(EncodeBlockToLength(piece, all + 1, out), 0u) << what;
  EXPECT_EQ(LongestReachableLength(piece, smallest - 1), 0u) << what;
  EXPECT_EQ(LongestReachableLength(piece, 100000), all) << what;
}

// Of the corpus files `first`, `first` + `step`, ...: the pieces at `at`
// (0 the first one, 1 one from the middle, 2 the last 1000 bytes), each
// `stride`-th length.
void VerifyCorpusPieces(std::size_t first, std::size_t step, std::initializer_list<int> places, std::size_t stride) {
  const auto files = testdata::CorpusFiles();
  if (files.empty()) {
    if (testdata::CorpusRequired()) FAIL() << "corpus not found";
    GTEST_SKIP() << "corpus not found";
  }
  for (std::size_t f = first; f < files.size(); f += step) {
    const Bytes& data = files[f].second;
    for (int place : places) {
      const std::size_t at = place == 0   ? 0
                             : place == 1 ? data.size() / 2 / BlockSize * BlockSize
                                          : data.size() - std::min<std::size_t>(data.size(), 1000);
      const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), at + BlockSize)));
      VerifyEveryLength(piece, files[f].first + " from " + std::to_string(at), stride);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Two tests, so that they can run side by side: the sanitizers' builds make
// the smallest-block encoder inside each call some 300 times slower.
TEST(EncodeBlockToLength, EveryLengthOfCorpusPieces) { VerifyCorpusPieces(0, 13, {0}, 1); }
TEST(EncodeBlockToLength, SomeLengthsOfMoreCorpusPieces) { VerifyCorpusPieces(4, 9, {0, 1, 2}, 11); }

TEST(EncodeBlockToLength, EveryLengthOfGeneratedPieces) {
  using testdata::Kind;
  for (Kind kind : {Kind::Text, Kind::Random, Kind::Zeros, Kind::Pattern, Kind::FewValues, Kind::Runs, Kind::Tiles}) {
    for (std::size_t size : {std::size_t{BlockSize}, std::size_t{333}}) {
      VerifyEveryLength(testdata::Generate(kind, size, 7),
                        std::string(testdata::KindName(kind)) + " of " + std::to_string(size),
                        size == BlockSize ? 11 : 1);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(EncodeBlockToLength, RefusesWhatNoBlockCanBe) {
  Bytes out(MaxEncodedBlockSize, 0xAB);
  const Bytes tooLong(BlockSize + 1, 0x41);
  EXPECT_EQ(EncodeBlockToLength(tooLong, 2400, out), 0u);
  EXPECT_EQ(LongestReachableLength(tooLong, 2400), 0u);
  const Bytes piece = testdata::Generate(testdata::Kind::Text, 500, 3);
  const std::size_t all = AllLiteral(piece.size());
  // `out` shorter than the length asked.
  EXPECT_EQ(EncodeBlockToLength(piece, all, std::span(out).first(all - 1)), 0u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(EncodeBlockToLength(piece, all, std::span(out).first(all)), all);
  // The empty piece: only 00 00.
  EXPECT_EQ(EncodeBlockToLength({}, 2, out), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  for (std::size_t length : {0, 1, 3, 4}) EXPECT_EQ(EncodeBlockToLength({}, length, out), 0u) << length;
  EXPECT_EQ(LongestReachableLength({}, 1), 0u);
  EXPECT_EQ(LongestReachableLength({}, 2), 2u);
  EXPECT_EQ(LongestReachableLength({}, 900), 2u);
}

}  // namespace
}  // namespace zembrik
