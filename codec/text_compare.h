// Comparisons of the encoder's text eight bytes at a time. Kept out of the
// search's own headers: the AVX2 build of the search includes those, and an
// inline function it compiled could be the one the linker keeps for every
// caller.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "codec/format.h"

namespace zembrik::internal {

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The equal bytes at the start of two 8-byte loads whose XOR is `diff`,
// which is not zero.
inline unsigned EqualLeadingBytes(std::uint64_t diff) { return static_cast<unsigned>(std::countr_zero(diff)) / 8; }
// A bit of loaded byte i (0..7): ORed into a XOR, it makes that byte differ.
inline constexpr std::uint64_t ByteBit(unsigned i) { return std::uint64_t{1} << (8 * i); }

// Length of the common prefix of a and b, at most `limit` (<= 64). Reads up
// to seven bytes past the last one compared.
inline unsigned CommonPrefix(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
  unsigned n = 0;
  while (n < limit) {
    const std::uint64_t diff = Load64(a + n) ^ Load64(b + n);
    if (diff != 0) {
      n += EqualLeadingBytes(diff);
      return n < limit ? n : limit;
    }
    n += 8;
  }
  return limit;
}

}  // namespace zembrik::internal
