// "Where is this graphic?": the runs and blocks of a game image whose
// decoded tiles hold tiles of a given set (cut from a video memory dump, or
// read from a picture).
//
// A match is a whole 32-byte 4bpp tile, equal byte for byte, at a tile
// boundary of a run's decoded bytes (its blocks' bytes joined, as the game
// unpacks them). A tile of one colour (all 64 pixels the same index, blank
// space or a filled square) appears everywhere and says nothing of where a
// graphic came from: it neither counts nor makes a match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zembrik {

struct TileMatch {
  std::uint64_t Offset = 0;   // the first block of the run (a block alone: the block)
  std::size_t Blocks = 0;     // blocks in the run
  std::size_t FirstTile = 0;  // the index in the run's decoded tiles of the first tile that matches
  std::size_t Held = 0;       // how many of the wanted tiles (those not of one colour) the run holds
};

// Whether the 32-byte tile at `tile` has all its 64 pixels of one colour.
bool IsOneColourTile(const std::uint8_t* tile);

// The runs and blocks alone that ScanImage finds in `image` whose decoded
// tiles hold at least one of `tiles` (whole 32-byte tiles; a last partial
// tile and tiles of one colour are ignored), best first: most tiles held,
// then the lower offset. A wanted tile counts once for each place it has in
// `tiles` (a set holding a tile twice counts it twice). Memory in, memory
// out.
std::vector<TileMatch> FindTiles(std::span<const std::uint8_t> image, std::span<const std::uint8_t> tiles);

// The number of `tiles`' whole tiles not of one colour: the most Held can be.
std::size_t CountEvidentTiles(std::span<const std::uint8_t> tiles);

// The line `--find` prints for `match` of `evident` wanted tiles, without a
// line end: the offset as --scan prints it, the run, the tiles held and the
// first, e.g. "4000 run of 3 blocks: 10 of 12 tiles, the first at tile 84".
std::string TileMatchLine(const TileMatch& match, std::size_t evident);

}  // namespace zembrik
