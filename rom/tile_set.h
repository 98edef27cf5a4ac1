// A set of 32-byte tiles to look for, for the searches that pass every
// tile of an image by it (rom/find.cpp, state/trace.cpp): each tile hashed,
// the hashes sorted, and a bit array of their top bits in front, so that
// the great many places of an image that hold none of the tiles cost a hash
// and one bit each. Header-only, inside the library.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zembrik::tileset {

inline constexpr std::size_t TileBytes = 32;

inline std::uint64_t TileHash(const std::uint8_t* tile) {
  std::uint64_t h = 0;
  for (std::size_t i = 0; i < TileBytes; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, tile + i, sizeof word);
    h = (h ^ word) * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
  }
  return h;
}

// The tiles added, each with a number of the caller's; Find gives every
// entry whose tile equals the one asked for.
class TileSet {
 public:
  struct Entry {
    std::uint64_t Hash;
    const std::uint8_t* Tile;  // TileBytes bytes, kept by the caller
    std::uint32_t Id;
  };

  void Add(const std::uint8_t* tile, std::uint32_t id) { Entries.push_back(Entry{TileHash(tile), tile, id}); }

  // To be called once every tile is added, before MayHold and Find.
  void Finish() {
    std::stable_sort(Entries.begin(), Entries.end(), [](const Entry& a, const Entry& b) { return a.Hash < b.Hash; });
    Filter.assign(FilterWords, 0);
    for (const Entry& e : Entries) Filter[FilterBit(e.Hash) / 64] |= std::uint64_t{1} << (FilterBit(e.Hash) % 64);
  }

  bool Empty() const { return Entries.empty(); }
  bool MayHold(std::uint64_t hash) const { return (Filter[FilterBit(hash) / 64] >> (FilterBit(hash) % 64)) & 1; }

  // The entries holding `tile` (whose hash is `hash`), in the order added.
  template <typename Visit>
  void Find(const std::uint8_t* tile, std::uint64_t hash, Visit&& visit) const {
    auto from = std::lower_bound(Entries.begin(), Entries.end(), hash,
                                 [](const Entry& e, std::uint64_t h) { return e.Hash < h; });
    for (; from != Entries.end() && from->Hash == hash; ++from) {
      if (std::memcmp(from->Tile, tile, TileBytes) == 0) visit(from->Id);
    }
  }

 private:
  // 2^20 bits (128 KiB): a few per cent of them set for the largest sets.
  static constexpr unsigned FilterBits = 20;
  static constexpr std::size_t FilterWords = (std::size_t{1} << FilterBits) / 64;
  static std::size_t FilterBit(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - FilterBits)); }
  std::vector<Entry> Entries;
  std::vector<std::uint64_t> Filter;
};

}  // namespace zembrik::tileset
