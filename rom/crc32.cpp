#include "rom/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

namespace zembrik {

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0, nullptr, 0);
  constexpr std::size_t Step = 1 << 30;  // zlib takes at most a uInt at once
  for (std::size_t at = 0; at < bytes.size(); at += Step) {
    crc = crc32(crc, bytes.data() + at, static_cast<uInt>(std::min(Step, bytes.size() - at)));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace zembrik
