// The steps of InsertPiece (rom/insert.h), each on its own so that a reader
// can follow them and a test can try each: check the arguments, check the
// old block against the map, choose a block of the old length, plan a move
// (what moves, its references, where it goes), write, then check the
// result. Each fills `failure` (Failure, Reason, figures, Message) when
// its rule refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "rom/insert.h"
#include "rom/map.h"

namespace zembrik {

// Step 1: the rules that need no byte of the image, those of the options
// alone first. True when they hold.
bool CheckInsertArguments(std::uint64_t imageSize, std::uint64_t offset, std::size_t pieceSize,
                          const InsertOptions& options, InsertResult& failure);

// Step 2: the block at the offset and its place in the map.
struct OldBlock {
  ImageMap Map;            // the image's map, the block in it
  std::size_t Region = 0;  // the index of its region in Map.Regions
  std::size_t Index = 0;   // its place in that region's blocks
  std::size_t Space = 0;   // its length, size word included
  bool Reached = false;    // a reference reaches it or a block of its run before it
};
std::optional<OldBlock> CheckOldBlock(std::span<const std::uint8_t> image, std::uint64_t offset, std::size_t pieceSize,
                                      const InsertOptions& options, InsertResult& failure);

// Step 3: a block of the piece for the old space in place (rule 2), or
// nullopt with DoesNotFit's reason.
struct ChosenBlock {
  std::vector<std::uint8_t> Bytes;
  InsertEncoder Encoder = InsertEncoder::Greedy;
};
std::optional<ChosenBlock> ChooseInPlace(std::span<const std::uint8_t> piece, std::size_t space, bool followed,
                                         std::uint64_t offset, InsertResult& failure);

// Step 4: what moves (blocks First..Last of the old block's region), the
// references to rewrite (reference, block index) and where the moved bytes
// go.
struct MovePlan {
  std::size_t First = 0;
  std::size_t Last = 0;
  std::vector<std::uint8_t> Bytes;                              // the moved blocks in order, the edited one new
  std::vector<std::uint64_t> PlaceInBytes;                      // each block's start in Bytes, by index of the region
  std::vector<std::pair<std::uint64_t, std::size_t>> Rewrites;  // ascending
  std::uint64_t Destination = 0;
  std::uint64_t NewSize = 0;
};
std::optional<MovePlan> PlanMove(std::span<const std::uint8_t> image, const OldBlock& old,
                                 std::span<const std::uint8_t> smallest, const InsertOptions& options,
                                 InsertResult& failure);

// Where `total` moved bytes go (rule 3): At when it is free space by the
// map, the image's end or, with `intoFill`, a fill that holds them; else
// the padding at the end when it holds them, else the image's end; even,
// with the image's new size (even when it grows).
struct Destination {
  std::uint64_t Offset = 0;
  std::uint64_t NewSize = 0;
};
std::optional<Destination> ChooseDestination(const ImageMap& map, std::uint64_t total,
                                             const std::optional<std::uint64_t>& at, bool intoFill,
                                             InsertResult& failure);

// Step 6: the check of rule 5 on `out`, made from `image` by `old`, the
// block written at `written` (its bytes `block`) and, when it moved, `plan`.
bool CheckInsertResult(std::span<const std::uint8_t> image, std::span<const std::uint8_t> out, const OldBlock& old,
                       std::span<const std::uint8_t> piece, std::uint64_t written, std::size_t blockLength,
                       const MovePlan* plan, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& freed,
                       InsertResult& failure);

}  // namespace zembrik
