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

// Two steps are needed because # takes its argument unexpanded. ZEMBRIK_TEXT expands the argument
// first, so a major version of 1 becomes "1"; ZEMBRIK_TEXT_OF used directly would give
// "ZEMBRIK_VERSION_MAJOR".
#define ZEMBRIK_TEXT_OF(x) #x
#define ZEMBRIK_TEXT(x) ZEMBRIK_TEXT_OF(x)
// The header's version and the build's are set in two places; changing just one of them stops the
// compilation here.
static_assert(std::string_view(ZEMBRIK_VERSION_STRING) == ZEMBRIK_VERSION,
              "zembrik.h's ZEMBRIK_VERSION_STRING is the build's version");
// Adjacent literals join into one, so numbers 1, 2 and 3 must match a version string of "1.2.3".
static_assert(std::string_view(ZEMBRIK_VERSION_STRING) ==
                  ZEMBRIK_TEXT(ZEMBRIK_VERSION_MAJOR) "." ZEMBRIK_TEXT(ZEMBRIK_VERSION_MINOR) "." ZEMBRIK_TEXT(
                      ZEMBRIK_VERSION_PATCH),
              "ZEMBRIK_VERSION_STRING is MAJOR.MINOR.PATCH");

// C callers size their buffers by these two constants, so they must follow the codec's own limits.
static_assert(ZEMBRIK_PIECE_SIZE == zembrik::BlockSize);
static_assert(ZEMBRIK_ENCODE_BOUND == zembrik::MaxEncodedBlockSize);
// zembrik_map hands out a region's kind by a plain cast, which is right only while these numbers
// agree.
static_assert(ZEMBRIK_REGION_HEADER == static_cast<int>(zembrik::RegionKind::Header) &&
                  ZEMBRIK_REGION_RUN == static_cast<int>(zembrik::RegionKind::Run) &&
                  ZEMBRIK_REGION_BLOCK == static_cast<int>(zembrik::RegionKind::Block) &&
                  ZEMBRIK_REGION_FREE == static_cast<int>(zembrik::RegionKind::Free) &&
                  ZEMBRIK_REGION_DATA == static_cast<int>(zembrik::RegionKind::Data) &&
                  ZEMBRIK_REGION_FILL == static_cast<int>(zembrik::RegionKind::Fill),
              "the C region kinds are the library's");

// Each published reason is the library's of the same number: a reason
// reordered or renumbered there fails here.
#define ZEMBRIK_SAME_REASON(constant, reason) \
  static_assert(constant == static_cast<int>(zembrik::InsertReason::reason), #constant " is InsertReason::" #reason)
// zembrik_insert casts the library's reason straight to int and relies on this list. A reason
// added to the library needs a line here too, since nothing checks that the list is complete.
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_NONE, None);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_PIECE_TOO_LONG, PieceTooLong);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_IMAGE_TOO_LARGE, ImageTooLarge);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_OFFSET_OUTSIDE, OffsetOutside);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_AT_WITHOUT_MOVE, AtWithoutMove);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTERS_WITHOUT_MOVE, PointersWithoutMove);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_AT_ODD, AtOdd);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTER_ODD, PointerOdd);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTER_OUTSIDE, PointerOutside);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTER_IN_HEADER, PointerInHeader);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTER_IN_BLOCK, PointerInBlock);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTERS_OVERLAP, PointersOverlap);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTER_ELSEWHERE, PointerElsewhere);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_NO_SIZE_WORD_END, NoSizeWordEnd);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_PAST_IMAGE_END, PastImageEnd);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_DECODED_SIZE, DecodedSize);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_IN_HEADER, InHeader);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_INSIDE_BLOCK, InsideBlock);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_SMALLEST_TOO_LONG, SmallestTooLong);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_NO_EXACT_LENGTH, NoExactLength);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_NOTHING_REFERS, NothingRefers);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_BLOCK_UNREACHED, BlockUnreached);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_AT_PAST_END, AtPastEnd);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_AT_NOT_FREE, AtNotFree);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_GROWS_PAST_LIMIT, GrowsPastLimit);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_CHECK_BLOCK, CheckBlock);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_CHECK_REFERENCE, CheckReference);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_CHECK_HEADER, CheckHeader);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_CHECK_OTHER, CheckOther);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_OVERLAPPING_BLOCKS, OverlappingBlocks);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_POINTER_IN_FREE, PointerInFree);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_HOLDS_LIVE, HoldsLive);
ZEMBRIK_SAME_REASON(ZEMBRIK_INSERT_REASON_AT_IN_FILL, AtInFill);

namespace {

// The library's failures as the C interface's codes.
int InsertErrorCode(zembrik::InsertFailure failure) {
  using zembrik::InsertFailure;
  // There is no default, so a compiler that warns about unhandled enumerators can point out a new
  // failure. A value without a case would end as ZEMBRIK_INSERT_SELF_CHECK, like SelfCheck itself.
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

// The library's refusal in the C interface's words: the field a figure came
// from in front, what to do after, in the terms of zembrik_insert_options.
std::string InsertWorded(const zembrik::InsertResult& r) {
  using G = zembrik::InsertReasonGroup;
  // Both stay empty for the groups that add nothing, and the library's message then passes through
  // unchanged.
  std::string before;
  std::string after;
  switch (zembrik::ReasonGroup(r.Reason)) {
    case G::PieceTooLong:
      after = "; split it into pieces of at most ZEMBRIK_PIECE_SIZE bytes";
      break;
    case G::NeedsMove:
      after = "; set move to let it move";
      break;
    case G::Place:
      before = "at: ";
      // Other reasons in this group get the field's name in front but no advice, because force is
      // suggested just for a place inside fill.
      if (r.Reason == zembrik::InsertReason::AtInFill) {
        after = "; give a place in the padding at the image's end, or set force when you know these bytes are free";
      }
      break;
    case G::Pointer:
      before = "pointers: ";
      break;
    case G::NoBlockThere:
      after = "; give the offset of a block's size word (zembrik_map lists them)";
      break;
    case G::DecodedSize:
      after = "; give the block's own piece, or set force to change its size";
      break;
    case G::DoesNotFit:
      after = "; set move to put it elsewhere and rewrite the references to it";
      break;
    case G::Unreferenced:
      after = "; give the references the game uses in pointers";
      break;
    case G::NoRoom:
      after = "; give free space inside the image in at";
      break;
    case G::SelfCheck:
      after = "; please report it with the image and the options";
      break;
    // These groups are spelled out instead of covered by a default, so that a new group shows up
    // in compiler warnings.
    case G::None:
    case G::ImageTooLarge:
    case G::OffsetOutside:
    case G::Overlapping:
      break;
  }
  return before + r.Message + after;
}

}  // namespace

namespace {

// Whether the `a_size` bytes at `a` and the `b_size` bytes at `b` share a
// byte; compared as addresses, since the two may belong to different
// objects.
bool Overlap(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  // An empty range shares no byte with anything, even when its address lies inside the other
  // range. This also lets callers pass NULL with a size of 0.
  if (a == nullptr || b == nullptr || a_size == 0 || b_size == 0) return false;
  const auto x = reinterpret_cast<std::uintptr_t>(a);
  const auto y = reinterpret_cast<std::uintptr_t>(b);
  // The lower address is subtracted from the higher, so the unsigned difference cannot wrap. With
  // a at 100 and 10 bytes long, b at 105 gives 5 < 10, an overlap, while b at 110 gives 10 < 10,
  // which is false: ranges that just touch do not overlap.
  return x < y ? y - x < a_size : x - y < b_size;
}

// The bytes of `in` a decoder can look at.
std::span<const std::uint8_t> BlockBytes(const unsigned char* in, std::size_t size) {
  // The buffer may go on far beyond the block, as when a caller passes the rest of an image; the
  // offset 0 says that the block starts at in.
  return zembrik::BlockBytesAt(std::span<const std::uint8_t>(in, size), 0);
}

}  // namespace

extern "C" {

// Decodes the block at in and returns the bytes produced, or ZEMBRIK_ERROR. The refusals come
// before the decoder runs, so they leave both out and *consumed untouched.
size_t zembrik_decode(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_capacity,
                      size_t* consumed) {
  // NULL is accepted where its size is 0, so an empty input or an absent output buffer is no error
  // in itself.
  if ((in == nullptr && in_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  // Narrowed before the overlap test, so that output may lie in the same buffer as the input as
  // long as it stays clear of the bytes the decoder can look at.
  const std::span<const std::uint8_t> data = BlockBytes(in, in_size);
  // The decoder writes while it reads: output over its input is garbage.
  if (Overlap(data.data(), data.size(), out, out_capacity)) return ZEMBRIK_ERROR;
  // Only a buffer smaller than the most the size word allows needs the
  // output's size first: nothing is written when it is too small.
  if (out_capacity < zembrik::MaxDecodedSize(static_cast<std::uint16_t>(zembrik::BlockSizeWord(data))) &&
      zembrik::DecodedSize(data) > out_capacity)
    return ZEMBRIK_ERROR;
  // The decoder reports here how far the block extends, which can be more than the input holds
  // when the block is cut short.
  std::size_t extent = 0;
  const std::size_t produced = zembrik::DecodeBlockInto(data, std::span<std::uint8_t>(out, out_capacity), &extent);
  // Clamped to the bytes there are: an extent of 12 over 10 bytes is reported as 10, so a caller
  // can advance by it without leaving the buffer.
  if (consumed != nullptr) *consumed = std::min(extent, data.size());
  return produced;
}

// Gives the size the block decodes to without needing an output buffer. It is the figure
// zembrik_decode compares with a small out_capacity, so a buffer of this size is accepted there.
size_t zembrik_decode_bound(const unsigned char* in, size_t in_size) {
  if (in == nullptr && in_size > 0) return ZEMBRIK_ERROR;
  return zembrik::DecodedSize(BlockBytes(in, in_size));
}

// Encodes one piece and returns its block's length. The block is built in a local buffer and
// copied out last, so on ZEMBRIK_ERROR out is unchanged, and the encoder never writes over a piece
// it is still reading.
size_t zembrik_encode(const unsigned char* piece, size_t piece_size, unsigned char* out, size_t out_capacity,
                      int optimal) {
  if ((piece == nullptr && piece_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  // A longer piece could not fit one block. Values of optimal other than 0 and 1 are refused, not
  // taken as true.
  if (piece_size > ZEMBRIK_PIECE_SIZE || (optimal != 0 && optimal != 1)) return ZEMBRIK_ERROR;
  // An exception must not cross into a C caller, so running out of memory becomes the error value.
  try {
    // Sized for the worst case, which frees the caller from providing that much: a block of 50
    // bytes is accepted with an out_capacity of 50.
    std::array<std::uint8_t, zembrik::MaxEncodedBlockSize> block;
    const std::span<const std::uint8_t> bytes(piece, piece_size);
    const std::size_t length =
        optimal != 0 ? zembrik::EncodeBlockOptimal(bytes, block) : zembrik::EncodeBlock(bytes, block);
    // Must precede the copy, which writes length bytes without a check of its own.
    if (length > out_capacity) return ZEMBRIK_ERROR;
    std::memcpy(out, block.data(), length);
    return length;
  } catch (const std::bad_alloc&) {
    return ZEMBRIK_ERROR;
  }
}

// Encodes a piece to a block of exactly length bytes. Unlike zembrik_encode it lets the encoder
// write straight into out, which is why the two buffers may not overlap here.
size_t zembrik_encode_to_length(const unsigned char* piece, size_t piece_size, size_t length, unsigned char* out,
                                size_t out_capacity) {
  if ((piece == nullptr && piece_size > 0) || (out == nullptr && out_capacity > 0)) return ZEMBRIK_ERROR;
  // Capacity beyond length is allowed but left unused, since the encoder is given a span of length
  // bytes.
  if (piece_size > ZEMBRIK_PIECE_SIZE || out_capacity < length) return ZEMBRIK_ERROR;
  // The block is written while the piece is still read.
  if (Overlap(piece, piece_size, out, out_capacity)) return ZEMBRIK_ERROR;
  try {
    const std::span<const std::uint8_t> bytes(piece, piece_size);
    // Nothing is written unless the whole block is.
    const std::size_t written =
        zembrik::EncodeBlockToLength(bytes, length, std::span<std::uint8_t>(out, out == nullptr ? 0 : length));
    // The test for 0 matters when length is 0: written == length would then hold for a result that
    // contains no block.
    return written == length && written != 0 ? written : ZEMBRIK_ERROR;
  } catch (const std::bad_alloc&) {
    return ZEMBRIK_ERROR;
  }
}

// The string is a literal with static lifetime; the caller must not free it.
const char* zembrik_version(void) { return ZEMBRIK_VERSION_STRING; }

// Puts a piece into a copy of the image and returns the new image's size, or ZEMBRIK_ERROR with
// the cause in facts. The steps run from argument checks through the library's insertion to the
// capacity check, and out and references are written after all of them have passed.
size_t zembrik_insert(const unsigned char* image, size_t image_size, unsigned long long offset,
                      const unsigned char* piece, size_t piece_size, const zembrik_insert_options* options,
                      unsigned char* out, size_t out_capacity, unsigned long long* references,
                      size_t references_capacity, zembrik_insert_facts* facts) {
  // The details of a failure go into facts, so without it there is nowhere to explain one; this
  // case returns the bare error value.
  if (facts == nullptr) return ZEMBRIK_ERROR;
  *facts = zembrik_insert_facts{};
  facts->encoder = "";
  // Records the error and returns the value the function is to return, so that a refusal is one
  // return statement.
  const auto fail = [&](int error, std::string_view message) {
    facts->error = error;
    // Leaves one byte for the terminator: an array of 8 would keep the first 7 characters of a
    // longer message.
    const std::size_t n = std::min(message.size(), sizeof facts->message - 1);
    std::memcpy(facts->message, message.data(), n);
    facts->message[n] = '\0';
    return ZEMBRIK_ERROR;
  };
  // The options may be NULL as a whole; their pointer list is looked at only when they are given.
  if ((image == nullptr && image_size > 0) || (piece == nullptr && piece_size > 0) ||
      (out == nullptr && out_capacity > 0) || (references == nullptr && references_capacity > 0) ||
      (options != nullptr && options->pointers == nullptr && options->pointer_count > 0)) {
    return fail(ZEMBRIK_INSERT_BAD_ARGUMENT, "a NULL pointer with a size above 0");
  }
  try {
    // Without options from the caller the library's own defaults stay in force.
    zembrik::InsertOptions o;
    if (options != nullptr) {
      o.Move = options->move != 0;
      o.Force = options->force != 0;
      // The separate flag keeps "no place given" apart from a place at offset 0.
      if (options->has_at != 0) o.At = options->at;
      o.Pointers.assign(options->pointers, options->pointers + options->pointer_count);
      o.KeepOld = options->keep_old != 0;
    }
    const zembrik::InsertResult r = zembrik::InsertPiece(std::span<const std::uint8_t>(image, image_size), offset,
                                                         std::span<const std::uint8_t>(piece, piece_size), o);
    // The figures are filled in before fail, which sets the error and the message alone. Fields
    // that describe a finished insertion keep their zeros.
    if (r.Failure != zembrik::InsertFailure::None) {
      facts->reason = static_cast<int>(r.Reason);
      facts->figure_at = r.At;
      facts->figure_value = r.Value;
      facts->figure_size = r.Size;
      facts->figure_needed = r.Needed;
      facts->space = r.Space;
      return fail(InsertErrorCode(r.Failure), InsertWorded(r));
    }
    // Set before the capacity check, so a caller can learn the size first: a call with a NULL out
    // and capacity 0 fails with ZEMBRIK_INSERT_SMALL_BUFFER but leaves the size needed here, and a
    // second call can bring a buffer that fits.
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
    // The flag tells a move to offset 0 from no move, since moved_to is 0 in both cases; checksum
    // and checksum_updated work the same way.
    facts->moved = r.MovedTo ? 1 : 0;
    facts->moved_to = r.MovedTo.value_or(0);
    // Counts the references found, not those stored: with 5 of them and room for 3, three are
    // written and the count is still 5, which tells the caller that the list was cut.
    facts->reference_count = r.References.size();
    for (std::size_t k = 0; k < r.References.size() && k < references_capacity; ++k) references[k] = r.References[k];
    facts->checksum_updated = r.Checksum ? 1 : 0;
    facts->checksum = r.Checksum.value_or(0);
    facts->grew = r.ImageSize ? 1 : 0;
    return r.Image.size();
  } catch (const std::bad_alloc&) {
    // The message is a literal and fail copies it into the caller's struct, so reporting the
    // shortage needs no further allocation.
    return fail(ZEMBRIK_INSERT_NO_MEMORY, "out of memory");
  }
}

// Flattens the library's map into two caller arrays and returns the number of regions. Entries
// beyond a capacity are counted but not written, so a first call with both capacities 0 gives the
// sizes for a second.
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
      // Cleared for each region, as the sums below add to it. A region without blocks keeps
      // first_block at 0, so blocks has to be checked before that offset is used.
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
      // A region's references are a slice of the shared array. Regions with 2, 0 and 3 references
      // get first_reference 0, 2 and 2, and the total is 5.
      out.first_reference = next;
      out.reference_count = r.References.size();
      for (const zembrik::MapReference& ref : r.References) {
        // The index goes on past the capacity, so the slices and the total stay true when the
        // array is short: with room for 4 of 5 references, the last is dropped and the total is
        // still 5. A caller must therefore check a slice against its own capacity before reading
        // it.
        if (next < reference_capacity) references[next] = zembrik_map_reference{ref.At, ref.Target};
        ++next;
      }
      // Regions that do not fit are still worked through, because their references count towards
      // the total and may have room in the other array.
      if (k < region_capacity) regions[k] = out;
    }
    if (reference_total != nullptr) *reference_total = next;
    return map.Regions.size();
  } catch (const std::bad_alloc&) {
    // Building the map is the step that allocates, and it comes before the loop, so the caller's
    // arrays are untouched when memory runs out.
    return ZEMBRIK_ERROR;
  }
}

}  // extern "C"
