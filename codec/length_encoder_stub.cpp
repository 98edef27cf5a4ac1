// Stands in for the exact-length encoder until it is built: no block of any
// length, so nothing is taken for its output.
#include "codec/length_encoder.h"

namespace zembrik {

std::size_t EncodeBlockToLength(std::span<const std::uint8_t>, std::size_t, std::span<std::uint8_t>) { return 0; }

std::size_t LongestReachableLength(std::span<const std::uint8_t>, std::size_t) { return 0; }

}  // namespace zembrik
