// The library's CRC-32 against the polynomial bit by bit. The same tests run
// in the page's WebAssembly build, whose CRC-32 is web/zlib/'s table rather
// than zlib's: both are held to the same bytes.
#include "rom/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include "tests/reference.h"

namespace zembrik {
namespace {

std::span<const std::uint8_t> Text(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, TheCheckValues) {
  EXPECT_EQ(Crc32({}), 0u);
  EXPECT_EQ(Crc32(Text("123456789")), 0xCBF43926u);
  EXPECT_EQ(Crc32(Text("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

// Every length from 0 to 300 from every start 0 to 15 (the sliced forms'
// heads and tails), and 1 MiB whole.
TEST(Crc32, IsThePolynomialBitByBitAtEveryLengthAndStart) {
  std::mt19937 random(32);
  std::vector<std::uint8_t> data(std::size_t{1} << 20);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  const std::span<const std::uint8_t> all(data);
  for (std::size_t start = 0; start < 16; ++start) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const std::span<const std::uint8_t> part = all.subspan(start, length);
      ASSERT_EQ(Crc32(part), reference::Crc32BitByBit(part)) << "start " << start << ", length " << length;
    }
  }
  EXPECT_EQ(Crc32(all), reference::Crc32BitByBit(all));
}

}  // namespace
}  // namespace zembrik
