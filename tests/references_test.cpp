// FindReferencesToEach against FindReferences, value by value.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "rom/references.h"

namespace zembrik {
namespace {

TEST(References, OnePassFindsWhatEachSearchFinds) {
  // Longs of a few values at even and odd offsets, and bytes between.
  std::vector<std::uint8_t> image(4096, 0);
  const std::vector<std::uint64_t> values = {0x0, 0x100, 0x1234, 0x7FFFE, 0xFFFFFFFF};
  std::uint32_t x = 7;
  for (std::size_t at = 0; at + 4 <= image.size(); at += 3 + (x >> 29)) {
    x = x * 1103515245u + 12345u;
    WriteLong(image, at, static_cast<std::uint32_t>(values[(x >> 16) % values.size()]));
  }
  const std::vector<std::vector<std::uint64_t>> found = FindReferencesToEach(image, values);
  ASSERT_EQ(found.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(found[i], FindReferences(image, values[i])) << values[i];
    EXPECT_FALSE(found[i].empty()) << values[i];
  }
  EXPECT_EQ(FindReferencesToEach(std::vector<std::uint8_t>(3, 0), values), std::vector<std::vector<std::uint64_t>>(5));
}

}  // namespace
}  // namespace zembrik
