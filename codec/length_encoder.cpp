// Placeholder until the exact-length encoder lands: the greedy and the
// smallest block's lengths only.
#include "codec/length_encoder.h"

#include <algorithm>
#include <vector>

#include "codec/encoder.h"
#include "codec/optimal_encoder.h"

namespace zembrik {

std::size_t EncodeBlockToLength(std::span<const std::uint8_t> piece, std::size_t length, std::span<std::uint8_t> out) {
  for (const std::vector<std::uint8_t>& block : {EncodeBlockOptimal(piece), EncodeBlock(piece)}) {
    if (block.size() == length && out.size() >= length) {
      std::copy(block.begin(), block.end(), out.begin());
      return length;
    }
  }
  return 0;
}

std::size_t LongestReachableLength(std::span<const std::uint8_t> piece, std::size_t length) {
  std::size_t best = 0;
  for (const std::vector<std::uint8_t>& block : {EncodeBlockOptimal(piece), EncodeBlock(piece)}) {
    if (block.size() <= length) best = std::max(best, block.size());
  }
  return best;
}

}  // namespace zembrik
