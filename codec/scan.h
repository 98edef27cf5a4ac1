// Finding the blocks of a game image: the offsets at which a packed block
// plausibly starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zembrik {

// A block's size is all the scan's rule needs: it is read from the tokens'
// lengths alone, never decoding a byte.
struct BlockShape {
  bool Plausible;       // ends exactly at its size word, inside the data, every copy 3 bytes or more,
                        // at most BlockSize bytes decoded, and not empty
  std::size_t Packed;   // bytes it spans, size word included (when plausible)
  std::size_t Decoded;  // bytes it decodes to (when plausible)
};

// The shape of the block whose size word is data[0]. Reads the tokens only
// as long as the block can still meet the rule: it stops at the first copy
// shorter than MinMatch, the first byte past BlockSize decoded and at any
// size word above the largest block of BlockSize bytes. Never reads outside
// `data`.
BlockShape MeasureBlock(std::span<const std::uint8_t> data);

struct ScanHit {
  std::uint64_t Offset;
  std::size_t Packed;
  std::size_t Decoded;
  std::size_t RunIndex;   // its place in its run of consecutive blocks, from 1
  std::size_t RunLength;  // blocks in that run (1: alone)
  bool Greedy;            // its bytes are exactly what the greedy encoder makes of what it decodes to
  bool Smallest;          // ... or what the smallest-block encoder makes of it
};

// Every offset of `image` where a block plausibly starts, in order: a
// plausible block (MeasureBlock) that decodes to exactly BlockSize bytes,
// or to fewer when it ends a run of consecutive blocks (each starting where
// the one before ended) whose others decode to BlockSize bytes, or when,
// alone, its bytes are exactly what the greedy or the smallest-block
// encoder makes of what it decodes to (a piece shorter than BlockSize,
// packed on its own). Does no I/O.
std::vector<ScanHit> ScanImage(std::span<const std::uint8_t> image);

}  // namespace zembrik
