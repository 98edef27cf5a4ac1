// From the screen to the block: where in a game image each tile of a video
// state's VRAM came from. Each tile is looked for, as it is and flipped
// (horizontally, vertically, both: games flip tiles as they load them), in
// the decoded tiles of every run and block alone the scan finds (rom/find.h)
// and at every even offset of the image (raw). Consecutive VRAM tiles that
// come from consecutive tiles of one place with one flip form a stretch;
// each tile is given to the longest stretch that holds it, then a run or
// block before raw, unflipped before flipped, the lower offset first. A
// blank tile (all 64 pixels of one colour) is everywhere and is not looked
// for. Memory in, memory out: the image and a constant, one block decoded at
// a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zembrik::state {

enum class SourceKind : std::uint8_t { NotFound, Blank, Run, Block, Raw };
enum class Flip : std::uint8_t { None, Horizontal, Vertical, Both };

// Where one VRAM tile came from.
struct TileSource {
  SourceKind Kind = SourceKind::NotFound;
  std::uint64_t Offset = 0;  // Run, Block: its first block's size word; Raw: the tile's own offset
  std::uint32_t Tile = 0;    // Run, Block: the tile's index in its decoded tiles
  Flip Flipped = Flip::None;
};

// Consecutive VRAM tiles from consecutive tiles of one place.
struct Stretch {
  std::uint32_t FirstTile = 0;  // the first VRAM tile (0 to 2047)
  std::uint32_t Count = 0;
  TileSource First;  // where the first came from; the others follow it
};

struct Trace {
  std::vector<TileSource> Tiles;   // one a VRAM tile (VramTiles)
  std::vector<Stretch> Stretches;  // the tiles found, in VRAM's order
};

// The sources of `vram`'s tiles (VramBytes bytes; fewer: the tiles it holds)
// in `image`.
Trace TraceTiles(std::span<const std::uint8_t> image, std::span<const std::uint8_t> vram);

// The line --find IMAGE STATE prints for a stretch, e.g. "VRAM 0x1000-0x17FF
// (tiles 128-191): run 0x1F3A, its tiles 0-63" (a block alone: "block
// 0x1F3A, ..."; raw: "raw 0x22230-0x22A2F"), and ", flipped horizontally"
// (vertically, both ways) for flipped copies.
std::string StretchLine(const Stretch& stretch);

// The 32-byte tile `tile` flipped as `flip` says.
std::array<std::uint8_t, 32> FlipTile(const std::uint8_t* tile, Flip flip);

// Edited tiles put in VRAM where they came from: every tile of `vram`
// (VramBytes) that `trace` traced to the run or block alone at `offset`
// becomes that run's tile of `tiles` (its decoded tiles as edited, 32
// bytes each; an index past them leaves the tile as it is), flipped as the
// trace found it. Returns how many VRAM tiles were replaced. What the page
// draws again after an edit (DrawScreen with the VRAM given).
std::size_t ReplaceTracedTiles(std::span<std::uint8_t> vram, const Trace& trace, std::uint64_t offset,
                               std::span<const std::uint8_t> tiles);

// The tiles on the screen by where they came from: Tiles in all, FromBlocks
// (runs and blocks alone), Raw, Blank and NotFound.
struct OnScreen {
  std::size_t Tiles = 0, FromBlocks = 0, Raw = 0, Blank = 0, NotFound = 0;
};
OnScreen CountOnScreen(const Trace& trace, const std::vector<bool>& tilesOnScreen);

// "on screen: N tiles, N from blocks, N raw, N blank, N not found".
std::string OnScreenLine(const OnScreen& counts);

}  // namespace zembrik::state
