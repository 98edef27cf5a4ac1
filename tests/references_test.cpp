#include "rom/references.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zembrik {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::uint64_t>;

// An image of `size` bytes of 0x11 with the long 0x00012344 at each of `at`.
Bytes WithLongs(std::size_t size, const Offsets& at) {
  Bytes image(size, 0x11);
  for (const std::uint64_t a : at) WriteLong(image, static_cast<std::size_t>(a), 0x00012344);
  return image;
}

TEST(FindReferences, EveryEvenOffsetUpToTheLastLongThatFits) {
  const struct Case {
    const char* What;
    Bytes Image;
    std::uint64_t Value;
    Offsets Found;
  } cases[] = {
      {"the first and the last four bytes", WithLongs(16, {0, 12}), 0x12344, {0, 12}},
      {"an image of one long", WithLongs(4, {0}), 0x12344, {0}},
      {"the last four bytes of an odd size", WithLongs(17, {12}), 0x12344, {12}},
      {"an odd offset is no reference", WithLongs(17, {13}), 0x12344, {}},
      {"fewer than four bytes", Bytes{0x00, 0x01, 0x23}, 0x0123, {}},
      {"a value of 2^32 or more", WithLongs(16, {4}), 0x100012344, {}},
      // The first byte of the value starts many candidates; overlapping
      // matches are each listed.
      {"overlapping", Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, {0, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(FindReferences(c.Image, c.Value), c.Found);
  }
}

}  // namespace
}  // namespace zembrik
