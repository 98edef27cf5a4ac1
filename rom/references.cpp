#include "rom/references.h"

#include <cstring>

namespace zembrik {

std::uint32_t ReadLong(std::span<const std::uint8_t> image, std::size_t at) {
  return std::uint32_t{image[at]} << 24 | std::uint32_t{image[at + 1]} << 16 | std::uint32_t{image[at + 2]} << 8 |
         image[at + 3];
}

void WriteLong(std::span<std::uint8_t> image, std::size_t at, std::uint32_t value) {
  image[at] = static_cast<std::uint8_t>(value >> 24);
  image[at + 1] = static_cast<std::uint8_t>(value >> 16);
  image[at + 2] = static_cast<std::uint8_t>(value >> 8);
  image[at + 3] = static_cast<std::uint8_t>(value);
}

std::vector<std::uint64_t> FindReferences(std::span<const std::uint8_t> image, std::uint64_t value) {
  std::vector<std::uint64_t> found;
  if (value > 0xFFFFFFFFu || image.size() < 4) return found;
  // The first byte of the pattern picks the candidates; memchr skips the
  // rest at the speed of memory, which matters for images of many MiB.
  const auto first = static_cast<std::uint8_t>(value >> 24);
  const auto wanted = static_cast<std::uint32_t>(value);
  const std::uint8_t* base = image.data();
  const std::size_t last = image.size() - 4;  // the last offset a long fits at
  std::size_t at = 0;
  while (at <= last) {
    const void* hit = std::memchr(base + at, first, last + 1 - at);
    if (hit == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (at % 2 == 0 && ReadLong(image, at) == wanted) found.push_back(at);
    ++at;
  }
  return found;
}

}  // namespace zembrik
