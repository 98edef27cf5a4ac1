/*
 * Finds where the tiles in VRAM came from in a ROM image and reports or uses the answer.
 * TraceTiles indexes the tiles of VRAM that are not blank under their flips, then walks the image
 * once by its runs of blocks and once as raw bytes, extending chains of neighbouring tiles as it
 * meets them. The longest chains win, and their tiles fill a Trace that the other functions take:
 * one stretch as text, new tiles written back into VRAM, and counts of the tiles on screen by
 * source.
 */
#include "state/trace.h"

#include <algorithm>
#include <array>

#include "rom/find.h"
#include "rom/tile_set.h"
#include "state/save_state.h"
#include "text/hex_text.h"

namespace zembrik::state {
namespace {

using tileset::TileBytes;
using TileBuffer = std::array<std::uint8_t, TileBytes>;
// The values 0 to 3 are cast to Flip, so a copy's id is tile * 4 + flip: id 22 is tile 5 with flip
// 2, and id 22 - 4 = 18 is tile 4 with the same flip.
constexpr std::size_t Flips = 4;
// Adding 1 wraps it to 0, and matching starts at position 2 or later, so a copy not seen yet never
// looks like the predecessor of a match.
constexpr std::uint64_t NoPosition = UINT64_MAX;

}  // namespace

// Works from the output pixel back to its source. A row is 4 bytes, two pixels a byte with the
// left one in the high half: flipped horizontally, x = 0 reads pixel 7, the low half of byte 3,
// and puts it in the high half of byte 0. Flipping twice the same way gives the tile back, which
// ReplaceTracedTiles relies on.
std::array<std::uint8_t, 32> FlipTile(const std::uint8_t* tile, Flip flip) {
  TileBuffer out{};
  for (std::size_t y = 0; y < 8; ++y) {
    const std::size_t fromY = (flip == Flip::Vertical || flip == Flip::Both) ? 7 - y : y;
    for (std::size_t x = 0; x < 8; ++x) {
      const std::size_t fromX = (flip == Flip::Horizontal || flip == Flip::Both) ? 7 - x : x;
      const std::uint8_t byte = tile[fromY * 4 + fromX / 2];
      const std::uint8_t pixel = (fromX & 1) ? byte & 0x0F : byte >> 4;
      // The two halves of a byte are written in separate passes, so `out` has to start as zeros.
      out[y * 4 + x / 2] |= static_cast<std::uint8_t>((x & 1) ? pixel : pixel << 4);
    }
  }
  return out;
}

namespace {

// A stretch that ends at a VRAM tile: its length and where its last tile
// came from.
struct Chain {
  std::uint32_t Length = 0;
  TileSource End;
};

bool IsRunKind(SourceKind kind) { return kind == SourceKind::Run || kind == SourceKind::Block; }

// The offset a chain is ordered by: where its first tile lies.
std::uint64_t StartOf(const Chain& c) {
  // Only a raw source moves its offset from tile to tile: a raw chain of 3 ending at 0x140 starts
  // at 0x140 - 2 * 32 = 0x100. For a run or block the offset is that of the whole run. The length
  // must be at least 1.
  return c.End.Kind == SourceKind::Raw ? c.End.Offset - std::uint64_t{TileBytes} * (c.Length - 1) : c.End.Offset;
}

// Length decides first, so 5 raw tiles beat 4 from a run; at equal length a run or block beats
// raw, then unflipped beats flipped, then the lower start wins. A full tie is false both ways, so
// the chain found first stays.
bool Better(const Chain& a, const Chain& b) {
  if (a.Length != b.Length) return a.Length > b.Length;
  if (IsRunKind(a.End.Kind) != IsRunKind(b.End.Kind)) return IsRunKind(a.End.Kind);
  if ((a.End.Flipped == Flip::None) != (b.End.Flipped == Flip::None)) return a.End.Flipped == Flip::None;
  return StartOf(a) < StartOf(b);
}

}  // namespace

Trace TraceTiles(std::span<const std::uint8_t> image, std::span<const std::uint8_t> vram) {
  // A partial tile at the end of `vram` is left out.
  const std::size_t count = std::min(vram.size(), VramBytes) / TileBytes;
  Trace trace;
  trace.Tiles.resize(count);
  // Each tile not blank and its flipped copies that differ from those
  // before them, numbered tile * 4 + flip.
  std::vector<TileBuffer> copies(count * Flips);
  tileset::TileSet set;
  for (std::size_t t = 0; t < count; ++t) {
    const std::uint8_t* tile = vram.data() + t * TileBytes;
    if (IsOneColourTile(tile)) {
      // A blank tile gets no id, so no chain can pass through it.
      trace.Tiles[t].Kind = SourceKind::Blank;
      continue;
    }
    for (std::size_t f = 0; f < Flips; ++f) {
      copies[t * Flips + f] = FlipTile(tile, static_cast<Flip>(f));
      bool again = false;
      for (std::size_t g = 0; g < f; ++g) again = again || copies[t * Flips + g] == copies[t * Flips + f];
      if (!again) set.Add(copies[t * Flips + f].data(), static_cast<std::uint32_t>(t * Flips + f));
    }
  }
  set.Finish();
  if (set.Empty()) return trace;

  // The chain of consecutive VRAM tiles that ends at each copy, by the
  // position of its source tile: a position a source tile, consecutive
  // within one place, with a gap between places.
  std::vector<std::uint64_t> lastPosition(count * Flips, NoPosition);
  std::vector<std::uint32_t> length(count * Flips, 0);
  std::vector<Chain> best(count);
  std::vector<std::uint32_t> ids;
  std::uint64_t position = 0;
  const auto match = [&](const std::uint8_t* tile, SourceKind kind, std::uint64_t offset, std::uint32_t index) {
    const std::uint64_t hash = tileset::TileHash(tile);
    if (!set.MayHold(hash)) return;
    ids.clear();
    set.Find(tile, hash, [&](std::uint32_t id) { ids.push_back(id); });
    // From the highest VRAM tile down, so that a tile's chain is read
    // before the tile below it takes this position.
    std::sort(ids.rbegin(), ids.rend());
    for (const std::uint32_t id : ids) {
      const std::size_t t = id / Flips;
      const std::size_t f = id % Flips;
      std::uint32_t n = 1;
      // The chain grows only if the tile before, under the same flip, matched the source tile just
      // before this one. The length therefore never exceeds t + 1.
      if (t > 0 && lastPosition[id - Flips] + 1 == position) n = length[id - Flips] + 1;
      lastPosition[id] = position;
      length[id] = n;
      Chain chain{n, TileSource{kind, offset, index, static_cast<Flip>(f)}};
      if (Better(chain, best[t])) best[t] = chain;
    }
  };
  SourceKind kind = SourceKind::Block;
  std::uint64_t runOffset = 0;
  std::uint64_t runStart = 0;
  VisitRunTiles(
      image,
      [&](const RunOfBlocks& run) {
        kind = run.Blocks > 1 ? SourceKind::Run : SourceKind::Block;
        runOffset = run.Offset;
        // Steps over one position, so the first tile of this run cannot continue a chain from the
        // last tile of the run before.
        position += 2;
        runStart = position;
      },
      [&](std::size_t index, const std::uint8_t* tile) {
        position = runStart + index;
        match(tile, kind, runOffset, static_cast<std::uint32_t>(index));
      });
  // Covers the even offsets, each once: phase 1 reads 2, 34, 66 and so on. Going phase by phase
  // gives tiles 32 bytes apart consecutive positions, which a plain walk by 2 bytes would not.
  for (std::size_t phase = 0; phase < TileBytes / 2; ++phase) {
    position += 2;
    for (std::size_t at = phase * 2; at + TileBytes <= image.size(); at += TileBytes, ++position) {
      match(image.data() + at, SourceKind::Raw, at, 0);
    }
  }

  // Each tile to the best chain that ends at or above it, from the top.
  for (std::size_t t = count; t-- > 0;) {
    const Chain chain = best[t];
    // A blank tile or one without a match keeps the entry it already has.
    if (chain.Length == 0) continue;
    // With t = 9 and a length of 4 the stretch is tiles 6 to 9.
    const std::size_t first = t + 1 - chain.Length;
    for (std::size_t k = first; k <= t; ++k) {
      TileSource& source = trace.Tiles[k];
      source = chain.End;
      const std::uint32_t back = static_cast<std::uint32_t>(t - k);
      // The chain holds the source of its last tile, so earlier ones count back from it: by 32
      // bytes in the image when raw, by tile index inside the run otherwise, the run's offset
      // staying as it is.
      if (chain.End.Kind == SourceKind::Raw) {
        source.Offset -= std::uint64_t{TileBytes} * back;
      } else {
        source.Tile -= back;
      }
    }
    trace.Stretches.push_back(Stretch{static_cast<std::uint32_t>(first), chain.Length, trace.Tiles[first]});
    // The loop's own decrement then goes on at the tile below the stretch, so stretches never
    // overlap. They are collected from the top down, hence the reversal after the loop.
    t = first;
  }
  std::reverse(trace.Stretches.begin(), trace.Stretches.end());
  return trace;
}

// Both ranges include their last byte: tiles 16 and 17 are VRAM bytes 512 to 575. The count must
// be at least 1, or the ends fall below the starts.
std::string StretchLine(const Stretch& stretch) {
  const std::uint64_t from = std::uint64_t{stretch.FirstTile} * TileBytes;
  const std::uint64_t to = from + std::uint64_t{stretch.Count} * TileBytes - 1;
  const std::uint32_t last = stretch.FirstTile + stretch.Count - 1;
  std::string line = "VRAM " + HexNumber(from) + "-" + HexNumber(to) + " (" +
                     (stretch.Count == 1 ? "tile " + std::to_string(stretch.FirstTile)
                                         : "tiles " + std::to_string(stretch.FirstTile) + "-" + std::to_string(last)) +
                     "): ";
  const TileSource& s = stretch.First;
  if (s.Kind == SourceKind::Raw) {
    line += "raw " + HexNumber(s.Offset) + "-" + HexNumber(s.Offset + std::uint64_t{stretch.Count} * TileBytes - 1);
  } else {
    line += std::string(s.Kind == SourceKind::Run ? "run " : "block ") + HexNumber(s.Offset) + ", its " +
            (stretch.Count == 1 ? "tile " + std::to_string(s.Tile)
                                : "tiles " + std::to_string(s.Tile) + "-" + std::to_string(s.Tile + stretch.Count - 1));
  }
  switch (s.Flipped) {
    case Flip::Horizontal:
      line += ", flipped horizontally";
      break;
    case Flip::Vertical:
      line += ", flipped vertically";
      break;
    case Flip::Both:
      line += ", flipped both ways";
      break;
    case Flip::None:
      break;
  }
  return line;
}

// Puts the new contents of the run or block at `offset` into `vram` in place, wherever the trace
// found its tiles, and returns how many were written. Raw sources are left alone, even at the same
// offset.
std::size_t ReplaceTracedTiles(std::span<std::uint8_t> vram, const Trace& trace, std::uint64_t offset,
                               std::span<const std::uint8_t> tiles) {
  std::size_t replaced = 0;
  for (std::size_t t = 0; t < trace.Tiles.size() && (t + 1) * TileBytes <= vram.size(); ++t) {
    const TileSource& source = trace.Tiles[t];
    if ((source.Kind != SourceKind::Run && source.Kind != SourceKind::Block) || source.Offset != offset) continue;
    // If the new data is shorter than the run was, the tiles past its end keep their old contents.
    if ((std::size_t{source.Tile} + 1) * TileBytes > tiles.size()) continue;
    // The trace matched the flipped VRAM tile to the source, so the same flip turns the source
    // back into what VRAM holds.
    const TileBuffer tile = FlipTile(tiles.data() + std::size_t{source.Tile} * TileBytes, source.Flipped);
    std::copy(tile.begin(), tile.end(), vram.begin() + static_cast<std::ptrdiff_t>(t * TileBytes));
    ++replaced;
  }
  return replaced;
}

// Stops at the shorter of the two lists; a tile counts once however often it is drawn.
OnScreen CountOnScreen(const Trace& trace, const std::vector<bool>& tilesOnScreen) {
  OnScreen counts;
  for (std::size_t t = 0; t < trace.Tiles.size() && t < tilesOnScreen.size(); ++t) {
    if (!tilesOnScreen[t]) continue;
    ++counts.Tiles;
    switch (trace.Tiles[t].Kind) {
      case SourceKind::Run:
      case SourceKind::Block:
        ++counts.FromBlocks;
        break;
      case SourceKind::Raw:
        ++counts.Raw;
        break;
      case SourceKind::Blank:
        ++counts.Blank;
        break;
      case SourceKind::NotFound:
        ++counts.NotFound;
        break;
    }
  }
  return counts;
}

std::string OnScreenLine(const OnScreen& c) {
  return "on screen: " + std::to_string(c.Tiles) + " tiles, " + std::to_string(c.FromBlocks) + " from blocks, " +
         std::to_string(c.Raw) + " raw, " + std::to_string(c.Blank) + " blank, " + std::to_string(c.NotFound) +
         " not found";
}

}  // namespace zembrik::state
