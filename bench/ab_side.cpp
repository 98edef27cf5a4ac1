// One side of the A/B comparison (ab_harness.cpp): compiled once per
// revision, with -Dzembrik=zA or zB and -DZEMBRIK_AB_SIDE=A or B, against
// that revision's own headers, so that the harness needs no copy of any
// of the codec's types: each side's codec is reached through two plain
// functions.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/decoder.h"
#include "codec/encoder.h"
#if __has_include("codec/optimal_encoder.h")
#include "codec/optimal_encoder.h"
#endif

#define ZEMBRIK_AB_JOIN2(a, b) a##b
#define ZEMBRIK_AB_JOIN(a, b) ZEMBRIK_AB_JOIN2(a, b)

// Encodes a piece into `out` (at least 4096 bytes); the block's length.
extern "C" std::size_t ZEMBRIK_AB_JOIN(ab_encode_, ZEMBRIK_AB_SIDE)(const std::uint8_t* piece, std::size_t size,
                                                                    std::uint8_t* out) {
  return zembrik::EncodeBlock(std::span<const std::uint8_t>(piece, size), std::span<std::uint8_t>(out, 4096));
}

// The smallest block of a piece into `out` (at least 4096 bytes); its
// length, or 0 where the revision has no such encoder.
extern "C" std::size_t ZEMBRIK_AB_JOIN(ab_optimal_, ZEMBRIK_AB_SIDE)(const std::uint8_t* piece, std::size_t size,
                                                                     std::uint8_t* out) {
#if __has_include("codec/optimal_encoder.h")
  return zembrik::EncodeBlockOptimal(std::span<const std::uint8_t>(piece, size), std::span<std::uint8_t>(out, 4096));
#else
  (void)piece;
  (void)size;
  (void)out;
  return 0;
#endif
}

// Decodes a block; the bytes produced go to `out` (at least 4096 bytes) and
// their number is returned.
extern "C" std::size_t ZEMBRIK_AB_JOIN(ab_decode_, ZEMBRIK_AB_SIDE)(const std::uint8_t* block, std::size_t size,
                                                                    std::uint8_t* out) {
  const auto decoded = zembrik::DecodeBlock(std::span<const std::uint8_t>(block, size));
  for (std::size_t i = 0; i < decoded.Bytes.size() && i < 4096; ++i) out[i] = decoded.Bytes[i];
  return decoded.Bytes.size();
}
