// "Where is this graphic?": the runs and blocks of a game image whose
// decoded tiles hold tiles of a given set (cut from a video memory dump, or
// read from a picture), and the places where the image holds them unpacked.
//
// A match is a whole 32-byte 4bpp tile, equal byte for byte, at a tile
// boundary of a run's decoded bytes (its blocks' bytes joined, as the game
// unpacks them), or at an even offset of the image itself (raw: fonts and
// some graphics lie in a game unpacked; the console's transfers read words,
// so at even offsets). A tile of one colour (all 64 pixels the same index,
// blank space or a filled square) appears everywhere and says nothing of
// where a graphic came from: it neither counts nor makes a match.
//
// The runs are decoded one block at a time, so that the memory a search
// takes is the image's and the set's, whatever the runs decode to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zembrik {

struct TileMatch {
  std::uint64_t Offset = 0;   // the first block of the run (a block alone: the block; raw: its first tile)
  std::size_t Blocks = 0;     // blocks in the run; 0 for a raw place
  std::size_t FirstTile = 0;  // the index in the run's decoded tiles of the first tile that matches (raw: 0)
  std::size_t Held = 0;       // how many of the wanted tiles (those not of one colour) it holds
};

// A raw place is a stretch of the image, at one offset modulo 32, whose
// matching tiles lie at most this many tiles apart (a font's blank glyphs
// and unused slots between its letters).
inline constexpr std::size_t RawGapTiles = 16;

// What a search went through.
struct FindSearch {
  std::size_t Runs = 0;        // runs of two blocks or more
  std::size_t Blocks = 0;      // blocks alone
  std::size_t RunTiles = 0;    // the tiles they decode to
  std::uint64_t RawBytes = 0;  // the image's bytes searched raw
};

// Whether the 32-byte tile at `tile` has all its 64 pixels of one colour.
bool IsOneColourTile(const std::uint8_t* tile);

// A run or a block alone of a scan.
struct RunOfBlocks {
  std::uint64_t Offset = 0;  // its first block's size word
  std::size_t Blocks = 0;
};

// Every run and block alone that ScanImage finds in `image`, in order of
// offset: `start` with the run, then `tile` with each whole tile of its
// decoded bytes (its blocks' joined; a last partial tile left out) and the
// tile's index in them. One block's decoded bytes are held at a time.
void VisitRunTiles(std::span<const std::uint8_t> image, const std::function<void(const RunOfBlocks&)>& start,
                   const std::function<void(std::size_t index, const std::uint8_t* tile)>& tile);

// The runs and blocks alone that ScanImage finds in `image` whose decoded
// tiles hold at least one of `tiles` (whole 32-byte tiles; a last partial
// tile and tiles of one colour are ignored), and the raw places of the
// image that hold them (a place: see RawGapTiles), best first: most tiles
// held, then the lower offset. A wanted tile counts once for each place it
// has in `tiles` (a set holding a tile twice counts it twice). `searched`,
// when given, receives what was searched. Memory in, memory out.
std::vector<TileMatch> FindTiles(std::span<const std::uint8_t> image, std::span<const std::uint8_t> tiles,
                                 FindSearch* searched = nullptr);

// The number of `tiles`' whole tiles not of one colour: the most Held can be.
std::size_t CountEvidentTiles(std::span<const std::uint8_t> tiles);

// The line `--find` prints for `match` of `evident` wanted tiles, without a
// line end: the offset as --scan prints it, the run, the tiles held and the
// first, e.g. "4000 run of 3 blocks: 10 of 12 tiles, the first at tile 84";
// a raw place as "raw 0x22230: 920 of 920 tiles".
std::string TileMatchLine(const TileMatch& match, std::size_t evident);

// The line `--find` prints when nothing holds any of `evident` tiles: what
// was searched, e.g. "nothing found: 12 tiles looked for in 3 runs and 5
// blocks alone (420 tiles) and in the image's 131072 bytes, raw".
std::string NothingFoundLine(std::size_t evident, const FindSearch& searched);

}  // namespace zembrik
