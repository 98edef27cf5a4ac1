// The C interface of include/zembrik.h over the codec.
#define ZEMBRIK_BUILDING 1
#include "zembrik.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "codec/token_reader.h"
#include "rom/insert.h"
#include "rom/map.h"

#ifndef ZEMBRIK_VERSION
#error "ZEMBRIK_VERSION must give the version (CMakeLists.txt sets it)"
#endif

static_assert(ZEMBRIK_PIECE_SIZE == zembrik::BlockSize);
static_assert(ZEMBRIK_ENCODE_BOUND == zembrik::MaxEncodedBlockSize);
static_assert(ZEMBRIK_REGION_HEADER == static_cast<int>(zembrik::RegionKind::Header) &&
                  ZEMBRIK_REGION_RUN == static_cast<int>(zembrik::RegionKind::Run) &&
                  ZEMBRIK_REGION_BLOCK == static_cast<int>(zembrik::RegionKind::Block) &&
                  ZEMBRIK_REGION_FREE == static_cast<int>(zembrik::RegionKind::Free) &&
                  ZEMBRIK_REGION_DATA == static_cast<int>(zembrik::RegionKind::Data) &&
                  ZEMBRIK_REGION_FILL == static_cast<int>(zembrik::RegionKind::Fill),
              "the C region kinds are the library's");

namespace {

// The library's failures as the C interface's codes.
int InsertErrorCode(zembrik::InsertFailure failure) {
  using zembrik::InsertFailure;
  switch (failure) {
    case InsertFailure::None:
      return ZEMBRIK_INSERT_DONE;
    case InsertFailure::BadArgument:
      return ZEMBRIK_INSERT_BAD_ARGUMENT;
    case InsertFailure::NotABlock:
      return ZEMBRIK_INSERT_NOT_A_BLOCK;
    case InsertFailure::SizeMismatch:
      return ZEMBRIK_INSERT_SIZE_MISMATCH;
    case InsertFailure::DoesNotFit:
      return ZEMBRIK_INSERT_DOES_NOT_FIT;
    case InsertFailure::NoReference:
      return ZEMBRIK_INSERT_NO_REFERENCE;
    case InsertFailure::NoRoom:
      return ZEMBRIK_INSERT_NO_ROOM;
    case InsertFailure::InsideLive:
      return ZEMBRIK_INSERT_INSIDE_LIVE;
    case InsertFailure::Unreachable:
      return ZEMBRIK_INSERT_UNREACHABLE;
    case InsertFailure::SelfCheck:
      break;
  }
  return ZEMBRIK_INSERT_SELF_CHECK;
}

}  // namespace

namespace {

// Whether the `a_size` bytes at `a` and the `b_size` bytes at `b` share a
// byte; compared as addresses, since the two may belong to different
// objects.
bool Overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  if (a == nullptr || b == nullptr || a_size == 0 || b_size == 0) return false;
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  return x < y ? y - x < a_size : x - y < b_size;
}

// The bytes of `in` a decoder can look at.
std::span<const std::uint8_t> BlockBytes(const unsigned char* in, std::size_t size) {
  return zembrik::BlockBytesAt(std::span<const std::uint8_t>(in, size), 0);
}

}  // namespace

extern "C" {

size_t zembrik_decode(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_capacity,
                      size_t* consumed) {
  if ((in == nullptr && in_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  const std::span<const std::uint8_t> data = BlockBytes(in, in_size);
  // The decoder writes while it reads: output over its input is garbage.
  if (Overlap(data.data(), data.size(), out, out_capacity)) return ZEMBRIK_ERROR;
  // Only a buffer smaller than the most the size word allows needs the
  // output's size first: nothing is written when it is too small.
  if (out_capacity < zembrik::MaxDecodedSize(static_cast<std::uint16_t>(zembrik::BlockSizeWord(data))) &&
      zembrik::DecodedSize(data) > out_capacity)
    return ZEMBRIK_ERROR;
  std::size_t extent = 0;
  const std::size_t produced = zembrik::DecodeBlockInto(data, std::span<std::uint8_t>(out, out_capacity), &extent);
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
    std::array<std::uint8_t, zembrik::MaxEncodedBlockSize> block;
    const std::span<const std::uint8_t> bytes(piece, piece_size);
    const std::size_t length =
        optimal != 0 ? zembrik::EncodeBlockOptimal(bytes, block) : zembrik::EncodeBlock(bytes, block);
    if (length > out_capacity) return ZEMBRIK_ERROR;
    std::memcpy(out, block.data(), length);
    return length;
  } catch (const std::bad_alloc&) {
    return ZEMBRIK_ERROR;
  }
}

size_t zembrik_encode_to_length(const unsigned char* piece, size_t piece_size, size_t length, unsigned char* out,
                                size_t out_capacity) {
  if ((piece == nullptr && piece_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  if (piece_size > ZEMBRIK_PIECE_SIZE || out_capacity < length) return ZEMBRIK_ERROR;
  // The block is written while the piece is still read.
  if (Overlap(piece, piece_size, out, out_capacity)) return ZEMBRIK_ERROR;
  try {
    const std::span<const std::uint8_t> bytes(piece, piece_size);
    // Nothing is written unless the whole block is.
    const std::size_t written =
        zembrik::EncodeBlockToLength(bytes, length, std::span<std::uint8_t>(out, out == nullptr ? 0 : length));
    return written == length && written != 0 ? written : ZEMBRIK_ERROR;
  } catch (const std::bad_alloc&) {
    return ZEMBRIK_ERROR;
  }
}

const char* zembrik_version(void) { return ZEMBRIK_VERSION; }

size_t zembrik_insert(const unsigned char* image, size_t image_size, unsigned long long offset,
                      const unsigned char* piece, size_t piece_size, const zembrik_insert_options* options,
                      unsigned char* out, size_t out_capacity, unsigned long long* references,
                      size_t references_capacity, zembrik_insert_facts* facts) {
  if (facts == nullptr) return ZEMBRIK_ERROR;
  *facts = zembrik_insert_facts{};
  facts->encoder = "";
  const auto fail = [&](int error, std::string_view message) {
    facts->error = error;
    const std::size_t n = std::min(message.size(), sizeof facts->message - 1);
    std::memcpy(facts->message, message.data(), n);
    facts->message[n] = '\0';
    return ZEMBRIK_ERROR;
  };
  if ((image == nullptr && image_size > 0) || (piece == nullptr && piece_size > 0) ||
      (out == nullptr && out_capacity > 0) || (references == nullptr && references_capacity > 0) ||
      (options != nullptr && options->pointers == nullptr && options->pointer_count > 0)) {
    return fail(ZEMBRIK_INSERT_BAD_ARGUMENT, "a NULL pointer with a size above 0");
  }
  try {
    zembrik::InsertOptions o;
    if (options != nullptr) {
      o.Move = options->move != 0;
      o.Force = options->force != 0;
      if (options->has_at != 0) o.At = options->at;
      o.Pointers.assign(options->pointers, options->pointers + options->pointer_count);
      o.KeepOld = options->keep_old != 0;
    }
    const zembrik::InsertResult r = zembrik::InsertPiece(std::span<const std::uint8_t>(image, image_size), offset,
                                                         std::span<const std::uint8_t>(piece, piece_size), o);
    if (r.Failure != zembrik::InsertFailure::None) {
      facts->reason = static_cast<int>(r.Reason);
      facts->figure_at = r.At;
      facts->figure_value = r.Value;
      facts->figure_size = r.Size;
      facts->figure_needed = r.Needed;
      return fail(InsertErrorCode(r.Failure), r.Message);
    }
    facts->image_size = r.Image.size();
    if (r.Image.size() > out_capacity) {
      return fail(ZEMBRIK_INSERT_SMALL_BUFFER, "the new image needs " + std::to_string(r.Image.size()) +
                                                   " bytes; out_capacity is " + std::to_string(out_capacity));
    }
    std::memcpy(out, r.Image.data(), r.Image.size());
    facts->encoder = zembrik::InsertEncoderName(r.Encoder);
    facts->unreached = r.Unreached ? 1 : 0;
    facts->packed_size = r.PackedSize;
    facts->space = r.Space;
    facts->bytes_left = r.BytesLeft;
    facts->moved = r.MovedTo ? 1 : 0;
    facts->moved_to = r.MovedTo.value_or(0);
    facts->reference_count = r.References.size();
    for (std::size_t k = 0; k < r.References.size() && k < references_capacity; ++k) references[k] = r.References[k];
    facts->checksum_updated = r.Checksum ? 1 : 0;
    facts->checksum = r.Checksum.value_or(0);
    facts->grew = r.ImageSize ? 1 : 0;
    return r.Image.size();
  } catch (const std::bad_alloc&) {
    return fail(ZEMBRIK_INSERT_NO_MEMORY, "out of memory");
  }
}

size_t zembrik_map(const unsigned char* image, size_t image_size, zembrik_region* regions, size_t region_capacity,
                   zembrik_map_reference* references, size_t reference_capacity, size_t* reference_total) {
  if ((image == nullptr && image_size > 0) || (regions == nullptr && region_capacity > 0) ||
      (references == nullptr && reference_capacity > 0)) {
    return ZEMBRIK_ERROR;
  }
  try {
    const zembrik::ImageMap map = zembrik::BuildMap(std::span<const std::uint8_t>(image, image_size));
    std::size_t next = 0;  // the next reference's index
    for (std::size_t k = 0; k < map.Regions.size(); ++k) {
      const zembrik::Region& r = map.Regions[k];
      zembrik_region out{};
      out.kind = static_cast<int>(r.Kind);
      out.start = r.Start;
      out.end = r.End;
      out.blocks = r.Blocks.size();
      if (!r.Blocks.empty()) out.first_block = r.Blocks.front().Offset;
      for (const zembrik::ScanHit& h : r.Blocks) {
        out.packed += h.Packed;
        out.decoded += h.Decoded;
      }
      out.first_reference = next;
      out.reference_count = r.References.size();
      for (const zembrik::MapReference& ref : r.References) {
        if (next < reference_capacity) references[next] = zembrik_map_reference{ref.At, ref.Target};
        ++next;
      }
      if (k < region_capacity) regions[k] = out;
    }
    if (reference_total != nullptr) *reference_total = next;
    return map.Regions.size();
  } catch (const std::bad_alloc&) {
    return ZEMBRIK_ERROR;
  }
}

}  // extern "C"
