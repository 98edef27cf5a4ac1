// The map of a game image: what each byte is, so that every write can be
// checked against what is live. The regions, in offset order, cover the
// image without overlapping:
// - Header: 0x000-0x1FF when "SEGA" stands at 0x100 (vectors and header;
//   only the checksum word and the ROM end are ever written there, and no
//   reference is taken there);
// - Run / Block: a run of consecutive blocks or a block alone, as the scan
//   lists them, with the references that point at its blocks (a listed block
//   wholly inside another is none, nor one that starts inside a listed block
//   and runs on into a later one; blocks that overlap otherwise share one
//   Run region, so that every byte of them stays live);
// - Free: the padding that ends the image, the only space the map knows to
//   be free: the run of 0x00 or 0xFF bytes reaching the end, from its first
//   multiple of PaddingAlign at least PaddingAlign bytes past its start (or
//   past the end of anything live in it);
// - Fill: a run of the padding byte inside the image, of at least MinFill
//   bytes so aligned and ending PaddingAlign bytes before the next byte
//   that differs. It is the game's data as often as space a move left (a
//   sound sample's silence, blank raw tiles): nothing writes it unless told
//   to;
// - Data: everything else, never written.
// A reference is an even offset R outside the header, every block and the
// free space whose 4 bytes, big-endian, equal the offset of a listed block,
// not four padding bytes inside a longer run of them (so none lies in a
// fill), and not overlapping a reference accepted before it (ascending
// order). The candidates that fail are kept with the reason (up to
// MaxRejectedKept).
//
// Building the map takes time linear in the image's size (two passes) and
// in the blocks and references found; BlocksReachable and
// ReferencesOfBlocks give every block's facts of a region in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rom/scan.h"

namespace zembrik {

// The Mega Drive header: "SEGA" at 0x100, the checksum word at 0x18E (the
// sum of the words from 0x200 to the end) and the ROM end (the last byte's
// offset, a long) at 0x1A4; 0x000-0x1FF are vectors and header.
inline constexpr std::uint64_t HeaderMagicAt = 0x100;
inline constexpr std::uint64_t ChecksumAt = 0x18E;
inline constexpr std::uint64_t RomEndAt = 0x1A4;
inline constexpr std::uint64_t HeaderEnd = 0x200;  // the first byte after the header

// Free space and fills start on this boundary, at least this far past the
// last byte of something else (a fill ends as far before the next): the
// game's data may end in padding-like bytes.
inline constexpr std::uint64_t PaddingAlign = 0x10;
// A run of the padding byte inside the image is a Fill region when this
// long once aligned: shorter runs are not worth a region of their own.
inline constexpr std::uint64_t MinFill = 0x100;
// The rejected candidates a map keeps (their count is always exact).
inline constexpr std::size_t MaxRejectedKept = 4096;

// The numbers are the C interface's ZEMBRIK_REGION_... (include/zembrik.h).
enum class RegionKind { Header, Run, Block, Free, Data, Fill };

struct MapReference {
  std::uint64_t At;      // where its 4 bytes start
  std::uint64_t Target;  // the offset of the block it holds
};

enum class NotAReference {
  InHeader,   // the 4 bytes touch the header
  InBlock,    // they touch a block
  InFree,     // they touch free space (the padding that ends the image)
  Overlaps,   // they overlap a reference accepted before
  InPadding,  // all four are the padding byte, inside a longer run of it
};

struct RejectedReference {
  std::uint64_t At;
  std::uint64_t Target;
  NotAReference Reason;
};

struct Region {
  RegionKind Kind = RegionKind::Data;
  std::uint64_t Start = 0;               // its first byte
  std::uint64_t End = 0;                 // its last byte (inclusive)
  std::vector<ScanHit> Blocks;           // Run, Block: its blocks in order (their evidence judged only where
                                         // their listing needed it: JudgeEvidence)
  std::vector<MapReference> References;  // Run, Block: the references to its blocks, ascending At
};

struct ImageMap {
  std::uint64_t Size = 0;
  bool Header = false;                      // "SEGA" at 0x100 and at least 0x200 bytes
  std::uint8_t PaddingByte = 0xFF;          // the padding at the end's byte; 0xFF when none
  std::vector<Region> Regions;              // in offset order, covering [0, Size)
  std::vector<RejectedReference> Rejected;  // the first MaxRejectedKept candidates that are no reference
  std::size_t RejectedCount = 0;
};

// The map of `image`. Does no I/O. Thread-safe.
ImageMap BuildMap(std::span<const std::uint8_t> image);

// Reads `into.size()` bytes from offset `at` of the image; false when it
// cannot.
using ReadImageAt = std::function<bool(std::uint64_t at, std::span<std::uint8_t> into)>;

// The map of an image of `size` bytes read through `read` in windows (two
// passes, the image never held whole: memory for the windows, the blocks and
// the references). Equal to BuildMap of the same bytes; nullopt as soon as a
// read fails.
std::optional<ImageMap> BuildMapFrom(std::uint64_t size, const ReadImageAt& read);

// The same, with blocks the scan does not list taken as blocks too (the
// block an insert changes, say), in offset order.
ImageMap BuildMap(std::span<const std::uint8_t> image, std::span<const ScanHit> extra);
std::optional<ImageMap> BuildMapFrom(std::uint64_t size, const ReadImageAt& read, std::span<const ScanHit> extra);

// The region holding `offset`, or nullptr past the end.
const Region* RegionAt(const ImageMap& map, std::uint64_t offset);

// "header", "run", "block", "free", "fill" or "data".
const char* RegionKindName(RegionKind kind);

// The line `--map` prints for `region`, without a line end: "START END KIND"
// (START and END as 0x and at least six upper-case digits) and, for a run or
// block, its block count, packed and decoded sizes and its references, e.g.
// "0x001F3A 0x0027FF run blocks 3 packed 4296 decoded 5120 references 0x000204".
std::string RegionLine(const Region& region);

// The first block of the stretch of `region` that ends at block `index`
// (from 0) with no gap and no overlap between its blocks: the blocks the
// game reads one after the other up to that one (blocks joined in one
// region because they overlap are not read so).
std::size_t StretchStart(const Region& region, std::size_t index);

// Whether the game can reach block `index` (from 0) of `region`: a
// reference points at it or at a block of its stretch before it. Walks the
// stretch and the references: for every block of a region, BlocksReachable.
bool BlockReachable(const Region& region, std::size_t index);

// Every block's BlockReachable of `region` (element k for block k), in one
// pass: time linear in its blocks, and in its references once sorted by
// the block they hold.
std::vector<bool> BlocksReachable(const Region& region);

// The references of `region` that hold the offset of its block `index`
// (ascending). Walks every reference: for every block of a region,
// ReferencesOfBlocks.
std::vector<std::uint64_t> ReferencesOf(const Region& region, std::size_t index);

// Every block's ReferencesOf of `region` (element k for block k), in one
// pass, as BlocksReachable.
std::vector<std::vector<std::uint64_t>> ReferencesOfBlocks(const Region& region);

}  // namespace zembrik
