// Finding the blocks of a game image: the offsets at which a packed block
// plausibly starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zembrik {

// A block's size is all the scan's first look needs: it is read from the
// tokens' lengths alone, never decoding a byte.
struct BlockShape {
  bool Plausible;             // ends exactly at its size word, inside the data, at most BlockSize bytes
                              // decoded, and not empty
  std::size_t Packed;         // bytes it spans, size word included (when plausible)
  std::size_t Decoded;        // bytes it decodes to (when plausible)
  bool ShortCopies;           // it holds a copy shorter than MinMatch (when plausible)
  unsigned ShortestCopy = 0;  // the length of its shortest copy, 0 when it has none (when plausible)
};

// The shape of the block whose size word is data[0]. Reads the tokens only
// as long as the block can still meet the rule: it stops after the group of
// tokens at which the block must decode past BlockSize bytes and at any size
// word above the largest block of BlockSize bytes. Never reads outside
// `data`.
BlockShape MeasureBlock(std::span<const std::uint8_t> data);

struct ScanHit {
  std::uint64_t Offset;
  std::size_t Packed;
  std::size_t Decoded;
  std::size_t RunIndex;      // its place in its run of consecutive blocks, from 1
  std::size_t RunLength;     // blocks in that run (1: alone)
  bool Greedy;               // its bytes are exactly what the greedy encoder makes of what it decodes to
  bool Smallest;             // ... or what the smallest-block encoder makes of it
  bool ExactLength = false;  // ... or what the exact-length encoder makes of it at its packed size
  bool ShortCopies = false;  // it holds a copy shorter than MinMatch
};

// A scan fed in windows of the image, in order. Holds the runs of
// consecutive blocks still open and the hits whose place in the order is not
// settled yet; nothing else of the image.
struct ScanState {
  struct OpenRun {
    std::uint64_t Expect;  // where its next block would start
    std::vector<ScanHit> Hits;
  };
  std::uint64_t Next = 0;        // the next offset to look at
  std::vector<OpenRun> Open;     // runs whose last block decoded to BlockSize bytes
  std::vector<ScanHit> Settled;  // closed hits not yet passed on
};

// The reach a window must have past an offset for the block there to be
// judged: the longest block that can be listed.
std::size_t ScanReach();

// Scans the offsets from state.Next on whose blocks lie wholly in `window`
// (the image's bytes from offset `base`, base <= state.Next), or, when
// `last` (the window ends the image), every offset left. Passes each hit to
// `emit` in ascending order of offset once no later window can put one
// before it; all of them when `last`. Afterwards the next window must start
// at state.Next at the latest. Returns false as soon as `emit` does (the
// scan then stops). Does no I/O.
bool ScanWindow(ScanState& state, std::span<const std::uint8_t> window, std::uint64_t base, bool last,
                const std::function<bool(const ScanHit&)>& emit);

// Every offset of `image` where a block plausibly starts, in order: a
// plausible block (MeasureBlock) that decodes to exactly BlockSize bytes,
// or to fewer when it ends a run of consecutive blocks (each starting where
// the one before ended) whose others decode to BlockSize bytes, or when,
// alone, it decodes to whole tiles and its bytes are exactly what the
// greedy, the smallest-block or the exact-length encoder makes of what it
// decodes to (a piece shorter than BlockSize, packed on its own). A block
// with a copy shorter than MinMatch counts only when its bytes are exactly
// one of those encoders' block. ScanWindow over the whole image at once.
std::vector<ScanHit> ScanImage(std::span<const std::uint8_t> image);

// The evidence for `hit` in words, from its fields: its place in its run,
// its copies and the encoders that make its bytes, e.g. "block 1 of a run
// of 3, no copy shorter than 3, exactly the greedy encoder's block".
std::string ScanEvidence(const ScanHit& hit);

// The line `--scan` prints for `hit`, without a line end: the offset in
// hexadecimal, packed and decoded sizes and ScanEvidence, e.g.
// "01F3A 1396 2048 block 1 of a run of 3, no copy shorter than 3, exactly the
// greedy encoder's block".
std::string ScanLine(const ScanHit& hit);

}  // namespace zembrik
