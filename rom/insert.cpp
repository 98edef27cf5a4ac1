/*
 * Replaces a compressed block inside a game image with a newly packed piece, in place when a block
 * of a usable length exists and otherwise, if the options allow it, by moving the block or its
 * whole run and rewriting the references. InsertPiece drives the steps in a fixed order:
 * arguments, the old block against the image's map, the in-place choice, the move plan, the header
 * fields, and a comparison of the new image with the old. Later steps rely on ranges that earlier
 * ones proved. One InsertResult passes through them and carries a refusal's reason and figures
 * out. The bytes change in a copy, handed over once the comparison passes.
 */
#include "rom/insert.h"

#include <algorithm>
#include <cstring>

#include "codec/decoder.h"
#include "codec/encoder.h"
#include "codec/format.h"
#include "codec/length_encoder.h"
#include "codec/optimal_encoder.h"
#include "rom/insert_steps.h"
#include "rom/references.h"
#include "rom/scan.h"
#include "text/hex_text.h"

namespace zembrik {
namespace {

// Growth past an odd size is filled with this byte.
constexpr std::uint8_t GrowthFill = 0xFF;
// The width of a reference. The range and overlap tests measure with it, and so does the list of
// changes the final check allows.
constexpr std::uint64_t LongBytes = 4;

std::string Dec(std::uint64_t value) { return std::to_string(value); }

// Returns false so that a failing step can refuse and return in one statement. The figures (At,
// Size, Value, Needed) are not touched here: the caller sets those that belong to the reason
// before or after the call.
bool Refuse(InsertResult& r, InsertFailure failure, InsertReason reason, std::string message) {
  r.Failure = failure;
  r.Reason = reason;
  r.Message = std::move(message);
  return false;
}

// Reads big-endian, so the bytes 12 34 give 0x1234. There is no bounds test: at + 1 must lie
// inside the image.
std::uint16_t ReadWord(std::span<const std::uint8_t> image, std::size_t at) {
  return static_cast<std::uint16_t>(image[at] << 8 | image[at + 1]);
}

// The references to each block of the old block's region: the map's, or
// the given pointers sorted to the block they hold.
std::vector<std::vector<std::uint64_t>> ReferencesByBlock(const OldBlock& old, std::span<const std::uint8_t> image,
                                                          const InsertOptions& options) {
  // The outer index of the result is the block's index in region.Blocks, in both branches.
  const Region& region = old.Map.Regions[old.Region];
  // Pointers named by the caller replace the map's references; the two are not merged. A reference
  // the map knows but the caller left out is therefore not rewritten by a move.
  if (options.Pointers.empty()) return ReferencesOfBlocks(region);
  std::vector<std::vector<std::uint64_t>> refs(region.Blocks.size());
  for (std::size_t k = 0; k < region.Blocks.size(); ++k) {
    for (const std::uint64_t r : options.Pointers) {
      if (ReadLong(image, static_cast<std::size_t>(r)) == region.Blocks[k].Offset) refs[k].push_back(r);
    }
    // The caller may name pointers in any order; sorting makes the lists independent of it.
    std::sort(refs[k].begin(), refs[k].end());
  }
  return refs;
}

}  // namespace

// The name printed on the "encoder:" line. Smallest prints as "optimal", after the encoder that
// makes it, and Greedy leaves the switch to reach the final return.
const char* InsertEncoderName(InsertEncoder encoder) {
  switch (encoder) {
    case InsertEncoder::Smallest:
      return "optimal";
    case InsertEncoder::Length:
      return "length";
    case InsertEncoder::Greedy:
      break;
  }
  return "greedy";
}

// Folds the detailed reasons into the coarser groups. The switch has no default, so a compiler
// that warns about unhandled enumerators will point at a reason added without a group; at run time
// such a value would land in SelfCheck.
InsertReasonGroup ReasonGroup(InsertReason reason) {
  using G = InsertReasonGroup;
  switch (reason) {
    case InsertReason::None:
      return G::None;
    case InsertReason::PieceTooLong:
      return G::PieceTooLong;
    case InsertReason::ImageTooLarge:
      return G::ImageTooLarge;
    case InsertReason::OffsetOutside:
      return G::OffsetOutside;
    case InsertReason::AtWithoutMove:
    case InsertReason::PointersWithoutMove:
      return G::NeedsMove;
    case InsertReason::AtOdd:
    case InsertReason::AtPastEnd:
    case InsertReason::AtNotFree:
    case InsertReason::AtInFill:
      return G::Place;
    case InsertReason::PointerOdd:
    case InsertReason::PointerOutside:
    case InsertReason::PointerInHeader:
    case InsertReason::PointerInBlock:
    case InsertReason::PointerInFree:
    case InsertReason::PointersOverlap:
    case InsertReason::PointerElsewhere:
      return G::Pointer;
    case InsertReason::NoSizeWordEnd:
    case InsertReason::PastImageEnd:
    case InsertReason::InHeader:
    case InsertReason::InsideBlock:
    case InsertReason::HoldsLive:
      return G::NoBlockThere;
    case InsertReason::OverlappingBlocks:
      return G::Overlapping;
    case InsertReason::DecodedSize:
      return G::DecodedSize;
    case InsertReason::SmallestTooLong:
    case InsertReason::NoExactLength:
      return G::DoesNotFit;
    case InsertReason::NothingRefers:
    case InsertReason::BlockUnreached:
      return G::Unreferenced;
    case InsertReason::GrowsPastLimit:
      return G::NoRoom;
    case InsertReason::CheckBlock:
    case InsertReason::CheckReference:
    case InsertReason::CheckHeader:
    case InsertReason::CheckOther:
      return G::SelfCheck;
  }
  return G::SelfCheck;  // no other value is made
}

// Adds the big-endian words from HeaderEnd to the end and keeps the low 16 bits. A lone last byte
// counts as the high half of a word: 12 34 56 after the header gives 0x1234 + 0x5600 = 0x6834. An
// image that ends at or before HeaderEnd gives 0. The 32-bit sum may wrap without harm, because
// 2^16 divides 2^32.
std::uint16_t HeaderChecksum(std::span<const std::uint8_t> image) {
  std::uint32_t sum = 0;
  std::size_t i = HeaderEnd;
  for (; i + 1 < image.size(); i += 2) sum += static_cast<std::uint32_t>(image[i] << 8 | image[i + 1]);
  if (i < image.size()) sum += static_cast<std::uint32_t>(image[i] << 8);
  return static_cast<std::uint16_t>(sum);
}

// The size is tested first, and && stops there for a short image, so neither the magic nor the
// checksum word is read past its end.
bool HeaderChecksumRight(std::span<const std::uint8_t> image) {
  return image.size() >= HeaderEnd && std::memcmp(image.data() + HeaderMagicAt, "SEGA", 4) == 0 &&
         ReadWord(image, ChecksumAt) == HeaderChecksum(image);
}

// The checksum's own bytes lie in the header, which the sum leaves out, so storing it does not
// change what it should be. The image must reach past ChecksumAt + 1; that is not tested here.
std::uint16_t WriteHeaderChecksum(std::span<std::uint8_t> image) {
  const std::uint16_t sum = HeaderChecksum(image);
  image[ChecksumAt] = static_cast<std::uint8_t>(sum >> 8);
  image[ChecksumAt + 1] = static_cast<std::uint8_t>(sum);
  return sum;
}

// Judges the sizes and options alone, before any image byte is read or decoded. The first broken
// rule is the one reported, so the order of the tests decides which message a caller with several
// mistakes sees.
bool CheckInsertArguments(std::uint64_t imageSize, std::uint64_t offset, std::size_t pieceSize,
                          const InsertOptions& options, InsertResult& f) {
  if (!options.Move && options.At) {
    f.At = *options.At;
    return Refuse(f, InsertFailure::BadArgument, InsertReason::AtWithoutMove,
                  "a place for a moved block is given, but the block may not move");
  }
  if (!options.Move && !options.Pointers.empty()) {
    f.At = options.Pointers.front();
    return Refuse(f, InsertFailure::BadArgument, InsertReason::PointersWithoutMove,
                  "references to rewrite are given, but the block may not move");
  }
  if (pieceSize > BlockSize) {
    f.Size = pieceSize;
    return Refuse(f, InsertFailure::BadArgument, InsertReason::PieceTooLong,
                  "the piece holds " + Dec(pieceSize) + " bytes; a block holds at most " + Dec(BlockSize));
  }
  if (imageSize > MaxInsertImageSize) {
    f.Size = imageSize;
    return Refuse(f, InsertFailure::BadArgument, InsertReason::ImageTooLarge,
                  "the image holds " + Dec(imageSize) + " bytes; images of at most 256 MiB (" +
                      Dec(MaxInsertImageSize) + " bytes) are taken");
  }
  // This also refuses an empty image, since no offset is below 0. From here on the offset names a
  // real byte, which the decoder's view and the map lookups depend on.
  if (offset >= imageSize) {
    f.At = offset;
    f.Size = imageSize;
    return Refuse(f, InsertFailure::BadArgument, InsertReason::OffsetOutside,
                  "offset " + HexNumber(offset) + " lies outside the image (" + Dec(imageSize) + " bytes)");
  }
  // Only the parity of the wanted place is judged here. Whether it lies in free space needs the
  // map and is left to ChooseDestination.
  if (options.At && *options.At % 2 != 0) {
    f.At = *options.At;
    return Refuse(f, InsertFailure::BadArgument, InsertReason::AtOdd,
                  "the place " + HexNumber(*options.At) + " is odd; a block starts at an even offset");
  }
  // A sorted copy puts references that could overlap next to each other, so comparing neighbours
  // is enough. The caller's list keeps its order, and with several bad references the lowest is
  // reported.
  std::vector<std::uint64_t> sorted = options.Pointers;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const std::uint64_t r = sorted[i];
    f.At = r;
    f.Size = imageSize;
    if (r % 2 != 0) {
      return Refuse(f, InsertFailure::BadArgument, InsertReason::PointerOdd,
                    "the reference " + HexNumber(r) + " is odd; a reference lies at an even offset");
    }
    // Compared so that no sum wraps around.
    if (imageSize < LongBytes || r > imageSize - LongBytes) {
      return Refuse(f, InsertFailure::BadArgument, InsertReason::PointerOutside,
                    "the reference " + HexNumber(r) + " does not lie with its 4 bytes inside the image (" +
                        Dec(imageSize) + " bytes)");
    }
    // References are four bytes wide, so 0x1000 and 0x1002 overlap while 0x1000 and 0x1004 do not.
    // The same reference given twice has a distance of 0 and is refused here too.
    if (i > 0 && r - sorted[i - 1] < LongBytes) {
      f.Value = sorted[i - 1];
      return Refuse(f, InsertFailure::BadArgument, InsertReason::PointersOverlap,
                    "the references " + HexNumber(sorted[i - 1]) + " and " + HexNumber(r) + " overlap");
    }
  }
  // The loop leaves the last reference's figures behind; they are cleared so that an accepted call
  // carries none.
  f.At = f.Size = 0;
  return true;
}

namespace {

// CheckOldBlock's steps, each true when its rules hold (f.At is the offset).

// 1. The bytes at the offset: a block that ends exactly at its size word,
// inside the image, decoding to as many bytes as the piece holds (unless
// Force). Its decoded form in `old`.
bool ReadOldBlock(std::span<const std::uint8_t> image, std::uint64_t offset, std::size_t pieceSize,
                  const InsertOptions& options, DecodedBlock& old, InsertResult& f) {
  const auto at = static_cast<std::size_t>(offset);
  const std::span<const std::uint8_t> from = image.subspan(at, std::min(image.size() - at, MaxBlockReach));
  old = DecodeBlock(from);
  // The size word counts the bytes after itself, so a size word of 100 means a space of 100 bytes
  // plus the word's own.
  const std::size_t space = SizeWordBytes + old.SizeWord;
  const std::string figures = "size word " + Dec(old.SizeWord) + ", packed size " + Dec(old.Consumed) +
                              ", decoded size " + Dec(old.Bytes.size());
  // Almost any bytes decode to something. Requiring the decoder's end to agree with the size word
  // is what tells a block from bytes that merely decode.
  if (old.Extent != space) {
    f.Size = old.Consumed;
    return Refuse(
        f, InsertFailure::NotABlock, InsertReason::NoSizeWordEnd,
        "the bytes at " + HexNumber(offset) + " do not end at their size word (" + figures + "), so they are no block");
  }
  // The extent can exceed the bytes that were handed to the decoder, so agreeing with the size
  // word does not yet show that the block lies inside the image.
  if (old.Extent > from.size()) {
    f.Size = from.size();
    return Refuse(f, InsertFailure::NotABlock, InsertReason::PastImageEnd,
                  "the block at " + HexNumber(offset) + " runs past the end of the image (" + figures + ", " +
                      Dec(from.size()) + " bytes from there to the end)");
  }
  // Force lifts this test alone. The two tests above hold with it as well, because the later steps
  // need a real space to write into.
  if (!options.Force && old.Bytes.size() != pieceSize) {
    f.Size = old.Bytes.size();
    f.Needed = pieceSize;
    return Refuse(f, InsertFailure::SizeMismatch, InsertReason::DecodedSize,
                  "the block at " + HexNumber(offset) + " decodes to " + Dec(old.Bytes.size()) +
                      " bytes and the piece holds " + Dec(pieceSize) + " (" + figures + ")");
  }
  return true;
}

// 2. The map, with the block in it even where the scan does not list it.
// Such a block's space must hold nothing live of the image's own map: a
// listed block or a reference there would be overwritten (the map with
// the block added drops a listed block wholly inside it).
bool MapWithOldBlock(std::span<const std::uint8_t> image, std::uint64_t offset, const DecodedBlock& old, OldBlock& b,
                     InsertResult& f) {
  // Leaves in `b` the map that the following steps use, and the block's space in bytes, size word
  // included.
  b.Map = BuildMap(image);
  b.Space = SizeWordBytes + old.SizeWord;
  // Dereferenced without a null test: the offset was checked to lie inside the image. The pointer
  // leads into b.Map and must not be used once the map is built again below.
  const Region* plain = RegionAt(b.Map, offset);
  // In the header, a run or a block, the map already says what lies at the offset, and
  // PlaceOldBlock accepts or refuses it from there.
  if (plain->Kind != RegionKind::Data && plain->Kind != RegionKind::Free && plain->Kind != RegionKind::Fill) {
    return true;
  }
  // The first listed block and the first reference in the space.
  std::optional<std::uint64_t> block;
  std::optional<std::uint64_t> reference;
  // Goes through the whole map, because a reference is listed with the region it refers to and not
  // with the region it lies in.
  for (const Region& r : b.Map.Regions) {
    const bool live = r.Kind == RegionKind::Run || r.Kind == RegionKind::Block;
    if (live && !block && r.Start > offset && r.Start < offset + b.Space) block = r.Start;
    for (const MapReference& m : r.References) {
      // Two half-open ranges overlap when each starts before the other ends. With a space of 0x20
      // bytes at 0x1000, a reference at 0x0FFE reaches 0x1002 and counts, while one at 0x0FFC ends
      // at 0x1000 and does not. The lowest is kept, since the regions are not visited in the order
      // of their references' places.
      if (m.At < offset + b.Space && offset < m.At + LongBytes) reference = std::min(reference.value_or(m.At), m.At);
    }
  }
  if (block || reference) {
    // When the space holds both a block and a reference, the block is the one named.
    f.Value = block ? *block : *reference;
    return Refuse(f, InsertFailure::InsideLive, InsertReason::HoldsLive,
                  "the bytes at " + HexNumber(offset) + " (" + Dec(b.Space) +
                      " bytes to their size word's end) hold the " + (block ? "block" : "reference") + " at " +
                      HexNumber(f.Value) + ", so they are no block to write over");
  }
  // Its space holds nothing live: mapped again with it added, it is a
  // block of its own. (Inside a run or block of the map it is not mapped
  // again: the map with it added could drop that run, a chain that
  // straddles two being none; PlaceOldBlock refuses it.)
  const ScanHit self{offset, b.Space, old.Bytes.size(), 1, 1, false, false, false, false};
  // The extra hit describes a run of one block, covering exactly the space that was read above.
  b.Map = BuildMap(image, std::span<const ScanHit>(&self, 1));
  return true;
}

// 3. Its place in the map: outside the header, one of its region's blocks
// (not inside one), overlapping neither neighbour (which could not be
// written without changing the other). Sets b.Region and b.Index.
bool PlaceOldBlock(std::uint64_t offset, OldBlock& b, InsertResult& f) {
  // Looked up afresh, as the map may have been rebuilt since the block was read.
  const Region* region = RegionAt(b.Map, offset);
  if (region->Kind == RegionKind::Header) {
    return Refuse(
        f, InsertFailure::InsideLive, InsertReason::InHeader,
        "the block at " + HexNumber(offset) + " lies in the header (0x000000-0x0001FF), which is never written");
  }
  const auto block = std::find_if(region->Blocks.begin(), region->Blocks.end(),
                                  [&](const ScanHit& h) { return h.Offset == offset && h.Packed == b.Space; });
  // Offset and length must both have matched. A listed block that starts here but has another
  // packed length is not the block that was decoded, and it is refused like an offset in a block's
  // middle.
  if (block == region->Blocks.end()) {
    // Inside a run or block of the map but none of its blocks: the space
    // would overwrite the listed block that holds the offset.
    const auto holder = std::find_if(region->Blocks.begin(), region->Blocks.end(), [&](const ScanHit& h) {
      // The first comparison keeps the unsigned subtraction from wrapping.
      return h.Offset <= offset && offset - h.Offset < h.Packed;
    });
    // The region's start stands in when none of its listed blocks covers the offset.
    f.Value = holder != region->Blocks.end() ? holder->Offset : region->Start;
    return Refuse(f, InsertFailure::InsideLive, InsertReason::InsideBlock,
                  "the bytes at " + HexNumber(offset) + " lie inside the block at " + HexNumber(f.Value));
  }
  // Indices are kept, not pointers, so that they stay valid when the OldBlock and its map are
  // copied or moved out to the caller.
  b.Region = static_cast<std::size_t>(region - b.Map.Regions.data());
  b.Index = static_cast<std::size_t>(block - region->Blocks.begin());
  // Looks at no more than two pairs: the block before with this one, and this one with the block
  // after. For index 2 of 4 blocks k is 1 and 2; for index 0 it is 0 alone; a region of one block
  // has no pair, and the loop does not run.
  for (std::size_t k = b.Index > 0 ? b.Index - 1 : 0; k + 1 < region->Blocks.size() && k <= b.Index; ++k) {
    const ScanHit& first = region->Blocks[k];
    const ScanHit& second = region->Blocks[k + 1];
    // Blocks that touch are fine: after a block at 0x100 of 0x20 bytes, one at 0x120 passes and
    // one at 0x11E overlaps.
    if (second.Offset < first.Offset + first.Packed) {
      // Names the neighbour and not the edited block: the later of the pair when the edited block
      // comes first, else the earlier.
      f.Value = k == b.Index ? second.Offset : first.Offset;
      return Refuse(f, InsertFailure::InsideLive, InsertReason::OverlappingBlocks,
                    "the block at " + HexNumber(offset) + " overlaps the block at " + HexNumber(f.Value) +
                        " (both look like blocks), so it cannot be written without changing the other");
    }
  }
  return true;
}

// 4. The references given: outside the header, every block and the free
// space, each holding the offset of a block of the run.
bool CheckGivenPointers(std::span<const std::uint8_t> image, std::uint64_t offset, const OldBlock& b,
                        const InsertOptions& options, InsertResult& f) {
  // An empty list passes, and the references found by the map are used instead.
  const Region& region = b.Map.Regions[b.Region];
  for (const std::uint64_t r : options.Pointers) {
    f.At = r;
    // Each of the four bytes is looked up, as a region may begin in the middle of a reference. The
    // sum cannot wrap and the bytes exist, since CheckInsertArguments has tested the range.
    for (std::uint64_t k = r; k < r + LongBytes; ++k) {
      const Region* in = RegionAt(b.Map, k);
      if (in->Kind == RegionKind::Header) {
        return Refuse(f, InsertFailure::BadArgument, InsertReason::PointerInHeader,
                      "the reference " + HexNumber(r) + " lies in the header, where no reference is taken");
      }
      if (in->Kind == RegionKind::Run || in->Kind == RegionKind::Block) {
        f.Value = in->Start;
        return Refuse(f, InsertFailure::BadArgument, InsertReason::PointerInBlock,
                      "the reference " + HexNumber(r) + " lies in the block at " + HexNumber(in->Start));
      }
      // Free space and fills hold no reference, and a moved block may go
      // there.
      if (in->Kind == RegionKind::Free || in->Kind == RegionKind::Fill) {
        f.Value = in->Start;
        return Refuse(f, InsertFailure::BadArgument, InsertReason::PointerInFree,
                      "the reference " + HexNumber(r) + " lies in the " +
                          (in->Kind == RegionKind::Free ? "free space" : "fill") + " from " + HexNumber(in->Start) +
                          ", where no reference is taken");
      }
    }
    const std::uint32_t value = ReadLong(image, static_cast<std::size_t>(r));
    // A reference to any block of the run is taken, not just to the edited one, because a move may
    // carry the whole run and must then rewrite them all.
    if (std::none_of(region.Blocks.begin(), region.Blocks.end(), [&](const ScanHit& h) { return h.Offset == value; })) {
      f.Value = value;
      return Refuse(f, InsertFailure::BadArgument, InsertReason::PointerElsewhere,
                    "the reference " + HexNumber(r) + " holds " + HexNumber(value) +
                        ", which is not the offset of the block at " + HexNumber(offset) +
                        (region.Blocks.size() > 1 ? " or of another block of its run" : ""));
    }
  }
  return true;
}

}  // namespace

// Gathers what is known of the old block, or nullopt with the refusal in `f`. It expects arguments
// that CheckInsertArguments has accepted.
std::optional<OldBlock> CheckOldBlock(std::span<const std::uint8_t> image, std::uint64_t offset, std::size_t pieceSize,
                                      const InsertOptions& options, InsertResult& f) {
  f.At = offset;
  DecodedBlock old;
  OldBlock b;
  // The order matters, and || stops at the first refusal: the decoded block gives the space, the
  // space goes into the map, the map gives the region and index, and the given pointers are judged
  // against that region's blocks.
  if (!ReadOldBlock(image, offset, pieceSize, options, old, f) || !MapWithOldBlock(image, offset, old, b, f) ||
      !PlaceOldBlock(offset, b, f) || !CheckGivenPointers(image, offset, b, options, f)) {
    return std::nullopt;
  }
  // 5. Whether it is reached, as BlockReachable has it, by the references
  // named too.
  const std::vector<std::vector<std::uint64_t>> refs = ReferencesByBlock(b, image, options);
  // A reference to an earlier block of the same stretch counts as reaching this one. Being
  // unreached is no refusal: an in-place write goes ahead and InsertPiece reports it in Unreached.
  for (std::size_t k = StretchStart(b.Map.Regions[b.Region], b.Index); k <= b.Index; ++k) {
    b.Reached = b.Reached || !refs[k].empty();
  }
  // The steps above leave the offset or the last pointer in At even when they succeed.
  f.At = 0;
  f.Value = 0;
  return b;
}

// Picks an encoding that can stand in the old space. `followed` says that another block of the run
// comes next, in which case the new block must fill the space exactly, or the next one would no
// longer start where this one ends.
std::optional<ChosenBlock> ChooseInPlace(std::span<const std::uint8_t> piece, std::size_t space, bool followed,
                                         std::uint64_t offset, InsertResult& f) {
  const std::vector<std::uint8_t> smallest = EncodeBlockOptimal(piece);
  f.Space = space;
  // The smallest encoding settles the question of fit: if it is too long, no other encoder needs
  // to be tried.
  if (smallest.size() > space) {
    f.Needed = smallest.size();
    Refuse(f, InsertFailure::DoesNotFit, InsertReason::SmallestTooLong,
           "the smallest block of the piece needs " + Dec(smallest.size()) + " bytes, the block at " +
               HexNumber(offset) + " has " + Dec(space));
    return std::nullopt;
  }
  const std::vector<std::uint8_t> greedy = EncodeBlock(piece);
  // Tries the cheapest way to a given length first: the greedy block if it happens to have it,
  // then the smallest block, and only then an encoding stretched to the length. A result of any
  // other length counts as none.
  const auto ofLength = [&](std::size_t length) -> std::optional<ChosenBlock> {
    if (greedy.size() == length) return ChosenBlock{greedy, InsertEncoder::Greedy};
    if (smallest.size() == length) return ChosenBlock{smallest, InsertEncoder::Smallest};
    std::vector<std::uint8_t> block(length);
    if (EncodeBlockToLength(piece, length, block) != length) return std::nullopt;
    return ChosenBlock{std::move(block), InsertEncoder::Length};
  };
  std::optional<ChosenBlock> chosen = ofLength(space);
  // The last block of a run may end early. With a space of 100 bytes, no block of exactly 100 and
  // 98 as the longest reachable length, a block of 98 is taken and 2 bytes are left. The smallest
  // block, known to fit, is the fallback.
  if (!chosen && !followed) {
    chosen = ofLength(LongestReachableLength(piece, space));
    if (!chosen) chosen = ChosenBlock{smallest, InsertEncoder::Smallest};
  }
  // Reached only for a followed block, since the branch above always ends with a choice. Value is
  // where the next block of the run starts.
  if (!chosen) {
    f.Value = offset + space;
    Refuse(f, InsertFailure::DoesNotFit, InsertReason::NoExactLength,
           "no block of the piece is exactly " + Dec(space) + " bytes long, the length of the block at " +
               HexNumber(offset) + ", and the next block of its run follows it at " + HexNumber(offset + space));
  }
  return chosen;
}

// Finds room for `total` bytes: at the place asked for, or else in the padding at the image's end,
// or else after it. Nothing is written; the caller gets the offset and the size the image will
// have.
std::optional<Destination> ChooseDestination(const ImageMap& map, std::uint64_t total,
                                             const std::optional<std::uint64_t>& at, bool intoFill, InsertResult& f) {
  const std::uint64_t size = map.Size;
  Destination d;
  // The moved bytes end at an even size: a 0xFF byte follows an odd end.
  const auto grown = [&](std::uint64_t start) {
    // Five bytes placed at the end of a 0x1000-byte image end at 0x1005, which gives a new size of
    // 0x1006. When the bytes end inside the image, the maximum keeps its present size.
    const std::uint64_t end = start + total;
    return std::max(size, end + end % 2);
  };
  if (at) {
    const std::uint64_t x = *at;
    f.At = x;
    f.Size = size;
    // A place equal to the size is allowed and means appending.
    if (x > size) {
      Refuse(f, InsertFailure::NoRoom, InsertReason::AtPastEnd,
             "the place " + HexNumber(x) + " lies past the end of the image (" + Dec(size) + " bytes)");
      return std::nullopt;
    }
    if (x < size) {
      const Region* r = RegionAt(map, x);
      f.Needed = total;
      // Told apart from the refusal below because this one can be lifted: `intoFill` carries the
      // caller's Force.
      if (r->Kind == RegionKind::Fill && !intoFill) {
        f.Value = r->Start;
        Refuse(f, InsertFailure::NoRoom, InsertReason::AtInFill,
               "the place " + HexNumber(x) + " lies in the fill " + HexNumber(r->Start) + "-" + HexNumber(r->End) +
                   ", a run of the padding byte inside the image, and its bytes may be the game's data (a sound "
                   "sample's silence, blank tiles) that only look like padding");
        return std::nullopt;
      }
      // Region ends are inclusive, hence the + 1 in the comparisons that follow.
      const bool open = r->Kind == RegionKind::Free || r->Kind == RegionKind::Fill;
      // Bytes that start in the padding at the very end may run past it, because the image can
      // grow there. With padding 0xF00-0xFFF in a 0x1000-byte image, 0x100 bytes at 0xF80 are
      // accepted and end at 0x1080; in an enclosed region they would be refused.
      const bool tail = r->Kind == RegionKind::Free && r->End + 1 == size;
      if (!open || (!tail && x + total > r->End + 1)) {
        // The first byte of the span that is no free space.
        const std::uint64_t bad = open ? r->End + 1 : x;
        f.Value = bad;
        Refuse(f, InsertFailure::NoRoom, InsertReason::AtNotFree,
               "the " + Dec(total) + " bytes from " + HexNumber(x) +
                   " are no free space by the image's map (the padding at its end, " +
                   (intoFill ? "a fill as told, " : "") + "or its end): the byte at " + HexNumber(bad) + " is " +
                   RegionKindName(RegionAt(map, bad)->Kind));
        return std::nullopt;
      }
    }
    d.Offset = x;
    d.NewSize = grown(x);
  } else {
    // The padding at the end, the map's only free space (never a fill).
    std::optional<std::uint64_t> found;
    // Only the last region is considered, and the whole total must fit in it. Padding that is too
    // short is not used in part; the bytes then go after the image's end.
    if (!map.Regions.empty() && map.Regions.back().Kind == RegionKind::Free &&
        map.Regions.back().End - map.Regions.back().Start + 1 >= total) {
      found = map.Regions.back().Start;
    }
    // An odd image size is rounded up, so 0x1001 gives 0x1002. The byte skipped between them is
    // filled when the image is resized.
    d.Offset = found ? *found : size + size % 2;
    d.NewSize = found ? size : grown(d.Offset);
  }
  // The limit applies to growth alone. An image already above it is still accepted when the moved
  // bytes fit inside.
  if (d.NewSize > size && d.NewSize > MaxMovedImageSize) {
    f.Size = d.NewSize;
    Refuse(f, InsertFailure::NoRoom, InsertReason::GrowsPastLimit,
           "moving it would grow the image to " + Dec(d.NewSize) +
               " bytes, past 4 MiB (0x400000, the cartridge space the 68000 sees without bank switching)");
    return std::nullopt;
  }
  f.At = f.Size = f.Needed = f.Value = 0;
  return d;
}

// Works out which blocks move, their bytes in order, where they go and which references change,
// without writing anything. InsertPiece carries the plan out and CheckInsertResult compares the
// outcome with it.
std::optional<MovePlan> PlanMove(std::span<const std::uint8_t> image, const OldBlock& old,
                                 std::span<const std::uint8_t> smallest, const InsertOptions& options,
                                 InsertResult& f) {
  const Region& region = old.Map.Regions[old.Region];
  const std::size_t n = region.Blocks.size();
  const std::uint64_t offset = region.Blocks[old.Index].Offset;
  const std::vector<std::vector<std::uint64_t>> refs = ReferencesByBlock(old, image, options);
  const bool any = std::any_of(refs.begin(), refs.end(), [](const auto& r) { return !r.empty(); });
  f.At = offset;
  // Without a reference to rewrite, the game would go on reading the old place, so a move is
  // refused instead of leaving the new block unread.
  if (!any) {
    f.Value = region.Start;
    f.RunBlocks = n;
    const std::string what = n > 1 ? "the block at " + HexNumber(offset) + " or any block of its run (" + Dec(n) +
                                         " blocks from " + HexNumber(region.Start) + ")"
                                   : "the block at " + HexNumber(offset);
    Refuse(f, InsertFailure::NoReference, InsertReason::NothingRefers,
           "nothing in the image refers to " + what +
               " (no even offset outside the header, the blocks and the free space holds its offset as a 32-bit "
               "big-endian value), so it cannot move");
    return std::nullopt;
  }
  // PlaceOldBlock compared the edited block with its neighbours; here the whole run is compared.
  // Blocks are copied one by one, and shared bytes would be copied twice and end up in two places.
  for (std::size_t k = 1; k < n; ++k) {
    if (region.Blocks[k].Offset < region.Blocks[k - 1].Offset + region.Blocks[k - 1].Packed) {
      f.At = region.Blocks[k].Offset;
      f.Value = region.Blocks[k - 1].Offset;
      Refuse(f, InsertFailure::InsideLive, InsertReason::OverlappingBlocks,
             "the block at " + HexNumber(f.At) + " overlaps the block at " + HexNumber(f.Value) +
                 " (both look like blocks), so neither can move");
      return std::nullopt;
    }
  }
  MovePlan plan;
  // If each block of the run has a reference of its own, the edited one can leave by itself.
  // Otherwise the run moves whole, because a block without a reference is found by reading on from
  // the one before. In a run of three with references to the first alone, all three move; with
  // references to all three, just the edited one.
  const bool alone = std::all_of(refs.begin(), refs.end(), [](const auto& r) { return !r.empty(); });
  plan.First = alone ? old.Index : 0;
  plan.Last = alone ? old.Index : n - 1;
  // A block moved with its run is reached only from a reference to it or
  // to a block before it.
  bool reached = false;
  // With a reference only to the second block of three, the first is already unreached, and the
  // plan is refused at it. A block moving alone passes at once, having its own reference.
  for (std::size_t k = plan.First; k <= plan.Last; ++k) {
    reached = reached || !refs[k].empty();
    if (!reached) {
      f.At = region.Blocks[k].Offset;
      f.Value = region.Start;
      f.RunBlocks = n;
      Refuse(f, InsertFailure::Unreachable, InsertReason::BlockUnreached,
             "the block at " + HexNumber(region.Blocks[k].Offset) + " (block " + Dec(k + 1) + " of the run of " +
                 Dec(n) + " from " + HexNumber(region.Start) +
                 ") is reached by no reference to it or to a block before it, so the run cannot move without "
                 "losing it");
      return std::nullopt;
    }
  }
  // Indexed like region.Blocks. Entries outside First to Last stay 0 and say nothing about those
  // blocks.
  plan.PlaceInBytes.assign(n, 0);
  for (std::size_t k = plan.First; k <= plan.Last; ++k) {
    // Taken before the block's bytes are appended. If the first block has 40 bytes and the edited
    // second one 60, the places are 0, 40 and 100.
    plan.PlaceInBytes[k] = plan.Bytes.size();
    if (k == old.Index) {
      // In a new place no old length has to be matched, so the smallest encoding serves, and the
      // following blocks close up behind it.
      plan.Bytes.insert(plan.Bytes.end(), smallest.begin(), smallest.end());
    } else {
      const auto b = image.begin() + static_cast<std::ptrdiff_t>(region.Blocks[k].Offset);
      plan.Bytes.insert(plan.Bytes.end(), b, b + static_cast<std::ptrdiff_t>(region.Blocks[k].Packed));
    }
    // Each pair holds the reference's place and the index of the block it must point to. The new
    // value is computed later from PlaceInBytes, as the destination is not known yet.
    for (const std::uint64_t r : refs[k]) plan.Rewrites.emplace_back(r, k);
  }
  // Ordered by place, which is also the order in which the result lists the references.
  std::sort(plan.Rewrites.begin(), plan.Rewrites.end());
  // Called once the bytes are complete, because their total decides where they fit. Force here
  // also permits a place inside a fill.
  const std::optional<Destination> d = ChooseDestination(old.Map, plan.Bytes.size(), options.At, options.Force, f);
  if (!d) return std::nullopt;
  plan.Destination = d->Offset;
  plan.NewSize = d->NewSize;
  f.At = 0;
  return plan;
}

// Compares the finished image with the original instead of relying on the steps that wrote it.
// `plan` is null for an in-place write, and each pair in `freed` holds a first and a last offset,
// both included.
bool CheckInsertResult(std::span<const std::uint8_t> image, std::span<const std::uint8_t> out, const OldBlock& old,
                       std::span<const std::uint8_t> piece, std::uint64_t written, std::size_t blockLength,
                       const MovePlan* plan, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& freed,
                       InsertResult& f) {
  const auto fault = [&](InsertReason reason, std::uint64_t at, const std::string& what) {
    f.At = at;
    return Refuse(f, InsertFailure::SelfCheck, reason,
                  "the new image failed its own check (" + what + " at " + HexNumber(at) +
                      "); this is a fault of the tool, and no image was made");
  };
  // The target range is tested before the comparison, so a block that should lie past the new
  // image's end counts as changed and is not read.
  const auto same = [&](std::uint64_t from, std::uint64_t to, std::size_t length) {
    return to + length <= out.size() && std::equal(image.begin() + static_cast<std::ptrdiff_t>(from),
                                                   image.begin() + static_cast<std::ptrdiff_t>(from + length),
                                                   out.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Every live block: where it should be, as it was.
  for (std::size_t k = 0; k < old.Map.Regions.size(); ++k) {
    const Region& region = old.Map.Regions[k];
    for (std::size_t i = 0; i < region.Blocks.size(); ++i) {
      const ScanHit& h = region.Blocks[i];
      const bool edited = k == old.Region && i == old.Index;
      const bool moved = plan != nullptr && k == old.Region && i >= plan->First && i <= plan->Last;
      // The edited block is meant to differ; it is judged below by decoding it.
      if (edited) continue;
      // Blocks that moved along are looked for at their planned place, all others where they were.
      const std::uint64_t to = moved ? plan->Destination + plan->PlaceInBytes[i] : h.Offset;
      if (!same(h.Offset, to, h.Packed)) return fault(InsertReason::CheckBlock, to, "a block changed");
    }
  }
  // The edited block decodes to the piece.
  if (written + blockLength > out.size()) return fault(InsertReason::CheckBlock, written, "the new block");
  // The decoder sees exactly the new block's bytes, so it cannot draw on what follows. It must
  // consume them all, and the comparison with the piece covers the length as well as the content.
  const DecodedBlock block = DecodeBlock(out.subspan(static_cast<std::size_t>(written), blockLength));
  if (block.Consumed != blockLength ||
      !std::equal(block.Bytes.begin(), block.Bytes.end(), piece.begin(), piece.end())) {
    return fault(InsertReason::CheckBlock, written, "the new block does not decode to the piece");
  }
  // Every rewritten reference holds its block's new offset.
  if (plan != nullptr) {
    const Region& region = old.Map.Regions[old.Region];
    for (const auto& [r, k] : plan->Rewrites) {
      // Worked out again from the plan, so that a write to the wrong place or with a wrong value
      // shows up here.
      const std::uint64_t target = plan->Destination + plan->PlaceInBytes[k];
      if (region.Blocks[k].Offset == target) continue;
      if (ReadLong(out, static_cast<std::size_t>(r)) != target) {
        return fault(InsertReason::CheckReference, r, "a reference does not hold its block's new offset");
      }
    }
  }
  // Every freed space holds only the padding byte.
  for (const auto& [first, last] : freed) {
    for (std::uint64_t i = first; i <= last; ++i) {
      if (i >= out.size() || out[i] != old.Map.PaddingByte) {
        return fault(InsertReason::CheckOther, i, "a freed byte is not the padding byte");
      }
    }
  }
  // The header and everything else: only the stated changes, [first, end).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> changes;
  // An image whose map has no header gets no exception for these fields, since InsertPiece leaves
  // them alone then.
  if (old.Map.Header) {
    changes.emplace_back(ChecksumAt, ChecksumAt + 2);
    changes.emplace_back(RomEndAt, RomEndAt + LongBytes);
  }
  // In place, the whole old space may differ; after a move, only the new block's length at its new
  // place.
  changes.emplace_back(written, written + (plan != nullptr ? blockLength : old.Space));
  if (plan != nullptr) {
    changes.emplace_back(plan->Destination, plan->Destination + plan->Bytes.size());
    for (const auto& [r, k] : plan->Rewrites) changes.emplace_back(r, r + LongBytes);
  }
  // Turns the inclusive last offset into an exclusive end, like the other entries.
  for (const auto& [first, last] : freed) changes.emplace_back(first, last + 1);
  std::sort(changes.begin(), changes.end());
  // One pass suffices because the ranges are sorted by start. allowedTo keeps the furthest end
  // seen, so a short range inside a longer one does not cut it off: with 0x10-0x30 and 0x18-0x20,
  // offset 0x28 is still allowed.
  std::size_t c = 0;
  std::uint64_t allowedTo = 0;  // bytes below it are inside a change
  // Bytes added by growth have no counterpart in the old image and are not compared here.
  const std::uint64_t common = std::min<std::uint64_t>(image.size(), out.size());
  for (std::uint64_t i = 0; i < common; ++i) {
    while (c < changes.size() && changes[c].first <= i) allowedTo = std::max(allowedTo, changes[c++].second);
    if (image[i] == out[i] || i < allowedTo) continue;
    const bool header = old.Map.Header && i < HeaderEnd;
    return fault(header ? InsertReason::CheckHeader : InsertReason::CheckOther, i,
                 header ? "a header byte changed" : "a byte changed");
  }
  return true;
}

// Runs the whole insertion. On any refusal the result comes back with its Failure and Message and
// without an Image; the caller's image is only read.
InsertResult InsertPiece(std::span<const std::uint8_t> image, std::uint64_t offset, std::span<const std::uint8_t> piece,
                         const InsertOptions& options) {
  InsertResult result;
  // 1. The arguments, 2. the old block in the map.
  if (!CheckInsertArguments(image.size(), offset, piece.size(), options, result)) return result;
  const std::optional<OldBlock> old = CheckOldBlock(image, offset, piece.size(), options, result);
  if (!old) return result;
  const Region& region = old->Map.Regions[old->Region];
  const bool followed = old->Index + 1 < region.Blocks.size();
  result.Space = old->Space;

  // 3. A block of the old length in place, else 4. a move.
  std::vector<std::uint8_t> out(image.begin(), image.end());
  std::optional<MovePlan> plan;
  std::uint64_t written = offset;
  std::size_t blockLength = 0;
  // Kept apart from `result`, so that a refusal to fit in place leaves no trace when the move that
  // follows succeeds.
  InsertResult notFitting;
  const std::optional<ChosenBlock> chosen = ChooseInPlace(piece, old->Space, followed, offset, notFitting);
  if (chosen) {
    // Only the new block's bytes are copied. If it is shorter than the old space, the bytes behind
    // it keep their old values and are counted in BytesLeft.
    std::copy(chosen->Bytes.begin(), chosen->Bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    result.Encoder = chosen->Encoder;
    blockLength = chosen->Bytes.size();
    result.BytesLeft = old->Space - blockLength;
    result.Unreached = !old->Reached;
  } else {
    // Not allowed to move, so the reason the piece does not fit is the final answer.
    if (!options.Move) return notFitting;
    const std::vector<std::uint8_t> smallest = EncodeBlockOptimal(piece);
    plan = PlanMove(image, *old, smallest, options, result);
    if (!plan) {
      // The refusal says first why the block must move.
      result.Message = notFitting.Message + "; and " + result.Message;
      return result;
    }
    // The old spaces first (freed with the padding byte), then the moved
    // bytes, then the references.
    if (!options.KeepOld) {
      for (std::size_t k = plan->First; k <= plan->Last; ++k) {
        const ScanHit& h = region.Blocks[k];
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(h.Offset), h.Packed, old->Map.PaddingByte);
        result.Freed.emplace_back(h.Offset, h.Offset + h.Packed - 1);
      }
    }
    // Must come before the copy, since the destination may lie past the old end. The planned size
    // is never below the old one, so nothing is cut off.
    out.resize(static_cast<std::size_t>(plan->NewSize), GrowthFill);
    std::copy(plan->Bytes.begin(), plan->Bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(plan->Destination));
    for (const auto& [r, k] : plan->Rewrites) {
      WriteLong(out, static_cast<std::size_t>(r),
                static_cast<std::uint32_t>(plan->Destination + plan->PlaceInBytes[k]));
      result.References.push_back(r);
    }
    // The edited block may stand behind others that moved with it: with a destination of 0x8000
    // and 0x28 bytes before it, it lies at 0x8028.
    written = plan->Destination + plan->PlaceInBytes[old->Index];
    blockLength = smallest.size();
    result.Encoder = InsertEncoder::Smallest;
    result.MovedTo = written;
    // Set only when the image grew, which is also when the "image size:" line appears.
    if (plan->NewSize > image.size()) result.ImageSize = plan->NewSize;
  }
  result.PackedSize = blockLength;

  // 5. The header, last.
  if (old->Map.Header) {
    // The end field is updated only if it named the old image's last byte. In a 0x100000-byte
    // image holding 0x0FFFFF that grows to 0x100040, it becomes 0x10003F; any other value is left
    // as it was.
    if (out.size() > image.size() && ReadLong(image, RomEndAt) == image.size() - 1) {
      WriteLong(out, RomEndAt, static_cast<std::uint32_t>(out.size() - 1));
    }
    // A checksum that was already wrong in the original is left wrong. The new sum is taken once
    // all bytes after the header are final; computed earlier, it would miss later writes.
    if (ReadWord(image, ChecksumAt) == HeaderChecksum(image)) {
      const std::uint16_t sum = HeaderChecksum(out);
      out[ChecksumAt] = static_cast<std::uint8_t>(sum >> 8);
      out[ChecksumAt + 1] = static_cast<std::uint8_t>(sum);
      result.Checksum = sum;
    }
  }

  // 6. The result's own check.
  if (!CheckInsertResult(image, out, *old, piece, written, blockLength, plan ? &*plan : nullptr, result.Freed,
                         result)) {
    // The figures gathered so far stay in the result, but neither Lines nor Image is filled.
    return result;
  }

  // The report begins with four lines that are always there; those after them appear only when the
  // matching figure was set.
  result.Lines.push_back(std::string("encoder: ") + InsertEncoderName(result.Encoder));
  result.Lines.push_back("packed size: " + Dec(result.PackedSize));
  result.Lines.push_back("space: " + Dec(result.Space));
  result.Lines.push_back("bytes left: " + Dec(result.BytesLeft));
  if (result.MovedTo) result.Lines.push_back("moved to: " + HexNumber(*result.MovedTo));
  for (const std::uint64_t r : result.References) result.Lines.push_back("reference: " + HexNumber(r));
  for (const auto& [first, last] : result.Freed)
    result.Lines.push_back("freed: " + HexNumber(first) + "-" + HexNumber(last));
  if (result.Checksum) result.Lines.push_back("checksum: " + HexNumber(*result.Checksum));
  if (result.ImageSize) result.Lines.push_back("image size: " + Dec(*result.ImageSize));
  // Moved last, as the checks above still read `out`.
  result.Image = std::move(out);
  return result;
}

}  // namespace zembrik
