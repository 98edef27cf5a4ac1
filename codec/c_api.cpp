// The C interface of include/zembrik.h over the codec.
#define ZEMBRIK_BUILDING 1
#include "zembrik.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/optimal_encoder.h"
#include "codec/token_reader.h"

#ifndef ZEMBRIK_VERSION
#error "ZEMBRIK_VERSION must give the version (CMakeLists.txt sets it)"
#endif

static_assert(ZEMBRIK_PIECE_SIZE == zembrik::BlockSize);
// The C header repeats both constants as macros. The piece size must match because EncodeBlock
// cuts a longer piece to BlockSize without reporting it, so the size check in zembrik_encode has
// to refuse at the same limit.
static_assert(ZEMBRIK_ENCODE_BOUND == zembrik::MaxEncodedBlockSize);

namespace {

// The bytes of `in` a decoder can look at.
std::span<const std::uint8_t> BlockBytes(const unsigned char* in, std::size_t size) {
  return std::span<const std::uint8_t>(in, std::min(size, zembrik::MaxBlockReach));
}

}  // namespace

extern "C" {

// With size word 10 a block makes at most 32 * (10 + 2) = 384 bytes, so a capacity of 384 or more
// skips the counting pass.
size_t zembrik_decode(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_capacity,
                      size_t* consumed) {
  if ((in == nullptr && in_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  const std::span<const std::uint8_t> data = BlockBytes(in, in_size);
  // Only a buffer smaller than the most the size word allows needs the
  // output's size first: nothing is written when it is too small.
  if (out_capacity < zembrik::MaxDecodedSize(static_cast<std::uint16_t>(zembrik::BlockSizeWord(data))) &&
      zembrik::DecodedSize(data) > out_capacity)
    return ZEMBRIK_ERROR;
  std::size_t extent = 0;
  // DecodeBlockInto reports no shortage of room; the check above is what meets its precondition.
  const std::size_t produced = zembrik::DecodeBlockInto(data, std::span<std::uint8_t>(out, out_capacity), &extent);
  // A cut-off block still decodes, with zeros for the missing bytes, so extent can pass the input:
  // two bytes holding size word 1 give extent 5 and consumed 2.
  if (consumed != nullptr) *consumed = std::min(extent, data.size());
  return produced;
}

size_t zembrik_decode_bound(const unsigned char* in, size_t in_size) {
  if (in == nullptr && in_size > 0) return ZEMBRIK_ERROR;
  return zembrik::DecodedSize(BlockBytes(in, in_size));
}

size_t zembrik_encode(const unsigned char* piece, size_t piece_size, unsigned char* out, size_t out_capacity,
                      int optimal) {
  if ((piece == nullptr && piece_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  if (piece_size > ZEMBRIK_PIECE_SIZE || (optimal != 0 && optimal != 1)) return ZEMBRIK_ERROR;
  try {
    // The length is known only after encoding, so the block is built here and out stays untouched
    // when too small.
    std::array<std::uint8_t, zembrik::MaxEncodedBlockSize> block;
    const std::span<const std::uint8_t> bytes(piece, piece_size);
    const std::size_t length =
        optimal != 0 ? zembrik::EncodeBlockOptimal(bytes, block) : zembrik::EncodeBlock(bytes, block);
    if (length > out_capacity) return ZEMBRIK_ERROR;
    std::memcpy(out, block.data(), length);
    return length;
  } catch (const std::bad_alloc&) {
    // The encoder's per-thread workspace is allocated on first use; a failure there must not cross
    // the C boundary as an exception.
    return ZEMBRIK_ERROR;
  }
}

const char* zembrik_version(void) { return ZEMBRIK_VERSION; }

}  // extern "C"
