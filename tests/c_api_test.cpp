// The C interface of include/zembrik.h, linked as a user links it (the
// static library): zembrik_decode_bound against what zembrik_decode makes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "codec/decoder.h"
#include "tests/data_gen.h"
#include "zembrik.h"

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Decodes `in` into a buffer of exactly its bound and checks, against
// DecodeBlock, the bytes and the count read; a buffer a byte smaller is
// refused untouched, and no byte past the buffer is ever written.
void CheckBoundIsExact(const Bytes& in, const char* what) {
  const std::size_t bound = zembrik_decode_bound(in.data(), in.size());
  ASSERT_NE(bound, ZEMBRIK_ERROR) << what;
  constexpr std::size_t Guard = 64;
  Bytes out(bound + Guard, 0xA5);
  std::size_t consumed = 0;
  ASSERT_EQ(zembrik_decode(in.data(), in.size(), out.data(), bound, &consumed), bound) << what;
  const DecodedBlock block = DecodeBlock(in);
  ASSERT_TRUE(std::equal(block.Bytes.begin(), block.Bytes.end(), out.begin(), out.begin() + bound)) << what;
  ASSERT_EQ(block.Bytes.size(), bound) << what;
  ASSERT_EQ(consumed, block.Consumed) << what;
  for (std::size_t i = bound; i < out.size(); ++i)
    ASSERT_EQ(out[i], 0xA5) << what << ": byte " << i - bound << " past it";
  if (bound == 0) return;
  Bytes small(bound - 1 + Guard, 0x5A);
  ASSERT_EQ(zembrik_decode(in.data(), in.size(), small.data(), bound - 1, nullptr), ZEMBRIK_ERROR) << what;
  for (std::size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], 0x5A) << what << ": byte " << i << " written";
}

TEST(CInterface, DecodeBoundIsWhatDecodeProducesOnRandomInputs) {
  const std::uint64_t seed = testdata::TestSeed();
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 random(seed);
  for (auto kind : {testdata::Kind::Random, testdata::Kind::FewValues, testdata::Kind::Runs}) {
    const Bytes data = testdata::Generate(kind, 1 << 14, seed);
    for (int round = 0; round < 3000; ++round) {
      // A stretch of the data behind a size word that mostly lies within it,
      // sometimes a little past its end or past its bytes' last copy word.
      const std::size_t length = random() % 2400;
      const std::size_t from = random() % (data.size() - length);
      Bytes in(data.begin() + static_cast<std::ptrdiff_t>(from),
               data.begin() + static_cast<std::ptrdiff_t>(from + length));
      if (in.size() >= 2 && round % 4 != 0) {
        const std::size_t n = random() % (in.size() + 4);
        in[0] = static_cast<std::uint8_t>(n >> 8);
        in[1] = static_cast<std::uint8_t>(n);
      }
      CheckBoundIsExact(in, testdata::KindName(kind));
    }
  }
}

TEST(CInterface, DecodeBoundIsExactAtTheEdges) {
  const struct {
    const char* what;
    Bytes in;
  } cases[] = {
      {"empty", {}},
      {"a size word's first byte alone", {0x00}},
      {"the worked example", {0x00, 0x05, 0x03, 0x41, 0x42, 0x0F, 0xC0}},
      {"a flags byte as the last counted byte, its copy word behind", {0x00, 0x01, 0x00, 0xFC, 0x00}},
      {"the largest size word over no data", {0xFF, 0xFF}},
      {"a long copy from the fill, cut by the data's end", {0x00, 0x03, 0x00, 0xFC}},
  };
  for (const auto& c : cases) CheckBoundIsExact(c.in, c.what);
}

}  // namespace
}  // namespace zembrik
