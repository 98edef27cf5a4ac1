#include "rom/find.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "codec/decoder.h"
#include "gfx/tiles.h"
#include "rom/scan.h"
#include "text/hex_text.h"

namespace zembrik {
namespace {

using tiles::TileBytes;

std::uint64_t TileHash(const std::uint8_t* tile) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < TileBytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, tile + i, sizeof word);
    h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  return h;
}

// The wanted tiles by hash: each distinct tile once, with how many places
// it has in the set.
struct WantedTile {
  const std::uint8_t* Bytes;
  std::size_t Places;
  std::size_t LastRun;  // the last run found holding it (its first hit's index), to count it once a run
};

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

std::vector<TileMatch> FindTiles(std::span<const std::uint8_t> image, std::span<const std::uint8_t> tiles) {
  std::unordered_multimap<std::uint64_t, WantedTile> wanted;
  for (std::size_t at = 0; at + TileBytes <= tiles.size(); at += TileBytes) {
    const std::uint8_t* tile = tiles.data() + at;
    if (IsOneColourTile(tile)) continue;
    const std::uint64_t h = TileHash(tile);
    auto [from, to] = wanted.equal_range(h);
    auto same =
        std::find_if(from, to, [&](const auto& e) { return std::memcmp(e.second.Bytes, tile, TileBytes) == 0; });
    if (same != to) {
      ++same->second.Places;
    } else {
      wanted.emplace(h, WantedTile{tile, 1, SIZE_MAX});
    }
  }
  std::vector<TileMatch> matches;
  if (wanted.empty()) return matches;

  const std::vector<ScanHit> hits = ScanImage(image);
  std::vector<std::uint8_t> run;
  for (std::size_t i = 0; i < hits.size();) {
    // Hits of one run come in order, from its block 1 on.
    const std::size_t count = hits[i].RunIndex == 1 ? hits[i].RunLength : 1;
    run.clear();
    for (std::size_t k = i; k < i + count && k < hits.size(); ++k) {
      const DecodedBlock block = DecodeBlock(image.subspan(hits[k].Offset));
      run.insert(run.end(), block.Bytes.begin(), block.Bytes.end());
    }
    TileMatch match;
    match.Offset = hits[i].Offset;
    match.Blocks = count;
    for (std::size_t at = 0; at + TileBytes <= run.size(); at += TileBytes) {
      const std::uint8_t* tile = run.data() + at;
      auto [from, to] = wanted.equal_range(TileHash(tile));
      for (auto e = from; e != to; ++e) {
        if (std::memcmp(e->second.Bytes, tile, TileBytes) != 0) continue;
        if (match.Held == 0) match.FirstTile = at / TileBytes;
        if (e->second.LastRun != i) {
          e->second.LastRun = i;
          match.Held += e->second.Places;
        }
        break;
      }
    }
    if (match.Held > 0) matches.push_back(match);
    i += count;
  }
  std::stable_sort(matches.begin(), matches.end(), [](const TileMatch& a, const TileMatch& b) {
    return a.Held != b.Held ? a.Held > b.Held : a.Offset < b.Offset;
  });
  return matches;
}

std::string TileMatchLine(const TileMatch& match, std::size_t evident) {
  const std::string where = match.Blocks > 1 ? "run of " + std::to_string(match.Blocks) + " blocks" : "block";
  return HexDigits(match.Offset, 4) + " " + where + ": " + std::to_string(match.Held) + " of " +
         std::to_string(evident) + " tiles, the first at tile " + std::to_string(match.FirstTile);
}

}  // namespace zembrik
