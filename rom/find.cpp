#include "rom/find.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "codec/decoder.h"
#include "rom/scan.h"
#include "rom/tile_set.h"
#include "text/hex_text.h"

namespace zembrik {
namespace {

using tileset::TileBytes;

// A wanted tile: how many places it has in the set (at its first), and
// the last run or raw place found holding it (to count it once a place).
struct Wanted {
  std::size_t Places = 0;
  std::size_t LastPlace = SIZE_MAX;
};

// The phases of the raw search: even offsets modulo a tile.
constexpr std::size_t RawPhases = TileBytes / 2;

// The scan's window: as --scan's, far above the reach of a block.
constexpr std::size_t ScanWindowBytes = std::size_t{4} << 20;

}  // namespace

bool IsOneColourTile(const std::uint8_t* tile) {
  const std::uint8_t first = tile[0];
  if ((first >> 4) != (first & 0x0F)) return false;
  for (std::size_t i = 1; i < TileBytes; ++i) {
    if (tile[i] != first) return false;
  }
  return true;
}

std::size_t CountEvidentTiles(std::span<const std::uint8_t> tiles) {
  std::size_t n = 0;
  for (std::size_t at = 0; at + TileBytes <= tiles.size(); at += TileBytes) n += !IsOneColourTile(tiles.data() + at);
  return n;
}

void VisitRunTiles(std::span<const std::uint8_t> image, const std::function<void(const RunOfBlocks&)>& start,
                   const std::function<void(std::size_t index, const std::uint8_t* tile)>& tile) {
  // The scan goes through windows, as --scan reads a file, so that it holds
  // a window's groups and not the whole image's; the listing does not
  // depend on the evidence, which is left unjudged.
  std::vector<ScanHit> hits;
  ScanState scan;
  scan.Scope = EvidenceScope::AsNeeded;
  for (std::uint64_t base = 0;;) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(ScanWindowBytes, image.size() - base));
    const bool last = base + count == image.size();
    ScanWindow(scan, image.subspan(static_cast<std::size_t>(base), count), base, last, [&](const ScanHit& hit) {
      hits.push_back(hit);
      return true;
    });
    if (last) break;
    base = scan.Next;
  }
  std::array<std::uint8_t, TileBytes> carry{};
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (hits[i].RunIndex != 1) continue;  // taken with its run's first block
    start(RunOfBlocks{hits[i].Offset, hits[i].RunLength});
    std::size_t held = 0;  // bytes of a tile begun in the block before
    std::size_t index = 0;
    std::size_t k = i;
    for (std::size_t block = 1; block <= hits[i].RunLength && k < hits.size(); ++block) {
      const DecodedBlock decoded = DecodeBlock(image.subspan(hits[k].Offset));
      std::span<const std::uint8_t> bytes(decoded.Bytes);
      if (held > 0) {
        const std::size_t take = std::min(TileBytes - held, bytes.size());
        std::copy_n(bytes.begin(), take, carry.begin() + static_cast<std::ptrdiff_t>(held));
        held += take;
        bytes = bytes.subspan(take);
        if (held == TileBytes) {
          tile(index++, carry.data());
          held = 0;
        }
      }
      for (; bytes.size() >= TileBytes; bytes = bytes.subspan(TileBytes)) tile(index++, bytes.data());
      std::copy(bytes.begin(), bytes.end(), carry.begin() + static_cast<std::ptrdiff_t>(held));
      held += bytes.size();
      // The run's next block: the hit that starts where this one ends
      // (another scan hit may lie between them, inside this block).
      const std::uint64_t next = hits[k].Offset + hits[k].Packed;
      while (k < hits.size() && !(hits[k].Offset == next && hits[k].RunIndex == block + 1)) {
        if (hits[k].Offset > next) break;
        ++k;
      }
      if (k < hits.size() && hits[k].Offset != next) k = hits.size();
    }
  }
}

std::vector<TileMatch> FindTiles(std::span<const std::uint8_t> image, std::span<const std::uint8_t> tiles,
                                 FindSearch* searched) {
  tileset::TileSet set;
  for (std::size_t at = 0; at + TileBytes <= tiles.size(); at += TileBytes) {
    if (!IsOneColourTile(tiles.data() + at)) set.Add(tiles.data() + at, static_cast<std::uint32_t>(at / TileBytes));
  }
  set.Finish();
  // Each distinct tile counted at its first place in the set, with the
  // places it has there.
  std::vector<std::uint32_t> firstOf(tiles.size() / TileBytes, UINT32_MAX);
  std::vector<Wanted> wanted(tiles.size() / TileBytes);
  for (std::size_t at = 0; at + TileBytes <= tiles.size(); at += TileBytes) {
    const std::uint8_t* tile = tiles.data() + at;
    if (IsOneColourTile(tile)) continue;
    std::uint32_t first = UINT32_MAX;
    set.Find(tile, tileset::TileHash(tile), [&](std::uint32_t id) { first = std::min(first, id); });
    firstOf[at / TileBytes] = first;
    ++wanted[first].Places;
  }
  FindSearch search;
  std::vector<TileMatch> matches;
  std::size_t place = 0;
  // Counts the wanted tile `tile` (when it is one) for `match`, the place
  // being gone through; whether it is one.
  const auto count = [&](TileMatch& match, const std::uint8_t* tile) {
    const std::uint64_t hash = tileset::TileHash(tile);
    if (!set.MayHold(hash)) return false;
    bool hit = false;
    set.Find(tile, hash, [&](std::uint32_t id) {
      Wanted& w = wanted[firstOf[id]];
      if (hit) return;
      hit = true;
      if (w.LastPlace != place) {
        w.LastPlace = place;
        match.Held += w.Places;
      }
    });
    return hit;
  };

  if (!set.Empty()) {
    TileMatch run;
    bool open = false;
    VisitRunTiles(
        image,
        [&](const RunOfBlocks& r) {
          if (open && run.Held > 0) matches.push_back(run);
          open = true;
          ++place;
          run = TileMatch{r.Offset, r.Blocks, 0, 0};
          (r.Blocks > 1 ? search.Runs : search.Blocks) += 1;
        },
        [&](std::size_t index, const std::uint8_t* tile) {
          ++search.RunTiles;
          const bool first = run.Held == 0;
          if (count(run, tile) && first) run.FirstTile = index;
        });
    if (open && run.Held > 0) matches.push_back(run);

    // Raw: every even offset, one phase (the offset modulo a tile) at a
    // time, so that a place's tiles follow one another.
    search.RawBytes = image.size();
    for (std::size_t phase = 0; phase < RawPhases; ++phase) {
      TileMatch raw;
      std::size_t last = 0;
      bool inPlace = false;
      for (std::size_t at = phase * 2, k = 0; at + TileBytes <= image.size(); at += TileBytes, ++k) {
        const std::uint8_t* tile = image.data() + at;
        if (inPlace && k - last > RawGapTiles) {
          matches.push_back(raw);
          inPlace = false;
        }
        if (!inPlace) {
          // A place begins at its first wanted tile.
          ++place;
          raw = TileMatch{at, 0, 0, 0};
        }
        if (count(raw, tile)) {
          inPlace = true;
          last = k;
        }
      }
      if (inPlace) matches.push_back(raw);
    }
  }
  std::stable_sort(matches.begin(), matches.end(), [](const TileMatch& a, const TileMatch& b) {
    return a.Held != b.Held ? a.Held > b.Held : a.Offset < b.Offset;
  });
  if (searched) *searched = search;
  return matches;
}

std::string TileMatchLine(const TileMatch& match, std::size_t evident) {
  const std::string held = std::to_string(match.Held) + " of " + std::to_string(evident) + " tiles";
  if (match.Blocks == 0) return "raw " + HexNumber(match.Offset) + ": " + held;
  const std::string where = match.Blocks > 1 ? "run of " + std::to_string(match.Blocks) + " blocks" : "block";
  return HexDigits(match.Offset, 4) + " " + where + ": " + held + ", the first at tile " +
         std::to_string(match.FirstTile);
}

std::string NothingFoundLine(std::size_t evident, const FindSearch& searched) {
  return "nothing found: " + std::to_string(evident) + (evident == 1 ? " tile" : " tiles") + " looked for in " +
         std::to_string(searched.Runs) + (searched.Runs == 1 ? " run" : " runs") + " and " +
         std::to_string(searched.Blocks) + (searched.Blocks == 1 ? " block" : " blocks") + " alone (" +
         std::to_string(searched.RunTiles) + " tiles) and in the image's " + std::to_string(searched.RawBytes) +
         " bytes, raw";
}

}  // namespace zembrik
